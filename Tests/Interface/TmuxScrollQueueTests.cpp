// The wheel's tmux worker: commands run in order off the main thread, and
// the queue's owner ends it (dropping what has not run) when it goes.
#include "TmuxScrollQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace wm {
namespace {

using namespace std::chrono_literals;
using Command = TmuxScrollQueue::Command;

// A runner that records each command and holds it until opened. Shared
// with the runner, so a worker let go may finish after the test.
class GatedRunner : public std::enable_shared_from_this<GatedRunner> {
  public:
    TmuxScrollQueue::Runner runner() {
        return [self = shared_from_this()](const Command& command) {
            std::unique_lock lock(self->mutex_);
            self->ran_.push_back(command.front());
            self->threads_.push_back(std::this_thread::get_id());
            self->changed_.notify_all();
            self->changed_.wait(lock, [&] { return self->open_; });
        };
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool awaitRuns(size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ran_.size() >= count; });
    }
    std::vector<std::string> ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::string> ran_;
    std::vector<std::thread::id> threads_;
};

TEST(TmuxScrollQueue, RunsEveryCommandInOrderOffTheCallingThread) {
    auto gate = std::make_shared<GatedRunner>();
    gate->open();
    TmuxScrollQueue queue(gate->runner());
    for (const char* name : {"a", "b", "c"})
        queue.push({name});
    ASSERT_TRUE(gate->awaitRuns(3));
    EXPECT_EQ(gate->ran(), (std::vector<std::string>{"a", "b", "c"}));
    for (auto id : gate->threads())
        EXPECT_NE(id, std::this_thread::get_id());
    queue.push({"d"}); // a new worker after the first one found nothing left
    ASSERT_TRUE(gate->awaitRuns(4));
    EXPECT_EQ(gate->ran().back(), "d");
}

// The owner going drops the commands not yet run and waits for the one
// running: no worker of the queue is left behind.
TEST(TmuxScrollQueue, GoingDropsWhatHasNotRunAndJoinsTheWorker) {
    auto gate = std::make_shared<GatedRunner>();
    auto queue = std::make_unique<TmuxScrollQueue>(gate->runner(), 10s);
    for (const char* name : {"a", "b", "c"})
        queue->push({name});
    ASSERT_TRUE(gate->awaitRuns(1));
    std::atomic<bool> gone{false};
    std::thread owner([&] {
        queue.reset();
        gone = true;
    });
    // While "a" runs, the owner's end waits for it.
    EXPECT_FALSE(gate->awaitRuns(2, 200ms));
    EXPECT_FALSE(gone);
    gate->open();
    owner.join();
    EXPECT_TRUE(gone);
    EXPECT_EQ(gate->ran(), std::vector<std::string>{"a"});
}

// A command that does not end (a stalled tmux) holds the owner's end only
// for the bound; the worker then runs nothing more.
TEST(TmuxScrollQueue, AStalledCommandHoldsTheOwnerOnlyForTheBound) {
    auto gate = std::make_shared<GatedRunner>();
    auto queue = std::make_unique<TmuxScrollQueue>(gate->runner(), 100ms);
    queue->push({"a"});
    queue->push({"b"});
    ASSERT_TRUE(gate->awaitRuns(1));
    const auto started = std::chrono::steady_clock::now();
    queue.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    gate->open();
    EXPECT_FALSE(gate->awaitRuns(2, 200ms));
    EXPECT_EQ(gate->ran(), std::vector<std::string>{"a"});
}

} // namespace
} // namespace wm
