// The lookup cache is process-wide; ctest runs every test in its own process,
// so this one sees the cache before any lookup.
#include "TmuxManager.hpp"

#include <gtest/gtest.h>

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
    if (!expected)
        GTEST_SKIP() << "tmux is not installed";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!TmuxManager::cachedPath() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TmuxManager::cachedPath(), expected);
}

} // namespace
} // namespace wm
