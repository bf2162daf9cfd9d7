// The one workspace store: the ordered rows (row 0 is the master row), the
// shared view settings, the focus and the socket server. Main thread only.
#pragma once

#include "AppState.hpp"
#include "CLIServer.hpp"
#include "Observable.hpp"
#include "PanelModel.hpp"
#include "ProcessRunner.hpp"
#include "Uuid.hpp"

#include <CLIProtocol.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wm {

class BackgroundWorker;
class Debouncer;
class WorkspaceWindow;

// A cell's place in the workspace: 0-based row and cell indices.
struct CellPosition {
    int64_t row = 0;
    int64_t cell = 0;
    bool operator==(const CellPosition&) const = default;
};

struct PanelStoreOptions {
    // How long a watched source must stay unchanged before it is saved.
    std::chrono::milliseconds autosaveQuietPeriod{2000};
    // The socket server's limits and time-outs.
    CLIServerOptions server;
};

class PanelStore : public ObservableObject, public sigc::trackable {
  public:
    // Loads the state file, restores or starts fresh, sets up the autosave and
    // starts the socket server with the given limits.
    explicit PanelStore(PanelStoreOptions options = {});
    ~PanelStore();

    Published<std::vector<PanelRef>> panels;
    Published<double> fontSize;
    Published<std::string> fontName;
    Published<double> rowHeight;
    Published<std::optional<Uuid>> focusedCellID;
    Published<bool> showHelp;

    int64_t focusedRow = 0;
    int64_t focusedCell = 0;
    int64_t nextIndex = 1;

    // The window the store focuses cells in; null (the default) means none.
    void setWindow(WorkspaceWindow* window) { window_ = window; }
    // True while there is a window to show the rows (and start terminals).
    bool hasWindow() const { return window_ != nullptr; }

    // Installed fixed-pitch font families, sorted case-insensitively; computed
    // once per process.
    static const std::vector<std::string>& availableMonospacedFonts();

    // Writes the whole workspace to the state file now.
    void save();
    // Application quit: drops every watch, then saves once.
    void terminate();

    // Row and cell operations and focus moves.
    void syncFocusFromFirstResponder();
    void addPanel();
    void removePanel(const Uuid& id);
    void duplicateCurrentCell();
    void closeCurrentCell();
    void zoomIn();
    void zoomOut();
    void focusUp();
    void focusDown();
    void focusLeft();
    void focusRight();

    // Command-facing operations (indices are 0-based).
    std::vector<RowInfo> snapshot() const;
    std::vector<RowInfo> cliVisibleSnapshot() const;
    // The row at `index` as cliVisibleSnapshot() shows it; none for the master
    // row (index 0) or an index out of range.
    std::optional<RowInfo> cliVisibleRow(std::size_t index) const;
    std::optional<CellPosition> resolveCell(std::string_view reference) const;
    std::optional<int64_t> resolveRow(std::string_view reference) const;
    // True when `rowIdx` is the master row's index.
    bool isMasterRow(int64_t rowIdx) const;
    void cliFocusCell(int64_t rowIdx, int64_t cellIdx);
    std::optional<Uuid> cliAddCell(int64_t rowIdx, CellType type);
    void cliCloseCell(int64_t rowIdx, int64_t cellIdx);
    bool cliWriteNotes(int64_t rowIdx, int64_t cellIdx, const std::string& text);
    std::optional<std::string> cliReadNotes(int64_t rowIdx, int64_t cellIdx) const;
    // The cell at those indices; null when either is out of range.
    CellRef cliCellAt(int64_t rowIdx, int64_t cellIdx) const;

    // The socket server the store started (null if none).
    CLIServer* cliServer() const { return cliServer_.get(); }

  private:
    void restore(const AppState& state);
    void startFresh();
    void setUpAutosave();
    void subscribeToNestedChanges(const std::vector<PanelRef>& rows);
    void ensureMasterRow();
    void renumberRows();
    void clampCell();
    // Moves the focus one row (or one cell in the row) forward or back, wrapping.
    void stepRowFocus(int64_t step);
    void stepCellFocus(int64_t step);
    void scheduleFocus();
    void applyFocus();
    void startServer(CLIServerOptions options);
    // The rows from position `first` on, as the client sees them.
    std::vector<RowInfo> snapshotFrom(std::size_t first) const;
    // The protocol record of the row at `index`, which must be in range.
    RowInfo rowInfoAt(std::size_t index) const;
    // Marks the terminal cell closed (its view, if any, then ends its tmux
    // client and kills the session again once the client has gone) and kills
    // its session on the store's worker, not waited for.
    void closeSession(CellModel& cell);
    // A new terminal cell in `cwd`, put just before the row's notes cell, or
    // at `fallbackAt` when the row has none; its position. Signals nothing.
    static std::size_t insertTerminalCell(const PanelRef& row, std::string cwd,
                                          std::size_t fallbackAt);
    // Closes the cell at `index` (killing a terminal's session), signals the
    // change and removes the row once it is empty; the cells left. The row is
    // taken by value: removing it drops the list's own reference.
    std::size_t closeCellIn(PanelRef row, std::size_t index);

    // One autosave source: its connection and its debounce. Dropping
    // it disconnects both.
    struct Watch {
        Watch();
        ~Watch();
        sigc::connection source;
        std::unique_ptr<Debouncer> debounce;
    };
    std::unique_ptr<Watch> makeWatch();
    void watchSignal(sigc::signal<void()>& signal, std::vector<std::unique_ptr<Watch>>& into);
    template <typename T> void watchProperty(Published<T>& property);

    PanelStoreOptions options_;
    // The environment of the tmux runs on the worker, read at construction.
    ChildEnvironment childEnvironment_;
    // Session kills and the orphan clean-up, in order; destruction waits for
    // them.
    std::unique_ptr<BackgroundWorker> background_;
    WorkspaceWindow* window_ = nullptr;
    std::vector<std::unique_ptr<Watch>> autosaveWatches_;
    std::vector<std::unique_ptr<Watch>> nestedWatches_;
    std::unique_ptr<CLIServer> cliServer_;
};

} // namespace wm
