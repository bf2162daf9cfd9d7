#include "RequireTool.hpp"
#include "StoreTestSupport.hpp"
#include "TmuxManager.hpp"

#include <gtest/gtest.h>

using namespace wm;
using namespace wm::test;
using namespace std::chrono_literals;

namespace {

const char* kMasterTitle = "Master \u00B7 Row #0";

class StoreOperationsTest : public StoreTest {
  protected:
    // Lets the restore's delayed focus land so later checks see only their own.
    void settleFocus() {
        ASSERT_TRUE(runUntil([&] { return !window.focused.empty(); }));
        window.focused.clear();
    }
    void startSession(const CellRef& cell, const std::string& folder = "/") {
        ASSERT_TRUE(tmux({"new-session", "-d", "-s", sessionName(cell->id), "-c", folder}));
    }
    bool hasSession(const CellRef& cell) {
        return tmux({"has-session", "-t", "=" + sessionName(cell->id)});
    }
    void requireTmux() { REQUIRE_TOOL(tmuxAvailable(), "tmux is not installed"); }
};

} // namespace

TEST_F(StoreOperationsTest, AddPanelInsertsBelowTheFocusedRow) {
    struct Case {
        int64_t focusedRow;
        int64_t insertedAt;
    };
    for (auto c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{9, 3}}) {
        makeStoreWithRows({1, 1});
        settleFocus();
        store->focusedRow = c.focusedRow;
        store->focusedCell = 0;
        store->addPanel();
        ASSERT_EQ(store->panels.get().size(), 4u);
        const auto& added = store->panels.get()[c.insertedAt];
        EXPECT_FALSE(added->isMaster);
        EXPECT_EQ(added->cells.get().size(), 1u);
        EXPECT_EQ(added->cells.get()[0]->cwd.get(), home.home());
        EXPECT_EQ(titles(), (std::vector<std::string>{kMasterTitle, "Row #1", "Row #2", "Row #3"}));
        EXPECT_EQ(store->nextIndex, 6);
        EXPECT_EQ(store->focusedRow, c.insertedAt);
        EXPECT_EQ(store->focusedCell, 0);
        auto id = added->cells.get()[0]->id;
        ASSERT_TRUE(runUntil([&] { return store->focusedCellID.get() == id; }));
        EXPECT_EQ(window.focused, std::vector<Uuid>{id});
        store.reset();
        window.focused.clear();
    }
}

TEST_F(StoreOperationsTest, RowFocusWrapsThroughTheMasterRowAndClampsTheCell) {
    makeStoreWithRows({3, 1});
    settleFocus();
    store->focusedCell = 2;
    store->focusDown(); // row 2 has one cell
    EXPECT_EQ(store->focusedRow, 2);
    EXPECT_EQ(store->focusedCell, 0);
    EXPECT_EQ(store->focusedCellID.get(), cellAt(2, 0)->id);
    EXPECT_EQ(window.focused.back(), cellAt(2, 0)->id); // at once, not delayed
    store->focusDown();
    EXPECT_EQ(store->focusedRow, 0);
    store->focusUp();
    EXPECT_EQ(store->focusedRow, 2);
    store->focusUp();
    store->focusUp();
    EXPECT_EQ(store->focusedRow, 0);
    EXPECT_EQ(window.focused.size(), 5u);
}

TEST_F(StoreOperationsTest, RowFocusWithOnlyTheMasterRowDoesNothing) {
    makeStoreWithRows({});
    settleFocus();
    store->focusUp();
    store->focusDown();
    EXPECT_EQ(store->focusedRow, 0);
    EXPECT_TRUE(window.focused.empty());
}

TEST_F(StoreOperationsTest, CellFocusWrapsAndTheNotesCellTakesPart) {
    makeStoreWithRows({2, 1});
    settleFocus();
    store->panels.get()[1]->toggleNotes();
    store->focusLeft();
    EXPECT_EQ(store->focusedCell, 2);
    EXPECT_EQ(store->focusedCellID.get(), cellAt(1, 2)->id);
    EXPECT_EQ(cellAt(1, 2)->type, CellType::notes);
    store->focusRight();
    EXPECT_EQ(store->focusedCell, 0);
    store->focusRight();
    EXPECT_EQ(store->focusedCell, 1);
    EXPECT_EQ(store->focusedRow, 1);

    store->focusedRow = 2;
    store->focusedCell = 0;
    window.focused.clear();
    store->focusLeft();
    store->focusRight();
    EXPECT_EQ(store->focusedCell, 0);
    EXPECT_TRUE(window.focused.empty());
}

