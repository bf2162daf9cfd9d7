/*
 * Tests the store's command-line side: snapshots of rows and cells, parsing of row and cell
 * references, and cli calls that focus, add, close and write cells. Row 0 is the master row; it
 * appears in snapshot but not in cliVisibleSnapshot or cliVisibleRow. Cell references read as
 * row.cell, with the row as a panel index and the cell counted from 1. The fixture can count
 * objectWillChange signals, starting only once countStoreSignals is called, so emissions during
 * setup never count.
 */
#include "RequireTool.hpp"
#include "StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace wm;
using namespace wm::test;

namespace {

class CLIBridgeTest : public StoreTest {
  protected:
    int storeSignals() const { return signals; }
    void countStoreSignals() {
        // Counts every objectWillChange emission from this call on; a test calls it after building
        // its store.
        store->objectWillChange.connect([this] { ++signals; });
    }
    int signals = 0;
};

std::string lower(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 127; lowered ids show that
    // resolution ignores case.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

TEST_F(CLIBridgeTest, SnapshotsDescribeRowsAndCells) {
    // makeStoreWithRows({2, 1}) adds rows of two and one terminal after the master row, so
    // snapshot has three rows.
    makeStoreWithRows({2, 1});
    store->panels.get()[1]->toggleNotes();
    cellAt(1, 1)->isRunning.set(false);
    store->focusedRow = 1;
    store->focusedCellID.set(cellAt(1, 1)->id);

    auto all = store->snapshot();
    ASSERT_EQ(all.size(), 3u);
    // The master row is in the full snapshot only; the visible snapshot starts at index 1.
    EXPECT_EQ(all[0].title, "Master \u00B7 Row #0");
    auto rows = store->cliVisibleSnapshot();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].index, 1);
    EXPECT_EQ(rows[1].index, 2);
    EXPECT_EQ(rows[0].id, store->panels.get()[1]->id.text());
    EXPECT_EQ(rows[0].title, "Row #1");
    EXPECT_TRUE(rows[0].focused);
    EXPECT_FALSE(rows[1].focused);
    ASSERT_EQ(rows[0].cells.size(), 3u);
    const auto& terminal = rows[0].cells[1];
    EXPECT_EQ(terminal.id, cellAt(1, 1)->id.text());
    // cellAt(1, 1) is the second cell of row 1, so its ref is "1.2".
    EXPECT_EQ(terminal.ref, "1.2");
    EXPECT_EQ(terminal.index, 2);
    EXPECT_EQ(terminal.type, "terminal");
    EXPECT_EQ(terminal.cwd, "/tmp");
    EXPECT_EQ(terminal.isRunning, false);
    EXPECT_TRUE(terminal.focused);
    const auto& notes = rows[0].cells[2];
    EXPECT_EQ(notes.ref, "1.3");
    EXPECT_EQ(notes.type, "notes");
    // A notes cell carries no cwd, and it is neither running nor focused.
    EXPECT_FALSE(notes.cwd);
    EXPECT_FALSE(notes.isRunning);
    EXPECT_FALSE(notes.focused);
    EXPECT_EQ(rows[1].cells[0].ref, "2.1");
    EXPECT_EQ(rows[0].cells[0].isRunning, true);
}

