#include "PanelStore.hpp"

#include "BackgroundWorker.hpp"
#include "CLIServer.hpp"
#include "Debouncer.hpp"
#include "MainThread.hpp"
#include "PersistenceManager.hpp"
#include "StateWriter.hpp"
#include "TmuxManager.hpp"
#include "WorkspaceWindow.hpp"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <glibmm/main.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>

namespace wm {

namespace {

const unsigned int kFocusDelayMs = 100;
const char* kDefaultFontName = "Menlo-Regular";
const double kDefaultFontSize = 16.0;
const double kDefaultRowHeight = 750.0;
const double kMinFontSize = 8.0;
const double kMaxFontSize = 32.0;
const double kMinRowHeight = 200.0;
const double kMaxRowHeight = 2000.0;

// A double as the restore line prints it: the shortest digits that read back
// to the same value, in plain decimal with ".0" on whole numbers (16 prints
// as 16.0, 100000 as 100000.0), and in exponent form only below 0.0001 or
// above 2^53 (1e-05, 1e+16).
std::string doubleText(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    double size = std::fabs(value);
    bool exponent = size != 0 && (size < 1e-4 || size > 9007199254740992.0);
    char buffer[512];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value,
                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    if (error != std::errc())
        return "nan";
    std::string text(buffer, end);
    if (!exponent && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

int64_t saturatingIncrement(int64_t value) {
    return value == std::numeric_limits<int64_t>::max() ? value : value + 1;
}

PanelRef newMasterRow() {
    return std::make_shared<PanelModel>(0, Uuid::random(), std::nullopt, "", false, true);
}

std::string lowercase(const std::string& text) {
    gchar* lowered = g_utf8_strdown(text.c_str(), -1);
    std::string result = lowered ? lowered : text;
    g_free(lowered);
    return result;
}

// Family names of the installed fixed-pitch fonts, in fontconfig's order.
std::vector<std::string> monospacedFamilies() {
    std::vector<std::string> names;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
            names.emplace_back(reinterpret_cast<const char*>(family));
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return names;
}

} // namespace

void PanelStore::closeSession(CellModel& cell) {
    cell.closed = true;
    TmuxCall call(childEnvironment_, TmuxManager::kCommandLimit, background_->stopToken());
    background_->post(
        [name = sessionName(cell.id), call] { TmuxManager::killSession(name, call); });
}

PanelStore::PanelStore(PanelStoreOptions options)
    : panels(*this, {}), fontSize(*this, kDefaultFontSize), fontName(*this, kDefaultFontName),
      rowHeight(*this, kDefaultRowHeight), focusedCellID(*this, std::nullopt),
      showHelp(*this, false), saveProblem(*this, ""), serverProblem(*this, ""), options_(options),
      childEnvironment_(ProcessRunner::inheritedEnvironment()),
      background_(std::make_unique<BackgroundWorker>()),
      queries_(std::make_unique<BackgroundWorker>()) {
    auto state = PersistenceManager::load();
    if (state && !state->panels.empty())
        restore(*state);
    else
        startFresh();
    if (auto blocked = PersistenceManager::savesBlocked())
        saveProblem.set(*blocked);
    writer_ = std::make_unique<StateWriter>(
        PersistenceManager::filePath(),
        [this](const std::optional<std::string>& failure) { onSaveReport(failure); },
        options_.saveLimit);
    setUpAutosave();
    startServer(options_.server);
}

/*
 * The end is bounded whatever tmux does: a folder query still out is
 * stopped, and the queued kills get the shutdown limit. A kill that could
 * not run leaves a session that belongs to no saved cell (the cell was
 * removed before the final save), which the next launch's orphan clean-up
 * ends.
 */
PanelStore::~PanelStore() {
    cliServer_.reset();
    queries_->cancel();
    background_->drainFor(options_.shutdownLimit);
    background_->cancel();
    background_.reset();
    queries_.reset();
    for (auto& source : autosaveSources_)
        source.disconnect();
    rowWatches_.clear();
    autosave_.reset();
    writer_.reset();
}

const std::vector<std::string>& PanelStore::availableMonospacedFonts() {
    static const std::vector<std::string> fonts = [] {
        std::vector<std::string> names = monospacedFamilies();
        std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
        std::vector<std::pair<std::string, std::string>> keyed;
        for (auto& name : names)
            keyed.emplace_back(lowercase(name), std::move(name));
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> sorted;
        for (auto& entry : keyed)
            sorted.push_back(std::move(entry.second));
        return sorted;
    }();
    return fonts;
}

void PanelStore::restore(const AppState& state) {
    nextIndex = state.nextIndex;
    // Brought within the limits of zoom and the settings window: a size
    // outside them stops the window from being drawn at all.
    fontSize.set(boundedSize(state.fontSize, kDefaultFontSize, kMinFontSize, kMaxFontSize));
    std::string name = state.fontName.value_or(kDefaultFontName);
    const auto& fonts = availableMonospacedFonts();
    if (std::find(fonts.begin(), fonts.end(), name) == fonts.end())
        name = kDefaultFontName;
    fontName.set(name);
    rowHeight.set(boundedSize(state.rowHeight, kDefaultRowHeight, kMinRowHeight, kMaxRowHeight));
    for (std::size_t i = 0; i < state.panels.size(); ++i) {
        auto row = PanelModel::from(state.panels[i], static_cast<int64_t>(i));
        panels.modify([&](std::vector<PanelRef>& rows) { rows.push_back(row); });
    }
    ensureMasterRow();
    renumberRows();
    std::cout << "[WendMoor] Restored " << state.panels.size()
              << " panels, fontSize=" << doubleText(fontSize.get())
              << ", fontName=" << fontName.get() << std::endl;

    std::set<Uuid> active;
    for (const auto& row : panels.get())
        for (const auto& cell : row->cells.get())
            if (cell->type == CellType::terminal)
                active.insert(cell->id);
    if (options_.cleanUpOrphans) {
        TmuxCall call(childEnvironment_, TmuxManager::kCommandLimit, background_->stopToken());
        background_->post([active, call] { TmuxManager::cleanupOrphans(active, call); });
    }

    focusedRow = panels.get().size() > 1 ? 1 : 0;
    focusedCell = 0;
    scheduleFocus();
}

void PanelStore::startFresh() {
    std::cout << "[WendMoor] No saved state found, creating fresh panels" << std::endl;
    panels.modify([](std::vector<PanelRef>& rows) { rows.push_back(newMasterRow()); });
    // The window is made after the store: the new row is focused then.
    insertRowBelowFocus();
    scheduleFocus();
}

PanelStore::RowWatch::~RowWatch() {
    row.disconnect();
    cellList.disconnect();
    for (auto& cell : cells)
        cell.disconnect();
}

void PanelStore::RowWatch::watchCells(const std::vector<CellRef>& list) {
    for (auto& cell : cells)
        cell.disconnect();
    cells.clear();
    for (const auto& cell : list)
        cells.push_back(cell->objectWillChange.connect(poke));
}

/*
 * One quiet period for the whole workspace: every change of the rows, the
 * view settings, any row or any cell restarts it, and when it ends the
 * workspace is saved once, whatever changed and however many rows changed
 * together. A cell is watched from the moment its row lists it. Subscribing
 * hands over the current value at once, so the workspace is saved once
 * shortly after start-up.
 */
void PanelStore::setUpAutosave() {
    auto quiet = static_cast<unsigned int>(options_.autosaveQuietPeriod.count());
    autosave_ = std::make_unique<Debouncer>(quiet, [this] { saveInBackground(); });
    auto poke = [this] { autosave_->poke(); };
    autosaveSources_.push_back(panels.subscribe([this, poke](const std::vector<PanelRef>& rows) {
        subscribeToNestedChanges(rows);
        poke();
    }));
    autosaveSources_.push_back(fontSize.subscribe([poke](double) { poke(); }));
    autosaveSources_.push_back(fontName.subscribe([poke](const std::string&) { poke(); }));
    autosaveSources_.push_back(rowHeight.subscribe([poke](double) { poke(); }));
}

void PanelStore::subscribeToNestedChanges(const std::vector<PanelRef>& rows) {
    rowWatches_.clear();
    for (const auto& row : rows) {
        auto watch = std::make_unique<RowWatch>();
        watch->poke = [this] { autosave_->poke(); };
        watch->row = row->objectWillChange.connect(watch->poke);
        RowWatch* watching = watch.get();
        // The new list arrives before it is stored: its cells are watched
        // before any of them can change.
        watch->cellList = row->cells.subscribe(
            [watching](const std::vector<CellRef>& cells) { watching->watchCells(cells); });
        rowWatches_.push_back(std::move(watch));
    }
}

AppState PanelStore::snapshotState() const {
    AppState state;
    state.panels.reserve(panels.get().size());
    for (const auto& row : panels.get())
        state.panels.push_back(row->toState());
    state.nextIndex = nextIndex;
    state.fontSize = fontSize.get();
    state.fontName = fontName.get();
    state.rowHeight = rowHeight.get();
    return state;
}

void PanelStore::saveInBackground() {
    writer_->submit(snapshotState());
}

void PanelStore::save() {
    autosave_->cancel();
    writer_->submit(snapshotState());
    if (!writer_->flush(options_.saveLimit))
        std::cout << "[WendMoor] the state file is still being written after "
                  << options_.saveLimit.count() << " ms; going on without waiting" << std::endl;
}

void PanelStore::onSaveReport(const std::optional<std::string>& failure) {
    std::string problem = failure.value_or("");
    if (saveProblem.get() != problem)
        saveProblem.set(std::move(problem));
}

bool PanelStore::savePending() const {
    if (autosave_ && autosave_->pending())
        return true;
    // A snapshot handed to the writer is still due until it is on disk.
    return writer_ && !writer_->flush(std::chrono::milliseconds(0));
}

void PanelStore::terminate() {
    for (auto& source : autosaveSources_)
        source.disconnect();
    autosaveSources_.clear();
    rowWatches_.clear();
    save();
}

void PanelStore::startServer(CLIServerOptions options) {
    cliServer_ = std::make_unique<CLIServer>(*this, options);
    cliServer_->start();
}

// --- Rows, cells and focus -------------------------------------------------

void PanelStore::syncFocusFromFirstResponder() {
    if (!window_)
        return;
    const auto& rows = panels.get();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& cells = rows[r]->cells.get();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (!window_->cellViewHasKeyboardFocus(cells[c]->id, cells[c]->type))
                continue;
            focusedRow = static_cast<int64_t>(r);
            focusedCell = static_cast<int64_t>(c);
            focusedCellID.set(cells[c]->id);
            return;
        }
    }
}

void PanelStore::ensureMasterRow() {
    if (!panels.get().empty() && panels.get().front()->isMaster)
        return;
    panels.modify([](std::vector<PanelRef>& rows) { rows.insert(rows.begin(), newMasterRow()); });
}

void PanelStore::renumberRows() {
    const auto& rows = panels.get();
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i]->title.set(PanelModel::titleFor(static_cast<int64_t>(i), rows[i]->isMaster));
}

