#include "NotesSearch.hpp"

#include "NotesTextView.hpp"

#include <gdk/gdk.h>
#include <glibmm/main.h>

#include <chrono>
#include <string>
#include <vector>

namespace wm {

namespace {

// The time one step may take, and its priority: below GTK's drawing, so
// frames keep coming, above its background validation of the text.
constexpr auto kStepBudget = std::chrono::milliseconds(4);
constexpr int kStepPriority = GDK_PRIORITY_REDRAW + 1;

} // namespace

/*
 * The text is read line by line from the buffer and fed, character by
 * character and without its soft breaks, to a Knuth-Morris-Pratt matcher of
 * the lower-cased query, which keeps the offsets of the last characters it
 * saw so a match knows where it began.
 */
struct NotesSearch::Scan {
    enum class Kind { forward, backward };

    Kind kind;
    Glib::ustring query;
    int origin = 0; // `from` or `before`
    Done done;
    bool wrapped = false;
    int position = 0; // the next buffer offset to read
    int stop = 0;     // read up to here (exclusive)
    std::optional<Match> found;

    std::vector<gunichar> pattern;
    std::vector<std::size_t> fallback;
    std::size_t matched = 0;
    std::vector<int> recent; // offsets of the last characters, round robin
    std::size_t seen = 0;

    Scan(Kind kind, const Glib::ustring& query, int origin, Done done)
        : kind(kind), query(query), origin(origin), done(std::move(done)) {
        for (gunichar c : query)
            pattern.push_back(g_unichar_tolower(c));
        fallback.assign(pattern.size(), 0);
        for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
            while (k > 0 && pattern[i] != pattern[k])
                k = fallback[k - 1];
            if (pattern[i] == pattern[k])
                ++k;
            fallback[i] = k;
        }
        recent.assign(pattern.size(), 0);
    }

    // Starts reading [from, to) with a fresh matcher.
    void read(int from, int to) {
        position = from;
        stop = to;
        matched = 0;
        seen = 0;
    }

    // One character at buffer offset `offset`; true when a match ends here.
    bool feed(gunichar c, int offset) {
        c = g_unichar_tolower(c);
        recent[seen++ % recent.size()] = offset;
        while (matched > 0 && pattern[matched] != c)
            matched = fallback[matched - 1];
        if (pattern[matched] == c)
            ++matched;
        if (matched < pattern.size())
            return false;
        matched = fallback[matched - 1];
        found = Match{recent[(seen - pattern.size()) % recent.size()], offset + 1};
        return true;
    }

    // Forward, the first match answers; backward, the last of the stretch.
    bool settlesAtFirstMatch() const { return kind == Kind::forward; }
};

NotesSearch::NotesSearch(NotesTextView& view) : view_(GTK_WIDGET(view.gobj())) {}

namespace {

// The view behind `held`, for the length of a call.
NotesTextView& viewOf(const WidgetRef& held) {
    return *static_cast<NotesTextView*>(Glib::wrap(held.get()));
}

} // namespace

NotesSearch::~NotesSearch() {
    cancel();
}

void NotesSearch::findForward(const Glib::ustring& query, int from, Done done) {
    auto scan = std::make_unique<Scan>(Scan::Kind::forward, query, from, std::move(done));
    start(std::move(scan));
}

void NotesSearch::findBackward(const Glib::ustring& query, int before, Done done) {
    auto scan = std::make_unique<Scan>(Scan::Kind::backward, query, before, std::move(done));
    start(std::move(scan));
}

void NotesSearch::cancel() {
    step_.disconnect();
    textChanged_.disconnect();
    scan_.reset();
}

void NotesSearch::start(std::unique_ptr<Scan> scan) {
    cancel();
    if (scan->pattern.empty()) {
        if (scan->done)
            scan->done(std::nullopt);
        return;
    }
    WidgetRef held = view_.lock();
    if (!held)
        return;
    NotesTextView& view = viewOf(held);
    scan_ = std::move(scan);
    restart(view);
    // A change of the text moves every offset: the search begins again. The
    // buffer, and so this connection, goes with the view.
    textChanged_ = view.get_buffer()->signal_changed().connect([this] {
        if (WidgetRef again = view_.lock())
            restart(viewOf(again));
    });
    if (step())
        step_ =
            Glib::signal_idle().connect(sigc::mem_fun(*this, &NotesSearch::step), kStepPriority);
}

// Forward: [origin, end), then wrapping round the whole text. Backward:
// [start, origin), then the whole text.
void NotesSearch::restart(NotesTextView& view) {
    Scan& scan = *scan_;
    const int total = view.get_buffer()->get_char_count();
    scan.origin = std::min(scan.origin, total);
    scan.wrapped = false;
    scan.found.reset();
    if (scan.kind == Scan::Kind::forward)
        scan.read(scan.origin, total);
    else
        scan.read(0, scan.origin);
}

// Reads lines until the search has its answer or the step's time is up;
// false once it has (then handed to `done`).
bool NotesSearch::step() {
    WidgetRef held = view_.lock();
    if (!held) {
        // Disconnecting from within the idle handler is safe; false ends it.
        textChanged_.disconnect();
        scan_.reset();
        return false;
    }
    NotesTextView& view = viewOf(held);
    Scan& scan = *scan_;
    const auto deadline = std::chrono::steady_clock::now() + kStepBudget;
    while (!readLines(view, scan, deadline)) {
        if (scan.position < scan.stop)
            return true; // the time is up
        if (scan.found || scan.wrapped)
            break;
        // Nothing in the first stretch: wrap round.
        scan.wrapped = true;
        scan.read(0, view.get_buffer()->get_char_count());
    }
    std::unique_ptr<Scan> finished = std::move(scan_);
    textChanged_.disconnect();
    step_.disconnect();
    if (finished->done)
        finished->done(finished->found);
    return false;
}

// Feeds the stretch's lines to the matcher until a forward match is found
// (true), the stretch is read or the deadline has passed (false).
bool NotesSearch::readLines(NotesTextView& view, Scan& scan,
                            std::chrono::steady_clock::time_point deadline) {
    auto buffer = view.get_buffer();
    while (scan.position < scan.stop) {
        auto at = buffer->get_iter_at_offset(scan.position);
        auto lineEnd = at;
        if (!lineEnd.ends_line())
            lineEnd.forward_to_line_end();
        const int softAt = view.isSoftBreak(lineEnd) ? lineEnd.get_offset() : -1;
        auto next = at;
        if (!next.forward_line())
            next = buffer->end();
        const int until = std::min(next.get_offset(), scan.stop);
        const std::string text = at.get_slice(buffer->get_iter_at_offset(until)).raw();
        int offset = scan.position;
        for (const char* c = text.c_str(); *c; c = g_utf8_next_char(c), ++offset) {
            if (offset == softAt || !scan.feed(g_utf8_get_char(c), offset))
                continue;
            if (scan.settlesAtFirstMatch()) {
                scan.position = scan.stop;
                return true;
            }
        }
        scan.position = until;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return false;
}

} // namespace wm