TEST_F(StoreOperationsTest, TheMasterRowsLastCellBeepsInsteadOfClosing) {
    makeStoreWithRows({1});
    settleFocus();
    store->focusedRow = 0;
    store->closeCurrentCell();
    EXPECT_EQ(window.beeps, 1);
    EXPECT_EQ(store->panels.get()[0]->cells.get().size(), 1u);

    auto second = store->cliAddCell(0, CellType::terminal);
    store->focusedCell = 1;
    store->closeCurrentCell();
    EXPECT_EQ(window.beeps, 1);
    ASSERT_EQ(store->panels.get()[0]->cells.get().size(), 1u);
    EXPECT_NE(cellAt(0, 0)->id, second);
    EXPECT_EQ(store->focusedCell, 0);
    ASSERT_TRUE(runUntil([&] { return store->focusedCellID.get() == cellAt(0, 0)->id; }));
}

TEST_F(StoreOperationsTest, ClosingARowsLastCellRemovesTheRowAndKillsItsSession) {
    requireTmux();
    makeStoreWithRows({1, 1});
    settleFocus();
    store->focusedRow = 2;
    auto closing = cellAt(2, 0);
    auto neighbour = cellAt(1, 0);
    startSession(closing);
    startSession(neighbour);
    store->focusedCellID.set(closing->id);
    int storeSignals = 0;
    store->objectWillChange.connect([&] { ++storeSignals; });

    store->closeCurrentCell();
    EXPECT_EQ(store->panels.get().size(), 2u);
    EXPECT_EQ(titles(), (std::vector<std::string>{kMasterTitle, "Row #1"}));
    EXPECT_GE(storeSignals, 2); // the explicit signal and the row list's change
    EXPECT_TRUE(sessionGone(sessionName(closing->id)));
    EXPECT_TRUE(hasSession(neighbour));
    // The last row went: the focus, ring and keyboard, moves up at once.
    EXPECT_EQ(store->focusedRow, 1);
    EXPECT_EQ(store->focusedCellID.get(), neighbour->id);
    EXPECT_EQ(window.focused, std::vector<Uuid>{neighbour->id});
}

// A row that goes with the focus hands it to the row that took its place,
// else to the one above, in the same column as far as that row reaches.
TEST_F(StoreOperationsTest, TheFocusMovesToTheNearestRowWhenItsRowGoes) {
    struct Case {
        const char* name;
        int64_t row, cell; // the focused cell, in the row that goes
        bool byCloseCell;  // closing its last cell, else the row's close button
        int64_t focusedRow, focusedCell;
    };
    for (auto c : {Case{"middle row, button", 2, 1, false, 2, 1},
                   Case{"first row, its last cell closed", 1, 0, true, 1, 0},
                   Case{"last row, button, column cut", 3, 2, false, 2, 1},
                   Case{"first row, button", 1, 0, false, 1, 0}}) {
        makeStoreWithRows({1, 2, 3});
        settleFocus();
        if (c.byCloseCell) {
            ASSERT_EQ(store->panels.get()[c.row]->cells.get().size(), 1u) << c.name;
        }
        // Rows [master, A (1 cell), B (2), C (3)].
        const auto before = store->panels.get();
        store->focusedRow = c.row;
        store->focusedCell = c.cell;
        store->focusedCellID.set(cellAt(c.row, c.cell)->id);
        if (c.byCloseCell)
            store->closeCurrentCell();
        else
            store->removePanel(before[c.row]->id);
        EXPECT_EQ(store->panels.get().size(), 3u) << c.name;
        EXPECT_EQ(store->focusedRow, c.focusedRow) << c.name;
        EXPECT_EQ(store->focusedCell, c.focusedCell) << c.name;
        const Uuid expected = cellAt(c.focusedRow, c.focusedCell)->id;
        EXPECT_EQ(store->focusedCellID.get(), expected) << c.name;
        EXPECT_EQ(window.focused, std::vector<Uuid>{expected}) << c.name;
        store.reset();
        window.focused.clear();
    }
}

// The keyboard inside a row counts as its focus, even when the ring is
// elsewhere; a row without either goes without moving the focus, which stays
// on its cell wherever that cell moves.
TEST_F(StoreOperationsTest, AFocusedCellStaysFocusedWhenAnotherRowGoes) {
    makeStoreWithRows({1, 1, 1});
    settleFocus();
    auto focused = cellAt(3, 0);
    store->focusedRow = 3;
    store->focusedCellID.set(focused->id);
    store->removePanel(store->panels.get()[1]->id);
    EXPECT_EQ(store->focusedRow, 2); // follows its row, which moved up
    EXPECT_EQ(store->focusedCellID.get(), focused->id);
    EXPECT_TRUE(window.focused.empty());

    window.keyboardFocus = cellAt(1, 0)->id;
    store->removePanel(store->panels.get()[1]->id);
    EXPECT_EQ(store->focusedRow, 1);
    EXPECT_EQ(store->focusedCellID.get(), focused->id);
    EXPECT_EQ(window.focused, std::vector<Uuid>{focused->id});
}

