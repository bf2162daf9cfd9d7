/*
 * Checks how a PanelStore starts from its saved state file: a fresh start when there is no file,
 * an empty row list or a corrupt file, and a restore otherwise, each with the line it prints to
 * stdout. Each test writes a file with writeState or encodeAppState under the fixture's private
 * home. It then calls makeStore to build the store and capture its output, and reads the result
 * through cellAt and titles. Focus reaches a cell only after the event loop runs, so tests poll
 * with runUntil. Loops that build several stores reset the current one before the next makeStore.
 */
#include "PersistenceManager.hpp"
#include "RequireTool.hpp"
#include "StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace wm;
using namespace wm::test;
using namespace std::chrono_literals;

namespace {

// Expected title of row 0 after any start; saved titles ("saved title" from rowState) are replaced
// by renumbered ones.
const char* kMasterTitle = "Master \u00B7 Row #0";
// Exact stdout of a fresh start; the corrupt-file test expects it as the line after the load
// failure.
const char* kFreshLine = "[WendMoor] No saved state found, creating fresh panels\n";

class StoreStartupTest : public StoreTest {};

// Full paths of the files in `folder` whose names start with the corrupt-copy prefix; order
// follows the directory iterator, so callers rely only on the count or a single entry.
std::vector<std::string> corruptCopies(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("state.json.corrupt-"))
            names.push_back(entry.path().string());
    return names;
}

} // namespace

// With no state file, the store must build two rows of one terminal cell each at the home folder.
TEST_F(StoreStartupTest, FreshStartMakesTheMasterRowAndRowOneAndFocusesIt) {
    makeStore();
    EXPECT_EQ(printed, kFreshLine);
    ASSERT_EQ(store->panels.get().size(), 2u);
    EXPECT_EQ(titles(), (std::vector<std::string>{kMasterTitle, "Row #1"}));
    EXPECT_TRUE(store->panels.get()[0]->isMaster);
    EXPECT_FALSE(store->panels.get()[1]->isMaster);
    for (std::size_t row = 0; row < 2; ++row) {
        ASSERT_EQ(store->panels.get()[row]->cells.get().size(), 1u);
        EXPECT_EQ(cellAt(row, 0)->type, CellType::terminal);
        EXPECT_EQ(cellAt(row, 0)->cwd.get(), home.home());
    }
    // The counter after a fresh start is 2, one past the two rows made.
    EXPECT_EQ(store->nextIndex, 2);
    EXPECT_EQ(store->focusedRow, 1);
    EXPECT_EQ(store->focusedCell, 0);
    // Focus is not set during construction: the ID is empty here and appears only once the loop
    // runs, with exactly one request sent to the window.
    EXPECT_FALSE(store->focusedCellID.get());
    ASSERT_TRUE(runUntil([&] { return store->focusedCellID.get().has_value(); }));
    EXPECT_EQ(*store->focusedCellID.get(), cellAt(1, 0)->id);
    EXPECT_EQ(window.focused, std::vector<Uuid>{cellAt(1, 0)->id});
    // Defaults expected when nothing was saved.
    EXPECT_EQ(store->fontSize.get(), 16.0);
    EXPECT_EQ(store->fontName.get(), "Menlo-Regular");
    EXPECT_EQ(store->rowHeight.get(), 750.0);
    EXPECT_FALSE(store->showHelp.get());
}

// The saved row 1 is not master, has showNotes set and notesText "notes". After restore, its
// second cell must be a notes cell holding "notes", not the saved cell's "old". The saved counter
// 7 is kept, and focus goes to row 1's first cell, the one with the kept ID.
TEST_F(StoreStartupTest, RestorePrintsTheLineRenumbersAndFocusesRowOne) {
    auto kept = Uuid::random();
    writeState({rowState({terminalState(Uuid::random(), "/")}, true),
                rowState({terminalState(kept, "/srv"), notesState("old")}, false, true, "notes"),
                rowState({terminalState(Uuid::random(), "/tmp")})},
               7);
    makeStore();
    // The printed count is the number of saved rows, here 3.
    EXPECT_EQ(printed, "[WendMoor] Restored 3 panels, fontSize=16.0, fontName=Menlo-Regular\n");
    EXPECT_EQ(titles(), (std::vector<std::string>{kMasterTitle, "Row #1", "Row #2"}));
    EXPECT_EQ(store->nextIndex, 7);
    EXPECT_EQ(store->focusedRow, 1);
    EXPECT_EQ(cellAt(1, 0)->id, kept);
    EXPECT_EQ(cellAt(1, 0)->cwd.get(), "/srv");
    EXPECT_EQ(cellAt(1, 1)->type, CellType::notes);
    EXPECT_EQ(cellAt(1, 1)->text.get(), "notes");
    ASSERT_TRUE(runUntil([&] { return store->focusedCellID.get() == kept; }));
}

