/*
 * Checks the in-memory row and cell models: their defaults, the order in which a change notifies
 * listeners, showing and hiding the notes cell, and the conversion to and from saved PanelState
 * records. Each fixture test runs under a test::ScopedHome, so a cell made without a cwd is
 * compared with that temporary home. Rows are built either by the constructor (index, id, optional
 * cells, notes text, show-notes flag, master flag) or by PanelModel::from, which replaces bad ids,
 * falls back to legacy fields and rebuilds the notes cell. The snapshot test pins down that
 * toState shares the notes storage instead of copying it.
 */
#include "PanelModel.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace wm;

namespace {

// Expected title of every master row: it is checked for a row built with index 7 and for a saved
// row with index 4 and title "Row #4", so neither the index nor the saved title enters it.
const char* kMasterTitle = "Master \u00B7 Row #0";

// Builds a shared terminal cell with a fresh random id at the given working folder, for rows that
// are given an explicit cell list.
CellRef terminalAt(const std::string& cwd) {
    return std::make_shared<CellModel>(CellType::terminal, Uuid::random(), cwd);
}

// Builds a saved cell record in field order id, type, cwd, text; cwd and text stay absent unless
// given.
CellState savedCell(const std::string& id, const std::string& type,
                    std::optional<std::string> cwd = std::nullopt,
                    std::optional<std::string> text = std::nullopt) {
    return CellState{id, type, std::move(cwd), std::move(text)};
}

// Lists a row's cell types in order, so a test can compare the whole layout in one expectation.
std::vector<CellType> typesOf(const PanelModel& row) {
    std::vector<CellType> types;
    for (const auto& cell : row.cells.get())
        types.push_back(cell->type);
    return types;
}

// Each test gets its own temporary home, which the models use as the default working folder.
class PanelModelTest : public ::testing::Test {
  protected:
    test::ScopedHome home;
};

} // namespace

// Only the exact lowercase spellings map to a type; a change of case, empty text, a missing letter
// and a trailing space all give an empty result.
TEST(CellType, TextFormIsExactAndCaseSensitive) {
    EXPECT_STREQ(toString(CellType::terminal), "terminal");
    EXPECT_STREQ(toString(CellType::notes), "notes");
    EXPECT_EQ(cellTypeFrom("terminal"), CellType::terminal);
    EXPECT_EQ(cellTypeFrom("notes"), CellType::notes);
    for (const char* other : {"Terminal", "NOTES", "", "note", "terminal "})
        EXPECT_FALSE(cellTypeFrom(other)) << other;
}

TEST_F(PanelModelTest, NewCellsAndRowsTakeTheirDefaults) {
    // A cell made without a cwd starts in the home folder, with empty text and marked as running.
    CellModel cell(CellType::terminal, Uuid::random());
    EXPECT_EQ(cell.cwd.get(), home.home());
    EXPECT_EQ(cell.text.get(), "");
    EXPECT_TRUE(cell.isRunning.get());

    // With no cell list, a row gets one terminal at home; the master flag replaces the numbered
    // title.
    PanelModel master(7, Uuid::random(), std::nullopt, "", false, true);
    EXPECT_EQ(master.title.get(), kMasterTitle);
    ASSERT_EQ(master.cells.get().size(), 1u);
    EXPECT_EQ(master.cells.get()[0]->type, CellType::terminal);
    EXPECT_EQ(master.cells.get()[0]->cwd.get(), home.home());

    // showNotes true appends a notes cell after the default terminal and fills it with the given
    // notes text, while a non-master row is titled from its index.
    PanelModel row(12, Uuid::random(), std::nullopt, "kept", true, false);
    EXPECT_EQ(row.title.get(), "Row #12");
    EXPECT_EQ(typesOf(row), (std::vector{CellType::terminal, CellType::notes}));
    EXPECT_EQ(row.cells.get()[1]->text.get(), "kept");
}

