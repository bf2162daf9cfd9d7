// Work posted to the main thread: where it runs and in which order.
#include "MainThread.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace wm::test {
namespace {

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

} // namespace
} // namespace wm::test