// Neither saved row is master, so a master row at home is put in front. The printed count stays 2
// while the store holds 3 rows.
TEST_F(StoreStartupTest, RestoreWithoutAMasterRowPutsOneFirst) {
    writeState({rowState({terminalState(Uuid::random(), "/a")}),
                rowState({terminalState(Uuid::random(), "/b")})});
    makeStore();
    EXPECT_EQ(printed, "[WendMoor] Restored 2 panels, fontSize=16.0, fontName=Menlo-Regular\n");
    ASSERT_EQ(store->panels.get().size(), 3u);
    EXPECT_TRUE(store->panels.get()[0]->isMaster);
    EXPECT_EQ(cellAt(0, 0)->cwd.get(), home.home());
    EXPECT_EQ(cellAt(1, 0)->cwd.get(), "/a");
    EXPECT_EQ(titles(), (std::vector<std::string>{kMasterTitle, "Row #1", "Row #2"}));
    EXPECT_EQ(store->focusedRow, 1);
}

// With a single row there is no row 1, so focus falls back to row 0.
TEST_F(StoreStartupTest, RestoreWithOnlyTheMasterRowFocusesIt) {
    writeState({rowState({terminalState(Uuid::random(), "/")}, true)});
    makeStore();
    EXPECT_EQ(store->panels.get().size(), 1u);
    EXPECT_EQ(store->focusedRow, 0);
    ASSERT_TRUE(runUntil([&] { return store->focusedCellID.get() == cellAt(0, 0)->id; }));
}

// Font names must match exactly. A missing name, an unknown name, or the first listed font in
// upper case all fall back to Menlo-Regular, while the exact listed name is kept. Cases that need
// a real font are added only when the system lists one. The upper-case case is added only when
// upper-casing changes the name.
TEST_F(StoreStartupTest, RestoreKeepsSavedSettingsAndFallsBackOnUnknownFonts) {
    const auto& fonts = PanelStore::availableMonospacedFonts();
    struct Case {
        std::optional<std::string> saved;
        std::string expected;
    };
    std::vector<Case> cases{{std::nullopt, "Menlo-Regular"},
                            {"No Such Font Family", "Menlo-Regular"}};
    if (!fonts.empty()) {
        cases.push_back({fonts[0], fonts[0]});
        std::string shouted;
        for (char c : fonts[0])
            shouted += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (shouted != fonts[0])
            cases.push_back({shouted, "Menlo-Regular"}); // case differs: not the same font
    }
    for (const auto& c : cases) {
        AppState state;
        state.panels = {rowState({terminalState(Uuid::random(), "/")}, true)};
        state.nextIndex = 3;
        // Size 16.5 and height 420 are inside their limits, so they must come back unchanged
        // whatever the font case.
        state.fontSize = 16.5;
        state.fontName = c.saved;
        state.rowHeight = 420.0;
        writeFile(PersistenceManager::filePath(), encodeAppState(state));
        makeStore();
        EXPECT_EQ(store->fontName.get(), c.expected);
        EXPECT_EQ(printed,
                  "[WendMoor] Restored 1 panels, fontSize=16.5, fontName=" + c.expected + "\n");
        EXPECT_EQ(store->rowHeight.get(), 420.0);
        store.reset();
    }
}

