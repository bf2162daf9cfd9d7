#include "PersistenceManager.hpp"
#include "StoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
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

// The one test on the production quiet period: the workspace is saved once,
// 2 s after start-up, however many of its sources announced themselves.
TEST_F(StoreAutosaveTest, StartUpSavesOnceAfterTwoQuietSeconds) {
    storeOptions = PanelStoreOptions{};
    ASSERT_EQ(storeOptions.autosaveQuietPeriod, 2000ms);
    watchSaves();
    auto building = steady_clock::now(); // the quiet period starts inside the constructor
    makeStore();
    ASSERT_TRUE(waitForSaves(1));
    EXPECT_GE(steady_clock::now() - building, 1900ms);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->panels.size(), 2u);
    letDueSavesLand();
    EXPECT_EQ(saves->count(), 1);
}

// A burst of changes saves once, a quiet period after its last change. The
// loop does not run during the burst, so no timer can end early however
// slowly the burst goes; the burst lasts longer than a quiet period, so only
// a timer restarted by every change waits for its end.
TEST_F(StoreAutosaveTest, ABurstSavesOnceAQuietPeriodAfterItsLastChange) {
    watchSaves();
    makeStore();
    ASSERT_TRUE(waitForSaves(1));
    letDueSavesLand();
    ASSERT_EQ(saves->count(), 1);

    auto first = steady_clock::now();
    store->fontSize.set(17);
    std::this_thread::sleep_for(kQuiet * 2 / 3);
    store->panels.get()[1]->cells.get()[0]->cwd.set("/srv");
    std::this_thread::sleep_for(kQuiet * 2 / 3);
    store->fontSize.set(19);
    auto last = steady_clock::now();
    ASSERT_GT(last - first, kQuiet);
    ASSERT_TRUE(waitForSaves(2));
    EXPECT_GE(steady_clock::now() - last, kQuiet);
    EXPECT_EQ(saved()->fontSize, 19.0);
    EXPECT_EQ((*saved()->panels[1].cells)[0].cwd, "/srv");
    letDueSavesLand();
    EXPECT_EQ(saves->count(), 2);
}

// A cell's own changes save from the moment its row lists it, however it
// came: notes shown in a row, a terminal cell added to a row, the cell of a
// new row. Nothing else changes in between.
TEST_F(StoreAutosaveTest, EveryCellIsWatchedFromTheMomentItExists) {
    struct Case {
        const char* name;
        std::function<CellRef(PanelStore&)> add;
        std::function<void(CellModel&)> change;
        std::function<bool(const AppState&)> saved;
    };
    // Some saved cell has this folder.
    auto hasCwd = [](const std::string& cwd) {
        return [cwd](const AppState& state) {
            for (const auto& row : state.panels)
                for (const auto& cell : row.cells.value_or(std::vector<CellState>{}))
                    if (cell.cwd == cwd)
                        return true;
            return false;
        };
    };
    const Case cases[] = {
        {"notes shown in a row",
         [](PanelStore& s) {
             s.panels.get()[1]->toggleNotes();
             return s.panels.get()[1]->cells.get().back();
         },
         [](CellModel& cell) { cell.text.set("typed"); },
         [](const AppState& state) { return state.panels[1].notesText == "typed"; }},
        {"a terminal cell added to a row",
         [](PanelStore& s) {
             s.cliAddCell(1, CellType::terminal);
             return s.panels.get()[1]->cells.get().back();
         },
         [](CellModel& cell) { cell.cwd.set("/srv/added"); }, hasCwd("/srv/added")},
        {"the cell of a new row",
         [](PanelStore& s) {
             s.addPanel();
             return s.panels.get()[s.focusedRow]->cells.get().front();
         },
         [](CellModel& cell) { cell.cwd.set("/srv/new-row"); }, hasCwd("/srv/new-row")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watchSaves();
        makeStore();
        ASSERT_TRUE(waitForSaves(1));
        CellRef cell = c.add(*store);
        int settled = settle();
        c.change(*cell);
        ASSERT_TRUE(waitForSaves(settled + 1));
        ASSERT_TRUE(saved());
        EXPECT_TRUE(c.saved(*saved()));
        letDueSavesLand();
        EXPECT_EQ(saves->count(), settled + 1);
        store.reset();
        std::filesystem::remove_all(PersistenceManager::directoryPath());
    }
}

// A new row renumbers every row below the master row; with 27 rows that is
// 27 title changes, a cell list and the row list, all in one step: one save.
// Changes to every row, cell and setting within one quiet period: one save.
TEST_F(StoreAutosaveTest, ChangesAcrossTheWholeWorkspaceSaveOnce) {
    std::vector<PanelState> rows{rowState({terminalState(Uuid::random(), "/")}, true)};
    for (int i = 0; i < 27; ++i)
        rows.push_back(rowState({terminalState(Uuid::random(), "/")}, false, true,
                                std::string(1000, 'a' + i % 26)));
    writeState(rows);
    watchSaves();
    makeStore();
    ASSERT_TRUE(waitForSaves(1));
    letDueSavesLand();
    ASSERT_EQ(saves->count(), 1);

    store->addPanel();
    ASSERT_TRUE(waitForSaves(2));
    letDueSavesLand();
    EXPECT_EQ(saves->count(), 2);
    EXPECT_EQ(saved()->panels.size(), 29u);

    for (const auto& row : store->panels.get()) {
        row->title.set(row->title.get() + "!");
        for (const auto& cell : row->cells.get())
            if (cell->type == CellType::notes)
                cell->text.set("/changed");
            else
                cell->cwd.set("/changed");
    }
    store->rowHeight.set(400);
    store->fontName.set("Monospace");
    ASSERT_TRUE(waitForSaves(3));
    letDueSavesLand();
    EXPECT_EQ(saves->count(), 3);
    EXPECT_EQ(saved()->panels[5].notesText, "/changed");
    EXPECT_EQ(saved()->rowHeight, 400.0);
}

// A save that fails says why through the store until a later save succeeds.
TEST_F(StoreAutosaveTest, AFailedSaveIsReportedUntilASaveSucceeds) {
    makeStore();
    store->save();
    runFor(0ms); // its report
    EXPECT_EQ(store->saveProblem.get(), "");
    const std::string folder = PersistenceManager::directoryPath();
    std::filesystem::rename(folder, folder + "-away");
    writeFile(folder, "mine"); // a file where the folder should be

    std::vector<std::string> seen;
    auto watching =
        store->saveProblem.subscribe([&](const std::string& problem) { seen.push_back(problem); });
    store->fontSize.set(20);
    ASSERT_TRUE(runUntil([&] { return !store->saveProblem.get().empty(); }));
    EXPECT_NE(store->saveProblem.get().find(folder + " is not a folder"), std::string::npos)
        << store->saveProblem.get();
    EXPECT_EQ(readFile(folder), "mine");

    std::filesystem::remove(folder);
    std::filesystem::rename(folder + "-away", folder);
    store->fontSize.set(21);
    ASSERT_TRUE(runUntil([&] { return store->saveProblem.get().empty(); }));
    EXPECT_EQ(saved()->fontSize, 21.0);
    watching.disconnect();
    // Told once when it began and once when it ended, not at every save.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "");
    EXPECT_EQ(seen[2], "");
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
