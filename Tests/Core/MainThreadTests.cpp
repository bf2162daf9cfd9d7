// Work posted to the main thread: where it runs and in which order.
#include "MainThread.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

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
