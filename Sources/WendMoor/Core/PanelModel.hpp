// One live row of the workspace: its cells, left to right, and its notes.
// A row holds at most one notes cell, and when it does that cell is last.
#pragma once

#include "AppState.hpp"
#include "CellModel.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace wm {

class PanelModel : public ObservableObject {
  public:
    // `cells` absent gives one new terminal cell in the home folder; with
    // `showNotes` and no notes cell among `cells`, a notes cell carrying
    // `notesText` is appended.
    PanelModel(int64_t index, Uuid id, std::optional<std::vector<CellRef>> cells,
               std::string notesText, bool showNotes, bool isMaster);

    // Rebuilds a saved row (the row's position in the saved list is `index`).
    static std::shared_ptr<PanelModel> from(const PanelState& state, int64_t index);

    // Shows or hides the row's notes cell.
    void toggleNotes();
    // Removes the cell at `index`; a notes cell is hidden as toggleNotes does,
    // so its text is kept in notesText. False when out of range.
    bool closeCell(std::size_t index);
    // Position of the row's notes cell, if it shows one.
    std::optional<std::size_t> notesCellIndex() const;
    // The folder of the rightmost terminal cell, or the home folder.
    std::string lastTerminalFolder() const;
    // The saved form of the row.
    PanelState toState() const;

    // "Master · Row #0" for the master row, "Row #<index>" otherwise.
    static std::string titleFor(int64_t index, bool isMaster);

    const Uuid id;
    const bool isMaster;
    Published<std::string> title;
    Published<std::vector<CellRef>> cells;
    SharedPublished<std::string> notesText;
    Published<bool> showNotes;
};

using PanelRef = std::shared_ptr<PanelModel>;

} // namespace wm
