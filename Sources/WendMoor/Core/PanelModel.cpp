/*
 * Holds one workspace row's cells and notes, and converts the row to and from its saved form.
 * initialCells builds a new row and appends a notes cell last when notes are shown. toggleNotes
 * and closeCell add or remove that cell and keep showNotes and notesText in step with it. While
 * the notes cell is hidden, its text lives in notesText, so toState reads the live cell first and
 * the kept text otherwise. Restoring drops saved notes cells and lets the constructor re-create
 * one from the saved text when showNotes was set.
 */
#include "PanelModel.hpp"

#include <CLISocket.hpp>

#include <algorithm>
#include <utility>

namespace wm {

static bool holdsNotesCell(const std::vector<CellRef>& cells) {
    return std::any_of(cells.begin(), cells.end(),
                       [](const CellRef& cell) { return cell->type == CellType::notes; });
}

static CellRef newNotesCell(const std::string& text) {
    return std::make_shared<CellModel>(CellType::notes, Uuid::random(), std::nullopt, text);
}

// The cells a new row starts with: the given ones (or one terminal cell in the
// home folder), plus the notes cell when the notes are shown.
static std::vector<CellRef> initialCells(std::optional<std::vector<CellRef>> given,
                                         const std::string& notesText, bool showNotes) {
    std::vector<CellRef> cells;
    if (given)
        cells = std::move(*given);
    else
        cells.push_back(std::make_shared<CellModel>(CellType::terminal, Uuid::random()));
    // The check keeps to a single notes cell when the given cells already hold one; a new notes
    // cell is appended, so it sits last.
    if (showNotes && !holdsNotesCell(cells))
        cells.push_back(newNotesCell(notesText));
    return cells;
}

std::string PanelModel::titleFor(int64_t index, bool isMaster) {
    // For example, index 3 of a plain row gives "Row #3"; for the master row the index is not
    // used.
    return isMaster ? "Master \u00B7 Row #0" : "Row #" + std::to_string(index);
}

PanelModel::PanelModel(int64_t index, Uuid id, std::optional<std::vector<CellRef>> cells,
                       std::string notesText, bool showNotes, bool isMaster)
    : id(id), isMaster(isMaster), title(*this, titleFor(index, isMaster)),
      cells(*this, initialCells(std::move(cells), notesText, showNotes)),
      notesText(*this, std::move(notesText)), showNotes(*this, showNotes) {}

void PanelModel::toggleNotes() {
    // Hiding goes through closeCell, so the cell's text is kept in notesText before the cell
    // leaves the list.
    if (auto position = notesCellIndex()) {
        closeCell(*position);
        return;
    }
    auto cell = newNotesCell(notesText.get());
    cells.modify([&](std::vector<CellRef>& edited) { edited.push_back(cell); });
    showNotes.set(true);
}

bool PanelModel::closeCell(std::size_t index) {
    if (index >= cells.get().size())
        return false;
    CellRef cell = cells.get()[index];
    // The text is copied before the erase, so notesText already holds it when observers of cells
    // see the list without the notes cell.
    if (cell->type == CellType::notes)
        notesText.set(cell->text.share());
    cells.modify([&](std::vector<CellRef>& edited) { edited.erase(edited.begin() + index); });
    if (cell->type == CellType::notes)
        showNotes.set(false);
    return true;
}

std::optional<std::size_t> PanelModel::notesCellIndex() const {
    const auto& list = cells.get();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->type == CellType::notes)
            return i;
    return std::nullopt;
}

std::string PanelModel::lastTerminalFolder() const {
    const auto& list = cells.get();
    // Scans from the right so the rightmost terminal cell wins; a row with no terminal cell falls
    // back to the home folder.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->type == CellType::terminal)
            return (*it)->cwd.get();
    return homeDirectory();
}

static CellState cellState(const CellModel& cell) {
    CellState state;
    state.id = cell.id.text();
    state.type = toString(cell.type);
    if (cell.type == CellType::terminal)
        state.cwd = cell.cwd.get();
    else
        state.text = SharedText(cell.text.share());
    return state;
}

PanelState PanelModel::toState() const {
    PanelState state;
    std::vector<CellState> saved;
    for (const auto& cell : cells.get())
        saved.push_back(cellState(*cell));
    // The live notes win over the kept text.
    auto notesCell = notesCellIndex();
    auto notes = SharedText(notesCell ? cells.get()[*notesCell]->text.share() : notesText.share());
    state.id = id.text();
    state.title = title.get();
    state.cells = std::move(saved);
    state.notesText = std::move(notes);
    state.showNotes = showNotes.get();
    state.isMaster = isMaster;
    return state;
}

// The saved cells that come back: every terminal cell, never a notes cell;
// without saved cells, one terminal cell in the legacy row folder.
static std::vector<CellRef> restoredCells(const PanelState& state) {
    std::vector<CellRef> cells;
    if (!state.cells || state.cells->empty()) {
        cells.push_back(std::make_shared<CellModel>(CellType::terminal, Uuid::random(), state.cwd));
        return cells;
    }
    for (const auto& saved : *state.cells) {
        auto type = cellTypeFrom(saved.type);
        // Unknown types are skipped, and so are notes cells: the constructor re-adds one from the
        // saved notes when showNotes is set.
        if (!type || *type == CellType::notes)
            continue;
        // An unreadable id gets a fresh random one rather than losing the cell.
        auto id = Uuid::parse(saved.id).value_or(Uuid::random());
        cells.push_back(std::make_shared<CellModel>(*type, id, saved.cwd,
                                                    saved.text.value_or(SharedText()).str()));
    }
    return cells;
}

std::shared_ptr<PanelModel> PanelModel::from(const PanelState& state, int64_t index) {
    auto id = Uuid::parse(state.id).value_or(Uuid::random());
    // The shared notesText wins; otherwise the plain notes string is used, else empty text.
    std::string notes =
        state.notesText ? state.notesText->str() : state.notes.value_or(std::string());
    bool isMaster = state.isMaster.value_or(false);
    bool showNotes = state.showNotes.value_or(false);
    auto row = std::make_shared<PanelModel>(index, id, restoredCells(state), std::move(notes),
                                            showNotes, isMaster);
    // Only a non-master row takes its saved title; the master row keeps the one titleFor gave it.
    if (!isMaster)
        row->title.set(state.title);
    return row;
}

} // namespace wm
