/*
 * Builds the saved-state files the store tests start from, plus the fixture methods that make and
 * inspect a store. The free builders produce CellState and PanelState values, and writeState
 * encodes them to the persistence path that a later makeStore reads. makeStore captures stdout
 * only around construction, so `printed` holds startup output alone, then attaches the fake
 * window. TearDown destroys the store and then pumps the loop once, so pending events are drained
 * with no store left.
 */
#include "StoreTestSupport.hpp"

#include "PersistenceManager.hpp"

namespace wm::test {

CellState terminalState(const Uuid& id, const std::string& cwd) {
    return CellState{id.text(), "terminal", cwd, std::nullopt};
}

CellState notesState(const std::string& text) {
    return CellState{Uuid::random().text(), "notes", std::nullopt, text};
}

PanelState rowState(std::vector<CellState> cells, bool isMaster, std::optional<bool> showNotes,
                    std::optional<std::string> notesText) {
    PanelState row;
    // Each row gets a new random ID and the fixed title "saved title", which restores replace with
    // renumbered titles.
    row.id = Uuid::random().text();
    row.title = "saved title";
    row.cells = std::move(cells);
    row.isMaster = isMaster;
    row.showNotes = showNotes;
    row.notesText = std::move(notesText);
    return row;
}

void writeState(const std::vector<PanelState>& rows, int64_t nextIndex) {
    AppState state;
    state.panels = rows;
    state.nextIndex = nextIndex;
    writeFile(PersistenceManager::filePath(), encodeAppState(state));
}

void StoreTest::TearDown() {
    store.reset();
    runFor(std::chrono::milliseconds(0));
}

PanelStore& StoreTest::makeStore() {
    ::testing::internal::CaptureStdout();
    store = std::make_unique<PanelStore>(storeOptions);
    printed = ::testing::internal::GetCapturedStdout();
    // The window is attached only after construction, so focus requests can reach it only through
    // later loop callbacks.
    store->setWindow(&window);
    return *store;
}

PanelStore& StoreTest::makeStoreWithRows(const std::vector<int>& cellsPerRow) {
    // The master row sits at the home folder; every extra row's cells use /tmp.
    std::vector<PanelState> rows{rowState({terminalState(Uuid::random(), home.home())}, true)};
    for (int count : cellsPerRow) {
        std::vector<CellState> cells;
        for (int i = 0; i < count; ++i)
            cells.push_back(terminalState(Uuid::random(), "/tmp"));
        rows.push_back(rowState(std::move(cells)));
    }
    writeState(rows);
    return makeStore();
}

const CellRef& StoreTest::cellAt(std::size_t row, std::size_t cell) const {
    // at() throws on a bad index, so a wrong row or cell count fails the test instead of reading
    // out of range.
    return store->panels.get().at(row)->cells.get().at(cell);
}

std::vector<std::string> StoreTest::titles() const {
    std::vector<std::string> list;
    for (const auto& row : store->panels.get())
        list.push_back(row->title.get());
    return list;
}

bool StoreTest::sessionGone(const std::string& name) const {
    // Returns false if the deadline in runUntil passes while the session still exists; "=" asks
    // for an exact name match.
    return runUntil([&] { return !tmux({"has-session", "-t", "=" + name}); });
}

} // namespace wm::test