TEST_F(StoreOperationsTest, ClosingACellClampsAndFocusesTheNeighbour) {
    requireTmux();
    makeStoreWithRows({3});
    settleFocus();
    store->focusedCell = 2;
    auto closing = cellAt(1, 2);
    auto left = cellAt(1, 1);
    startSession(closing);
    store->closeCurrentCell();
    ASSERT_EQ(store->panels.get()[1]->cells.get().size(), 2u);
    EXPECT_EQ(store->focusedCell, 1);
    ASSERT_TRUE(runUntil([&] { return store->focusedCellID.get() == left->id; }));
    EXPECT_TRUE(sessionGone(sessionName(closing->id)));
}

// The kills run in the background, but never after the store is gone: its
// destruction waits for them.
TEST_F(StoreOperationsTest, DestroyingTheStoreFinishesItsSessionKills) {
    requireTmux();
    storeOptions.shutdownLimit = 60s; // however loaded the machine: the order is tested here
    makeStoreWithRows({8});
    settleFocus();
    auto row = store->panels.get()[1];
    auto cells = row->cells.get();
    for (const auto& cell : cells)
        startSession(cell);
    store->removePanel(row->id);
    store.reset();
    auto left = tmuxOutput({"list-sessions", "-F", "#{session_name}"}).value_or("");
    for (const auto& cell : cells)
        EXPECT_EQ(left.find(sessionName(cell->id)), std::string::npos) << left;
}

// A stalled tmux holds the store's end no longer than its shutdown limit:
// the kill that runs is stopped (its child killed) and the queued ones are
// dropped, leaving their sessions to the next launch's orphan clean-up.
TEST_F(StoreOperationsTest, DestroyingTheStoreWaitsForAStalledTmuxOnlyUpToItsLimit) {
    requireTmux();
    storeOptions.shutdownLimit = 300ms;
    makeStoreWithRows({5});
    settleFocus();
    auto row = store->panels.get()[1];
    for (const auto& cell : row->cells.get())
        startSession(cell);
    StoppedServer stopped;
    ASSERT_TRUE(stopped.stop());
    store->removePanel(row->id); // five kills of up to 3 s each
    auto start = std::chrono::steady_clock::now();
    store.reset();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 2500ms) << "a kill ran to its own limit after the store's had passed";
    stopped.resume();
    EXPECT_TRUE(tmux({"list-sessions"})) << "the server lives on";
}

TEST_F(StoreOperationsTest, ClosingTheNotesCellHidesItAndKeepsItsText) {
    makeStoreWithRows({1});
    settleFocus();
    auto row = store->panels.get()[1];
    row->toggleNotes();
    cellAt(1, 1)->text.set("keep me");
    store->focusedCell = 1;
    store->closeCurrentCell();
    EXPECT_EQ(row->cells.get().size(), 1u);
    EXPECT_FALSE(row->showNotes.get());
    EXPECT_EQ(row->notesText.get(), "keep me");
    EXPECT_EQ(row->toState().notesText, "keep me");
    EXPECT_EQ(store->focusedCell, 0);
}

TEST_F(StoreOperationsTest, RemovePanelRefusesTheMasterRowAndUnknownIds) {
    requireTmux();
    makeStoreWithRows({1});
    settleFocus();
    startSession(cellAt(0, 0));
    auto before = titles();
    store->removePanel(store->panels.get()[0]->id);
    store->removePanel(Uuid::random());
    EXPECT_EQ(store->panels.get().size(), 2u);
    EXPECT_EQ(titles(), before);
    auto master = cellAt(0, 0);
    store.reset(); // waits for any session kill the store started
    EXPECT_TRUE(hasSession(master));
}

TEST_F(StoreOperationsTest, RemovePanelKillsEveryTerminalSessionOfTheRow) {
    requireTmux();
    makeStoreWithRows({2, 1});
    settleFocus();
    auto a = cellAt(1, 0), b = cellAt(1, 1);
    startSession(a);
    startSession(b);
    store->focusedRow = 2;
    store->focusedCellID.set(cellAt(2, 0)->id);
    store->removePanel(store->panels.get()[1]->id);
    EXPECT_EQ(store->panels.get().size(), 2u);
    EXPECT_EQ(store->focusedRow, 1); // follows its cell, whose row moved up
    EXPECT_EQ(titles(), (std::vector<std::string>{kMasterTitle, "Row #1"}));
    EXPECT_TRUE(sessionGone(sessionName(a->id)));
    EXPECT_TRUE(sessionGone(sessionName(b->id)));
}