void PanelStore::addPanel() {
    insertRowBelowFocus();
    applyFocus();
}

void PanelStore::insertRowBelowFocus() {
    auto count = static_cast<int64_t>(panels.get().size());
    auto row = std::make_shared<PanelModel>(count, Uuid::random(), std::nullopt, "", false, false);
    nextIndex = saturatingIncrement(nextIndex);
    int64_t below = focusedRow >= count ? count : focusedRow + 1;
    // Below the focused row, never above the master row, at most at the end.
    int64_t at = std::min(std::max<int64_t>(1, below), count);
    panels.modify([&](std::vector<PanelRef>& rows) { rows.insert(rows.begin() + at, row); });
    renumberRows();
    focusedRow = at;
    focusedCell = 0;
}

void PanelStore::removePanel(const Uuid& id) {
    const auto& rows = panels.get();
    auto found =
        std::find_if(rows.begin(), rows.end(), [&](const PanelRef& row) { return row->id == id; });
    if (found == rows.end())
        return;
    const auto& cells = (*found)->cells.get();
    bool heldFocus = std::any_of(cells.begin(), cells.end(),
                                 [&](const CellRef& cell) { return holdsFocus(*cell); });
    removeRow(id, heldFocus);
}

bool PanelStore::holdsFocus(const CellModel& cell) const {
    if (focusedCellID.get() == cell.id)
        return true;
    return window_ && window_->cellViewHasKeyboardFocus(cell.id, cell.type);
}

