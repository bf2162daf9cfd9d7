#include "MarkdownNotesView.hpp"

#include "FontFollower.hpp"
#include "NotesTextView.hpp"
#include "NotesViewRegistry.hpp"
#include "PanelStore.hpp"
#include "TerminalCellHost.hpp"
#include "Theme.hpp"

#include <JSONText.hpp>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace wm {

namespace {

// The editor's own colours (CSS).
constexpr const char* kBackground = "rgb(31,31,36)";       // 0.12 0.12 0.14
constexpr const char* kSelection = "rgba(77,102,153,0.5)"; // 0.30 0.40 0.60 0.5
constexpr int kInset = 8;
// A CSS string literal holding `text`.
std::string cssString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '\n' || c == '\r')
            continue;
        quoted += c;
    }
    return quoted + "\"";
}

// The CSS font properties of a Pango font description text.
std::string cssFont(const std::string& description) {
    PangoFontDescription* font = pango_font_description_from_string(description.c_str());
    const char* family = pango_font_description_get_family(font);
    const char* style = "normal";
    if (pango_font_description_get_style(font) == PANGO_STYLE_ITALIC)
        style = "italic";
    else if (pango_font_description_get_style(font) == PANGO_STYLE_OBLIQUE)
        style = "oblique";
    char size[64];
    std::snprintf(size, sizeof size, "%.2fpt",
                  pango_font_description_get_size(font) / double(PANGO_SCALE));
    std::string css =
        "font-family: " + cssString(family ? family : "Monospace") + "; font-size: " + size +
        "; font-weight: " + std::to_string(int(pango_font_description_get_weight(font))) +
        "; font-style: " + style + ";";
    pango_font_description_free(font);
    return css;
}

// The cell's text as a text view can hold it: a zero byte (which the view
// refuses, dropping the whole text) and invalid UTF-8 become U+FFFD.
std::string displayable(const std::string& text) {
    std::string shown = sanitizeUTF8(text);
    for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at))
        shown.replace(at, 1, "\xEF\xBF\xBD");
    return shown;
}

std::string editorCss(const std::string& fontDescription) {
    const std::string text = Theme::text.css();
    return std::string("textview.wm-notes { ") + cssFont(fontDescription) + " color: " + text +
           "; caret-color: " + text + "; background-color: " + kBackground + "; }\n" +
           "textview.wm-notes > text { background-color: " + kBackground + "; color: " + text +
           "; caret-color: " + text + "; }\n" +
           "textview.wm-notes > text > selection { background-color: " + kSelection +
           "; color: " + text + "; }\n";
}

} // namespace

struct MarkdownNotesView::Impl {
    Impl(PanelStore& store, CellRef cell);
    ~Impl();

    void applyFont(const std::string& fontName, double fontSize);
    void showOutsideText(const std::string& text);
    void writeBack();

    CellRef cell;
    NotesTextView textView;
    Glib::RefPtr<Gtk::CssProvider> css = Gtk::CssProvider::create();
    std::string appliedFont;
    sigc::connection bufferChanged;
    std::vector<sigc::connection> subscriptions;
    std::unique_ptr<FontFollower> font;
};

MarkdownNotesView::Impl::Impl(PanelStore& store, CellRef cellRef) : cell(std::move(cellRef)) {
    textView.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    textView.set_left_margin(kInset);
    textView.set_right_margin(kInset);
    textView.set_top_margin(kInset);
    textView.set_bottom_margin(kInset);
    textView.set_editable(true);
    textView.set_accepts_tab(true);
    textView.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    auto buffer = textView.get_buffer();
    buffer->set_enable_undo(true);
    buffer->begin_irreversible_action();
    buffer->set_text(displayable(cell->text()));
    buffer->end_irreversible_action();
    buffer->place_cursor(buffer->begin());
    bufferChanged = buffer->signal_changed().connect([this] { writeBack(); });

    subscriptions.push_back(
        cell->text.subscribe([this](const std::string& text) { showOutsideText(text); }));
    applyFont(store.fontName(), store.fontSize());
    font = std::make_unique<FontFollower>(
        store, [this](const std::string& name, double size) { applyFont(name, size); });
    NotesViewRegistry::shared().registerView(cell->id, textView);
}

MarkdownNotesView::Impl::~Impl() {
    NotesViewRegistry::shared().unregister(cell->id);
    font.reset();
    for (auto& connection : subscriptions)
        connection.disconnect();
    bufferChanged.disconnect();
}

// Every edit (typing, paste, cut, undo, Ctrl+Shift+BackSpace) goes straight
// into the cell.
void MarkdownNotesView::Impl::writeBack() {
    std::string text = textView.get_buffer()->get_text(true);
    if (text != cell->text())
        cell->text.set(std::move(text));
}

// A change of the cell's text from elsewhere: the new text replaces the
// editor's without being written back; the selection is kept, clamped to the
// new text (offsets in characters). The replacement clears the undo history,
// so undo never brings back text the outside write replaced.
void MarkdownNotesView::Impl::showOutsideText(const std::string& outside) {
    const std::string text = displayable(outside);
    auto buffer = textView.get_buffer();
    if (buffer->get_text(true).raw() == text)
        return;
    int insert = buffer->get_insert()->get_iter().get_offset();
    int bound = buffer->get_selection_bound()->get_iter().get_offset();
    int location = std::min(insert, bound);
    int length = std::abs(insert - bound);

    bufferChanged.block();
    buffer->begin_irreversible_action();
    buffer->set_text(text);
    buffer->end_irreversible_action();
    bufferChanged.unblock();

    int total = buffer->get_char_count();
    int newLocation = std::min(location, total);
    int newLength = std::min(length, total - newLocation);
    auto start = buffer->get_iter_at_offset(newLocation);
    auto end = buffer->get_iter_at_offset(newLocation + newLength);
    if (insert <= bound)
        buffer->select_range(start, end);
    else
        buffer->select_range(end, start);
}

// Re-fonts the whole text with the font the terminals use (with the same
// fallbacks); unchanged settings leave the style alone.
void MarkdownNotesView::Impl::applyFont(const std::string& fontName, double fontSize) {
    std::string font =
        TerminalCellHost::wantedFontDescription(GTK_WIDGET(textView.gobj()), fontName, fontSize);
    if (font == appliedFont)
        return;
    appliedFont = font;
    css->load_from_data(editorCss(font));
}

MarkdownNotesView::MarkdownNotesView(PanelStore& store, CellRef cell) {
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_has_frame(false);
    set_hexpand(true);
    set_vexpand(true);
    add_css_class("wm-notes-scroller");
    impl_ = std::make_unique<Impl>(store, std::move(cell));
    set_child(impl_->textView);
}

MarkdownNotesView::~MarkdownNotesView() {
    // When GTK destroyed the scroller first (its row went away) the text view
    // is already unparented and there is no scroller left to ask.
    if (gobj())
        unset_child();
    impl_.reset();
}

} // namespace wm
