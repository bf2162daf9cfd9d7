// Work posted to the main thread: where it runs and in which order.
#include "MainThread.hpp"
#include "TestSupport.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wm::test {
namespace {

using namespace std::chrono_literals;

TEST(MainThread, PostedWorkRunsOnTheMainThreadLater) {
    const auto mainID = std::this_thread::get_id();
    std::thread::id ranOn;
    bool ran = false;
    std::thread worker([&] {
        MainThread::post([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    worker.join();
    EXPECT_FALSE(ran); // not before the loop turns
    ASSERT_TRUE(runUntil([&] { return ran; }));
    EXPECT_EQ(ranOn, mainID);
}

TEST(MainThread, IdleWorkWaitsForOrdinaryWorkPostedAfterIt) {
    std::string order;
    MainThread::post([&] { order += "idle "; }, MainThread::Priority::idle);
    MainThread::post([&] { order += "normal "; });
    ASSERT_TRUE(runUntil([&] { return order.size() == std::string("idle normal ").size(); }));
    EXPECT_EQ(order, "normal idle ");
}

// A throw in posted work ends that work alone: the loop keeps dispatching.
TEST(MainThread, PostedWorkThatThrowsLeavesTheLoopRunning) {
    bool after = false;
    MainThread::post([] { throw std::runtime_error("posted work failed"); });
    MainThread::post([&] { after = true; });
    EXPECT_TRUE(runUntil([&] { return after; }));
}

// A thread's hop runs on the main thread, waits for it, and sees what the
// thread wrote before it; the thread sees what the work wrote (plain data:
// under ThreadSanitizer the hand-over itself must order them).
TEST(MainThread, RunSyncRunsOnTheMainThreadAndHandsDataBothWays) {
    const auto mainID = std::this_thread::get_id();
    struct Shared {
        int fromThread = 0;
        int fromMain = 0;
        std::thread::id ranOn;
    };
    std::vector<Shared> rounds(50);
    auto outcome = std::async(std::launch::async, [&] {
        int sum = 0;
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            rounds[i].fromThread = static_cast<int>(i) + 1;
            if (!MainThread::runSync([&, i] {
                    rounds[i].fromMain = rounds[i].fromThread * 2;
                    rounds[i].ranOn = std::this_thread::get_id();
                }))
                return -1;
            sum += rounds[i].fromMain;
        }
        return sum;
    });
    ASSERT_TRUE(runUntil([&] { return outcome.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(outcome.get(), 50 * 51);
    for (const auto& round : rounds)
        EXPECT_EQ(round.ranOn, mainID);
}

TEST(MainThread, RunSyncReportsWorkThatThrows) {
    auto outcome = std::async(std::launch::async, [] {
        return MainThread::runSync([] { throw std::runtime_error("hop failed"); });
    });
    ASSERT_TRUE(runUntil([&] { return outcome.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(outcome.get());
    // On the main thread the work runs inline, with the same outcome.
    EXPECT_FALSE(MainThread::runSync([] { throw 7; }));
    EXPECT_TRUE(MainThread::runSync([] {}));
}

// Work from several threads runs in the order each thread posted it.
TEST(MainThread, EachThreadsWorkRunsInItsOrder) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                MainThread::post([&, t, i] { seen[t].push_back(i); });
        });
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(runUntil([&] {
        for (const auto& list : seen)
            if (list.size() < kEach)
                return false;
        return true;
    }));
    for (const auto& list : seen)
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(list[i], i);
}

// Work that posts more work runs once per turn of the loop, so a timer of the
// same priority still fires.
TEST(MainThread, WorkThatRepostsItselfDoesNotHoldTheLoop) {
    std::atomic<bool> stop{false};
    std::function<void()> again = [&] {
        if (!stop)
            MainThread::post(again);
    };
    MainThread::post(again);
    bool fired = false;
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &fired);
    EXPECT_TRUE(runUntil([&] { return fired; }));
    stop = true;
    runFor(0ms);
}

// Work that turns the loop itself (as a modal wait does) still lets work
// posted meanwhile run inside it.
TEST(MainThread, WorkPostedDuringANestedLoopRunsInsideIt) {
    bool innerRan = false, nestedSawIt = false;
    MainThread::post([&] {
        std::thread([&] { MainThread::post([&] { innerRan = true; }); }).join();
        nestedSawIt = runUntil([&] { return innerRan; }, 5s);
    });
    ASSERT_TRUE(runUntil([&] { return innerRan; }));
    EXPECT_TRUE(nestedSawIt);
}

// A hop the main thread has not begun by its deadline is withdrawn and never
// runs; one it has begun is waited for to its end, even past the deadline.
TEST(MainThread, AHopNotBegunByItsDeadlineNeverRuns) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> ran{false};
    MainThread::HopResult result = MainThread::HopResult::ran;
    std::thread late(
        [&] { result = MainThread::runSyncBefore(Clock::now() + 100ms, [&] { ran = true; }); });
    late.join(); // the loop does not turn meanwhile
    EXPECT_EQ(result, MainThread::HopResult::withdrawn);
    runFor(100ms);
    EXPECT_FALSE(ran);

    std::atomic<bool> answered{false};
    std::thread begun([&] {
        result = MainThread::runSyncBefore(Clock::now() + 100ms, [&] {
            std::this_thread::sleep_for(300ms);
            ran = true;
        });
        answered = true;
    });
    EXPECT_TRUE(runUntil([&] { return answered.load(); }));
    begun.join();
    EXPECT_EQ(result, MainThread::HopResult::ran);
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace wm::test