TEST_F(StoreOperationsTest, DuplicatingANotesCellTakesTheLastTerminalsFolder) {
    std::vector<PanelState> rows{
        rowState({terminalState(Uuid::random(), "/")}, true),
        rowState({terminalState(Uuid::random(), "/a"), terminalState(Uuid::random(), "/b")}, false,
                 true, "n")};
    writeState(rows);
    makeStore();
    settleFocus();
    store->focusedCell = 2;
    store->duplicateCurrentCell();
    const auto& cells = store->panels.get()[1]->cells.get();
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[2]->type, CellType::terminal);
    EXPECT_EQ(cells[2]->cwd.get(), "/b");
    EXPECT_EQ(cells[3]->type, CellType::notes);
    EXPECT_EQ(store->focusedCell, 2);
    auto id = cells[2]->id;
    ASSERT_TRUE(runUntil([&] { return store->focusedCellID.get() == id; }));
}

// The copy is there and focused at once, holding its child back until tmux
// has told the source's live folder; without a session, the stored folder.
TEST_F(StoreOperationsTest, DuplicatingATerminalAsksTmuxForItsFolder) {
    requireTmux();
    makeStoreWithRows({2});
    settleFocus();
    std::string live = home.home();
    startSession(cellAt(1, 0), live);
    // A new pane reports its folder only once its shell has started there.
    ASSERT_TRUE(
        runUntil([&] { return TmuxManager::paneCwd(sessionName(cellAt(1, 0)->id)) == live; }));
    auto cellCount = [&] { return store->panels.get()[1]->cells.get().size(); };
    store->duplicateCurrentCell(); // cell 0 has a session in the home folder
    ASSERT_EQ(cellCount(), 3u);
    CellRef copy = cellAt(1, 1);
    EXPECT_EQ(store->focusedCell, 1);
    EXPECT_TRUE(copy->awaitingFolder.get());
    ASSERT_TRUE(runUntil([&] { return !copy->awaitingFolder.get(); }));
    EXPECT_EQ(copy->cwd.get(), live);

    store->focusedCell = 2; // no session: the stored folder
    store->duplicateCurrentCell();
    ASSERT_EQ(cellCount(), 4u);
    CellRef second = cellAt(1, 3);
    EXPECT_EQ(store->focusedCell, 3);
    ASSERT_TRUE(runUntil([&] { return !second->awaitingFolder.get(); }));
    EXPECT_EQ(second->cwd.get(), "/tmp");
}

// A stalled tmux (its server stopped) holds neither the caller nor the
// store's end: the copy is there at once and takes the stored folder once
// the folder query gives up, and a query still out when the store goes is
// stopped.
TEST_F(StoreOperationsTest, DuplicatingWhileTmuxIsStalledNeverWaitsForIt) {
    requireTmux();
    storeOptions.folderQueryLimit = 500ms;
    makeStoreWithRows({1});
    settleFocus();
    startSession(cellAt(1, 0), home.home());
    StoppedServer stopped;
    ASSERT_TRUE(stopped.stop());
    auto cellCount = [&] { return store->panels.get()[1]->cells.get().size(); };
    store->duplicateCurrentCell();
    ASSERT_EQ(cellCount(), 2u);
    CellRef copy = cellAt(1, 1);
    EXPECT_EQ(store->focusedCell, 1);
    EXPECT_TRUE(copy->awaitingFolder.get()) << "settled before tmux could answer";
    ASSERT_TRUE(runUntil([&] { return !copy->awaitingFolder.get(); }));
    EXPECT_EQ(copy->cwd.get(), "/tmp");

    storeOptions.folderQueryLimit = 60s;
    store.reset();
    makeStoreWithRows({1});
    settleFocus();
    store->duplicateCurrentCell();
    auto start = std::chrono::steady_clock::now();
    store.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the store waited for tmux";
}

