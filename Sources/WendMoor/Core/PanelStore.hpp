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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wm {

class BackgroundWorker;
class Debouncer;
class StateWriter;
class WorkspaceWindow;

// A cell's place in the workspace: 0-based row and cell indices.
struct CellPosition {
    int64_t row = 0;
    int64_t cell = 0;
    bool operator==(const CellPosition&) const = default;
};

struct PanelStoreOptions {
    // How long the workspace must stay unchanged before it is saved.
    std::chrono::milliseconds autosaveQuietPeriod{2000};
    // How long a save the caller waits for (the final one at quitting) may
    // take before the caller goes on without it; also how long the store's
    // tear-down waits for a write still going.
    std::chrono::milliseconds saveLimit{std::chrono::seconds(5)};
    // Whether the restore kills the tmux sessions of cells the workspace no
    // longer has. Only an instance known to be the only one may.
    bool cleanUpOrphans = true;
    // The socket server's limits and time-outs.
    CLIServerOptions server;
    // The longest the store's end waits for the session kills still queued;
    // a kill that could not run leaves its session to the next launch's
    // orphan clean-up.
    std::chrono::milliseconds shutdownLimit{3000};
    // How long a duplicated terminal's live folder is asked of tmux before
    // the cell's stored folder is taken instead.
    std::chrono::milliseconds folderQueryLimit{2000};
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
    // Why the workspace is not being saved, and why the socket is not
    // served; empty while all is well. The window shows them.
    Published<std::string> saveProblem;
    Published<std::string> serverProblem;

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

    // Writes the whole workspace to the state file now and waits for it (at
    // most the options' save limit).
    void save();
    // Application quit: drops every watch, then saves once.
    void terminate();

    // Row and cell operations and focus moves.
    void syncFocusFromFirstResponder();
    void addPanel();
    void removePanel(const Uuid& id);
    // The duplicate appears and takes the focus at once; a terminal's copy
    // starts its child once tmux has told the source's folder (or given up,
    // within the folder query limit). The main thread never waits.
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
    bool cliWriteNotes(int64_t rowIdx, int64_t cellIdx, std::string text);
    // The cell at those indices; null when either is out of range.
    CellRef cliCellAt(int64_t rowIdx, int64_t cellIdx) const;

    // The socket server the store started (null if none).
    CLIServer* cliServer() const { return cliServer_.get(); }

    // A focus move waits for its short delay (tests wait until none does).
    bool focusPending() const { return pendingFocus_ > 0; }
    // An autosave waits for its quiet period to end, or its snapshot for the
    // writer (tests wait until none does).
    bool savePending() const;

  private:
    void restore(const AppState& state);
    void startFresh();
    void setUpAutosave();
    void subscribeToNestedChanges(const std::vector<PanelRef>& rows);
    void ensureMasterRow();
    void renumberRows();
    // A new row below the focused one (never above the master row), the
    // focus indices on its cell; nothing is focused yet.
    void insertRowBelowFocus();
    void clampCell();
    // Moves the focus one row (or one cell in the row) forward or back, wrapping.
    void stepRowFocus(int64_t step);
    void stepCellFocus(int64_t step);
    void scheduleFocus();
    void focusDelayEnded();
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
                                          std::size_t fallbackAt, bool awaitingFolder = false);
    // Inserts a new terminal cell in `cwd` next to the cell at `index` of
    // `row` and focuses it.
    CellRef insertDuplicate(const PanelRef& row, std::size_t index, std::string cwd,
                            bool awaitingFolder);
    // A duplicate's start folder is known: tmux's answer `live`, or the
    // stored one it already has.
    static void settleFolder(CellModel& cell, const std::optional<std::string>& live);
    // Closes the cell at `index` (killing a terminal's session), signals the
    // change and removes the row once it is empty; the cells left. When the
    // cell held the focus, or `focusFollows` is set, the focus moves to the
    // nearest cell left. The row is taken by value: removing it drops the
    // list's own reference.
    std::size_t closeCellIn(PanelRef row, std::size_t index, bool focusFollows = false);
    // Removes the row (not the master row) and kills its sessions; the focus
    // moves to the nearest row when `heldFocus`, else stays on its cell.
    void removeRow(const Uuid& id, bool heldFocus);
    // True when the cell is the focused one or has the keyboard.
    bool holdsFocus(const CellModel& cell) const;
    // Points the focus indices at the focused cell's place; false when no
    // cell is focused or it is gone.
    bool followFocusedCell();

    // The workspace as it is now, for the state file.
    AppState snapshotState() const;
    // Hands the snapshot to the writer and returns at once.
    void saveInBackground();
    void onSaveReport(const std::optional<std::string>& failure);

    // The watches of one row: the row's own changes, its cell list and each
    // of its cells. Dropping it disconnects them all.
    struct RowWatch {
        ~RowWatch();
        void watchCells(const std::vector<CellRef>& cells);
        std::function<void()> poke;
        sigc::connection row, cellList;
        std::vector<sigc::connection> cells;
    };

    PanelStoreOptions options_;
    // The one autosave: any change restarts its quiet period; then one save.
    std::unique_ptr<Debouncer> autosave_;
    std::vector<sigc::connection> autosaveSources_;
    std::vector<std::unique_ptr<RowWatch>> rowWatches_;
    std::unique_ptr<StateWriter> writer_;
    // The environment of the tmux runs on the worker, read at construction.
    ChildEnvironment childEnvironment_;
    // Session kills and the orphan clean-up, in order; destruction waits for
    // them up to the shutdown limit.
    std::unique_ptr<BackgroundWorker> background_;
    // The folder queries of duplicated cells; cancelled at destruction.
    std::unique_ptr<BackgroundWorker> queries_;
    // Replies from the workers run only while this is alive (main thread).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    WorkspaceWindow* window_ = nullptr;
    // Focus moves scheduled and not yet applied.
    int pendingFocus_ = 0;
    std::unique_ptr<CLIServer> cliServer_;
};

} // namespace wm
