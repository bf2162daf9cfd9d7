#include "Debouncer.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono;
using wm::Debouncer;
using wm::test::runFor;
using wm::test::runUntil;

// The loop does not run during the burst, so no timer can fire inside it
// however slowly it goes; the burst lasts longer than the quiet period, so
// only a timer restarted by every poke waits for its end.
TEST(Debouncer, RunsOnceAfterTheLastPokeOfABurst) {
    int runs = 0;
    steady_clock::time_point firstPoke = steady_clock::now(), lastPoke, ran;
    Debouncer debouncer(50, [&] {
        ++runs;
        ran = steady_clock::now();
    });
    for (int i = 0; i < 5; ++i) {
        debouncer.poke();
        lastPoke = steady_clock::now();
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_GT(lastPoke - firstPoke, milliseconds(50));
    ASSERT_TRUE(runUntil([&] { return runs > 0; }));
    EXPECT_GE(ran - lastPoke, milliseconds(50));
    EXPECT_FALSE(debouncer.pending()); // no second run can follow
    EXPECT_EQ(runs, 1);
}

TEST(Debouncer, CancelAndDestructionDropThePendingRun) {
    int runs = 0;
    {
        Debouncer debouncer(20, [&] { ++runs; });
        debouncer.poke();
        debouncer.cancel();
        runFor(milliseconds(80));
        EXPECT_EQ(runs, 0);
        debouncer.poke();
    }
    runFor(milliseconds(80));
    EXPECT_EQ(runs, 0);
}

TEST(Debouncer, ThePendingRunMayPokeAgain) {
    int runs = 0;
    Debouncer* self = nullptr;
    Debouncer debouncer(10, [&] {
        if (++runs < 3)
            self->poke();
    });
    self = &debouncer;
    debouncer.poke();
    ASSERT_TRUE(runUntil([&] { return runs == 3; }));
}
