/*
 * Carries out each socket request against the store and builds its reply. A cell reference first
 * goes through resolveCellForCLI, which refuses an absent reference, an unknown one and any cell
 * in the master row. onCell then acts on the store at once, while planFor builds a plan for work
 * done later off the main thread. A plan is either notes text held without a copy or a tmux
 * session name, and every lookup failure travels in it as a Fail carrying the message to send
 * back.
 */
#include "CLIRequests.hpp"

#include "PanelStore.hpp"

#include <algorithm>

namespace wm::CLIRequests {

namespace {

const char* const kCellNotFound = "cell not found: ";
const char* const kMasterRow = "row 0 is reserved (master row)";

CLIResponse withRows(std::vector<RowInfo> rows) {
    return CLIResponse(true, std::nullopt, std::move(rows));
}

// Answers with `act(row, cell)` for the request's cell, or with the failure
// when there is no such cell.
template <typename Act>
CLIResponse onCell(const PanelStore& store, const CLIRequest& request, Act&& act) {
    // Any failure here, whether no reference, unknown reference or master row, becomes the reply
    // unchanged, so the action never runs.
    CellLookup lookup = resolveCellForCLI(request.cell, store);
    if (auto* fail = std::get_if<Fail>(&lookup))
        return CLIResponse::failure(fail->message);
    auto [rowIdx, cellIdx] = std::get<FoundCell>(lookup);
    return act(rowIdx, cellIdx);
}

// A plan made by `make` from the request's cell (a plan for a capture, a
// send or a notes read), or the failure when there is no such cell.
template <typename Plan, typename Make>
Plan planFor(const PanelStore& store, const CLIRequest& request, Make&& make) {
    CellLookup lookup = resolveCellForCLI(request.cell, store);
    if (auto* fail = std::get_if<Fail>(&lookup))
        return *fail;
    auto [rowIdx, cellIdx] = std::get<FoundCell>(lookup);
    // The indices are looked up a second time for the cell itself, and a missing cell at that
    // point is still reported as "cell not found" with the reference appended.
    auto cell = store.cliCellAt(rowIdx, cellIdx);
    if (!cell)
        return Fail{kCellNotFound + request.cell.value_or("")};
    return make(*cell);
}

} // namespace

CellLookup resolveCellForCLI(const std::optional<std::string>& reference, const PanelStore& store) {
    // With no reference at all, the message is just the prefix with nothing after it.
    if (!reference)
        return Fail{kCellNotFound};
    auto indices = store.resolveCell(*reference);
    if (!indices)
        return Fail{kCellNotFound + *reference};
    // The master-row check comes after resolution, so a reference that does resolve into row 0
    // gets the master-row message rather than "not found".
    if (store.isMasterRow(indices->row))
        return Fail{kMasterRow};
    return FoundCell{indices->row, indices->cell};
}

CLIResponse withText(std::string text) {
    return CLIResponse(true, std::nullopt, std::nullopt, std::move(text));
}

CLIResponse ping(PanelStore&, const CLIRequest&) {
    return withText("pong");
}

CLIResponse list(PanelStore& store, const CLIRequest&) {
    return withRows(store.cliVisibleSnapshot());
}

CLIResponse focus(PanelStore& store, const CLIRequest& request) {
    return onCell(store, request, [&](auto rowIdx, auto cellIdx) {
        store.cliFocusCell(rowIdx, cellIdx);
        return CLIResponse::okEmpty();
    });
}

NotesPlan planNotesRead(const PanelStore& store, const CLIRequest& request) {
    return planFor<NotesPlan>(store, request, [&](const CellModel& cell) -> NotesPlan {
        if (cell.type != CellType::notes)
            return Fail{"notes cell not found: " + request.cell.value_or("")};
        return NotesText{SharedText(cell.text.share())};
    });
}

CLIResponse notesWrite(PanelStore& store, const CLIRequest& request, std::string text) {
    return onCell(store, request, [&](auto rowIdx, auto cellIdx) {
        if (!store.cliWriteNotes(rowIdx, cellIdx, std::move(text)))
            return CLIResponse::failure("not a notes cell");
        return CLIResponse::okEmpty();
    });
}

CLIResponse newRow(PanelStore& store, const CLIRequest&) {
    if (!store.hasWindow())
        return CLIResponse::failure(kNoMainWindow);
    store.addPanel();
    const auto& rows = store.panels.get();
    // If focusedRow is out of range, for example -1 or equal to the row count, the reply succeeds
    // but lists no row.
    if (store.focusedRow < 0 || store.focusedRow >= static_cast<int64_t>(rows.size()))
        return CLIResponse::okEmpty();
    auto row = store.cliVisibleRow(static_cast<std::size_t>(store.focusedRow));
    return row ? withRows({std::move(*row)}) : CLIResponse::okEmpty();
}

CLIResponse newCell(PanelStore& store, const CLIRequest& request) {
    if (!store.hasWindow())
        return CLIResponse::failure(kNoMainWindow);
    // A row that is named but does not resolve falls back to the focused row, just as an unnamed
    // one does.
    std::optional<int64_t> named = request.row ? store.resolveRow(*request.row) : std::nullopt;
    // The focused row is clamped to at least 1, so a focusedRow of 0 or -1 adds the cell to row 1.
    int64_t rowIdx = named.value_or(std::max<int64_t>(store.focusedRow, 1));
    // Only a row explicitly named as the master row can reach this refusal.
    if (store.isMasterRow(rowIdx))
        return CLIResponse::failure(kMasterRow);
    // Any cellType other than "notes" makes a terminal cell.
    CellType type = request.cellType == "notes" ? CellType::notes : CellType::terminal;
    auto id = store.cliAddCell(rowIdx, type);
    if (!id)
        return CLIResponse::failure("could not add cell");
    std::string idText = id->text();
    // The new cell is looked up by id text among the row's visible cells; if it is not visible,
    // the reply succeeds without a cell.
    if (auto row = store.cliVisibleRow(static_cast<std::size_t>(rowIdx)))
        for (const auto& cell : row->cells)
            if (cell.id == idText)
                return CLIResponse(true, std::nullopt, std::nullopt, std::nullopt, cell);
    return CLIResponse::okEmpty();
}

CLIResponse close(PanelStore& store, const CLIRequest& request) {
    return onCell(store, request, [&](auto rowIdx, auto cellIdx) {
        store.cliCloseCell(rowIdx, cellIdx);
        return CLIResponse::okEmpty();
    });
}

CLIResponse unknown(PanelStore&, const CLIRequest& request) {
    return CLIResponse::failure("unknown command: " + request.kind);
}

CapturePlan planCapture(const PanelStore& store, const CLIRequest& request) {
    return planFor<CapturePlan>(store, request, [&](const CellModel& cell) -> CapturePlan {
        // Capturing a notes cell returns its text directly and never involves tmux.
        if (cell.type == CellType::notes)
            return NotesText{SharedText(cell.text.share())};
        return PaneCapture{sessionName(cell.id), request.scrollback, cell.startingSession};
    });
}

SendPlan planSend(const PanelStore& store, const CLIRequest& request) {
    return planFor<SendPlan>(store, request, [](const CellModel& cell) -> SendPlan {
        // Notes cells, and any other type that is not a terminal, are refused.
        if (cell.type != CellType::terminal)
            return Fail{"cannot send keys to non-terminal cell"};
        return SendTo{sessionName(cell.id), cell.startingSession};
    });
}

} // namespace wm::CLIRequests