/*
 * A row that held the focus hands it (ring and keyboard) to the row that took
 * its place, else to the one above, in the same column as far as that row
 * reaches; otherwise the focus stays on its cell, wherever that cell now is.
 */
void PanelStore::removeRow(const Uuid& id, bool heldFocus) {
    const auto& rows = panels.get();
    auto found =
        std::find_if(rows.begin(), rows.end(), [&](const PanelRef& row) { return row->id == id; });
    if (found == rows.end() || (*found)->isMaster)
        return;
    auto at = static_cast<int64_t>(found - rows.begin());
    for (const auto& cell : (*found)->cells.get())
        if (cell->type == CellType::terminal)
            closeSession(*cell);
    panels.modify([&](std::vector<PanelRef>& edited) {
        std::erase_if(edited, [&](const PanelRef& row) { return row->id == id; });
    });
    renumberRows();
    auto count = static_cast<int64_t>(panels.get().size());
    if (heldFocus) {
        focusedRow = std::min(at, std::max<int64_t>(count - 1, 0));
        clampCell();
        applyFocus();
        return;
    }
    if (!followFocusedCell()) {
        focusedRow = std::min(focusedRow, std::max<int64_t>(count - 1, 0));
        clampCell();
    }
}

bool PanelStore::followFocusedCell() {
    const auto focused = focusedCellID.get();
    if (!focused)
        return false;
    const auto& rows = panels.get();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& cells = rows[r]->cells.get();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (cells[c]->id != *focused)
                continue;
            focusedRow = static_cast<int64_t>(r);
            focusedCell = static_cast<int64_t>(c);
            return true;
        }
    }
    return false;
}