TEST_F(PanelModelTest, PublishedChangeFiresOwnerThenPropertyThenStores) {
    CellModel cell(CellType::terminal, Uuid::random(), "/a");
    std::vector<std::string> events;
    cell.objectWillChange.connect([&] { events.push_back("will:" + cell.cwd.get()); });
    auto connection = cell.cwd.subscribe([&](const std::string& value) {
        events.push_back("value:" + value + " stored:" + cell.cwd.get());
    });
    // The subscriber was already called once when it subscribed, hence the first event with /a
    // twice; on set, the owner's will-change signal fires first and still reads the old value,
    // then the subscriber gets the new value while the stored one is still old, and only
    // afterwards does get() return it.
    cell.cwd.set("/b");
    EXPECT_EQ(events,
              (std::vector<std::string>{"value:/a stored:/a", "will:/a", "value:/b stored:/a"}));
    EXPECT_EQ(cell.cwd.get(), "/b");
    // exchange() keeps the same order and hands back the value replaced.
    events.clear();
    EXPECT_EQ(cell.cwd.exchange("/c"), "/b");
    EXPECT_EQ(events, (std::vector<std::string>{"will:/b", "value:/c stored:/b"}));
    EXPECT_EQ(cell.cwd.get(), "/c");
    connection.disconnect();
}

// A cell is its own observable object: two property changes on a cell inside a row fire two cell
// signals and none on the row.
TEST_F(PanelModelTest, ACellChangeFiresOnlyTheCellsSignal) {
    PanelModel row(1, Uuid::random(), std::nullopt, "", false, false);
    int rowSignals = 0, cellSignals = 0;
    row.objectWillChange.connect([&] { ++rowSignals; });
    row.cells.get()[0]->objectWillChange.connect([&] { ++cellSignals; });
    row.cells.get()[0]->cwd.set("/x");
    row.cells.get()[0]->isRunning.set(false);
    EXPECT_EQ(cellSignals, 2);
    EXPECT_EQ(rowSignals, 0);
}

TEST_F(PanelModelTest, ToggleNotesShowsAndHidesKeepingTheText) {
    PanelModel row(1, Uuid::random(), std::nullopt, "todo", false, false);
    // Showing adds a new notes cell after the terminal, filled from the row's notes text and with
    // the home folder as cwd.
    row.toggleNotes();
    ASSERT_EQ(typesOf(row), (std::vector{CellType::terminal, CellType::notes}));
    EXPECT_TRUE(row.showNotes.get());
    auto notes = row.cells.get()[1];
    EXPECT_EQ(notes->text.get(), "todo");
    EXPECT_EQ(notes->cwd.get(), home.home());

    notes->text.set("todo\ndone");
    // Hiding removes the notes cell and copies its edited text back into the row's notesText, so
    // the edit survives the cell.
    row.toggleNotes();
    EXPECT_EQ(typesOf(row), (std::vector{CellType::terminal}));
    EXPECT_FALSE(row.showNotes.get());
    EXPECT_EQ(row.notesText.get(), "todo\ndone");

    // The text of the new cell comes from notesText, not from the discarded cell.
    row.toggleNotes();
    EXPECT_NE(row.cells.get()[1]->id, notes->id); // every showing makes a new cell
    EXPECT_EQ(row.cells.get()[1]->text.get(), "todo\ndone");
}

TEST_F(PanelModelTest, ToggleNotesOnARowWhoseOnlyCellIsNotesLeavesItEmpty) {
    // An explicit empty cell list gets no default terminal, so with showNotes true the notes cell
    // is the only one; hiding it leaves a row with no cells at all.
    PanelModel row(1, Uuid::random(), std::vector<CellRef>{}, "n", true, false);
    ASSERT_EQ(typesOf(row), (std::vector{CellType::notes}));
    row.toggleNotes();
    EXPECT_TRUE(row.cells.get().empty());
    EXPECT_FALSE(row.showNotes.get());
}

TEST_F(PanelModelTest, ToStateSavesTheLiveNotesAndAlwaysWritesTheLists) {
    auto terminal = terminalAt("/srv/a");
    PanelModel row(3, Uuid::random(), std::vector<CellRef>{terminal}, "old", true, false);
    row.cells.get()[1]->text.set("new");
    // toState takes notesText from the live notes cell ("new"), not from the row field ("old"),
    // and leaves the legacy cwd and notes fields absent.
    PanelState state = row.toState();
    EXPECT_EQ(state.id, row.id.text());
    EXPECT_EQ(state.title, "Row #3");
    EXPECT_EQ(state.notesText, "new");
    EXPECT_EQ(state.showNotes, true);
    EXPECT_EQ(state.isMaster, false);
    EXPECT_FALSE(state.cwd);
    EXPECT_FALSE(state.notes);
    ASSERT_TRUE(state.cells);
    // Terminal records carry a cwd and no text; notes records carry text and no cwd.
    ASSERT_EQ(state.cells->size(), 2u);
    EXPECT_EQ((*state.cells)[0].id, terminal->id.text());
    EXPECT_EQ((*state.cells)[0].type, "terminal");
    EXPECT_EQ((*state.cells)[0].cwd, "/srv/a");
    EXPECT_FALSE((*state.cells)[0].text);
    EXPECT_EQ((*state.cells)[1].type, "notes");
    EXPECT_EQ((*state.cells)[1].text, "new");
    EXPECT_FALSE((*state.cells)[1].cwd);

    // Even a row with no cells writes an empty list rather than leaving cells absent.
    PanelModel empty(1, Uuid::random(), std::vector<CellRef>{}, "", false, false);
    auto emptyState = empty.toState();
    ASSERT_TRUE(emptyState.cells);
    EXPECT_TRUE(emptyState.cells->empty());
    EXPECT_EQ(emptyState.notesText, "");
}

