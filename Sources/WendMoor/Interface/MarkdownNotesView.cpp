#include "MarkdownNotesView.hpp"

#include "FontFollower.hpp"
#include "NotesFindBar.hpp"
#include "NotesTextView.hpp"
#include "NotesViewRegistry.hpp"
#include "PanelStore.hpp"
#include "TerminalCellHost.hpp"
#include "Theme.hpp"

#include <JSONText.hpp>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace wm {

namespace {

constexpr const char* kBackground = NotesColors::background;
constexpr const char* kSelection = NotesColors::selection;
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
    Impl(MarkdownNotesView& editor, PanelStore& store, CellRef cell);
    ~Impl();

    void buildText();
    void applyFont(const std::string& fontName, double fontSize);
    void outsideChanged();
    void showOutsideText(const std::string& text);
    void writeBack();

    CellRef cell;
    // Children of the editor (made here, never removed); `textView` is
    // cleared when GTK destroys the text view.
    Gtk::ScrolledWindow* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    NotesTextView* textView = Gtk::make_managed<NotesTextView>();
    NotesFindBar* findBar = Gtk::make_managed<NotesFindBar>(*textView);
    Glib::RefPtr<Gtk::CssProvider> css = Gtk::CssProvider::create();
    std::string appliedFont;
    sigc::connection bufferChanged;
    sigc::connection pendingOutside;
    bool writingBack = false;
    std::vector<sigc::connection> subscriptions;
    std::unique_ptr<FontFollower> font;
};

MarkdownNotesView::Impl::Impl(MarkdownNotesView& editor, PanelStore& store, CellRef cellRef)
    : cell(std::move(cellRef)) {
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_has_frame(false);
    scroller->set_hexpand(true);
    scroller->set_vexpand(true);
    scroller->add_css_class("wm-notes-scroller");
    scroller->set_child(*textView);
    editor.set_child(*scroller);
    editor.add_overlay(*findBar);
    textView->signal_destroy().connect([this] { textView = nullptr; });
    textView->signalFindRequested().connect([this] { findBar->open(); });
    buildText();

    subscriptions.push_back(cell->text.subscribe([this](const std::string&) { outsideChanged(); }));
    applyFont(store.fontName(), store.fontSize());
    font = std::make_unique<FontFollower>(
        store, [this](const std::string& name, double size) { applyFont(name, size); });
    NotesViewRegistry::shared().registerView(cell->id, *textView);
}

void MarkdownNotesView::Impl::buildText() {
    textView->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    textView->set_left_margin(kInset);
    textView->set_right_margin(kInset);
    textView->set_top_margin(kInset);
    textView->set_bottom_margin(kInset);
    textView->set_editable(true);
    textView->set_accepts_tab(true);
    textView->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    auto buffer = textView->get_buffer();
    buffer->set_enable_undo(true);
    buffer->begin_irreversible_action();
    buffer->set_text(displayable(cell->text()));
    buffer->end_irreversible_action();
    buffer->place_cursor(buffer->begin());
    bufferChanged = buffer->signal_changed().connect([this] { writeBack(); });
}

MarkdownNotesView::Impl::~Impl() {
    pendingOutside.disconnect();
    for (auto& connection : subscriptions)
        connection.disconnect();
    font.reset();
    bufferChanged.disconnect();
    NotesViewRegistry::shared().unregister(cell->id);
}

/*
 * A change of the cell's text reaches the editor on the next main-loop turn,
 * ahead of any input: whoever changed the cell (a "notes-write" request) is
 * done, and has its answer, before the editor's text is replaced and laid
 * out. The editor's own write-backs come through here too and are skipped.
 */
void MarkdownNotesView::Impl::outsideChanged() {
    if (writingBack || pendingOutside.connected())
        return;
    pendingOutside = Glib::signal_idle().connect(
        [this] {
            showOutsideText(cell->text());
            return false;
        },
        G_PRIORITY_HIGH);
}

// Every edit (typing, paste, cut, undo, Ctrl+Shift+BackSpace) goes straight
// into the cell, except an edit of a text that a change from outside is
// about to replace: that change came first, and wins.
void MarkdownNotesView::Impl::writeBack() {
    if (!textView || pendingOutside.connected())
        return;
    std::string text = textView->get_buffer()->get_text(true);
    if (text == cell->text())
        return;
    writingBack = true;
    cell->text.set(std::move(text));
    writingBack = false;
}

// The cell's text from elsewhere replaces the editor's without being written
// back; the selection is kept, clamped to the new text (offsets in
// characters). The replacement clears the undo history, so undo never brings
// back text the outside write replaced.
void MarkdownNotesView::Impl::showOutsideText(const std::string& outside) {
    if (!textView)
        return;
    const std::string text = displayable(outside);
    auto buffer = textView->get_buffer();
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
    if (!textView)
        return;
    std::string font =
        TerminalCellHost::wantedFontDescription(GTK_WIDGET(textView->gobj()), fontName, fontSize);
    if (font == appliedFont)
        return;
    appliedFont = font;
    css->load_from_data(editorCss(font));
}

MarkdownNotesView::MarkdownNotesView(PanelStore& store, CellRef cell)
    : impl_(std::make_unique<Impl>(*this, store, std::move(cell))) {
    set_hexpand(true);
    set_vexpand(true);
}

// The children are GTK's: they go with this overlay.
MarkdownNotesView::~MarkdownNotesView() = default;

Gtk::ScrolledWindow& MarkdownNotesView::scroller() {
    return *impl_->scroller;
}

NotesTextView& MarkdownNotesView::textView() {
    return *impl_->textView;
}

NotesFindBar& MarkdownNotesView::findBar() {
    return *impl_->findBar;
}

} // namespace wm
