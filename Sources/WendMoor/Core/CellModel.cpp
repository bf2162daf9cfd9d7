/*
 * Converts cell types to and from their names, and builds a cell whose missing folder becomes the
 * home directory.
 */
#include "CellModel.hpp"

#include <CLISocket.hpp>

#include <utility>

namespace wm {

// Any value other than notes reads as terminal.
const char* toString(CellType type) {
    return type == CellType::notes ? "notes" : "terminal";
}

std::optional<CellType> cellTypeFrom(std::string_view text) {
    if (text == "terminal")
        return CellType::terminal;
    if (text == "notes")
        return CellType::notes;
    return std::nullopt;
}

// Only a terminal cell starts out waiting for its session; a notes cell never waits.
CellModel::CellModel(CellType type, Uuid id, std::optional<std::string> cwd, std::string text)
    : id(id), type(type), cwd(*this, cwd ? std::move(*cwd) : homeDirectory()),
      text(*this, std::move(text)), isRunning(*this, true), awaitingFolder(*this, false),
      startingSession(type == CellType::terminal) {}

} // namespace wm
