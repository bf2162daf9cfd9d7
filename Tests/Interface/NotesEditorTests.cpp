// The notes editor in a real window over a real store: the cell's text in
// both directions, the font, the registry entry, wrapping, Ctrl+Shift+BackSpace
// and the find bar.
#include "InterfaceTestSupport.hpp"
#include "MarkdownNotesView.hpp"
#include "NotesDisplayForm.hpp"
#include "NotesFindBar.hpp"
#include "NotesKeyMonitor.hpp"
#include "NotesSearch.hpp"
#include "NotesTextView.hpp"
#include "NotesViewRegistry.hpp"
#include "PanelStore.hpp"
#include "RequireTool.hpp"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <pangomm/context.h>
#include <unistd.h>
#include <vte/vte.h>

#include <atomic>
#include <climits>
#include <memory>
#include <random>
#include <thread>

namespace wm {
namespace {

using test::hasDisplay;
using test::runUntil;

const auto kCommand = Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK;

// The client next to this test binary.
std::string clientPath() {
    char buffer[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string self(buffer, length > 0 ? length : 0);
    return self.substr(0, self.rfind('/') + 1) + "wend-moor";
}

// Runs the client on a worker thread while the main loop keeps serving the
// store; its standard output, or nullopt on failure.
std::optional<std::string> runClient(const std::vector<std::string>& arguments) {
    std::atomic<bool> done = false;
    std::optional<std::string> output;
    std::thread worker([&] {
        output = test::commandOutput(clientPath(), arguments);
        done = true;
    });
    runUntil([&] { return done.load(); }, std::chrono::milliseconds(10000));
    worker.join();
    return output;
}

class NotesEditor : public testing::Test {
  protected:
    void SetUp() override {
        WM_REQUIRE_DISPLAY(hasDisplay());
        store = std::make_unique<PanelStore>();
        auto id = store->cliAddCell(1, CellType::notes);
        ASSERT_TRUE(id);
        auto found = store->cliCellAt(1, 1);
        ASSERT_TRUE(found && found->id == *id);
        cell = found;
    }

    void TearDown() override {
        window.destroy();
        store.reset();
    }

    // Shows an editor for the cell (with `text` as the cell's text first).
    void show(const std::string& text, int width = 300) {
        cell->text.set(text);
        editor = Gtk::make_managed<MarkdownNotesView>(*store, cell);
        box.append(*editor);
        window.set_child(box);
        ASSERT_TRUE(test::presentWindow(window, width, 200));
        view = &editor->textView();
        EXPECT_EQ(editor->scroller().get_child(), view);
        view->grab_focus();
        ASSERT_EQ(window.get_focus(), view);
    }

    // A change of the cell's text from outside, once the editor shows it.
    void setOutside(const std::string& text) {
        cell->text.set(text);
        ASSERT_TRUE(runUntil([&] { return shown() == text; })) << shown().substr(0, 80);
    }

    Glib::RefPtr<Gtk::TextBuffer> buffer() { return view->get_buffer(); }
    std::string shown() { return buffer()->get_text(true); }
    std::pair<int, int> selection() {
        Gtk::TextBuffer::iterator start, end;
        buffer()->get_selection_bounds(start, end);
        return {start.get_offset(), end.get_offset()};
    }
    void select(int from, int to) {
        buffer()->select_range(buffer()->get_iter_at_offset(from),
                               buffer()->get_iter_at_offset(to));
    }
    bool commandBackspace() {
        return NotesKeyMonitor::handleKey(window, GDK_KEY_BackSpace, kCommand);
    }

    test::ScopedHome home;
    std::unique_ptr<PanelStore> store;
    CellRef cell;
    Gtk::Window window;
    Gtk::Box box{Gtk::Orientation::VERTICAL, 0};
    MarkdownNotesView* editor = nullptr; // a child of `box` until removed
    NotesTextView* view = nullptr;
};

TEST_F(NotesEditor, ShowsTheCellTextWrappedWithInsetsAndRegisters) {
    show("first line\nsecond line");
    EXPECT_EQ(shown(), "first line\nsecond line");
    EXPECT_EQ(view->get_wrap_mode(), Gtk::WrapMode::WORD_CHAR);
    EXPECT_EQ(view->get_left_margin(), 8);
    EXPECT_EQ(view->get_right_margin(), 8);
    EXPECT_EQ(view->get_top_margin(), 8);
    EXPECT_EQ(view->get_bottom_margin(), 8);
    Gtk::PolicyType horizontal, vertical;
    editor->scroller().get_policy(horizontal, vertical);
    EXPECT_EQ(horizontal, Gtk::PolicyType::NEVER);
    EXPECT_TRUE(buffer()->get_enable_undo());
    EXPECT_FALSE(buffer()->get_can_undo()); // the initial text is no edit
    EXPECT_EQ(NotesViewRegistry::shared().view(cell->id), view);

    box.remove(*editor); // destroys the editor
    editor = nullptr;
    EXPECT_TRUE(runUntil([&] { return NotesViewRegistry::shared().view(cell->id) == nullptr; }));
}

TEST_F(NotesEditor, EditsGoIntoTheCellAndUndoFollows) {
    show("abc");
    buffer()->insert_interactive_at_cursor("XY");
    EXPECT_EQ(cell->text(), "XYabc");
    buffer()->undo();
    EXPECT_EQ(cell->text(), "abc");
    buffer()->redo();
    EXPECT_EQ(cell->text(), "XYabc");
}

TEST_F(NotesEditor, OutsideChangeReplacesTextWithSelectionClamped) {
    struct Case {
        std::string before;
        int from, to;
        std::string after;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        {"0123456789ABCDEF", 16, 16, "short", {5, 5}}, // caret at the end
        {"0123456789", 2, 4, "abcdefgh", {2, 4}},      // selection inside the new text
        {"0123456789", 3, 9, "abcde", {3, 5}},         // selection cut at the end
        {"0123456789", 7, 9, "abc", {3, 3}},           // selection past the end
        {"héllo wörld", 1, 4, "ünïcode text", {1, 4}}, // offsets are characters
    };
    show("");
    for (const auto& c : cases) {
        setOutside(c.before);
        select(c.from, c.to);
        setOutside(c.after);
        EXPECT_EQ(cell->text(), c.after);
        EXPECT_EQ(selection(), c.expected) << c.before << " -> " << c.after;
        EXPECT_FALSE(buffer()->get_can_undo()); // undo cannot bring the old text back
    }
}

// A text view cannot hold a zero byte: the editor shows U+FFFD in its place
// instead of dropping the whole text, so the first edit cannot wipe the cell.
TEST_F(NotesEditor, TextWithAZeroByteIsShownAndSurvivesAnEdit) {
    const std::string replaced = "\xEF\xBF\xBD";
    show(std::string("keep\0this", 9));
    EXPECT_EQ(shown(), "keep" + replaced + "this");
    EXPECT_EQ(cell->text(), std::string("keep\0this", 9)); // showing changes nothing
    buffer()->place_cursor(buffer()->end());
    buffer()->insert_interactive_at_cursor("!");
    EXPECT_EQ(cell->text(), "keep" + replaced + "this!");

    cell->text.set(std::string("from\0outside", 12));
    EXPECT_TRUE(runUntil([&] { return shown() == "from" + replaced + "outside"; }));
    EXPECT_EQ(cell->text(), std::string("from\0outside", 12));
}

TEST_F(NotesEditor, UnknownFontFallsBackAndSettingsRefont) {
    show("text");
    auto family = [&] {
        return std::string(view->get_pango_context()->get_font_description().get_family());
    };
    auto size = [&] { return view->get_pango_context()->get_font_description().get_size(); };

    ASSERT_TRUE(runUntil([&] { return size() > 0; }));
    int initial = size();
    store->fontSize.set(store->fontSize() + 4);
    ASSERT_TRUE(runUntil([&] { return size() > initial; }));
    store->fontSize.set(store->fontSize() / 4);
    ASSERT_TRUE(runUntil([&] { return size() < initial; }));
    int small = size();
    store->fontName.set("No Such Font 123");
    ASSERT_TRUE(runUntil([&] { return family() == "Menlo" || family() == "Monospace"; }))
        << family();
    store->fontSize.set(store->fontSize() * 2);
    ASSERT_TRUE(runUntil([&] { return size() != small; }));
    EXPECT_NEAR(size(), 2 * small, 2);

    const auto& installed = PanelStore::availableMonospacedFonts();
    if (!installed.empty()) {
        store->fontName.set(installed.front());
        EXPECT_TRUE(runUntil([&] { return family() == installed.front(); })) << family();
    }
}

TEST_F(NotesEditor, CommandBackspaceCases) {
    struct Case {
        const char* name;
        std::string text;
        int from, to;
        std::string expected;
        int caret;
    };
    const Case cases[] = {
        {"selection over lines", "hello world\nsecond line", 3, 15, "helond line", 3},
        {"mid-line", "first\nhello world", 11, 11, "first\n world", 6},
        {"after a line break", "first\nsecond", 6, 6, "first\nsecond", 6},
        {"start of text", "first", 0, 0, "first", 0},
        {"end of the only line", "abc", 3, 3, "", 0},
        {"end of the last line", "abc\ndef", 7, 7, "abc\n", 4},
    };
    show("");
    for (const auto& c : cases) {
        setOutside(c.text);
        select(c.from, c.to);
        EXPECT_TRUE(commandBackspace()) << c.name;
        EXPECT_EQ(shown(), c.expected) << c.name;
        EXPECT_EQ(cell->text(), c.expected) << c.name;
        EXPECT_EQ(selection(), std::make_pair(c.caret, c.caret)) << c.name;
    }
}

TEST_F(NotesEditor, CommandBackspaceStopsAtTheDisplayLineStart) {
    std::string paragraph;
    for (int i = 0; i < 12; ++i)
        paragraph += "word" + std::to_string(i) + " ";
    show("top\n" + paragraph, 200);
    ASSERT_TRUE(runUntil([&] { return view->get_width() > 0; }));
    // The start of the paragraph's second display line.
    auto iter = buffer()->get_iter_at_offset(4);
    ASSERT_TRUE(view->forward_display_line(iter));
    int wrap = iter.get_offset();
    ASSERT_GT(wrap, 5);
    ASSERT_LT(wrap, static_cast<int>(4 + paragraph.size()));

    // Inside the continuation line: back to its start only.
    select(wrap + 2, wrap + 2);
    EXPECT_TRUE(commandBackspace());
    EXPECT_EQ(shown(), "top\n" + paragraph.substr(0, wrap - 4) + paragraph.substr(wrap - 4 + 2));
    EXPECT_EQ(selection(), std::make_pair(wrap, wrap));

    // At the wrap point: the whole upper display line goes.
    setOutside("top\n" + paragraph);
    select(wrap, wrap);
    EXPECT_TRUE(commandBackspace());
    EXPECT_EQ(shown(), "top\n" + paragraph.substr(wrap - 4));
}

TEST_F(NotesEditor, CommandBackspaceIsOneUndoStep) {
    show("");
    setOutside("keep\nhello world");
    select(16, 16);
    ASSERT_TRUE(commandBackspace());
    EXPECT_EQ(cell->text(), "keep\n");
    buffer()->undo();
    EXPECT_EQ(shown(), "keep\nhello world");
    EXPECT_EQ(cell->text(), "keep\nhello world");
    buffer()->redo();
    EXPECT_EQ(cell->text(), "keep\n");
}

TEST_F(NotesEditor, OtherKeysAndOtherWidgetsPass) {
    show("abc");
    select(3, 3);
    EXPECT_FALSE(
        NotesKeyMonitor::handleKey(window, GDK_KEY_BackSpace, Gdk::ModifierType::CONTROL_MASK));
    EXPECT_FALSE(NotesKeyMonitor::handleKey(window, GDK_KEY_Delete, kCommand));
    EXPECT_TRUE(NotesKeyMonitor::handleKey(window, GDK_KEY_BackSpace,
                                           kCommand | Gdk::ModifierType::ALT_MASK));
    EXPECT_EQ(shown(), "");

    setOutside("abc");
    view->set_editable(false);
    select(3, 3);
    EXPECT_TRUE(commandBackspace()); // consumed, nothing deleted
    EXPECT_EQ(shown(), "abc");

    Gtk::Entry entry;
    box.append(entry);
    entry.grab_focus();
    EXPECT_FALSE(commandBackspace());
    EXPECT_EQ(cell->text(), "abc");
}

TEST_F(NotesEditor, KeyMonitorIsInstalledOncePerWindow) {
    show("abc");
    EXPECT_TRUE(NotesKeyMonitor::isInstalled(window));
    auto controllers = [&] {
        GListModel* list = gtk_widget_observe_controllers(GTK_WIDGET(window.gobj()));
        auto count = g_list_model_get_n_items(list);
        g_object_unref(list);
        return count;
    };
    auto before = controllers();
    NotesKeyMonitor::install(window);
    EXPECT_EQ(controllers(), before);
    Gtk::Window other;
    EXPECT_FALSE(NotesKeyMonitor::isInstalled(other));
}

// Real keys through the window.
class XdoNotesEditor : public NotesEditor {
  protected:
    void SetUp() override {
        NotesEditor::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        REQUIRE_TOOL(test::xdotoolAvailable(), "no xdotool");
    }
};

TEST_F(XdoNotesEditor, TypingReachesTheCellAndTheClient) {
    show("");
    ASSERT_TRUE(test::focusWindow(window));
    ASSERT_TRUE(test::xdotool({"type", "--delay", "20", "it's -- ok"}));
    ASSERT_TRUE(runUntil([&] { return cell->text() == "it's -- ok"; })) << cell->text();
    EXPECT_EQ(runClient({"notes", "1.2"}).value_or("(failed)"), "it's -- ok");
}

TEST_F(XdoNotesEditor, ClientWriteShowsInTheEditor) {
    show("a much longer text than the new one");
    select(35, 35);
    ASSERT_TRUE(runClient({"notes", "1.2", "--write", "short"}));
    EXPECT_TRUE(runUntil([&] { return shown() == "short"; })) << shown();
    EXPECT_EQ(selection(), std::make_pair(5, 5));
}

TEST_F(XdoNotesEditor, CommandBackspaceKeyDeletesOnceWithTwoEditors) {
    auto* second = Gtk::make_managed<MarkdownNotesView>(
        *store, std::make_shared<CellModel>(CellType::notes, Uuid::random()));
    box.append(*second);
    show("one two\nthree four");
    select(18, 18);
    ASSERT_TRUE(test::focusWindow(window));
    ASSERT_TRUE(test::xdotool({"key", "ctrl+shift+BackSpace", "type", "X"}));
    ASSERT_TRUE(runUntil([&] { return cell->text().find('X') != std::string::npos; }));
    EXPECT_EQ(cell->text(), "one two\nX");
    box.remove(*second);
}

// How many display lines the paragraph starting at `offset` takes.
int displayLines(NotesTextView& view, int offset) {
    auto buffer = view.get_buffer();
    auto iter = buffer->get_iter_at_offset(offset);
    int line = iter.get_line();
    int count = 1;
    while (view.forward_display_line(iter) && iter.get_line() == line && !iter.ends_line())
        ++count;
    return count;
}

// Letters and digits have one width in the editor's monospaced font, and
// Pango never hyphenates between digits: a run of letters takes exactly as
// many display lines as a run of digits unless a hyphen was drawn at its
// wrap points.
TEST_F(NotesEditor, LongWordsWrapWithoutInsertedHyphens) {
    for (int length : {600, NotesTextView::kLongRun + 900}) {
        std::string letters, digits;
        for (int i = 0; i < length; ++i) {
            letters += static_cast<char>('a' + i % 26);
            digits += static_cast<char>('0' + i % 10);
        }
        if (!view)
            show("", 200);
        setOutside(letters + "\n" + digits);
        ASSERT_TRUE(runUntil([&] { return displayLines(*view, 0) > 1; }));
        EXPECT_EQ(displayLines(*view, 0), displayLines(*view, length + 1)) << length;
        EXPECT_EQ(cell->text(), letters + "\n" + digits);
    }
}

// A paragraph with a run of kLongRun bytes or more without a space wraps at
// any character (one of them laid out at word boundaries takes Pango time
// that grows with the square of its length); every other paragraph keeps
// word wrapping. The text itself is never changed.
TEST_F(NotesEditor, OnlyParagraphsWithLongRunsWrapAnywhere) {
    const std::string run(NotesTextView::kLongRun, 'x');
    const std::string half(NotesTextView::kLongRun / 2, 'y');
    show("");
    struct Case {
        const char* name;
        std::string text;
        std::vector<bool> anywhere; // per paragraph
    };
    const Case cases[] = {
        {"short lines", "one two\nthree", {false, false}},
        {"a long run", "top\n" + run + "\nend", {false, true, false}},
        {"runs split by spaces", half + " " + half + "\t" + half, {false}},
        {"a long run after words", "some words then " + run, {true}},
    };
    for (const auto& c : cases) {
        setOutside(c.text);
        for (std::size_t line = 0; line < c.anywhere.size(); ++line)
            EXPECT_EQ(view->wrapsAnywhere(static_cast<int>(line)), c.anywhere[line])
                << c.name << " paragraph " << line;
        EXPECT_EQ(cell->text(), c.text);
    }

    // Edits follow: a space splits the run, deleting it joins it again.
    setOutside("a " + run);
    EXPECT_TRUE(view->wrapsAnywhere(0));
    auto middle = buffer()->get_iter_at_offset(2 + NotesTextView::kLongRun / 2);
    buffer()->insert_interactive(middle, " ");
    EXPECT_FALSE(view->wrapsAnywhere(0));
    EXPECT_TRUE(buffer()->get_can_undo());
    buffer()->undo();
    EXPECT_EQ(cell->text(), "a " + run);
    EXPECT_TRUE(view->wrapsAnywhere(0));
    buffer()->insert(buffer()->begin(), "new first line\n");
    EXPECT_FALSE(view->wrapsAnywhere(0));
    EXPECT_TRUE(view->wrapsAnywhere(1));
}

// The editor's text is replaced after the writer is done; an edit made to
// the old text in between is dropped, as the write came first.
TEST_F(NotesEditor, OutsideWriteWinsOverAnEditOfTheOldText) {
    show("old text");
    cell->text.set("written");
    buffer()->insert_interactive_at_cursor("typed ");
    EXPECT_EQ(cell->text(), "written");
    ASSERT_TRUE(runUntil([&] { return shown() == "written"; })) << shown();
    EXPECT_EQ(cell->text(), "written");
    buffer()->insert_interactive_at_cursor("more ");
    EXPECT_EQ(cell->text(), shown());
}

TEST_F(NotesEditor, ControlFOpensTheFindBarOnlyInANotesEditor) {
    show("abc");
    const auto control = Gdk::ModifierType::CONTROL_MASK;
    EXPECT_FALSE(editor->findBar().isOpen());
    EXPECT_FALSE(NotesKeyMonitor::handleKey(window, GDK_KEY_f, control | kCommand));
    EXPECT_FALSE(NotesKeyMonitor::handleKey(window, GDK_KEY_f, Gdk::ModifierType::ALT_MASK));
    EXPECT_FALSE(editor->findBar().isOpen());

    // A terminal keeps Ctrl+F (it reaches the shell).
    auto* terminal = Glib::wrap(vte_terminal_new());
    box.append(*terminal);
    terminal->grab_focus();
    ASSERT_EQ(window.get_focus(), terminal);
    EXPECT_FALSE(NotesKeyMonitor::handleKey(window, GDK_KEY_f, control));
    EXPECT_FALSE(editor->findBar().isOpen());

    view->grab_focus();
    EXPECT_TRUE(NotesKeyMonitor::handleKey(window, GDK_KEY_f, control));
    EXPECT_TRUE(editor->findBar().isOpen());
    box.remove(*terminal);
}

TEST_F(XdoNotesEditor, FindBarTakesTheTypingAndWalksTheMatches) {
    const std::string text = "alpha beta\nGamma BETA delta\nbeta end";
    show(text);
    select(0, 0);
    ASSERT_TRUE(test::focusWindow(window));
    auto& bar = editor->findBar();
    ASSERT_TRUE(test::xdotool({"key", "ctrl+f"}));
    auto typingInField = [&] {
        for (auto* at = window.get_focus(); at; at = at->get_parent())
            if (at == &bar.field())
                return true;
        return false;
    };
    ASSERT_TRUE(runUntil([&] { return bar.isOpen() && typingInField(); }));

    ASSERT_TRUE(test::xdotool({"type", "--delay", "30", "Beta"}));
    ASSERT_TRUE(runUntil([&] { return bar.field().get_text() == "Beta"; }));
    EXPECT_TRUE(runUntil([&] { return selection() == std::make_pair(6, 10); }));
    EXPECT_EQ(cell->text(), text); // the typing went into the field only

    struct Step {
        const char* key;
        std::pair<int, int> selected;
    };
    const Step steps[] = {
        {"Return", {17, 21}},       {"ctrl+g", {28, 32}},       {"Return", {6, 10}}, // wraps
        {"shift+Return", {28, 32}}, {"ctrl+shift+g", {17, 21}},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(test::xdotool({"key", step.key}));
        EXPECT_TRUE(runUntil([&] { return selection() == step.selected; }))
            << step.key << ": " << selection().first << "-" << selection().second;
    }
    EXPECT_EQ(cell->text(), text);

    ASSERT_TRUE(test::xdotool({"key", "Escape"}));
    ASSERT_TRUE(runUntil([&] { return !bar.isOpen() && window.get_focus() == view; }));
    ASSERT_TRUE(test::xdotool({"type", "--delay", "30", "X"}));
    ASSERT_TRUE(runUntil([&] { return cell->text() != text; }));
    EXPECT_EQ(cell->text(), "alpha beta\nGamma X delta\nbeta end");
}

} // namespace
} // namespace wm

namespace wm {
namespace {

// --- Long paragraphs --------------------------------------------------------

// A long paragraph of words: `words` words of five letters and a space.
std::string wordsOf(int words) {
    std::string text;
    for (int i = 0; i < words; ++i)
        for (int letter = 0; letter < 5; ++letter)
            text += static_cast<char>('a' + (i * 7 + letter) % 26);
    for (std::size_t at = 5; at < text.size(); at += 6)
        text.insert(at, " ");
    return text;
}

class LongNotes : public NotesEditor {
  protected:
    // Shows `text` from outside and waits until all of it is shown.
    void showWhole(const std::string& text) {
        cell->text.set(text);
        ASSERT_TRUE(runUntil([&] { return !view->isShowingText() && view->text() == text; },
                             std::chrono::milliseconds(60000)));
    }
    // The pieces the view shows: its lines that end in a soft break, and
    // the one after each.
    int softBreaks() {
        int count = 0;
        for (int line = 0; line < buffer()->get_line_count(); ++line) {
            auto end = buffer()->get_iter_at_line(line);
            if (!end.ends_line())
                end.forward_to_line_end();
            count += view->isSoftBreak(end);
        }
        return count;
    }
};

// A long paragraph shows in pieces, none longer than a piece; reading the
// view gives the text byte for byte, and the cell keeps it.
TEST_F(LongNotes, ALongParagraphShowsInPiecesAndReadsBackWhole) {
    show("");
    const std::string text = "head\n" + wordsOf(12000) + "\ntail\r\nend";
    showWhole(text);
    EXPECT_GE(softBreaks(), 15);
    for (int line = 0; line < buffer()->get_line_count(); ++line)
        EXPECT_LE(buffer()->get_iter_at_line(line).get_chars_in_line(),
                  static_cast<int>(NotesDisplayForm::kPiece) + 2)
            << "line " << line;
    EXPECT_EQ(cell->text(), text);
    EXPECT_EQ(view->text(), text);
    EXPECT_FALSE(buffer()->get_can_undo());
    EXPECT_TRUE(view->get_editable());
}

// Edits anywhere in a paragraph shown in pieces, and across its soft
// breaks, reach the cell as they are, undo and redo included: the cell's
// text follows a plain string edited the same way, byte for byte.
TEST_F(LongNotes, EditsAcrossPiecesKeepTheTextByteForByte) {
    show("");
    std::string model = "é top\n" + wordsOf(5000) + "ü\n" + wordsOf(3000) + "\nend";
    showWhole(model);
    ASSERT_GE(softBreaks(), 6);
    auto byteAt = [&](int chars) {
        return static_cast<std::size_t>(g_utf8_offset_to_pointer(model.c_str(), chars) -
                                        model.c_str());
    };
    std::mt19937 random(20);
    std::vector<std::string> undone; // the texts before each undo
    for (int step = 0; step < 60; ++step) {
        const int total = static_cast<int>(g_utf8_strlen(model.c_str(), -1));
        const int at = static_cast<int>(random() % static_cast<unsigned>(total + 1));
        switch (random() % 3) {
        case 0: {
            const std::string inserted = step % 2 ? "ß" : "xy";
            buffer()->insert_interactive(view->iterAtTextOffset(at), inserted);
            model.insert(byteAt(at), inserted);
            break;
        }
        case 1: {
            // Across whatever lies there, soft breaks included.
            const int to = std::min(total, at + static_cast<int>(random() % 9000));
            buffer()->erase_interactive(view->iterAtTextOffset(at), view->iterAtTextOffset(to));
            model.erase(byteAt(at), byteAt(to) - byteAt(at));
            break;
        }
        default:
            if (!buffer()->get_can_undo())
                continue;
            undone.push_back(model);
            buffer()->undo();
            ASSERT_EQ(view->text(), cell->text()) << "undo at step " << step;
            ASSERT_NE(cell->text(), model) << "undo at step " << step;
            buffer()->redo();
            model = undone.back();
            break;
        }
        ASSERT_EQ(cell->text(), model) << "step " << step;
        ASSERT_EQ(view->text(), model) << "step " << step;
    }
    test::runFor(std::chrono::milliseconds(0)); // lines grown long are broken up
    EXPECT_EQ(view->text(), model);
}

// Keys next to a soft break act on the characters of the text: Backspace at
// a piece's start deletes the last character of the piece before, Delete at
// a piece's end the first of the next, and an arrow crosses in one press.
TEST_F(LongNotes, KeysNextToASoftBreakActOnTheText) {
    show("");
    const std::string text(3 * NotesDisplayForm::kPiece, 'q');
    std::string model = text;
    showWhole(model);
    const int piece = static_cast<int>(NotesDisplayForm::kPiece);
    model.replace(piece - 1, 1, "A");
    model.replace(piece, 1, "B");
    showWhole(model);
    ASSERT_EQ(softBreaks(), 2);
    auto caret = [&] { return view->selection().start; };
    auto place = [&](int textOffset) {
        buffer()->place_cursor(view->iterAtTextOffset(textOffset));
        ASSERT_EQ(caret(), textOffset);
    };

    place(piece - 1); // before "A", the piece's last character
    g_signal_emit_by_name(view->gobj(), "move-cursor", GTK_MOVEMENT_VISUAL_POSITIONS, 1, FALSE);
    g_signal_emit_by_name(view->gobj(), "move-cursor", GTK_MOVEMENT_VISUAL_POSITIONS, 1, FALSE);
    EXPECT_EQ(caret(), piece + 1) << "past A and B";
    g_signal_emit_by_name(view->gobj(), "move-cursor", GTK_MOVEMENT_VISUAL_POSITIONS, -1, FALSE);
    g_signal_emit_by_name(view->gobj(), "move-cursor", GTK_MOVEMENT_VISUAL_POSITIONS, -1, FALSE);
    EXPECT_EQ(caret(), piece - 1);

    // Typed at a piece's very end, before its soft break: text like any.
    auto end = buffer()->get_iter_at_line(0);
    end.forward_to_line_end();
    ASSERT_TRUE(view->isSoftBreak(end));
    buffer()->place_cursor(end);
    buffer()->insert_interactive_at_cursor("Z");
    EXPECT_EQ(cell->text(), model.substr(0, piece) + "Z" + model.substr(piece));
    EXPECT_EQ(view->text(), cell->text());
    buffer()->undo();
    EXPECT_EQ(cell->text(), model);

    place(piece); // after the soft break: the next piece's start
    g_signal_emit_by_name(view->gobj(), "backspace");
    EXPECT_EQ(cell->text(), text.substr(0, piece - 1) + "B" + text.substr(piece + 1));
    buffer()->undo();
    place(piece - 1);
    g_signal_emit_by_name(view->gobj(), "move-cursor", GTK_MOVEMENT_VISUAL_POSITIONS, 1, FALSE);
    g_signal_emit_by_name(view->gobj(), "delete-from-cursor", GTK_DELETE_CHARS, 1);
    EXPECT_EQ(cell->text(), text.substr(0, piece - 1) + "A" + text.substr(piece + 1));
}

// Copying a selection that spans pieces puts the text on the clipboard
// without the soft breaks.
TEST_F(LongNotes, CopyLeavesTheSoftBreaksOut) {
    show("");
    const std::string text = wordsOf(4000);
    showWhole(text);
    ASSERT_GE(softBreaks(), 2);
    buffer()->select_range(buffer()->begin(), buffer()->end());
    g_signal_emit_by_name(view->gobj(), "copy-clipboard");
    std::optional<std::string> copied;
    view->get_clipboard()->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
        copied = view->get_clipboard()->read_text_finish(result).raw();
    });
    ASSERT_TRUE(runUntil([&] { return copied.has_value(); }));
    EXPECT_EQ(*copied, text);
}

// A long line pasted (here: inserted as the user does) is broken into
// pieces before it is laid out; the text stays as it is. Its soft breaks
// come outside the undo history, which they clear.
TEST_F(LongNotes, ALongLinePutInByAnEditIsBrokenIntoPieces) {
    show("short");
    const std::string line = wordsOf(5000);
    buffer()->place_cursor(buffer()->end());
    buffer()->insert_interactive_at_cursor(line);
    EXPECT_EQ(cell->text(), "short" + line);
    ASSERT_TRUE(runUntil([&] { return softBreaks() >= 2; }));
    EXPECT_EQ(view->text(), "short" + line);
    EXPECT_EQ(cell->text(), "short" + line);
    EXPECT_FALSE(buffer()->get_can_undo());
    buffer()->insert_interactive_at_cursor("!");
    EXPECT_EQ(cell->text(), "short" + line + "!");
}

// A text of megabytes is shown a stretch per turn of the main loop: a timer
// keeps running meanwhile, and a change from outside in the middle of it
// wins over the text being shown.
TEST_F(LongNotes, AHugeTextIsShownInStepsAndANewerOneWins) {
    show("");
    const std::string huge(3 << 20, 'h');
    int ticks = 0;
    auto timer = Glib::signal_timeout().connect(
        [&] {
            ++ticks;
            return true;
        },
        1);
    cell->text.set(huge);
    ASSERT_TRUE(runUntil([&] { return view->isShowingText(); }));
    ASSERT_TRUE(runUntil([&] { return ticks >= 3; }, std::chrono::milliseconds(30000)));
    ASSERT_TRUE(view->isShowingText()) << "shown in one go";
    EXPECT_FALSE(view->get_editable());
    cell->text.set("newer");
    EXPECT_TRUE(runUntil([&] { return !view->isShowingText() && view->text() == "newer"; }));
    EXPECT_TRUE(view->get_editable());
    EXPECT_EQ(cell->text(), "newer");

    ticks = 0;
    showWhole(huge);
    EXPECT_GE(ticks, 3);
    timer.disconnect();
}

// The find bar finds a match that runs across a soft break, and searches a
// long text in steps.
TEST_F(LongNotes, FindRunsAcrossSoftBreaksInSteps) {
    show("");
    std::string text(2 * NotesDisplayForm::kLongParagraph, 'x');
    const std::size_t piece = NotesDisplayForm::kPiece;
    text.replace(piece - 3, 6, "needle");
    showWhole(text);
    ASSERT_GE(softBreaks(), 1);
    NotesSearch search(*view);
    std::optional<NotesSearch::Match> found;
    bool done = false;
    search.findForward("NEEDLE", 0, [&](auto match) {
        found = match;
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(found);
    EXPECT_EQ(view->textOffsetAt(buffer()->get_iter_at_offset(found->start)),
              static_cast<int>(piece - 3));
    EXPECT_EQ(buffer()->get_text(buffer()->get_iter_at_offset(found->start),
                                 buffer()->get_iter_at_offset(found->end), false),
              "needle");

    // Megabytes without a match: the search yields to the loop as it goes.
    showWhole(std::string(4 << 20, 'y'));
    int ticks = 0;
    auto timer = Glib::signal_timeout().connect(
        [&] {
            ++ticks;
            return true;
        },
        1);
    done = false;
    search.findBackward("needle", buffer()->get_char_count(), [&](auto match) {
        found = match;
        done = true;
    });
    EXPECT_TRUE(search.running());
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_FALSE(found);
    EXPECT_GE(ticks, 2);
    timer.disconnect();
}

} // namespace
} // namespace wm