TEST_F(StoreOperationsTest, FocusFollowsTheKeyboardFocusOfTheWindow) {
    makeStoreWithRows({1, 2});
    settleFocus();
    window.keyboardFocus = cellAt(2, 1)->id;
    store->syncFocusFromFirstResponder();
    EXPECT_EQ(store->focusedRow, 2);
    EXPECT_EQ(store->focusedCell, 1);
    EXPECT_EQ(store->focusedCellID.get(), cellAt(2, 1)->id);

    window.keyboardFocus = Uuid::random(); // inside no registered view
    store->syncFocusFromFirstResponder();
    EXPECT_EQ(store->focusedRow, 2);
    EXPECT_EQ(store->focusedCellID.get(), cellAt(2, 1)->id);

    window.keyboardFocus = cellAt(1, 0)->id; // close acts on the keyboard focus
    store->focusedRow = 2;
    auto closing = cellAt(1, 0);
    store->closeCurrentCell();
    EXPECT_EQ(store->panels.get().size(), 2u);
    EXPECT_NE(store->panels.get()[1]->cells.get()[0]->id, closing->id);
}

TEST_F(StoreOperationsTest, WithoutAWindowFocusIsStillRecorded) {
    makeStoreWithRows({1});
    store->setWindow(nullptr);
    store->syncFocusFromFirstResponder();
    store->focusDown();
    EXPECT_EQ(store->focusedRow, 0);
    EXPECT_EQ(store->focusedCellID.get(), cellAt(0, 0)->id);
    store->closeCurrentCell(); // master's last cell: no window to beep
    EXPECT_EQ(store->panels.get()[0]->cells.get().size(), 1u);
}

TEST_F(StoreOperationsTest, ZoomStaysWithinEightToThirtyTwoAndAlwaysAnnounces) {
    makeStore();
    struct Case {
        double from;
        bool in;
        double to;
    };
    int announced = 0;
    auto connection = store->fontSize.subscribe([&](const double&) { ++announced; });
    announced = 0;
    for (auto c : {Case{31, true, 32}, Case{32, true, 32}, Case{40, true, 32}, Case{5, true, 6},
                   Case{9, false, 8}, Case{8, false, 8}, Case{5, false, 8}, Case{40, false, 39}}) {
        store->fontSize.set(c.from);
        int before = announced;
        c.in ? store->zoomIn() : store->zoomOut();
        EXPECT_EQ(store->fontSize.get(), c.to) << c.from << (c.in ? " in" : " out");
        EXPECT_EQ(announced, before + 1);
    }
    connection.disconnect();
}

TEST_F(StoreOperationsTest, AddPanelOnAnEmptyRowListStaysInRange) {
    makeStore();
    store->panels.set({});
    store->focusedRow = 5;
    store->addPanel();
    ASSERT_EQ(store->panels.get().size(), 1u);
    EXPECT_EQ(store->focusedRow, 0);
    ASSERT_TRUE(runUntil([&] { return store->focusedCellID.get() == cellAt(0, 0)->id; }));
}

// A new row, a duplicated cell and the neighbour of a closed cell take the
// focus, ring and keyboard, before the command returns: keys typed right
// after it never reach the cell that had it before. Nothing more follows.
TEST_F(StoreOperationsTest, NewAndNeighbouringCellsTakeTheFocusAtOnce) {
    makeStoreWithRows({1, 1});
    settleFocus();
    std::vector<std::optional<Uuid>> announced;
    auto connection = store->focusedCellID.subscribe(
        [&](const std::optional<Uuid>& id) { announced.push_back(id); });
    announced.clear();

    store->addPanel();
    const Uuid added = cellAt(2, 0)->id;
    EXPECT_EQ(window.focused, std::vector<Uuid>{added});
    store->duplicateCurrentCell();
    const Uuid copy = cellAt(2, 1)->id;
    EXPECT_EQ(window.focused, (std::vector<Uuid>{added, copy}));
    store->closeCurrentCell();
    EXPECT_EQ(window.focused, (std::vector<Uuid>{added, copy, added}));
    EXPECT_EQ(announced, (std::vector<std::optional<Uuid>>{added, copy, added}));
    runFor(150ms);
    EXPECT_EQ(window.focused.size(), 3u);
    connection.disconnect();
}

// A cell closed from the command line hands the focus on only when it had it.
TEST_F(StoreOperationsTest, ClosingACellFromTheClientMovesTheFocusOnlyFromIt) {
    makeStoreWithRows({3});
    settleFocus();
    store->focusedCell = 1;
    store->focusedCellID.set(cellAt(1, 1)->id);
    store->cliCloseCell(1, 2);
    EXPECT_TRUE(window.focused.empty());
    EXPECT_EQ(store->focusedCellID.get(), cellAt(1, 1)->id);
    store->cliCloseCell(1, 1);
    EXPECT_EQ(store->focusedCell, 0);
    EXPECT_EQ(store->focusedCellID.get(), cellAt(1, 0)->id);
    EXPECT_EQ(window.focused, std::vector<Uuid>{cellAt(1, 0)->id});
}
