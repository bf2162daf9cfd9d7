// Notes editor figures, run by hand under a display
// (xvfb-run -a build/bin/NotesBench [--write-bytes N] [--type-bytes N]
//  [--find-bytes N] [--keys K] [--words]):
// the real editor of a notes cell over a real store (private HOME), in an
// 800 x 600 window. For each case the longest stall of the main thread: the
// longest time between two runs of a 1 ms timer of default priority, the
// priority at which the socket server's requests reach the store, so it is
// the longest wait a "ping" would have had.
//  1. write: one paragraph of N bytes (default 15 MB) written into the cell
//     as a "notes-write" does, until the editor shows all of it, and two
//     seconds on while GTK measures the rest in the background
//  2. type: K characters typed one by one into the middle of a paragraph of
//     N bytes (default 1 MB), each to the next painted frame
//  3. find: a six-letter query typed letter by letter into the find bar over
//     a paragraph of N bytes (default 150 KB) that holds it once, at its end
// The paragraphs are letters without a space, or words of six letters with
// --words. Every case checks that the editor's text is the cell's, byte for
// byte. The state file's saves are held off: they are not the editor's.
#include "MarkdownNotesView.hpp"
#include "NotesFindBar.hpp"
#include "NotesTextView.hpp"
#include "PanelStore.hpp"
#include "TestSupport.hpp"

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/init.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/window.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    std::size_t writeBytes = 15u << 20;
    std::size_t typeBytes = 1u << 20;
    std::size_t findBytes = 150u << 10;
    int keys = 20;
    bool words = false;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        auto size = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0; };
        if (!std::strcmp(argv[i], "--write-bytes"))
            options.writeBytes = size();
        else if (!std::strcmp(argv[i], "--type-bytes"))
            options.typeBytes = size();
        else if (!std::strcmp(argv[i], "--find-bytes"))
            options.findBytes = size();
        else if (!std::strcmp(argv[i], "--keys"))
            options.keys = static_cast<int>(size());
        else if (!std::strcmp(argv[i], "--words"))
            options.words = true;
    }
    return options;
}

std::string paragraph(std::size_t bytes, bool words) {
    std::string text(bytes, ' ');
    for (std::size_t i = 0; i < bytes; ++i)
        if (!words || i % 7 != 6)
            text[i] = static_cast<char>('a' + i % 26);
    return text;
}

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The longest gap between two runs of a 1 ms timer at default priority, and
// when it ended (from the last reset).
class StallProbe {
  public:
    StallProbe() {
        reset();
        timer_ = Glib::signal_timeout().connect(
            [this] {
                auto now = Clock::now();
                if (now - last_ > longest_) {
                    longest_ = now - last_;
                    at_ = now - start_;
                }
                last_ = now;
                return true;
            },
            1);
    }
    ~StallProbe() { timer_.disconnect(); }
    void reset() {
        start_ = last_ = Clock::now();
        longest_ = {};
        at_ = {};
    }
    double longest() const { return millis(longest_); }
    double endedAt() const { return millis(at_); }

  private:
    sigc::connection timer_;
    Clock::time_point start_, last_;
    Clock::duration longest_{}, at_{};
};

// Counts painted frames.
struct Frames {
    long painted = 0;
    static void afterPaint(GdkFrameClock*, gpointer self) { ++static_cast<Frames*>(self)->painted; }
    void waitForNext() {
        long before = painted;
        while (painted == before)
            g_main_context_iteration(nullptr, TRUE);
    }
};

