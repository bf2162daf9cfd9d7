// The store operations behind the socket server's requests.
#include "PanelStore.hpp"

#include "WorkspaceWindow.hpp"

#include <algorithm>

namespace wm {

namespace {

// The text split at every ".", empty pieces dropped.
std::vector<std::string_view> dottedPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Using <= lets the piece after the last dot be read; "1.2", "1..2" and ".1.2." all give ["1",
    // "2"].
    while (start <= text.size()) {
        std::size_t dot = std::min(text.find('.', start), text.size());
        if (dot > start)
            pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return pieces;
}

CellInfo cellInfo(const CellModel& cell, std::size_t row, std::size_t index,
                  const std::optional<Uuid>& focused) {
    bool terminal = cell.type == CellType::terminal;
    // The position is the row index and the 1-based cell number, so row 2, index 0 gives "2.1";
    // cwd and running are filled only for terminal cells.
    return CellInfo(cell.id.text(), std::to_string(row) + "." + std::to_string(index + 1),
                    static_cast<int64_t>(index + 1), toString(cell.type),
                    terminal ? std::optional(cell.cwd.get()) : std::nullopt,
                    terminal ? std::optional(cell.isRunning.get()) : std::nullopt,
                    focused && *focused == cell.id);
}

} // namespace

RowInfo PanelStore::rowInfoAt(std::size_t index) const {
    // Read once here, then used to mark the focused cell in every cell of the row.
    const std::optional<Uuid> focused = focusedCellID.get();
    const PanelModel& row = *panels.get()[index];
    std::vector<CellInfo> cells;
    const auto& cellList = row.cells.get();
    for (std::size_t j = 0; j < cellList.size(); ++j)
        cells.push_back(cellInfo(*cellList[j], index, j, focused));
    return RowInfo(row.id.text(), static_cast<int64_t>(index), row.title.get(),
                   static_cast<int64_t>(index) == focusedRow, std::move(cells));
}

std::vector<RowInfo> PanelStore::snapshotFrom(std::size_t first) const {
    std::vector<RowInfo> rows;
    // A first index at or past the end gives an empty list.
    for (std::size_t i = first; i < panels.get().size(); ++i)
        rows.push_back(rowInfoAt(i));
    return rows;
}

std::vector<RowInfo> PanelStore::snapshot() const {
    return snapshotFrom(0);
}

// Row 0, the master row, is never shown to the client.
std::vector<RowInfo> PanelStore::cliVisibleSnapshot() const {
    return snapshotFrom(1);
}

std::optional<RowInfo> PanelStore::cliVisibleRow(std::size_t index) const {
    // Row 0 and out-of-range indexes give nullopt, so the client can never read the master row.
    if (index == 0 || index >= panels.get().size())
        return std::nullopt;
    return rowInfoAt(index);
}

std::optional<CellPosition> PanelStore::resolveCell(std::string_view reference) const {
    const auto& rows = panels.get();
    // A reference that parses as a UUID is looked up only by id, never read as a dotted position.
    if (auto id = Uuid::parse(reference)) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto& cells = rows[r]->cells.get();
            for (std::size_t c = 0; c < cells.size(); ++c)
                if (cells[c]->id == *id)
                    return CellPosition{static_cast<int64_t>(r), static_cast<int64_t>(c)};
        }
        return std::nullopt;
    }
    auto pieces = dottedPieces(reference);
    if (pieces.size() != 2)
        return std::nullopt;
    // In the dotted form the row is 0-based and the cell 1-based: "2.1" gives CellPosition{2, 0}.
    // Row 0 is accepted here.
    auto row = parseInteger(pieces[0]), cell = parseInteger(pieces[1]);
    if (!row || !cell || *row < 0 || *cell < 1 || *row >= static_cast<int64_t>(rows.size()))
        return std::nullopt;
    if (*cell > static_cast<int64_t>(rows[*row]->cells.get().size()))
        return std::nullopt;
    return CellPosition{*row, *cell - 1};
}

std::optional<int64_t> PanelStore::resolveRow(std::string_view reference) const {
    const auto& rows = panels.get();
    if (auto id = Uuid::parse(reference)) {
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r]->id == *id)
                return static_cast<int64_t>(r);
        return std::nullopt;
    }
    // A plain integer is taken as a row index and checked against the row count.
    auto row = parseInteger(reference);
    if (!row || *row < 0 || *row >= static_cast<int64_t>(rows.size()))
        return std::nullopt;
    return row;
}

bool PanelStore::isMasterRow(int64_t rowIdx) const {
    const auto& rows = panels.get();
    return rowIdx >= 0 && rowIdx < static_cast<int64_t>(rows.size()) && rows[rowIdx]->isMaster;
}

void PanelStore::cliFocusCell(int64_t rowIdx, int64_t cellIdx) {
    // A position that names no cell is ignored without any report.
    if (!cliCellAt(rowIdx, cellIdx))
        return;
    focusedRow = rowIdx;
    focusedCell = cellIdx;
    applyFocus();
}

std::optional<Uuid> PanelStore::cliAddCell(int64_t rowIdx, CellType type) {
    const auto& rows = panels.get();
    if (rowIdx < 0 || rowIdx >= static_cast<int64_t>(rows.size()))
        return std::nullopt;
    PanelRef row = rows[rowIdx];
    if (type == CellType::notes) {
        // Notes are added only when the row has no notes cell; otherwise the existing cell's id is
        // returned, and nullopt when toggling created none.
        if (!row->notesCellIndex())
            row->toggleNotes();
        auto notes = row->notesCellIndex();
        return notes ? std::optional(row->cells.get()[*notes]->id) : std::nullopt;
    }
    // The new terminal is appended at the end of the row and starts in the row's last terminal
    // folder.
    std::size_t at = insertTerminalCell(row, row->lastTerminalFolder(), row->cells.get().size());
    objectWillChange.emit();
    return row->cells.get()[at]->id;
}

void PanelStore::cliCloseCell(int64_t rowIdx, int64_t cellIdx) {
    auto found = cliCellAt(rowIdx, cellIdx);
    if (!found)
        return;
    closeCellIn(panels.get()[rowIdx], static_cast<std::size_t>(cellIdx));
}

bool PanelStore::cliWriteNotes(int64_t rowIdx, int64_t cellIdx, std::string text) {
    auto found = cliCellAt(rowIdx, cellIdx);
    // Only notes cells accept text; a terminal cell or a bad position gives false.
    if (!found || found->type != CellType::notes)
        return false;
    found->text.set(std::move(text));
    return true;
}

CellRef PanelStore::cliCellAt(int64_t rowIdx, int64_t cellIdx) const {
    // Returns nullptr for any position outside the rows or cells; the cli methods above use this
    // as their validity check.
    const auto& rows = panels.get();
    if (rowIdx < 0 || rowIdx >= static_cast<int64_t>(rows.size()))
        return nullptr;
    const auto& cells = rows[rowIdx]->cells.get();
    if (cellIdx < 0 || cellIdx >= static_cast<int64_t>(cells.size()))
        return nullptr;
    return cells[cellIdx];
}

} // namespace wm
