// A case-insensitive search through a notes text view's text in short steps
// on the main loop: each step reads a bounded stretch of the text and then
// yields, so the window keeps drawing and answering whatever the text's size.
// Soft breaks are no part of the text: a match may run across one. Main
// thread only.
#pragma once

#include "WidgetRef.hpp"

#include <glibmm/ustring.h>
#include <sigc++/connection.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wm {

class NotesTextView;

class NotesSearch {
  public:
    // A match: the buffer's character offsets [start, end).
    struct Match {
        int start = 0;
        int end = 0;
        bool operator==(const Match&) const = default;
    };
    using Done = std::function<void(std::optional<Match>)>;

    // The view is held weakly: a search whose view has gone ends without
    // calling its `done`.
    explicit NotesSearch(NotesTextView& view);
    ~NotesSearch();
    NotesSearch(const NotesSearch&) = delete;
    NotesSearch& operator=(const NotesSearch&) = delete;

    // The first match that starts at buffer offset `from` or after it, else
    // (wrapping round) the first of all; `done` gets it, or none. The first
    // step runs at once: a short text is searched before this returns. A new
    // search ends the one under way, whose `done` is never called.
    void findForward(const Glib::ustring& query, int from, Done done);
    // The last match that ends at buffer offset `before` or before it, else
    // (wrapping round) the last of all.
    void findBackward(const Glib::ustring& query, int before, Done done);
    // Ends the search under way without calling its `done`.
    void cancel();
    bool running() const { return scan_ != nullptr; }

  private:
    struct Scan;

    void start(std::unique_ptr<Scan> scan);
    bool step();
    bool readLines(NotesTextView& view, Scan& scan, std::chrono::steady_clock::time_point deadline);
    void restart(NotesTextView& view);

    WeakWidgetRef view_;
    std::unique_ptr<Scan> scan_;
    sigc::connection step_;
    sigc::connection textChanged_;
};

} // namespace wm
