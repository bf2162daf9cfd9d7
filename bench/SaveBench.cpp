// Autosave figures for a large workspace, run by hand
// (build/bin/SaveBench [--rows N] [--kib K] [--rounds R]):
//  1. the parts of one save: the snapshot of the rows, its encoding, and the
//     atomic write with its sync, each timed alone on this thread
//  2. a new row in the workspace (every row renumbered): the saves it causes,
//     the longest time the main loop could not run from the change until the
//     file was written (the main thread's share of the save), the time until
//     the file is whole on disk, and the slowest "ping" over the socket
//     meanwhile, from a client thread
// The workspace holds N rows (default 27 with the master row), each with K
// KiB of hidden notes (default 430, about 11 MB in all). HOME and
// TMUX_TMPDIR are private and removed at the end.
#include "ServerTestSupport.hpp"

#include <AppState.hpp>
#include <PanelStore.hpp>
#include <PersistenceManager.hpp>

#include <glibmm/main.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

using namespace wm;
using namespace wm::servertest;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int rows = 27;
    int kib = 430;
    int rounds = 10;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows"))
            options.rows = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--kib"))
            options.kib = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--rounds"))
            options.rounds = std::atoi(argv[++i]);
    }
    return options;
}

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

AppState workspace(const Options& options) {
    AppState state;
    PanelState master;
    master.id = Uuid::random().text();
    master.title = "Master";
    master.isMaster = true;
    master.cells = std::vector<CellState>{};
    state.panels.push_back(master);
    for (int row = 1; row < options.rows; ++row) {
        std::string notes;
        for (int n = 0; notes.size() < static_cast<std::size_t>(options.kib) * 1024; ++n)
            notes += "a line of notes that someone kept for a long time, number " +
                     std::to_string(n) + "\n";
        PanelState panel;
        panel.id = Uuid::random().text();
        panel.title = "Row #" + std::to_string(row);
        panel.cells = std::vector<CellState>{{Uuid::random().text(), "notes", std::nullopt, ""}};
        panel.notesText = notes;
        panel.showNotes = false;
        state.panels.push_back(panel);
    }
    state.nextIndex = options.rows;
    return state;
}

// The parts of one save, each on this thread.
void reportParts(PanelStore& store) {
    auto start = Clock::now();
    AppState state;
    for (const auto& row : store.panels.get())
        state.panels.push_back(row->toState());
    double snapshot = millis(Clock::now() - start);
    start = Clock::now();
    std::string bytes = encodeAppState(state);
    double encode = millis(Clock::now() - start);
    start = Clock::now();
    PersistenceManager::save(state);
    double whole = millis(Clock::now() - start);
    std::printf(
        "one save of %.1f MB: snapshot %.2f ms, encode %.1f ms, encode+write+sync %.1f ms\n",
        static_cast<double>(bytes.size()) / 1e6, snapshot, encode, whole);
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    test::ScopedHome home;
    test::writeFile(home.stateFile(), encodeAppState(workspace(options)));
    PanelStoreOptions storeOptions;
    storeOptions.autosaveQuietPeriod = std::chrono::milliseconds(100);
    storeOptions.server = testOptions();
    std::stringstream silenced;
    auto* old = std::cout.rdbuf(silenced.rdbuf());
    auto store = std::make_unique<PanelStore>(storeOptions);
    std::cout.rdbuf(old);
    test::SaveCounter saves(PersistenceManager::directoryPath(), "state.json");
    runUntil([&] { return saves.count() >= 1; }, std::chrono::seconds(30));
    runUntil([&] { return test::fileExists(home.socketPath()); }, std::chrono::seconds(10));
    reportParts(*store);
    saves.count();

    const std::string socket = home.socketPath();
    std::atomic<bool> stop = false;
    std::atomic<long long> slowestPing{0}; // µs, over the current round
    std::atomic<int> pings{0};
    std::thread pinger([&] {
        while (!stop) {
            auto sent = Clock::now();
            roundTrip(socket, "{\"kind\":\"ping\"}\n");
            auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
            long long seen = slowestPing;
            while (took.count() > seen && !slowestPing.compare_exchange_weak(seen, took.count())) {
            }
            ++pings;
        }
    });

    std::vector<double> stalls, landings, slowest;
    int extraSaves = 0;
    for (int round = 0; round < options.rounds; ++round) {
        runFor(std::chrono::milliseconds(300)); // quiet before the change
        int before = saves.count();
        slowestPing = 0;
        // The main loop's longest pause, seen by a 1 ms tick.
        Clock::time_point lastTick = Clock::now();
        Clock::duration longest{};
        auto tick = Glib::signal_timeout().connect(
            [&] {
                auto now = Clock::now();
                longest = std::max(longest, now - lastTick);
                lastTick = now;
                return true;
            },
            1);
        auto changed = Clock::now();
        lastTick = changed;
        store->addPanel();
        runUntil([&] { return saves.count() > before; }, std::chrono::seconds(30));
        auto landed = Clock::now();
        runFor(std::chrono::milliseconds(300)); // any further save would land now
        tick.disconnect();
        extraSaves += saves.count() - before - 1;
        stalls.push_back(millis(longest));
        landings.push_back(millis(landed - changed));
        slowest.push_back(static_cast<double>(slowestPing.load()) / 1000.0);
    }
    stop = true;
    whileServing([&] {
        pinger.join();
        return 0;
    });

    auto report = [](const char* what, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::printf("%-52s median %7.1f ms   worst %7.1f ms\n", what, values[values.size() / 2],
                    values.back());
    };
    std::printf("%d rows, %d rounds of a new row (quiet period 100 ms), %d pings:\n",
                static_cast<int>(store->panels.get().size()), options.rounds, pings.load());
    report("longest main-loop pause from change to written file", stalls);
    report("change to file written (includes the quiet period)", landings);
    report("slowest ping during a round", slowest);
    std::printf("saves beyond one per new row: %d\n", extraSaves);
    store.reset();
    return 0;
}
