// One live cell of the workspace.
#pragma once

#include "Observable.hpp"
#include "Uuid.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wm {

enum class CellType { terminal, notes };

// "terminal" / "notes".
const char* toString(CellType type);
// Exactly "terminal" or "notes" (case-sensitive); nullopt otherwise.
std::optional<CellType> cellTypeFrom(std::string_view text);

class CellModel : public ObservableObject {
  public:
    // `cwd` absent means the user's home folder.
    CellModel(CellType type, Uuid id, std::optional<std::string> cwd = std::nullopt,
              std::string text = "");

    const Uuid id;
    const CellType type;
    Published<std::string> cwd;
    SharedPublished<std::string> text;
    Published<bool> isRunning;
    // A terminal whose start folder is still being asked (a duplicate's live
    // folder): its view holds the child back, and keeps what is typed, until
    // this turns false with `cwd` final.
    Published<bool> awaitingFolder;
    // Set by the store when the cell is closed (never for a window or an
    // application that goes): the cell's view then ends its session too.
    bool closed = false;
    // A terminal cell counts as starting its session from its making (a
    // restored cell's view may not exist yet when the first request comes)
    // until its view's tmux session has shown itself, or the view runs a
    // plain shell, has ended or gave up: a request to the cell meanwhile
    // waits for the session.
    bool startingSession;
};

using CellRef = std::shared_ptr<CellModel>;

} // namespace wm
