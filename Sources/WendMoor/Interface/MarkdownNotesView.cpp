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

// Whether a text view holds `text` as it is: valid UTF-8 without a zero byte
// (which the view refuses, dropping the whole text).
bool viewHoldsAsItIs(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The cell's text as a text view can hold it: a zero byte and invalid UTF-8
// become U+FFFD.
std::string mendedForView(const std::string& text) {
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
    void outsideChanged(const std::string& text);
    void show(const std::string& text, NotesTextView::Selection selection);
    void textEdited(std::size_t offset, std::size_t removed, std::string_view inserted);
    void writeBack();
    bool inStep() const;

    CellRef cell;
    // Children of the editor (made here, never removed); `textView` is
    // cleared when GTK destroys the text view.
    Gtk::ScrolledWindow* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    NotesTextView* textView = Gtk::make_managed<NotesTextView>();
    NotesFindBar* findBar = Gtk::make_managed<NotesFindBar>(*textView);
    Glib::RefPtr<Gtk::CssProvider> css = Gtk::CssProvider::create();
    std::string appliedFont;
    sigc::connection bufferChanged;
    sigc::connection textEdit;
    sigc::connection pendingOutside;
    bool writingBack = false;
    // The cell's text is exactly what the view shows, so each edit can be
    // made to it in place; false while the view shows a mended form (a zero
    // byte or invalid UTF-8 replaced), which the first edit writes back whole.
    bool editsInPlace = true;
    // The mended form of the cell's text, while the view shows one.
    std::string mended;
    // The cell's text before the last edit, kept for its storage.
    std::string spare;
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
    // Subscribed first: the text handed over at once is the one shown next.
    subscriptions.push_back(
        cell->text.subscribe([this](const std::string& text) { outsideChanged(text); }));
    buildText();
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
    show(cell->text(), {});
    textEdit = textView->signalTextEdit().connect(sigc::mem_fun(*this, &Impl::textEdited));
    bufferChanged = buffer->signal_changed().connect([this] { writeBack(); });
}

MarkdownNotesView::Impl::~Impl() {
    pendingOutside.disconnect();
    for (auto& connection : subscriptions)
        connection.disconnect();
    font.reset();
    textEdit.disconnect();
    bufferChanged.disconnect();
    NotesViewRegistry::shared().unregister(cell->id);
}

/*
 * A change of the cell's text reaches the editor on the next main-loop turn,
 * ahead of any input: whoever changed the cell (a "notes-write" request) is
 * done, and has its answer, before the editor's text is replaced and laid
 * out. The editor's own edits come through here too and are skipped, and so
 * is a change to the text the editor shows already. Called before the cell
 * stores `text`: the cell still holds the text shown, which a showing under
 * way reads where it lies, so that showing ends here.
 */
void MarkdownNotesView::Impl::outsideChanged(const std::string& text) {
    if (writingBack || !textView)
        return;
    const bool wasShowing = textView->isShowingText();
    textView->stopShowing();
    if (pendingOutside.connected())
        return;
    if (!wasShowing && editsInPlace && text == cell->text())
        return;
    pendingOutside = Glib::signal_idle().connect(
        [this] {
            if (textView)
                show(cell->text(), textView->selection());
            return false;
        },
        G_PRIORITY_HIGH);
}

// The view shows the text in steps (see NotesTextView::showText), reading it
// in the cell; the selection is kept, cut to the new text (offsets in
// characters). The undo history is cleared, so undo never brings back a text
// replaced from outside.
void MarkdownNotesView::Impl::show(const std::string& text, NotesTextView::Selection selection) {
    textView->stopShowing(); // it may be reading `mended`
    editsInPlace = viewHoldsAsItIs(text);
    mended = editsInPlace ? std::string() : mendedForView(text);
    textView->showText(editsInPlace ? std::string_view(text) : std::string_view(mended), selection);
}

// True while the view's text is not the cell's: a change from outside is
// waiting to be shown, or being shown.
bool MarkdownNotesView::Impl::inStep() const {
    return !textView || pendingOutside.connected() || textView->isShowingText();
}

// Every edit (typing, paste, cut, undo, Ctrl+Shift+BackSpace) goes straight
// into the cell, in place, except an edit of a text that a change from
// outside is about to replace: that change came first, and wins.
void MarkdownNotesView::Impl::textEdited(std::size_t offset, std::size_t removed,
                                         std::string_view inserted) {
    if (inStep() || !editsInPlace)
        return;
    const std::string& current = cell->text();
    if (offset > current.size() || removed > current.size() - offset) {
        // Out of step: the edit is written back whole once it is made.
        editsInPlace = false;
        return;
    }
    // Made in the storage of the text before last: a text of megabytes is
    // copied, but into memory in use already.
    std::string edited = std::move(spare);
    edited.clear();
    edited.reserve(current.size() - removed + inserted.size());
    edited.append(current, 0, offset).append(inserted).append(current, offset + removed);
    writingBack = true;
    spare = cell->text.exchange(std::move(edited));
    writingBack = false;
}

// An edit of a mended text writes the whole text back (the mended form is
// what the person edited); from then on edits go in place.
void MarkdownNotesView::Impl::writeBack() {
    if (inStep() || editsInPlace)
        return;
    std::string text = textView->text();
    editsInPlace = true;
    if (text == cell->text())
        return;
    writingBack = true;
    cell->text.set(std::move(text));
    writingBack = false;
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
