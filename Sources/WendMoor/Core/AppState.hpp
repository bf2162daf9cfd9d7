// The saved forms of a cell, a row and the whole workspace, and their JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm {

struct CellState {
    std::string id;
    std::string type; // "terminal" or "notes"; anything else makes the file unreadable
    std::optional<std::string> cwd;
    std::optional<std::string> text;
};

struct PanelState {
    std::string id;
    std::string title;
    std::optional<std::vector<CellState>> cells;
    std::optional<std::string> notesText;
    std::optional<bool> showNotes;
    std::optional<bool> isMaster;
    std::optional<std::string> cwd;   // legacy: read only
    std::optional<std::string> notes; // legacy: read only
};

struct AppState {
    std::vector<PanelState> panels;
    int64_t nextIndex = 1;
    std::optional<double> fontSize;
    std::optional<std::string> fontName;
    std::optional<double> rowHeight;
};

// A saved size made safe to apply: a finite value outside [low, high] becomes
// the nearest limit and one inside is kept exactly; an absent, NaN or
// infinite one becomes `fallback` (the encoder writes a non-finite number as
// null, which reads back as absent).
double boundedSize(std::optional<double> saved, double fallback, double low, double high);

// Compact JSON with "/" escaped; absent optionals are left out.
std::string encodeAppState(const AppState& state);
// Strict reading; on failure `error` says why and nullopt is returned.
std::optional<AppState> decodeAppState(std::string_view json, std::string* error = nullptr);

} // namespace wm
