// Fixtures for the store tests: a recording window, saved-state builders and
// a store made under a private home folder.
#pragma once

#include "AppState.hpp"
#include "PanelStore.hpp"
#include "TestSupport.hpp"
#include "WorkspaceWindow.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wm::test {

// Records every focus request and beep; reports the keyboard focus inside
// the cell named by `keyboardFocus`.
class FakeWindow : public WorkspaceWindow {
  public:
    void focusCellView(const Uuid& cellID, CellType) override { focused.push_back(cellID); }
    bool cellViewHasKeyboardFocus(const Uuid& cellID, CellType) override {
        ++focusQueries;
        return keyboardFocus && *keyboardFocus == cellID;
    }
    void beep() override { ++beeps; }

    std::vector<Uuid> focused;
    std::optional<Uuid> keyboardFocus;
    int beeps = 0;
    int focusQueries = 0;
};

// A saved cell or row for building state files.
CellState terminalState(const Uuid& id, const std::string& cwd);
CellState notesState(const std::string& text);
PanelState rowState(std::vector<CellState> cells, bool isMaster = false,
                    std::optional<bool> showNotes = std::nullopt,
                    std::optional<std::string> notesText = std::nullopt);
void writeState(const std::vector<PanelState>& rows, int64_t nextIndex = 5);

class StoreTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // Builds the store with `storeOptions`, capturing what it prints into
    // `printed`.
    PanelStore& makeStore();
    // Rows [master (1 cell), then one row per entry with that many terminal
    // cells], focusedRow as restored.
    PanelStore& makeStoreWithRows(const std::vector<int>& cellsPerRow);

    const CellRef& cellAt(std::size_t row, std::size_t cell) const;
    std::vector<std::string> titles() const;
    // Waits (with a deadline) until tmux no longer has the session.
    bool sessionGone(const std::string& name) const;

    ScopedHome home;
    PanelStoreOptions storeOptions; // the production settings unless a test changes them
    FakeWindow window;
    std::unique_ptr<PanelStore> store;
    std::string printed;
};

} // namespace wm::test