// A snapshot holds the notes text as it was, without a copy (a text may be
// megabytes, and the snapshot is taken on the main thread); an edit made in
// place afterwards never reaches it, nor does closing the notes cell.
TEST_F(PanelModelTest, ASnapshotSharesTheNotesTextAndKeepsItAsItWas) {
    PanelModel row(3, Uuid::random(), std::vector<CellRef>{terminalAt("/srv")}, "", true, false);
    auto notes = row.cells.get()[1];
    notes->text.set(std::string(100000, 'a'));
    // Before any snapshot, an edit hands back the storage it replaced.
    EXPECT_EQ(notes->text.exchange(std::string(100000, 'b')), std::string(100000, 'a'));

    PanelState state = row.toState();
    ASSERT_TRUE(state.notesText && state.cells && (*state.cells)[1].text);
    // Equal addresses show that the snapshot and the cell share one storage and that no copy was
    // made.
    EXPECT_EQ(&state.notesText->str(), &notes->text.get());
    EXPECT_EQ(&(*state.cells)[1].text->str(), &notes->text.get());

    // The storage the snapshot holds is not handed back for reuse.
    std::string spare = notes->text.exchange("edited");
    // Once a snapshot holds the storage, exchange returns an empty string instead of the shared
    // one, so writing into the returned string, as the next line does, cannot change the snapshot.
    EXPECT_TRUE(spare.empty());
    spare.assign(100000, 'x');
    EXPECT_EQ(state.notesText->str(), std::string(100000, 'b'));
    EXPECT_EQ((*state.cells)[1].text->str(), std::string(100000, 'b'));

    // Closed, the notes cell's text is kept by the row as it is.
    PanelState before = row.toState();
    // closeCell on the notes cell moves its text into the row's notesText; the address check shows
    // that the storage is still the one the earlier snapshot holds.
    ASSERT_TRUE(row.closeCell(1));
    EXPECT_EQ(row.notesText.get(), "edited");
    EXPECT_EQ(&row.notesText.get(), &before.notesText->str());
    // The storage is still shared with before, so exchange again returns empty rather than
    // "edited", and the snapshot keeps its text.
    EXPECT_EQ(row.notesText.exchange("later"), "");
    EXPECT_EQ(before.notesText->str(), "edited");
}

TEST_F(PanelModelTest, FromStateRestoresCellsAndDropsSavedNotesCells) {
    auto keptID = Uuid::random();
    PanelState state;
    state.id = Uuid::random().text();
    state.title = "Row #9";
    // The saved notes cell with text "stale" is dropped; because showNotes is true, a new notes
    // cell with a new id is built from notesText "fresh".
    state.cells = std::vector{savedCell(keptID.text(), "terminal", "/srv"),
                              savedCell(Uuid::random().text(), "notes", std::nullopt, "stale")};
    state.notesText = "fresh";
    state.showNotes = true;
    auto row = PanelModel::from(state, 2);
    EXPECT_EQ(row->id.text(), state.id);
    EXPECT_EQ(row->title.get(), "Row #9"); // the saved title, whatever the index
    ASSERT_EQ(typesOf(*row), (std::vector{CellType::terminal, CellType::notes}));
    EXPECT_EQ(row->cells.get()[0]->id, keptID);
    EXPECT_EQ(row->cells.get()[0]->cwd.get(), "/srv");
    // Restored terminals come back marked as running.
    EXPECT_TRUE(row->cells.get()[0]->isRunning.get());
    EXPECT_NE(row->cells.get()[1]->id.text(), (*state.cells)[1].id);
    EXPECT_EQ(row->cells.get()[1]->text.get(), "fresh");
    EXPECT_TRUE(row->showNotes.get());
}

