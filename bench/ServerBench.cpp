// Socket server figures, run by hand: round trips of one client, throughput
// of 32 clients, capture through the server against tmux itself, and the
// delay from a store change to the event line at 100 watchers.
//
// A real store serves on the main loop of this thread; clients run on their
// own threads. HOME and TMUX_TMPDIR are private and removed at the end.
#include "ServerTestSupport.hpp"

#include <AllocatorSettings.hpp>
#include <CLIProtocol.hpp>
#include <PanelStore.hpp>
#include <ProcessRunner.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace wm;
using namespace wm::servertest;
using Clock = std::chrono::steady_clock;

namespace {

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Sorts a copy and takes the nearest rank, rounding p × (n − 1): for 5000 times and p = 0.99 that
// is 4949.51, so index 4949 of the sorted times; p = 1.0 gives the largest.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// One request per connection, `count` times; each round trip in µs.
std::vector<double> roundTrips(const std::string& path, const std::string& line, int count,
                               int* failures) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        std::string reply = roundTrip(path, line);
        times.push_back(micros(Clock::now() - start));
        // A reply counts as failed only when "ok":true appears nowhere in it, so a success whose
        // fields come in another order still counts as ok.
        if (reply.rfind("{\"ok\":true", 0) != 0 && reply.find("\"ok\":true") == std::string::npos)
            ++*failures;
    }
    return times;
}

// The two steps of a "list" that are not socket work.
void reportListParts(PanelStore& store) {
    // Each step runs 2000 times and the figure is the mean per call, since one snapshot or
    // encoding is too short to time alone.
    const int count = 2000;
    auto start = Clock::now();
    std::size_t rows = 0;
    for (int i = 0; i < count; ++i)
        rows += store.cliVisibleSnapshot().size();
    double snapshot = micros(Clock::now() - start) / count;
    CLIResponse reply(true, std::nullopt, store.cliVisibleSnapshot());
    start = Clock::now();
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += encodeLine(reply).size();
    double encode = micros(Clock::now() - start) / count;
    std::printf("%-28s snapshot %6.1f us   encode %6.1f us   (%zu bytes)\n",
                "list parts (50 cells)", snapshot, encode, bytes / count + rows * 0);
}

void reportLatency(const char* name, const std::string& path, const std::string& line) {
    int failures = 0;
    // The warm-up times are dropped, but its failures add to the same counter that the printed
    // line reports.
    whileServing([&] { return roundTrips(path, line, 200, &failures); }); // warm up
    auto times = whileServing([&] { return roundTrips(path, line, 5000, &failures); });
    std::printf("%-28s median %7.1f us   p99 %7.1f us   (%zu requests, %d failed)\n", name,
                percentile(times, 0.5), percentile(times, 0.99), times.size(), failures);
}

void reportThroughput(const char* name, const std::string& path, const std::string& line) {
    // Thirty-two threads send requests back to back for three seconds, each waiting for its reply
    // before sending again.
    const int clients = 32;
    std::atomic<long> done{0}, failed{0};
    std::atomic<bool> stop{false};
    auto run = [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&] {
                while (!stop) {
                    std::string reply = roundTrip(path, line);
                    (reply.find("\"ok\":true") != std::string::npos ? done : failed)++;
                }
            });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stop = true;
        for (auto& t : threads)
            t.join();
        return 0;
    };
    auto start = Clock::now();
    whileServing(run);
    // The elapsed time includes starting and joining the threads, so it is a little over three
    // seconds and the rate comes out slightly low.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-28s %9.0f requests/s   (%d clients, %ld done, %ld failed)\n", name,
                static_cast<double>(done) / seconds, clients, done.load(), failed.load());
}

