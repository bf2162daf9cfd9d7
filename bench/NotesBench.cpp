// Notes editor layout figures, run by hand under a display
// (xvfb-run -a build/bin/NotesBench [--plain] [--bytes N] [--words] [--keys K]):
//  1. apply: the text replaced as an outside write does it, to the first
//     frame painted after it
//  2. key: one typed character in the middle of the paragraph, to the next
//     painted frame (mean and worst of K keys)
//  3. frame gap: the longest time between two frames over two seconds while
//     the editor holds the text with its caret blinking and a redraw asked
//     for every frame
// The text is one paragraph of N bytes: letters without a space, or words of
// six letters with --words. --plain measures a bare GTK text view with word
// wrapping instead of the notes text view (the editor as it was before its
// long-run and no-hyphen tags).
#include "NotesTextView.hpp"

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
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

struct Options {
    bool plain = false;
    bool words = false;
    int bytes = 160 * 1024;
    int keys = 5;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--plain"))
            options.plain = true;
        else if (!std::strcmp(argv[i], "--words"))
            options.words = true;
        else if (!std::strcmp(argv[i], "--bytes") && i + 1 < argc)
            options.bytes = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keys") && i + 1 < argc)
            options.keys = std::atoi(argv[++i]);
    }
    return options;
}

std::string paragraph(const Options& options) {
    std::string text(options.bytes, ' ');
    for (int i = 0; i < options.bytes; ++i)
        if (!options.words || i % 7 != 6)
            text[i] = static_cast<char>('a' + i % 26);
    return text;
}

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Counts painted frames and the longest gap between two of them.
struct Frames {
    long painted = 0;
    Clock::time_point last;
    Clock::duration longest{};

    static void afterPaint(GdkFrameClock*, gpointer self) {
        auto* frames = static_cast<Frames*>(self);
        auto now = Clock::now();
        if (frames->painted > 0)
            frames->longest = std::max(frames->longest, now - frames->last);
        frames->last = now;
        ++frames->painted;
    }

    void waitForNext() {
        long before = painted;
        while (painted == before)
            g_main_context_iteration(nullptr, TRUE);
    }
};

void spin(std::chrono::milliseconds span) {
    auto end = Clock::now() + span;
    while (Clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "NotesBench: no display\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();

    Gtk::Window window;
    window.set_default_size(800, 600);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    Gtk::TextView* view =
        options.plain ? Gtk::make_managed<Gtk::TextView>() : Gtk::make_managed<wm::NotesTextView>();
    view->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    view->set_monospace(true);
    view->set_left_margin(8);
    view->set_right_margin(8);
    scroller->set_child(*view);
    window.set_child(*scroller);
    window.present();
    while (!window.get_frame_clock())
        g_main_context_iteration(nullptr, TRUE);
    Frames frames;
    g_signal_connect(window.get_frame_clock()->gobj(), "after-paint",
                     G_CALLBACK(Frames::afterPaint), &frames);
    view->grab_focus();
    frames.waitForNext();
    spin(std::chrono::milliseconds(300));

    const std::string text = paragraph(options);
    auto buffer = view->get_buffer();
    auto start = Clock::now();
    buffer->begin_irreversible_action();
    buffer->set_text(text);
    buffer->end_irreversible_action();
    buffer->place_cursor(buffer->begin());
    frames.waitForNext();
    double apply = millis(Clock::now() - start);

    double total = 0, worst = 0;
    for (int key = 0; key < options.keys; ++key) {
        buffer->place_cursor(buffer->get_iter_at_offset(options.bytes / 2 + key));
        frames.waitForNext();
        auto typed = Clock::now();
        g_signal_emit_by_name(view->gobj(), "insert-at-cursor", "x");
        frames.waitForNext();
        double spent = millis(Clock::now() - typed);
        total += spent;
        worst = std::max(worst, spent);
    }

    guint tick = gtk_widget_add_tick_callback(
        GTK_WIDGET(window.gobj()),
        [](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
            gtk_widget_queue_draw(widget);
            return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    frames.waitForNext();
    frames.longest = {};
    spin(std::chrono::milliseconds(2000));
    gtk_widget_remove_tick_callback(GTK_WIDGET(window.gobj()), tick);

    std::printf("%s, one paragraph of %d bytes (%s)\n",
                options.plain ? "bare text view" : "notes text view", options.bytes,
                options.words ? "words" : "letters without spaces");
    std::printf("  apply to first frame   %9.1f ms\n", apply);
    std::printf("  key to next frame      %9.1f ms mean, %.1f ms worst of %d\n",
                total / std::max(options.keys, 1), worst, options.keys);
    std::printf("  longest frame gap      %9.1f ms over 2 s while holding it\n",
                millis(frames.longest));
    return 0;
}
