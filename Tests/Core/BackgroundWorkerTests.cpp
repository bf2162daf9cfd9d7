/*
 * Tests a worker that runs posted tasks one at a time, in order, on a single thread of its own.
 * The tests check that drain waits for every posted task, that destruction runs all queued tasks
 * before returning, and that a task which throws does not stop the ones after it. They also check
 * that cancel requests a stop through the worker's stop token, drops queued tasks and returns only
 * once the running task has ended. Finally, drainFor reports whether the queue emptied within its
 * bound.
 */
#include "BackgroundWorker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using wm::BackgroundWorker;

TEST(BackgroundWorker, RunsTasksInOrderOnItsOwnThread) {
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    BackgroundWorker worker;
    for (int i = 0; i < 100; ++i)
        worker.post([&, i] {
            std::lock_guard guard(lock);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    // Drain waits for all 100 tasks, so order and threads are complete before they are read.
    worker.drain();
    std::lock_guard guard(lock);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    for (auto id : threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        // Every task ran on the same thread, and that thread is not the test's.
        EXPECT_EQ(id, threads.front());
    }
}

// Destruction waits for the task that runs and every one still queued, so
// nothing a worker was given runs after its owner is gone.
TEST(BackgroundWorker, DestructionRunsEveryQueuedTaskFirst) {
    std::atomic<int> ran{0};
    std::atomic<bool> finished{false};
    std::promise<void> queued;
    {
        BackgroundWorker worker;
        worker.post([&, rest = queued.get_future().share()] {
            // The first task blocks until the promise is set, so all 20 later posts are queued
            // while it still runs; the closing brace's destruction must then run them all.
            rest.wait_for(std::chrono::seconds(10)); // until the rest are queued
            finished = true;
        });
        for (int i = 0; i < 20; ++i)
            worker.post([&] { ++ran; });
        queued.set_value();
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(ran, 20);
}

TEST(BackgroundWorker, ATaskThatThrowsEndsAlone) {
    std::atomic<int> ran{0};
    BackgroundWorker worker;
    // The throw ends only this task: the next one still runs, so ran is 1.
    worker.post([] { throw std::runtime_error("failed"); });
    worker.post([&] { ++ran; });
    worker.drain();
    EXPECT_EQ(ran, 1);
}

// Cancelling drops what is queued, stops the task that runs through its stop
// token, and lets later posts go: nothing runs after it returns.
TEST(BackgroundWorker, CancelStopsTheRunningTaskAndDropsTheRest) {
    std::atomic<bool> started{false};
    std::atomic<bool> sawStop{false};
    std::atomic<int> ran{0};
    BackgroundWorker worker;
    // The token is taken before posting so the first task can watch it; cancel must reach the task
    // through this token.
    auto stop = worker.stopToken();
    worker.post([&, stop] {
        started = true;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStop = stop.stop_requested();
    });
    for (int i = 0; i < 5; ++i)
        worker.post([&] { ++ran; });
    while (!started)
        std::this_thread::yield();
    // The first task loops for up to 30 seconds, so a 50 ms drain cannot finish and returns false.
    EXPECT_FALSE(worker.drainFor(std::chrono::milliseconds(50)));
    worker.cancel();
    // sawStop is already true here, so cancel returned only after the running task saw the stop
    // and ended.
    EXPECT_TRUE(sawStop);
    worker.post([&] { ++ran; });
    worker.drain();
    // ran stays 0: none of the five queued tasks ran, and neither did the task posted after
    // cancel.
    EXPECT_EQ(ran, 0);
}

TEST(BackgroundWorker, DrainForReportsWhetherEverythingRan) {
    BackgroundWorker worker;
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i)
        worker.post([&] { ++ran; });
    // Ten quick tasks finish well inside the ten-second bound, so drainFor returns true.
    EXPECT_TRUE(worker.drainFor(std::chrono::seconds(10)));
    EXPECT_EQ(ran, 10);
}