// Sizes inside 8 to 32 must print as written in plain decimal, never in exponent form. Sizes
// outside, including zero, negatives and 1e16, print as the nearest limit, so the line shows the
// clamped value: 100000.0 prints "32.0" and 0.00001 prints "8.0".
TEST_F(StoreStartupTest, TheRestoreLinePrintsTheFontSizeInPlainDecimalWithinItsRange) {
    struct Case {
        double size;
        const char* printed;
    };
    const Case cases[] = {{16.0, "16.0"}, {12.25, "12.25"},   {8.0, "8.0"},
                          {32.0, "32.0"}, {8.0001, "8.0001"}, {31.999999, "31.999999"},
                          {0.0, "8.0"},   {100000.0, "32.0"}, {0.00001, "8.0"},
                          {1e16, "32.0"}, {-2.5, "8.0"}};
    for (const auto& c : cases) {
        AppState state;
        state.panels = {rowState({terminalState(Uuid::random(), "/")}, true)};
        state.fontSize = c.size;
        writeFile(PersistenceManager::filePath(), encodeAppState(state));
        makeStore();
        EXPECT_EQ(printed, std::string("[WendMoor] Restored 1 panels, fontSize=") + c.printed +
                               ", fontName=Menlo-Regular\n");
        store.reset();
    }
}

// Sizes outside the limits of zoom (font 8 to 32) and of the settings window
// (rows 200 to 2000) stop the window from drawing: they come back at the
// nearest limit, and values inside are kept exactly.
TEST_F(StoreStartupTest, RestoreBringsSavedSizesWithinTheirLimits) {
    struct Case {
        double fontSize, rowHeight, expectedFont, expectedRow;
    };
    const Case cases[] = {{16.5, 420.25, 16.5, 420.25}, {8.0, 200.0, 8.0, 200.0},
                          {32.0, 2000.0, 32.0, 2000.0}, {20000.0, 100000.0, 32.0, 2000.0},
                          {-5.0, 1e9, 8.0, 2000.0},     {1e308, -1.0, 32.0, 200.0},
                          {0.0, 0.0, 8.0, 200.0},       {7.999, 199.5, 8.0, 200.0}};
    for (const auto& c : cases) {
        // Labels failures with the input pair, since the case table has no names.
        SCOPED_TRACE(std::to_string(c.fontSize) + " / " + std::to_string(c.rowHeight));
        AppState state;
        state.panels = {rowState({terminalState(Uuid::random(), "/")}, true)};
        state.fontSize = c.fontSize;
        state.rowHeight = c.rowHeight;
        writeFile(PersistenceManager::filePath(), encodeAppState(state));
        makeStore();
        EXPECT_EQ(store->fontSize.get(), c.expectedFont);
        EXPECT_EQ(store->rowHeight.get(), c.expectedRow);
        // Saving right after restore must write the clamped values, so out-of-range sizes do not
        // survive a round trip.
        store->save();
        auto saved = decodeAppState(readFile(PersistenceManager::filePath()));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->fontSize, c.expectedFont);
        EXPECT_EQ(saved->rowHeight, c.expectedRow);
        store.reset();
    }
}

// The middle row uses only legacy row-level fields, with no cells set and an ID that is not a
// UUID. It must get a valid new ID and a renumbered title, and its cwd and notes must become a
// terminal cell and a notes cell. The last row's cell has the unparsable ID "zzz", which must be
// replaced while its cwd is kept.
TEST_F(StoreStartupTest, LegacyFieldsAndBadIdsComeBackUsable) {
    PanelState legacy;
    legacy.id = "not a uuid";
    legacy.title = "Legacy";
    legacy.cwd = "/var";
    legacy.notes = "legacy notes";
    legacy.showNotes = true;
    PanelState badCell = rowState({CellState{"zzz", "terminal", "/opt", std::nullopt}});
    writeState({rowState({terminalState(Uuid::random(), "/")}, true), legacy, badCell});
    makeStore();
    const auto& rows = store->panels.get();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(Uuid::parse(rows[1]->id.text()));
    EXPECT_EQ(rows[1]->title.get(), "Row #1");
    ASSERT_EQ(rows[1]->cells.get().size(), 2u);
    EXPECT_EQ(cellAt(1, 0)->cwd.get(), "/var");
    EXPECT_EQ(cellAt(1, 1)->text.get(), "legacy notes");
    EXPECT_EQ(cellAt(2, 0)->cwd.get(), "/opt");
    EXPECT_NE(cellAt(2, 0)->id.text(), "zzz");
}

