// What each socket request does to the store and how it is answered. Every
// function here runs on the main thread; the server reaches them through a
// synchronous hop and runs tmux work afterwards on the connection's thread.
#pragma once

#include "AppState.hpp"

#include <CLIProtocol.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace wm {

class PanelStore;

namespace CLIRequests {

// A request that was not carried out because its reply could no longer come
// within the client's limit (the application was busy).
inline constexpr const char* kNotCarriedOut =
    "not carried out: the application was too busy to answer in time";
// "new-cell" or "new-row" while the main window is closed: no view would
// ever start the new cell's terminal.
inline constexpr const char* kNoMainWindow = "the main window is closed: no cell can be added";

// A cell reference resolved to 0-based indices, or the failure to send.
struct FoundCell {
    int64_t rowIdx;
    int64_t cellIdx;
};
struct Fail {
    std::string message;
};
using CellLookup = std::variant<FoundCell, Fail>;

// "cell not found: <ref>" or "row 0 is reserved (master row)" unless the
// reference names a cell outside the master row.
CellLookup resolveCellForCLI(const std::optional<std::string>& reference, const PanelStore& store);

// A success carrying `text` ("ping", "notes-read", "capture").
CLIResponse withText(std::string text);

// Requests answered entirely on the main thread.
CLIResponse ping(PanelStore& store, const CLIRequest& request);
CLIResponse list(PanelStore& store, const CLIRequest& request);
CLIResponse focus(PanelStore& store, const CLIRequest& request);
// The request's text comes apart (the caller may copy it off the main
// thread); it is moved into the cell.
CLIResponse notesWrite(PanelStore& store, const CLIRequest& request, std::string text);
CLIResponse newRow(PanelStore& store, const CLIRequest& request);
CLIResponse newCell(PanelStore& store, const CLIRequest& request);
CLIResponse close(PanelStore& store, const CLIRequest& request);
CLIResponse unknown(PanelStore& store, const CLIRequest& request);

// "notes-read", and "capture" of a notes cell: the text as it is now, held
// without a copy; the reply is made from it off the main thread.
struct NotesText {
    SharedText text;
};
using NotesPlan = std::variant<Fail, NotesText>;
NotesPlan planNotesRead(const PanelStore& store, const CLIRequest& request);

// "capture": a notes cell's text now, or a tmux session to read afterwards.
struct PaneCapture {
    std::string session;
    std::optional<int64_t> scrollback;
    bool sessionStarting = false; // the cell's view is still starting it
};
using CapturePlan = std::variant<Fail, NotesText, PaneCapture>;
CapturePlan planCapture(const PanelStore& store, const CLIRequest& request);

// "send": the tmux session to type into afterwards.
struct SendTo {
    std::string session;
    bool sessionStarting = false; // the cell's view is still starting it
};
using SendPlan = std::variant<Fail, SendTo>;
SendPlan planSend(const PanelStore& store, const CLIRequest& request);

} // namespace CLIRequests
} // namespace wm