void spin(Clock::duration span) {
    auto end = Clock::now() + span;
    while (Clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
}

bool spinUntil(const std::function<bool()>& done, Clock::duration limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// One editor of a notes cell in a window.
struct Editor {
    wm::PanelStore& store;
    wm::CellRef cell;
    Gtk::Window window;
    wm::MarkdownNotesView* editor = nullptr;
    Frames frames;

    explicit Editor(wm::PanelStore& store) : store(store) {
        store.cliAddCell(1, wm::CellType::notes);
        cell = store.cliCellAt(1, 1);
        cell->text.set("");
        editor = Gtk::make_managed<wm::MarkdownNotesView>(store, cell);
        window.set_default_size(800, 600);
        window.set_child(*editor);
        window.present();
        while (!window.get_frame_clock())
            g_main_context_iteration(nullptr, TRUE);
        g_signal_connect(window.get_frame_clock()->gobj(), "after-paint",
                         G_CALLBACK(Frames::afterPaint), &frames);
        view().grab_focus();
        frames.waitForNext();
        spin(300ms);
    }
    ~Editor() { window.destroy(); }

    wm::NotesTextView& view() { return editor->textView(); }
    bool same() { return view().text() == cell->text(); }

    // The cell's text set from outside, until the editor shows it. As the
    // socket server does, the text is made before (off the main thread) and
    // moved into the cell.
    double write(std::string text) {
        auto start = Clock::now();
        cell->text.set(std::move(text));
        // The editor takes the change up on the next turn, then shows it in
        // steps.
        spinUntil([&] { return view().isShowingText(); }, 1s);
        spinUntil([&] { return !view().isShowingText(); }, 600s);
        return millis(Clock::now() - start);
    }
};

void writeCase(wm::PanelStore& store, const Options& options, StallProbe& probe) {
    Editor editor(store);
    std::string text = paragraph(options.writeBytes, options.words);
    probe.reset();
    double shown = editor.write(std::move(text));
    double stallWhileShowing = probe.longest();
    spin(2s);
    std::printf("write: one paragraph of %zu bytes\n", options.writeBytes);
    std::printf("  shown whole after        %9.1f ms\n", shown);
    std::printf("  longest stall            %9.1f ms while showing, %.1f ms with 2 s after"
                " (ended at %.0f ms)\n",
                stallWhileShowing, probe.longest(), probe.endedAt());
    std::printf("  text kept byte for byte  %9s\n", editor.same() ? "yes" : "NO");
}

void typeCase(wm::PanelStore& store, const Options& options, StallProbe& probe) {
    Editor editor(store);
    editor.write(paragraph(options.typeBytes, options.words));
    spin(1s);
    auto buffer = editor.view().get_buffer();
    buffer->place_cursor(editor.view().iterAtTextOffset(static_cast<int>(options.typeBytes / 2)));
    editor.frames.waitForNext();
    probe.reset();
    double total = 0, worst = 0;
    for (int key = 0; key < options.keys; ++key) {
        auto typed = Clock::now();
        g_signal_emit_by_name(editor.view().gobj(), "insert-at-cursor", "x");
        editor.frames.waitForNext();
        double spent = millis(Clock::now() - typed);
        total += spent;
        worst = std::max(worst, spent);
    }
    std::printf("type: %d keys into the middle of one paragraph of %zu bytes\n", options.keys,
                options.typeBytes);
    std::printf("  key to next frame        %9.1f ms mean, %.1f ms worst\n",
                total / std::max(options.keys, 1), worst);
    std::printf("  longest stall            %9.1f ms\n", probe.longest());
    std::printf("  text kept byte for byte  %9s\n", editor.same() ? "yes" : "NO");
}

void findCase(wm::PanelStore& store, const Options& options, StallProbe& probe) {
    Editor editor(store);
    const std::string query = "needle";
    std::string text = paragraph(options.findBytes, options.words);
    text.replace(text.size() - query.size() - 1, query.size(), query);
    editor.write(text);
    spin(1s);
    auto& bar = editor.editor->findBar();
    bar.open();
    editor.frames.waitForNext();
    spin(300ms);
    probe.reset();
    auto start = Clock::now();
    for (std::size_t typed = 1; typed <= query.size(); ++typed) {
        bar.field().set_text(query.substr(0, typed));
        spinUntil([&] { return !bar.searching(); }, 60s);
    }
    double found = millis(Clock::now() - start);
    Gtk::TextIter from, to;
    bool selected = editor.view().get_buffer()->get_selection_bounds(from, to) &&
                    editor.view().get_buffer()->get_text(from, to, false).raw() == query;
    spin(500ms);
    std::printf("find: \"%s\" typed into the find bar over one paragraph of %zu bytes\n",
                query.c_str(), options.findBytes);
    std::printf("  all six searches done in %9.1f ms (%s)\n", found,
                selected ? "found" : "NOT FOUND");
    std::printf("  longest stall            %9.1f ms (ended at %.0f ms)\n", probe.longest(),
                probe.endedAt());
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "NotesBench: no display\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    wm::test::ScopedHome home;
    // The saves of the state file are not the editor's: held off here.
    wm::PanelStoreOptions storeOptions;
    storeOptions.autosaveQuietPeriod = std::chrono::hours(1);
    wm::PanelStore store(storeOptions);
    StallProbe probe;
    std::printf("notes editor, %s\n", options.words ? "words of six letters" : "letters only");
    writeCase(store, options, probe);
    typeCase(store, options, probe);
    findCase(store, options, probe);
    return 0;
}
