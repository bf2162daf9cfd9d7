// The lookup cache is process-wide; ctest runs every test in its own process,
// so this one sees the cache before any lookup.
#include "RequireTool.hpp"
#include "TmuxLookup.hpp"
#include "TmuxManager.hpp"
#include "TmuxTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace wm {
namespace {

TEST(TmuxCache, CachedPathStaysEmptyUntilALookupHasFinished) {
    EXPECT_EQ(TmuxManager::cachedPath(), std::nullopt);
    auto found = TmuxManager::findTmux();
    EXPECT_EQ(TmuxManager::cachedPath(), found);
    EXPECT_EQ(TmuxManager::findTmux(), found);
    EXPECT_EQ(found, TmuxManager::lookup(TmuxManager::defaultCandidates()));
}

TEST(TmuxCache, PrewarmFillsTheCacheInTheBackground) {
    TmuxManager::prewarm();
    auto expected = TmuxManager::lookup(TmuxManager::defaultCandidates());
    REQUIRE_TOOL(expected, "tmux is not installed");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!TmuxManager::cachedPath() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TmuxManager::cachedPath(), expected);
}

// Callers that arrive while the first lookup is still probing wait for its
// answer: the probe, held open until every caller has started, runs once.
TEST(TmuxCache, ConcurrentFirstCallersShareOneLookup) {
    constexpr int kCallers = 8;
    const std::string fakePath = "/fake/bin/tmux";
    std::mutex mutex;
    std::condition_variable releasedChanged;
    bool released = false;
    std::atomic<int> probes{0};
    TmuxLookup shared([&](const ChildEnvironment&) -> std::optional<std::string> {
        probes.fetch_add(1);
        std::unique_lock lock(mutex);
        releasedChanged.wait(lock, [&] { return released; });
        return fakePath;
    });

    std::atomic<int> started{0};
    std::vector<std::optional<std::string>> answers(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            started.fetch_add(1);
            answers[i] = shared.find({});
        });
    bool probing = test::waitFor([&] { return probes.load() > 0 && started.load() == kCallers; });
    EXPECT_TRUE(probing);
    EXPECT_EQ(shared.cached(), std::nullopt);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    releasedChanged.notify_all();
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ(probes.load(), 1);
    for (const auto& answer : answers)
        EXPECT_EQ(answer, fakePath);
    EXPECT_EQ(shared.cached(), fakePath);
}

// Waiters are told the answer by the lookup's thread as it ends, or at once
// once there is one; the lookup runs once for all of them.
TEST(TmuxCache, WaitersAreToldTheAnswerOfTheOneLookup) {
    const std::string fakePath = "/fake/bin/tmux";
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> probes{0};
    TmuxLookup shared([&](const ChildEnvironment&) -> std::optional<std::string> {
        probes.fetch_add(1);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
        return fakePath;
    });
    std::vector<std::optional<std::string>> told;
    auto tell = [&](std::optional<std::string> path) {
        std::lock_guard lock(mutex);
        told.push_back(path);
        changed.notify_all();
    };
    shared.afterLookup({}, tell);
    shared.afterLookup({}, tell);
    EXPECT_TRUE(test::waitFor([&] { return probes.load() == 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(told.empty());
        released = true;
    }
    changed.notify_all();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return told.size() == 2; }));
    }
    shared.afterLookup({}, tell); // answered here, at once
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, std::vector<std::optional<std::string>>(3, fakePath));
    EXPECT_EQ(probes.load(), 1);
}

} // namespace
} // namespace wm
