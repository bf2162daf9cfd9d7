#include "PersistenceManager.hpp"
#include "StoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

using namespace wm;
using namespace wm::test;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The quiet period of every test but the one that checks the production one.
const milliseconds kQuiet = 100ms;

class StoreAutosaveTest : public StoreTest {
  protected:
    void SetUp() override { storeOptions.autosaveQuietPeriod = kQuiet; }
    // Counts saves from before the store exists.
    void watchSaves() {
        ::mkdir(PersistenceManager::directoryPath().c_str(), 0700);
        saves = std::make_unique<SaveCounter>(PersistenceManager::directoryPath(), "state.json");
    }
    bool waitForSaves(int n, milliseconds timeout = 10s) {
        return runUntil([&] { return saves->count() >= n; }, timeout);
    }
    // Turns the loop until no save is due any more: every save that was due
    // has landed (saves are written on the loop's thread).
    void letDueSavesLand() {
        EXPECT_TRUE(runUntil([&] { return !store->savePending(); })) << "a save stays due";
    }
    // Waits for the next save, then lets its companions (sources that were
    // poked at the same moment) land; returns the count.
    int settle() {
        int before = saves->count();
        EXPECT_TRUE(waitForSaves(before + 1));
        letDueSavesLand();
        return saves->count();
    }
    std::optional<AppState> saved() { return decodeAppState(readFile(home.stateFile())); }

    std::unique_ptr<SaveCounter> saves;
};

} // namespace

// The one test on the production quiet period: each store-level source saves
// once, 2 s after start-up.
TEST_F(StoreAutosaveTest, StartUpSavesEachSourceOnceAfterTwoQuietSeconds) {
    storeOptions = PanelStoreOptions{};
    ASSERT_EQ(storeOptions.autosaveQuietPeriod, 2000ms);
    watchSaves();
    auto building = steady_clock::now(); // the quiet periods start inside the constructor
    makeStore();
    ASSERT_TRUE(waitForSaves(1));
    EXPECT_GE(steady_clock::now() - building, 1900ms);
    ASSERT_TRUE(waitForSaves(4)); // rows, font size, font name, row height
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->panels.size(), 2u);
    letDueSavesLand();
    EXPECT_EQ(saves->count(), 4);
}

// A burst of changes to one source saves once, a quiet period after its last
// change. The loop does not run during the burst, so no timer can end early
// however slowly the burst goes; the burst lasts longer than a quiet period,
// so only a timer restarted by every change waits for its end.
TEST_F(StoreAutosaveTest, ABurstSavesOnceAQuietPeriodAfterItsLastChange) {
    watchSaves();
    makeStore();
    ASSERT_TRUE(waitForSaves(4));
    letDueSavesLand();
    ASSERT_EQ(saves->count(), 4);

    auto first = steady_clock::now();
    store->fontSize.set(17);
    std::this_thread::sleep_for(kQuiet * 2 / 3);
    store->fontSize.set(18);
    std::this_thread::sleep_for(kQuiet * 2 / 3);
    store->fontSize.set(19);
    auto last = steady_clock::now();
    ASSERT_GT(last - first, kQuiet);
    ASSERT_TRUE(waitForSaves(5));
    EXPECT_GE(steady_clock::now() - last, kQuiet);
    EXPECT_EQ(saved()->fontSize, 19.0);
    letDueSavesLand();
    EXPECT_EQ(saves->count(), 5);
}

// A row's own changes save through its watch; a cell added after the row list
// last changed saves nothing by itself until the list changes again.
TEST_F(StoreAutosaveTest, NestedWatchesFollowTheRowList) {
    watchSaves();
    makeStore();
    ASSERT_TRUE(waitForSaves(4));
    letDueSavesLand();
    auto row = store->panels.get()[1];

    row->toggleNotes();
    ASSERT_TRUE(waitForSaves(5));
    EXPECT_EQ(saved()->panels[1].showNotes, true);
    letDueSavesLand();
    int before = saves->count();

    auto notes = row->cells.get().back();
    notes->text.set("typed");
    letDueSavesLand();
    EXPECT_EQ(saves->count(), before);
    EXPECT_EQ(saved()->panels[1].notesText, "");

    store->addPanel(); // the row list and every renumbered row save
    int settled = settle();
    EXPECT_EQ(saved()->panels.size(), 3u);
    EXPECT_EQ(saved()->panels[1].notesText, "typed");

    notes->text.set("typed more"); // watched since the row list changed
    ASSERT_TRUE(waitForSaves(settled + 1));
    EXPECT_EQ(saved()->panels[1].notesText, "typed more");
}

// Quitting drops every pending save and writes exactly once, at once.
TEST_F(StoreAutosaveTest, TerminateSavesOnceAndDropsPendingSaves) {
    watchSaves();
    makeStore(); // the start-up saves are pending: the loop has not run yet
    store->rowHeight.set(500);
    store->panels.get()[1]->cells.get()[0]->cwd.set("/srv");
    store->terminate();
    EXPECT_EQ(saves->count(), 1);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->rowHeight, 500.0);
    EXPECT_EQ((*saved()->panels[1].cells)[0].cwd, "/srv");
    store->fontSize.set(30);
    letDueSavesLand();
    EXPECT_EQ(saves->count(), 1);
}

TEST_F(StoreAutosaveTest, TheSavedFileHasTheExactForm) {
    writeState({rowState({terminalState(Uuid::random(), "/")}, true),
                rowState({terminalState(Uuid::random(), "/a/b")}, false, true, "n/1")},
               4);
    makeStore();
    store->save();
    const auto& rows = store->panels.get();
    std::string expected =
        "{\"fontName\":\"Menlo-Regular\",\"fontSize\":16.0,\"nextIndex\":4,\"panels\":[{\"cells\":["
        "{\"cwd\":\"\\/\",\"id\":\"" +
        rows[0]->cells.get()[0]->id.text() + "\",\"type\":\"terminal\"}],\"id\":\"" +
        rows[0]->id.text() +
        "\",\"isMaster\":true,\"notesText\":\"\",\"showNotes\":false,\"title\":\"Master \u00B7 Row "
        "#0\"},"
        "{\"cells\":[{\"cwd\":\"\\/a\\/b\",\"id\":\"" +
        rows[1]->cells.get()[0]->id.text() + "\",\"type\":\"terminal\"},{\"id\":\"" +
        rows[1]->cells.get()[1]->id.text() +
        "\",\"text\":\"n\\/1\",\"type\":\"notes\"}],\"id\":\"" + rows[1]->id.text() +
        "\",\"isMaster\":false,\"notesText\":\"n\\/1\",\"showNotes\":true,\"title\":\"Row #1\"}],"
        "\"rowHeight\":750.0}";
    EXPECT_EQ(readFile(home.stateFile()), expected);
    struct stat info {};
    ASSERT_EQ(::stat(home.stateFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