TEST_F(PanelModelTest, FromStateTable) {
    struct Case {
        const char* name;
        std::optional<std::vector<CellState>> cells;
        std::optional<std::string> legacyCwd;
        std::optional<bool> showNotes;
        std::vector<CellType> expected;
        std::string firstCwd; // "" = home
    };
    // A legacy cwd only counts when the cell list is absent or empty; a notes-only list without
    // showNotes true yields an empty row; and a terminal saved without a cwd falls back to home
    // even when a legacy cwd is present.
    std::vector<Case> cases = {
        {"cells absent, legacy cwd",
         std::nullopt,
         "/tmp",
         std::nullopt,
         {CellType::terminal},
         "/tmp"},
        {"cells empty, legacy cwd",
         std::vector<CellState>{},
         "/tmp",
         false,
         {CellType::terminal},
         "/tmp"},
        {"cells absent, no cwd",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {CellType::terminal},
         ""},
        {"only notes, hidden", std::vector{savedCell("x", "notes")}, std::nullopt, false, {}, ""},
        {"only notes, no flag",
         std::vector{savedCell("x", "notes")},
         std::nullopt,
         std::nullopt,
         {},
         ""},
        {"only notes, shown",
         std::vector{savedCell("x", "notes")},
         std::nullopt,
         true,
         {CellType::notes},
         ""},
        {"terminal without cwd",
         std::vector{savedCell("x", "terminal")},
         "/ignored",
         false,
         {CellType::terminal},
         ""},
    };
    for (const auto& c : cases) {
        // Fields in order: id, title, cells, notesText, showNotes, isMaster, legacy cwd, legacy
        // notes; the id is not a UUID, so from() gives the row a random one.
        PanelState state{"not-a-uuid", "Row #1",     c.cells,     std::nullopt,
                         c.showNotes,  std::nullopt, c.legacyCwd, std::nullopt};
        auto row = PanelModel::from(state, 1);
        EXPECT_EQ(typesOf(*row), c.expected) << c.name;
        if (!c.expected.empty() && c.expected[0] == CellType::terminal) {
            EXPECT_EQ(row->cells.get()[0]->cwd.get(), c.firstCwd.empty() ? home.home() : c.firstCwd)
                << c.name;
        }
        // On every restored row, showNotes agrees with whether the last cell is a notes cell.
        EXPECT_EQ(row->showNotes.get(),
                  !row->cells.get().empty() && row->cells.get().back()->type == CellType::notes)
            << c.name;
    }
}

TEST_F(PanelModelTest, BadIdsAreReplacedByNewRandomOnes) {
    // The row id is one hex digit short and the cell id is not a UUID, so each load draws new
    // random ids and two loads of the same state differ.
    PanelState state{"E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                     "Row #1",
                     std::vector{savedCell("nope", "terminal", "/")},
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt};
    auto first = PanelModel::from(state, 1);
    auto second = PanelModel::from(state, 1);
    EXPECT_NE(first->id, second->id);
    EXPECT_NE(first->cells.get()[0]->id, second->cells.get()[0]->id);

    state.id = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"; // lower case parses
    // A lowercase UUID is accepted, and its text form comes back in uppercase.
    EXPECT_EQ(PanelModel::from(state, 1)->id.text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST_F(PanelModelTest, NotesTextFallsBackToTheLegacyField) {
    struct Case {
        std::optional<std::string> notesText, notes;
        std::string expected;
    };
    // notesText wins over the legacy notes field; with neither present, the row's text is empty.
    for (const auto& c : std::vector<Case>{{std::nullopt, "legacy", "legacy"},
                                           {"new", "legacy", "new"},
                                           {std::nullopt, std::nullopt, ""}}) {
        PanelState state{Uuid::random().text(), "t",          std::nullopt, c.notesText,
                         std::nullopt,          std::nullopt, std::nullopt, c.notes};
        EXPECT_EQ(PanelModel::from(state, 1)->notesText.get(), c.expected);
    }
}

TEST_F(PanelModelTest, TheMasterRowKeepsItsTitle) {
    PanelState state{Uuid::random().text(), "Row #4", std::nullopt, std::nullopt,
                     std::nullopt,          true,     std::nullopt, std::nullopt};
    // isMaster true, the sixth field, gives the master title even though the saved title is "Row
    // #4".
    auto master = PanelModel::from(state, 4);
    EXPECT_TRUE(master->isMaster);
    EXPECT_EQ(master->title.get(), kMasterTitle);
}
