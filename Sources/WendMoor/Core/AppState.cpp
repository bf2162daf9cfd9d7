/*
 * Converts the workspace state to and from JSON. Encoding builds nlohmann objects panel by panel
 * and cell by cell, writes only the optionals that are present, and compacts the result. Decoding
 * repairs invalid UTF-8 and parses the text. It then reads the top level, the panels and the
 * cells, each with its own Reader, and stops at the first bad field with a message naming its
 * dotted, indexed path.
 */
#include "AppState.hpp"

#include "CellModel.hpp"

#include <JSONText.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace wm {

using nlohmann::json;

const std::string& SharedText::str() const {
    // A function-local static, so a default-constructed text returns a reference that stays valid
    // after the call.
    static const std::string none;
    return text_ ? *text_ : none;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.str();
}

namespace {

json cellJSON(const CellState& cell) {
    json out = {{"id", cell.id}, {"type", cell.type}};
    if (cell.cwd)
        out["cwd"] = *cell.cwd;
    if (cell.text)
        out["text"] = cell.text->str();
    return out;
}

json panelJSON(const PanelState& panel) {
    json out = {{"id", panel.id}, {"title", panel.title}};
    // Absent cells are left out, but an empty list is written as [], so the two still differ after
    // a round trip.
    if (panel.cells) {
        json cells = json::array();
        for (const auto& cell : *panel.cells)
            cells.push_back(cellJSON(cell));
        out["cells"] = std::move(cells);
    }
    if (panel.notesText)
        out["notesText"] = panel.notesText->str();
    if (panel.showNotes)
        out["showNotes"] = *panel.showNotes;
    if (panel.isMaster)
        out["isMaster"] = *panel.isMaster;
    if (panel.cwd)
        out["cwd"] = *panel.cwd;
    if (panel.notes)
        out["notes"] = *panel.notes;
    return out;
}

// Strict field reading. Each reader returns false and fills `error` on a
// missing required field or a value of the wrong JSON type; a missing key or
// null makes an optional absent.
class Reader {
  public:
    // Only references are kept to the object and to the error string, so the reader must not
    // outlive either.
    Reader(const json& object, std::string where, std::string& error)
        : object_(object), where_(std::move(where)), error_(error) {}

    bool isObject() {
        if (object_.is_object())
            return true;
        return fail("", "is not an object");
    }

    bool string(const char* key, std::string& out) {
        const json* value = find(key);
        if (!value)
            return fail(key, "is missing");
        if (!value->is_string())
            return fail(key, "is not a string");
        out = value->get<std::string>();
        return true;
    }

    // Templated so the same reader fills both optional<std::string> and optional<SharedText>.
    template <typename Text> bool optionalString(const char* key, std::optional<Text>& out) {
        const json* value = find(key);
        if (!value)
            return true;
        if (!value->is_string())
            return fail(key, "is not a string");
        out = Text(value->get<std::string>());
        return true;
    }

    bool optionalBool(const char* key, std::optional<bool>& out) {
        const json* value = find(key);
        if (!value)
            return true;
        if (!value->is_boolean())
            return fail(key, "is not a Boolean");
        out = value->get<bool>();
        return true;
    }

    bool optionalNumber(const char* key, std::optional<double>& out) {
        const json* value = find(key);
        if (!value)
            return true;
        if (!value->is_number())
            return fail(key, "is not a number");
        out = value->get<double>();
        return true;
    }