namespace {

struct FocusedCell {
    PanelRef row;
    CellRef cell;
};

// The focused row and its cell at `cell` when both indices are in range.
std::optional<FocusedCell> focusedRowAndCell(const PanelStore& store, int64_t cell) {
    auto found = store.cliCellAt(store.focusedRow, cell);
    if (!found)
        return std::nullopt;
    return FocusedCell{store.panels.get()[store.focusedRow], found};
}

} // namespace

std::size_t PanelStore::insertTerminalCell(const PanelRef& row, std::string cwd,
                                           std::size_t fallbackAt, bool awaitingFolder) {
    auto cell = std::make_shared<CellModel>(CellType::terminal, Uuid::random(), std::move(cwd));
    cell->awaitingFolder.set(awaitingFolder);
    std::size_t at = row->notesCellIndex().value_or(fallbackAt);
    row->cells.modify([&](std::vector<CellRef>& cells) { cells.insert(cells.begin() + at, cell); });
    return at;
}

std::size_t PanelStore::closeCellIn(PanelRef row, std::size_t index, bool focusFollows) {
    const auto& cells = row->cells.get();
    if (index >= cells.size())
        return cells.size();
    const CellRef closing = cells[index];
    focusFollows = focusFollows || holdsFocus(*closing);
    if (closing->type == CellType::terminal)
        closeSession(*closing);
    row->closeCell(index);
    objectWillChange.emit();
    std::size_t remaining = row->cells.get().size();
    if (remaining == 0) {
        removeRow(row->id, focusFollows);
    } else if (focusFollows) {
        const auto& rows = panels.get();
        focusedRow = std::find(rows.begin(), rows.end(), row) - rows.begin();
        focusedCell = static_cast<int64_t>(std::min(index, remaining - 1));
        applyFocus();
    }
    return remaining;
}

/*
 * The duplicate takes the focus at once, so keys typed right after the
 * command reach it. A terminal's copy starts in the source's live folder,
 * asked of tmux off the main thread: until the answer (or the query's limit)
 * the new cell stands in the stored folder with its child held back.
 */