void reportCapture(PanelStore& store, const std::string& path) {
    std::string session = sessionName(store.panels.get()[1]->cells.get()[0]->id);
    tmux({"new-session", "-d", "-s", "keeper", "cat"});
    // The history limit takes effect for panes created later, so it is set before the measured
    // session; 5000 lines leaves room for the 3000 printed below.
    tmux({"set-option", "-g", "history-limit", "5000"});
    // Prints 3000 numbered lines of about 70 characters in a 200 × 50 pane, then "exec cat" keeps
    // the pane open with its history in place.
    tmux({"new-session", "-d", "-s", session, "-x", "200", "-y", "50",
          "seq -f '%05g ---------------------------------------------------------------' 1 "
          "3000; exec cat"});
    // Waits until the last line, "03000", is on screen, so every capture sees the whole history.
    runUntil([&] {
        auto out = tmuxOutput({"capture-pane", "-p", "-t", "=" + session + ":"});
        return out && out->find("03000") != std::string::npos;
    });
    // Asks the server for 2000 lines of cell 1.1. That is the same pane and depth that the direct
    // capture-pane reads with -S -2000, so both timings cover the same text.
    std::string line = encodeLine(CLIRequest("capture", "1.1", {}, {}, {}, 2000));
    std::vector<std::string> direct{"capture-pane", "-p", "-t", "=" + session + ":", "-S", "-2000"};
    std::vector<double> viaServer, viaTmux;
    std::size_t bytes = 0;
    whileServing([&] {
        // The server capture and the direct tmux capture alternate on each of the 60 passes, so
        // both run under the same conditions.
        for (int i = 0; i < 60; ++i) {
            auto start = Clock::now();
            std::string reply = roundTrip(path, line);
            viaServer.push_back(micros(Clock::now() - start));
            start = Clock::now();
            bytes = ProcessRunner::run(test::tmuxPath(), direct, true).output.size();
            viaTmux.push_back(micros(Clock::now() - start));
        }
        return 0;
    });
    std::string text = ProcessRunner::run(test::tmuxPath(), direct, true).output;
    auto start = Clock::now();
    // Only the reply encoding is timed here, on the text tmux returns, averaged over 20 runs.
    // After this loop, bytes holds the size of the encoded reply line.
    for (int i = 0; i < 20; ++i)
        bytes = encodeLine(CLIResponse(true, std::nullopt, std::nullopt, text)).size();
    double encode = micros(Clock::now() - start) / 20;
    // The ratio is of the two medians, so a few slow outliers on either side do not move it.
    double server = percentile(viaServer, 0.5), plain = percentile(viaTmux, 0.5);
    std::printf("%-28s server %7.0f us   tmux alone %7.0f us   ratio %.2f   (%zu bytes; "
                "encoding the reply: %.0f us)\n",
                "capture 2000 lines", server, plain, server / plain, bytes, encode);
}

void reportWatch(PanelStore& store, const std::string& path) {
    const int watchers = 100;
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < watchers; ++i) {
        clients.push_back(std::make_unique<LineClient>(path));
        clients.back()->send("{\"kind\":\"watch\"}\n");
    }
    // Each watcher first gets one line answering its "watch" request; reading it now leaves only
    // event lines for the timed rounds.
    whileServing([&] {
        for (auto& c : clients)
            c->readLine();
        return 0;
    });
    std::vector<double> worst, all;
    for (int round = 0; round < 10; ++round) {
        // Each round starts one reader thread per watcher, each blocking on its next line and
        // noting when it arrived. The count goes up even when the read fails, so the wait below
        // still ends.
        std::vector<Clock::time_point> arrived(watchers);
        std::atomic<int> count{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < watchers; ++i)
            readers.emplace_back([&, i] {
                if (clients[i]->readLine())
                    arrived[i] = Clock::now();
                ++count;
            });
        // Gives the reader threads time to start blocking before the change, so their start-up is
        // not counted in the delay.
        runFor(std::chrono::milliseconds(20));
        auto changed = Clock::now();
        // Raising the font size by 0.5 is the store change that every watcher should hear about.
        store.fontSize.set(store.fontSize.get() + 0.5);
        // The event lines go out from the main loop, so it must keep running here until every
        // reader has reported.
        runUntil([&] { return count == watchers; });
        for (auto& t : readers)
            t.join();
        double roundWorst = 0;
        for (auto at : arrived) {
            // Delays are taken from the change, in milliseconds. The median of each round's
            // slowest watcher and the maximum over all rounds are printed.
            double ms = micros(at - changed) / 1000.0;
            all.push_back(ms);
            roundWorst = std::max(roundWorst, ms);
        }
        worst.push_back(roundWorst);
    }
    std::printf("%-28s median %6.1f ms   slowest watcher median %6.1f ms, max %6.1f ms\n",
                "watch: change -> event x100", percentile(all, 0.5), percentile(worst, 0.5),
                percentile(worst, 1.0));
}

} // namespace

int main() {
    AllocatorSettings::apply();
    ScopedHome home;
    auto store = startStore(home.socketPath());
    // Nine new rows, then four terminal cells in each row from index 1 on, so the list and watch
    // cases work on a store with many cells.
    for (int i = 0; i < 9; ++i)
        store->addPanel();
    for (std::size_t row = 1; row < store->panels.get().size(); ++row)
        for (int i = 0; i < 4; ++i)
            store->cliAddCell(static_cast<int64_t>(row), CellType::terminal);
    // The focus moves and the change event they cause go out before timing.
    runUntil([&] { return !store->focusPending() && !store->cliServer()->changePending(); });
    std::string path = home.socketPath();
    std::printf("store: %zu visible rows, 50 cells\n", store->cliVisibleSnapshot().size());

    reportListParts(*store);
    reportLatency("ping, one client", path, "{\"kind\":\"ping\"}\n");
    reportLatency("list (50 cells), one client", path, "{\"kind\":\"list\"}\n");
    reportThroughput("ping, 32 clients", path, "{\"kind\":\"ping\"}\n");
    reportThroughput("list, 32 clients", path, "{\"kind\":\"list\"}\n");
    reportCapture(*store, path);
    reportWatch(*store, path);
    store.reset();
    return 0;
}