    // Accepts any JSON number holding a whole value. An unsigned value above the int64 maximum
    // fails, and so does a float that is not whole: 3.0 gives 3, 3.5 fails.
    bool integer(const char* key, int64_t& out) {
        const json* value = find(key);
        if (!value)
            return fail(key, "is missing");
        if (value->is_number_unsigned()) {
            if (value->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
                return fail(key, "does not fit a 64-bit integer");
            out = static_cast<int64_t>(value->get<uint64_t>());
            return true;
        }
        if (value->is_number_integer()) {
            out = value->get<int64_t>();
            return true;
        }
        if (value->is_number_float())
            return wholeNumber(key, value->get<double>(), out);
        return fail(key, "is not an integer");
    }

    // The array at `key`; null when absent (or on failure, with `error` set).
    const json* optionalArray(const char* key, bool& ok) {
        ok = true;
        const json* value = find(key);
        // A key that is absent or null gives null with ok still true, leaving the caller to decide
        // whether that is an error.
        if (value && !value->is_array()) {
            ok = fail(key, "is not an array");
            return nullptr;
        }
        return value;
    }

    bool fail(const std::string& key, const std::string& what) {
        // Builds the dotted path of the field: where "panels[2]" and key "id" give
        // "\"panels[2].id\"". An empty key names the object itself, and when both are empty the
        // message begins "the top level".
        std::string name = where_ + (key.empty() ? "" : (where_.empty() ? "" : ".") + key);
        error_ = (name.empty() ? "the top level" : "\"" + name + "\"") + " " + what;
        return false;
    }

  private:
    const json* find(const char* key) const {
        auto it = object_.find(key);
        // Null counts as absent, so a required field set to null reports "is missing".
        if (it == object_.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    bool wholeNumber(const char* key, double number, int64_t& out) {
        // 2^63 is the first double above the int64 range.
        if (std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0)
            return fail(key, "is not an integer");
        // The checks above keep the value whole and inside the int64 range, so this conversion is
        // defined.
        out = static_cast<int64_t>(number);
        return true;
    }

    const json& object_;
    std::string where_;
    std::string& error_;
};

std::string indexed(const std::string& where, const char* key, std::size_t i) {
    // indexed("", "panels", 1) gives "panels[1]", and indexed("panels[1]", "cells", 0) gives
    // "panels[1].cells[0]".
    return (where.empty() ? "" : where + ".") + key + "[" + std::to_string(i) + "]";
}

bool readCell(const json& value, const std::string& where, CellState& cell, std::string& error) {
    Reader reader(value, where, error);
    if (!reader.isObject() || !reader.string("id", cell.id) || !reader.string("type", cell.type) ||
        !reader.optionalString("cwd", cell.cwd) || !reader.optionalString("text", cell.text))
        return false;
    // The type text must convert through cellTypeFrom; any other string rejects the whole decode.
    if (!cellTypeFrom(cell.type))
        return reader.fail("type", "is neither \"terminal\" nor \"notes\"");
    return true;
}

bool readCells(Reader& reader, const std::string& where, PanelState& panel, std::string& error) {
    bool ok = true;
    const json* cells = reader.optionalArray("cells", ok);
    if (!ok || !cells)
        return ok;
    // Filled in a local list and moved into the panel only when every cell has been read.
    std::vector<CellState> list(cells->size());
    for (std::size_t i = 0; i < cells->size(); ++i)
        if (!readCell((*cells)[i], indexed(where, "cells", i), list[i], error))
            return false;
    panel.cells = std::move(list);
    return true;
}

bool readPanel(const json& value, const std::string& where, PanelState& panel, std::string& error) {
    Reader reader(value, where, error);
    // The && chain stops at the first failing field, so the error names that field and no later
    // one.
    return reader.isObject() && reader.string("id", panel.id) &&
           reader.string("title", panel.title) && readCells(reader, where, panel, error) &&
           reader.optionalString("notesText", panel.notesText) &&
           reader.optionalBool("showNotes", panel.showNotes) &&
           reader.optionalBool("isMaster", panel.isMaster) &&
           reader.optionalString("cwd", panel.cwd) && reader.optionalString("notes", panel.notes);
}

bool readPanels(const json& top, AppState& state, std::string& error) {
    Reader reader(top, "", error);
    bool ok = true;
    const json* panels = reader.optionalArray("panels", ok);
    if (!ok)
        return false;
    // Unlike cells, panels are required: a missing or null "panels" fails with "is missing".
    if (!panels)
        return reader.fail("panels", "is missing");
    // Sized up front and filled in place, so panel i of the JSON becomes state.panels[i].
    state.panels.resize(panels->size());
    for (std::size_t i = 0; i < panels->size(); ++i)
        if (!readPanel((*panels)[i], indexed("", "panels", i), state.panels[i], error))
            return false;
    return true;
}

} // namespace

std::string encodeAppState(const AppState& state) {
    json panels = json::array();
    for (const auto& panel : state.panels)
        panels.push_back(panelJSON(panel));
    // nextIndex is always written; the decoder requires it even though AppState defaults it to 1.
    json out = {{"panels", std::move(panels)}, {"nextIndex", state.nextIndex}};
    if (state.fontSize)
        out["fontSize"] = *state.fontSize;
    if (state.fontName)
        out["fontName"] = *state.fontName;
    if (state.rowHeight)
        out["rowHeight"] = *state.rowHeight;
    return compactJSON(out);
}

std::optional<AppState> decodeAppState(std::string_view text, std::string* error) {
    std::string why;
    // Stray invalid bytes (a path taken from a pane) are replaced, not fatal.
    json top = parseJSON(sanitizeUTF8(text));
    AppState state;
    bool ok = false;
    // A discarded value marks text that did not parse.
    if (top.is_discarded()) {
        why = "the data is not valid JSON";
    } else {
        Reader reader(top, "", why);
        // Panels are read before nextIndex, so a file bad in both reports the panels error.
        ok = reader.isObject() && readPanels(top, state, why) &&
             reader.integer("nextIndex", state.nextIndex) &&
             reader.optionalNumber("fontSize", state.fontSize) &&
             reader.optionalString("fontName", state.fontName) &&
             reader.optionalNumber("rowHeight", state.rowHeight);
    }
    if (ok)
        return state;
    // With a null error pointer the reason is dropped and only nullopt reports the failure.
    if (error)
        *error = why;
    return std::nullopt;
}

double boundedSize(std::optional<double> saved, double fallback, double low, double high) {
    // With low 8 and high 36: a saved 40 gives 36, 12.5 stays 12.5, and NaN or absent gives the
    // fallback.
    if (!saved || !std::isfinite(*saved))
        return fallback;
    return std::clamp(*saved, low, high);
}

} // namespace wm