void PanelStore::duplicateCurrentCell() {
    syncFocusFromFirstResponder();
    auto focused = focusedRowAndCell(*this, focusedCell);
    if (!focused)
        return;
    auto [row, cell] = *focused;
    const auto index = static_cast<std::size_t>(focusedCell);
    if (cell->type != CellType::terminal) {
        insertDuplicate(row, index, row->lastTerminalFolder(), false);
        return;
    }
    CellRef copy = insertDuplicate(row, index, cell->cwd.get(), true);
    TmuxCall call(childEnvironment_, options_.folderQueryLimit, queries_->stopToken());
    queries_->post([this, alive = std::weak_ptr(alive_), sourceID = cell->id,
                    weakCopy = std::weak_ptr(copy), call] {
        auto live = TmuxManager::paneCwd(sessionName(sourceID), call);
        MainThread::post([this, alive, weakCopy, live] {
            if (alive.lock())
                if (CellRef copy = weakCopy.lock())
                    settleFolder(*copy, live);
        });
    });
}

void PanelStore::settleFolder(CellModel& cell, const std::optional<std::string>& live) {
    if (live && !live->empty() && *live != cell.cwd.get())
        cell.cwd.set(*live);
    cell.awaitingFolder.set(false);
}

CellRef PanelStore::insertDuplicate(const PanelRef& row, std::size_t index, std::string cwd,
                                    bool awaitingFolder) {
    std::size_t at = insertTerminalCell(row, std::move(cwd), index + 1, awaitingFolder);
    focusedCell = static_cast<int64_t>(at);
    objectWillChange.emit();
    applyFocus();
    return row->cells.get()[at];
}

void PanelStore::closeCurrentCell() {
    syncFocusFromFirstResponder();
    auto focused = focusedRowAndCell(*this, focusedCell);
    if (!focused)
        return;
    PanelRef row = focused->row;
    if (row->isMaster && row->cells.get().size() <= 1) {
        if (window_)
            window_->beep();
        return;
    }
    closeCellIn(row, static_cast<std::size_t>(focusedCell), true);
}

void PanelStore::zoomIn() {
    fontSize.set(std::min(fontSize.get() + 1, kMaxFontSize));
}

void PanelStore::zoomOut() {
    double size = fontSize.get() - 1;
    fontSize.set(size <= kMinFontSize ? kMinFontSize : size);
}

// One step from `index` round a ring of `count` places, wrapping at both ends.
static int64_t ringStep(int64_t index, int64_t step, int64_t count) {
    return ((index % count) + step + count) % count;
}

void PanelStore::focusUp() {
    stepRowFocus(-1);
}
void PanelStore::focusDown() {
    stepRowFocus(+1);
}
void PanelStore::focusLeft() {
    stepCellFocus(-1);
}
void PanelStore::focusRight() {
    stepCellFocus(+1);
}

void PanelStore::stepRowFocus(int64_t step) {
    auto count = static_cast<int64_t>(panels.get().size());
    if (count < 2)
        return;
    focusedRow = ringStep(focusedRow, step, count);
    clampCell();
    applyFocus();
}

void PanelStore::stepCellFocus(int64_t step) {
    auto focused = focusedRowAndCell(*this, 0);
    if (!focused)
        return;
    auto count = static_cast<int64_t>(focused->row->cells.get().size());
    if (count < 2)
        return;
    focusedCell = ringStep(focusedCell, step, count);
    applyFocus();
}

void PanelStore::clampCell() {
    const auto& rows = panels.get();
    if (focusedRow < 0 || focusedRow >= static_cast<int64_t>(rows.size()))
        return;
    auto count = static_cast<int64_t>(rows[focusedRow]->cells.get().size());
    if (focusedCell >= count)
        focusedCell = std::max<int64_t>(count - 1, 0);
}

void PanelStore::scheduleFocus() {
    // The store is trackable: the timer is dropped if the store goes first.
    ++pendingFocus_;
    Glib::signal_timeout().connect_once(sigc::mem_fun(*this, &PanelStore::focusDelayEnded),
                                        kFocusDelayMs);
}

void PanelStore::focusDelayEnded() {
    --pendingFocus_;
    applyFocus();
}

void PanelStore::applyFocus() {
    auto focused = focusedRowAndCell(*this, focusedCell);
    if (!focused)
        return;
    const CellRef& cell = focused->cell;
    focusedCellID.set(cell->id);
    if (window_)
        window_->focusCellView(cell->id, cell->type);
}

} // namespace wm