TEST_F(CLIBridgeTest, CellReferencesResolveByTheTable) {
    makeStoreWithRows({2});
    using Result = std::optional<CellPosition>;
    struct Case {
        std::string text;
        Result expected;
    };
    // Only two numbers count. A sign and leading zeros are allowed, and empty parts from extra
    // dots are skipped, so "01.002" and ".1.2" both give row 1, cell 1. Spaces, letters, a third
    // number, negatives other than -0, a cell of 0, out-of-range rows or cells, and numbers too
    // big to fit all give nothing.
    std::vector<Case> cases{
        {"1.1", CellPosition{1, 0}},  {"1.2", CellPosition{1, 1}},
        {"1.3", std::nullopt},        {"0.1", CellPosition{0, 0}},
        {"-0.1", CellPosition{0, 0}}, {"+1.+1", CellPosition{1, 0}},
        {"1..1", CellPosition{1, 0}}, {".1.2", CellPosition{1, 1}},
        {"1.2.", CellPosition{1, 1}}, {"01.002", CellPosition{1, 1}},
        {"1.0", std::nullopt},        {"1", std::nullopt},
        {"1.1.1", std::nullopt},      {"a.1", std::nullopt},
        {" 1.1", std::nullopt},       {"", std::nullopt},
        {"2.1", std::nullopt},        {"-1.1", std::nullopt},
        {"1.-1", std::nullopt},       {"+-1.1", std::nullopt},
        {"1 .1", std::nullopt},       {"99999999999999999999.1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store->resolveCell(c.text), c.expected) << "\"" << c.text << "\"";

    auto id = cellAt(1, 1)->id;
    // A cell's id also resolves, in any case; a row's id, an unknown id or the id of a closed cell
    // does not.
    EXPECT_EQ(store->resolveCell(lower(id.text())), (Result{CellPosition{1, 1}}));
    EXPECT_FALSE(store->resolveCell(store->panels.get()[1]->id.text()));
    EXPECT_FALSE(store->resolveCell(Uuid::random().text()));
    store->cliCloseCell(1, 1);
    EXPECT_FALSE(store->resolveCell(id.text()));
}

TEST_F(CLIBridgeTest, RowReferencesResolve) {
    makeStoreWithRows({1, 1});
    struct Case {
        std::string text;
        std::optional<int64_t> expected;
    };
    // Rows 0 to 2 exist, so "3" fails. The same sign and whitespace rules apply as for cells.
    for (const auto& c : std::vector<Case>{{"2", 2},
                                           {"0", 0},
                                           {"+1", 1},
                                           {"-0", 0},
                                           {"3", std::nullopt},
                                           {"-1", std::nullopt},
                                           {"1.5", std::nullopt},
                                           {"", std::nullopt},
                                           {" 1", std::nullopt}})
        EXPECT_EQ(store->resolveRow(c.text), c.expected) << "\"" << c.text << "\"";
    EXPECT_EQ(store->resolveRow(lower(store->panels.get()[2]->id.text())), 2);
    EXPECT_FALSE(store->resolveRow(cellAt(1, 0)->id.text()));
    store->removePanel(store->panels.get()[2]->id);
    // Indices follow the current panels, so "2" stops resolving once that row is removed.
    EXPECT_FALSE(store->resolveRow("2"));
}

TEST_F(CLIBridgeTest, OnlyTheMasterRowIsMaster) {
    makeStoreWithRows({1});
    EXPECT_TRUE(store->isMasterRow(0));
    EXPECT_FALSE(store->isMasterRow(1));
    EXPECT_FALSE(store->isMasterRow(2));
    EXPECT_FALSE(store->isMasterRow(-1));
}

TEST_F(CLIBridgeTest, FocusingACellIsImmediate) {
    makeStoreWithRows({2});
    // Waits for the startup focus to reach the window and then clears it, so only the cli focus is
    // recorded.
    ASSERT_TRUE(runUntil([&] { return !window.focused.empty(); }));
    window.focused.clear();
    store->cliFocusCell(1, 1);
    EXPECT_EQ(store->focusedRow, 1);
    EXPECT_EQ(store->focusedCell, 1);
    EXPECT_EQ(store->focusedCellID.get(), cellAt(1, 1)->id);
    EXPECT_EQ(window.focused, std::vector<Uuid>{cellAt(1, 1)->id});
    // Focusing an out-of-range cell or row changes nothing and sends nothing to the window.
    store->cliFocusCell(1, 2);
    store->cliFocusCell(5, 0);
    EXPECT_EQ(store->focusedCell, 1);
    EXPECT_EQ(window.focused.size(), 1u);
}

TEST_F(CLIBridgeTest, AddingANotesCellShowsTheRowsNotesOnce) {
    // Row 1 has notes hidden and kept text "kept"; adding a notes cell shows that text, and a
    // second add returns the same id without adding a cell.
    std::vector<PanelState> rows{
        rowState({terminalState(Uuid::random(), "/")}, true),
        rowState({terminalState(Uuid::random(), "/a")}, false, false, "kept")};
    writeState(rows);
    makeStore();
    countStoreSignals();
    auto row = store->panels.get()[1];
    auto id = store->cliAddCell(1, CellType::notes);
    ASSERT_TRUE(id);
    ASSERT_EQ(row->cells.get().size(), 2u);
    EXPECT_EQ(row->cells.get()[1]->id, *id);
    EXPECT_EQ(row->cells.get()[1]->text.get(), "kept");
    EXPECT_TRUE(row->showNotes.get());
    EXPECT_EQ(store->cliAddCell(1, CellType::notes), id);
    EXPECT_EQ(row->cells.get().size(), 2u);
    // Showing notes raises no store signal; a missing row (2) gives no id.
    EXPECT_EQ(storeSignals(), 0);
    EXPECT_FALSE(store->cliAddCell(2, CellType::notes));
}

TEST_F(CLIBridgeTest, OneVisibleRowIsTheSnapshotsRecordOfIt) {
    makeStoreWithRows({2, 1});
    store->panels.get()[2]->toggleNotes();
    store->focusedRow = 2;
    store->focusedCellID.set(cellAt(2, 0)->id);
    auto rows = store->cliVisibleSnapshot();
    ASSERT_EQ(rows.size(), 2u);
    // Each visible row, fetched by its 1-based index, encodes the same as its entry in the visible
    // snapshot.
    for (std::size_t i = 1; i <= rows.size(); ++i) {
        auto row = store->cliVisibleRow(i);
        ASSERT_TRUE(row) << i;
        EXPECT_EQ(encode(*row), encode(rows[i - 1])) << i;
    }
    EXPECT_FALSE(store->cliVisibleRow(0)); // the master row stays hidden
    EXPECT_FALSE(store->cliVisibleRow(3));
}

TEST_F(CLIBridgeTest, AddingATerminalCellGoesBeforeTheNotes) {
    // Row 1 shows empty notes beside a terminal at "/a"; row 2 holds only a notes cell.
    std::vector<PanelState> rows{rowState({terminalState(Uuid::random(), "/")}, true),
                                 rowState({terminalState(Uuid::random(), "/a")}, false, true, ""),
                                 rowState({notesState("x")}, false, true, "only notes")};
    writeState(rows);
    makeStore();
    countStoreSignals();
    auto focusedBefore = store->focusedCell;
    auto id = store->cliAddCell(1, CellType::terminal);
    ASSERT_TRUE(id);
    // The new terminal goes before the notes cell and takes the cwd "/a" of the row's terminal.
    EXPECT_EQ(cellAt(1, 1)->id, *id);
    EXPECT_EQ(cellAt(1, 1)->cwd.get(), "/a");
    EXPECT_EQ(cellAt(1, 2)->type, CellType::notes);
    EXPECT_EQ(storeSignals(), 1);

    ASSERT_EQ(store->panels.get()[2]->cells.get().size(), 1u); // only its notes cell
    auto second = store->cliAddCell(2, CellType::terminal);
    EXPECT_EQ(cellAt(2, 0)->id, second);
    // With no terminal to copy from, the cwd is the home folder, and focus does not move.
    EXPECT_EQ(cellAt(2, 0)->cwd.get(), home.home());
    EXPECT_EQ(store->focusedCell, focusedBefore);

    auto appended = store->cliAddCell(0, CellType::terminal);
    EXPECT_EQ(cellAt(0, 1)->id, appended);
}

TEST_F(CLIBridgeTest, ClosingCellsRemovesEmptiedRowsButNeverTheMasterRow) {
    REQUIRE_TOOL(tmuxAvailable(), "tmux is not installed");
    makeStoreWithRows({1, 2});
    countStoreSignals();
    auto only = cellAt(1, 0);
    // A detached tmux session named for the cell lets the test see that closing the cell ends it.
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", sessionName(only->id)}));
    store->cliCloseCell(1, 0);
    // Row 1 held only that cell, so closing it removes the row.
    EXPECT_EQ(store->panels.get().size(), 3u - 1);
    EXPECT_EQ(store->panels.get()[1]->title.get(), "Row #1");
    EXPECT_GE(storeSignals(), 2);
    EXPECT_TRUE(sessionGone(sessionName(only->id)));

    // Closing the master row's only cell leaves the row in place, empty, and causes no beep.
    store->cliCloseCell(0, 0);
    ASSERT_EQ(store->panels.get().size(), 2u);
    EXPECT_TRUE(store->panels.get()[0]->isMaster);
    EXPECT_TRUE(store->panels.get()[0]->cells.get().empty());
    EXPECT_EQ(window.beeps, 0);

    // Out-of-range closes are ignored.
    store->cliCloseCell(1, 5);
    store->cliCloseCell(7, 0);
    EXPECT_EQ(store->panels.get()[1]->cells.get().size(), 2u);
}

TEST_F(CLIBridgeTest, ClosingANotesCellHidesItsNotes) {
    makeStoreWithRows({1});
    auto row = store->panels.get()[1];
    store->cliAddCell(1, CellType::notes);
    // The written text moves into the row's kept notes when the cell closes, and re-adding the
    // cell shows it again.
    store->cliWriteNotes(1, 1, "from the client");
    store->cliCloseCell(1, 1);
    EXPECT_EQ(row->cells.get().size(), 1u);
    EXPECT_FALSE(row->showNotes.get());
    EXPECT_EQ(row->notesText.get(), "from the client");
    auto shown = store->cliAddCell(1, CellType::notes);
    EXPECT_EQ(cellAt(1, 1)->text.get(), "from the client");
    EXPECT_EQ(cellAt(1, 1)->id, shown);
}

TEST_F(CLIBridgeTest, NotesWritesOnlyTouchNotesCells) {
    makeStoreWithRows({1});
    auto row = store->panels.get()[1];
    row->toggleNotes();
    EXPECT_TRUE(store->cliWriteNotes(1, 1, "hello"));
    EXPECT_EQ(cellAt(1, 1)->text.get(), "hello");
    // While the notes cell is open, writes go to the cell only.
    EXPECT_EQ(row->notesText.get(), ""); // the kept text is not touched
    // Writing to a terminal cell or to a missing row returns false and leaves the text unchanged.
    EXPECT_FALSE(store->cliWriteNotes(1, 0, "no"));
    EXPECT_EQ(cellAt(1, 0)->text.get(), "");
    EXPECT_FALSE(store->cliWriteNotes(3, 0, "no"));
}

TEST_F(CLIBridgeTest, CellAtGivesTheCellInRange) {
    makeStoreWithRows({2});
    // cliCellAt returns the same cell as cellAt when in range; it returns nothing for a cell past
    // the end or a negative or missing row.
    EXPECT_EQ(store->cliCellAt(1, 1), cellAt(1, 1));
    EXPECT_FALSE(store->cliCellAt(1, 2));
    EXPECT_FALSE(store->cliCellAt(2, 0));
    EXPECT_FALSE(store->cliCellAt(-1, 0));
}