TEST_F(StoreStartupTest, ACorruptFileIsKeptAndTheFreshStartFollows) {
    // The string parses as JSON, but the test expects loading it to fail.
    std::string broken =
        R"({"panels":[{"id":"x","title":"t","cells":[{"id":"c","type":"Notes"}]}],"nextIndex":1})";
    writeFile(PersistenceManager::filePath(), broken);
    makeStore();
    auto newline = printed.find('\n');
    ASSERT_NE(newline, std::string::npos);
    // rfind at position 0 is a starts-with check on the first printed line.
    EXPECT_EQ(printed.rfind("PersistenceManager: failed to load \u2014 ", 0), 0u) << printed;
    EXPECT_NE(printed.find("kept as"), std::string::npos);
    EXPECT_EQ(printed.substr(newline + 1), kFreshLine);
    EXPECT_EQ(store->panels.get().size(), 2u);
    EXPECT_EQ(store->nextIndex, 2);
    // Exactly one copy must hold the broken bytes. A later save rewrites only the state file,
    // leaving the copy untouched and the new file decodable.
    auto copies = corruptCopies(PersistenceManager::directoryPath());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), broken);
    store->save();
    EXPECT_EQ(readFile(copies[0]), broken);
    EXPECT_TRUE(decodeAppState(readFile(PersistenceManager::filePath())));
}

TEST_F(StoreStartupTest, AnEmptyRowListStartsFreshAndIgnoresItsCounter) {
    // Counter 40 is saved with no rows; the fresh start must reset it to 2 rather than keep it.
    writeState({}, 40);
    makeStore();
    EXPECT_EQ(printed, kFreshLine);
    EXPECT_EQ(store->nextIndex, 2);
    EXPECT_EQ(store->panels.get().size(), 2u);
}

TEST_F(StoreStartupTest, ACounterAtTheIntegerLimitDoesNotOverflow) {
    // With the counter at INT64_MAX, addPanel must still add the row and leave the counter at the
    // maximum instead of wrapping.
    writeState({rowState({terminalState(Uuid::random(), "/")}, true)}, INT64_MAX);
    makeStore();
    store->addPanel();
    EXPECT_EQ(store->nextIndex, INT64_MAX);
    EXPECT_EQ(store->panels.get().size(), 2u);
}

TEST_F(StoreStartupTest, RestoreLeavesTheSessionsOfRestoredCellsAlone) {
    REQUIRE_TOOL(tmuxAvailable(), "tmux is not installed");
    auto kept = Uuid::random();
    // A tmux session named for a restored cell's ID exists before startup; the store's background
    // clean-up must leave it running.
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", sessionName(kept)}));
    writeState({rowState({terminalState(Uuid::random(), "/")}, true),
                rowState({terminalState(kept, "/")})});
    makeStore();
    store.reset(); // waits for the clean-up the store started in the background
    // The "=" prefix makes tmux match the session name exactly rather than as a prefix.
    EXPECT_TRUE(tmux({"has-session", "-t", "=" + sessionName(kept)}));
}

TEST_F(StoreStartupTest, DestroyingTheStoreDropsItsPendingFocus) {
    // Destroying the store before the loop runs must cancel its delayed focus, so the window
    // records no request.
    makeStore();
    store.reset();
    runFor(200ms); // the 100 ms focus timer must not reach the destroyed store
    EXPECT_TRUE(window.focused.empty());
}

TEST(MonospacedFonts, SortedCaseInsensitivelyWithoutHiddenNames) {
    const auto& fonts = PanelStore::availableMonospacedFonts();
    // The same address on every call shows the list is built once and shared.
    EXPECT_EQ(&fonts, &PanelStore::availableMonospacedFonts());
    // The list comes from the system, so the test is skipped when it is empty.
    REQUIRE_TOOL(!fonts.empty(), "fontconfig lists no monospaced font");
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        EXPECT_FALSE(fonts[i].starts_with(".")) << fonts[i];
        if (i == 0)
            continue;
        std::string a, b;
        for (char c : fonts[i - 1])
            a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char c : fonts[i])
            b += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Compares each adjacent pair lower-cased byte by byte; equal neighbours are allowed.
        EXPECT_LE(a, b);
    }
}
