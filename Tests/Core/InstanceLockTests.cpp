#include "InstanceLock.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace wm;

// The holder names its pid; a second taker (here a second open of the same
// file, which flock treats as another holder) learns it and does not get the
// lock; once the holder lets go, the next taker gets it.
TEST(InstanceLock, OneHolderPerHomeFolderNamedByItsPid) {
    test::ScopedHome home;
    const std::string pid = std::to_string(::getpid());
    {
        auto first = InstanceLock::acquire();
        ASSERT_EQ(first.state(), InstanceLock::State::held) << first.error();
        EXPECT_EQ(InstanceLock::path(), home.home() + "/.wend-moor/lock");
        EXPECT_EQ(test::readFile(InstanceLock::path()), pid + "\n");

        auto second = InstanceLock::acquire();
        EXPECT_EQ(second.state(), InstanceLock::State::heldByOther);
        EXPECT_EQ(second.holder(), ::getpid());
        EXPECT_EQ(second.runningMessage(), "WendMoor is already running (pid " + pid + ")");

        // Another home folder is another lock.
        test::ScopedHome other;
        auto elsewhere = InstanceLock::acquire();
        EXPECT_EQ(elsewhere.state(), InstanceLock::State::held);
    }
    // A stale pid in the file holds nothing.
    test::writeFile(InstanceLock::path(), "999999\n");
    auto next = InstanceLock::acquire();
    EXPECT_EQ(next.state(), InstanceLock::State::held);
    EXPECT_EQ(test::readFile(InstanceLock::path()), pid + "\n");
}

// Without a usable folder there is no lock to take: the caller is told why
// and goes on (it then cannot be sure it is alone).
TEST(InstanceLock, UnavailableWhenTheFolderCannotBeUsed) {
    test::ScopedHome home;
    const std::string folder = home.home() + "/.wend-moor";
    std::filesystem::remove_all(folder);
    test::writeFile(folder, "mine");
    auto lock = InstanceLock::acquire();
    EXPECT_EQ(lock.state(), InstanceLock::State::unavailable);
    EXPECT_EQ(lock.error(), folder + " is not a folder");
    EXPECT_EQ(test::readFile(folder), "mine");
}
