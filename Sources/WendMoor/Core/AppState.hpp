// The saved forms of a cell, a row and the whole workspace, and their JSON.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm {

// A text of the saved form (a notes text, which may be megabytes) in shared
// storage that is never changed, so that a snapshot of the live workspace
// holds it without a copy.
class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    explicit SharedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

    const std::string& str() const;
    operator const std::string&() const { return str(); }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }

  private:
    std::shared_ptr<const std::string> text_;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

struct CellState {
    std::string id;
    std::string type; // "terminal" or "notes"; anything else makes the file unreadable
    std::optional<std::string> cwd;
    std::optional<SharedText> text;
};

struct PanelState {
    std::string id;
    std::string title;
    std::optional<std::vector<CellState>> cells;
    std::optional<SharedText> notesText;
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
