/*
 * Tests the shared terminal and notes registries, which map a cell id to one view and, for
 * terminals, an optional tmux session name. Registering an id again replaces its view, and
 * unregistering drops both the view and the name. Focusing an id grabs the keyboard at once; the
 * row inside the scroll container is then scrolled into view after layout. A row above the page
 * ends up 12 pixels below the visible top, and a row below it gets the least scroll that shows its
 * bottom. Each test unregisters its ids because the registries are process-wide.
 */
#include "NotesTextView.hpp"
#include "NotesViewRegistry.hpp"
#include "RegistryTestSupport.hpp"
#include "TerminalViewRegistry.hpp"
#include "ViewFocus.hpp"

#include <vte/vte.h>

namespace wm {
namespace {

using test::GtkTest;
using test::pumpPending;
using test::RowsWindow;
using test::runUntil;

// Shorthands for the process-wide registries.
TerminalViewRegistry& terminals() {
    return TerminalViewRegistry::shared();
}
NotesViewRegistry& notes() {
    return NotesViewRegistry::shared();
}

using Registries = GtkTest;

TEST_F(Registries, ALaterViewReplacesTheEarlierAndUnregisterRemovesIt) {
    Uuid id = Uuid::random();
    Gtk::Label first, second;
    terminals().registerView(id, first);
    EXPECT_EQ(terminals().view(id), &first);
    terminals().registerView(id, second);
    EXPECT_EQ(terminals().view(id), &second);
    terminals().unregister(id);
    EXPECT_EQ(terminals().view(id), nullptr);
    // Unregistering an id that is not present is a no-op.
    terminals().unregister(id); // unknown id: nothing happens

    NotesTextView firstNotes, secondNotes;
    notes().registerView(id, firstNotes);
    notes().registerView(id, secondNotes);
    EXPECT_EQ(notes().view(id), &secondNotes);
    // The same id in the notes registry leaves the terminal registry empty for it.
    EXPECT_EQ(terminals().view(id), nullptr); // the registries are separate
    notes().unregister(id);
    EXPECT_EQ(notes().view(id), nullptr);
}

TEST_F(Registries, SessionNameOutlivesARegistrationWithoutOneButNotUnregister) {
    Uuid id = Uuid::random();
    Gtk::Label first, second, shell, stranger;
    terminals().registerView(id, first, sessionName(id));
    EXPECT_EQ(terminals().tmuxSession(&first), sessionName(id));

    // Registering again without a name keeps the earlier name for the id; it now answers for the
    // new view, and the replaced view no longer resolves.
    terminals().registerView(id, second);
    EXPECT_EQ(terminals().tmuxSession(&second), sessionName(id));
    EXPECT_EQ(terminals().tmuxSession(&first), std::nullopt); // no longer registered

    terminals().unregister(id);
    EXPECT_EQ(terminals().tmuxSession(&second), std::nullopt);
    // Unregistering drops the name, so a later registration without one has none.
    terminals().registerView(id, second);
    EXPECT_EQ(terminals().tmuxSession(&second), std::nullopt);
    terminals().unregister(id);

    Uuid shellCell = Uuid::random();
    terminals().registerView(shellCell, shell);
    // A view registered with no name, a view never registered and a null pointer all give no
    // session.
    EXPECT_EQ(terminals().tmuxSession(&shell), std::nullopt);
    EXPECT_EQ(terminals().tmuxSession(&stranger), std::nullopt);
    EXPECT_EQ(terminals().tmuxSession(nullptr), std::nullopt);
    terminals().unregister(shellCell);
}

// Counts finalisation of a GObject.
void noteFinalized(gpointer data, GObject*) {
    *static_cast<bool*>(data) = true;
}

TEST_F(Registries, HoldsATerminalViewUntilUnregistered) {
    Uuid id = Uuid::random();
    bool finalized = false;
    // The new terminal is floating and has no parent, so only the registry can keep it alive; the
    // weak reference sets the flag on finalisation.
    GtkWidget* terminal = vte_terminal_new(); // floating: nobody else owns it
    g_object_weak_ref(G_OBJECT(terminal), noteFinalized, &finalized);
    terminals().registerView(id, *Glib::wrap(terminal), "wm-held");
    // Runs any deferred release before checking that the view is still alive.
    pumpPending();
    EXPECT_FALSE(finalized);
    ASSERT_NE(terminals().view(id), nullptr);
    EXPECT_EQ(terminals().view(id)->gobj(), terminal);
    EXPECT_EQ(terminals().tmuxSession(Glib::wrap(terminal)), "wm-held");

    // After unregistering and pumping, finalisation shows the registry held the last reference.
    terminals().unregister(id);
    pumpPending();
    EXPECT_TRUE(finalized);
}

TEST_F(Registries, FocusOfAnUnregisteredIdChangesNothing) {
    RowsWindow rows;
    ASSERT_TRUE(rows.showAndLayOut());
    auto& focused = *rows.rows[0]->get_first_child();
    focused.grab_focus();
    ASSERT_TRUE(runUntil([&] { return rows.window.get_focus() == &focused; }));
    double before = rows.scrollValue();

    Uuid gone = Uuid::random();
    // The id is known once and then removed; row 25 is far below the page, so any scroll toward it
    // would change the scroll value.
    terminals().registerView(gone, *rows.rows[25]->get_first_child());
    terminals().unregister(gone);
    // Neither registry, nor a fresh id, may move the focus or the scroll.
    terminals().focus(gone);
    notes().focus(gone);
    terminals().focus(Uuid::random());
    pumpPending();
    EXPECT_EQ(rows.window.get_focus(), &focused);
    EXPECT_EQ(rows.scrollValue(), before);
}

// The keyboard moves at once, so a key already waiting in the event queue
// reaches the new view; the row is scrolled to once laid out.
TEST_F(Registries, FocusIsGivenAtOnceAndScrollsTheRowDown) {
    RowsWindow rows;
    auto* terminal = Glib::wrap(vte_terminal_new());
    rows.rows[20]->append(*terminal);
    ASSERT_TRUE(rows.showAndLayOut());
    ASSERT_EQ(rows.scrollValue(), 0);

    Uuid id = Uuid::random();
    terminals().registerView(id, *terminal, sessionName(id));
    terminals().focus(id);
    // Checked without pumping: a key already queued must reach the terminal.
    EXPECT_EQ(rows.window.get_focus(), terminal);
    // The scroll happens later, once layout has run.
    EXPECT_TRUE(runUntil([&] { return rows.rowShownWithMargin(*rows.rows[20]); }));
    // The least scroll: the row's bottom meets the visible bottom.
    auto [top, height] = rows.rowSpan(*rows.rows[20]);
    // For example, with a row top of 3000, a height of 150 and a page of 280, the expected value
    // is 3000 + 150 − 280 = 2870.
    EXPECT_NEAR(rows.scrollValue(), top + height - rows.pageSize(), 0.5);
    terminals().unregister(id);
}

// Rows that go just before the focus move the focused row up; the scroll
// follows where the rows end up, not where they were.
TEST_F(Registries, ARowRemovedJustBeforeTheFocusIsScrolledToWhereItEndsUp) {
    RowsWindow rows;
    ASSERT_TRUE(rows.showAndLayOut());
    // Scrolls to 3000 pixels, the top of row 20.
    rows.scroller.get_vadjustment()->set_value(20 * test::kRowHeight);
    ASSERT_TRUE(runUntil([&] { return rows.scrollValue() == 20 * test::kRowHeight; }));
    // The row's first child, its button, stands in as the focused view.
    auto* entry = rows.rows[24]->get_first_child();

    // Removing rows 10 to 19 lifts row 24 from 24 × 150 = 3600 to 14 × 150 = 2100, so the scroll
    // must use the position after layout.
    for (int row = 19; row >= 10; --row)
        rows.document.remove(*rows.rows[row]);
    Uuid id = Uuid::random();
    terminals().registerView(id, *entry);
    terminals().focus(id);
    EXPECT_EQ(rows.window.get_focus(), entry);
    EXPECT_TRUE(runUntil([&] {
        auto [top, height] = rows.rowSpan(*rows.rows[24]);
        return top == 14 * test::kRowHeight && rows.rowShownWithMargin(*rows.rows[24]);
    })) << rows.rowSpan(*rows.rows[24]).first
        << " at " << rows.scrollValue();
    terminals().unregister(id);
}

// Row 3 starts at 450 after the page is moved to the bottom, so the expected scroll value is 450 −
// 12 = 438.
TEST_F(Registries, FocusScrollsARowAboveToTwelvePixelsBelowTheTop) {
    RowsWindow rows;
    NotesTextView text;
    rows.rows[3]->append(text);
    ASSERT_TRUE(rows.showAndLayOut());
    auto adjustment = rows.scroller.get_vadjustment();
    // The largest scroll value, upper minus page size, shows the last rows.
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());

    Uuid id = Uuid::random();
    notes().registerView(id, text);
    notes().focus(id);
    EXPECT_TRUE(runUntil([&] {
        return rows.window.get_focus() == &text && rows.rowShownWithMargin(*rows.rows[3]);
    }));
    EXPECT_NEAR(rows.scrollValue(), rows.rowSpan(*rows.rows[3]).first - 12, 0.5);
    notes().unregister(id);
}

// The added row has no position until the next layout, so the scroll has to wait for it.
TEST_F(Registries, ARowAddedJustBeforeTheFocusIsScrolledToOnceLaidOut) {
    RowsWindow rows;
    ASSERT_TRUE(rows.showAndLayOut());
    Gtk::Box& added = rows.addRow();
    auto* entry = added.get_first_child();

    Uuid id = Uuid::random();
    terminals().registerView(id, *entry);
    terminals().focus(id);
    EXPECT_TRUE(runUntil(
        [&] { return rows.window.get_focus() == entry && rows.rowShownWithMargin(added); }));
    terminals().unregister(id);
}

TEST_F(Registries, AViewOutsideTheScrollContainerScrollsNothing) {
    RowsWindow rows;
    Gtk::Button outside("outside");
    rows.outer.prepend(outside);
    ASSERT_TRUE(rows.showAndLayOut());
    // A nonzero value, so any scroll by the focus would show.
    rows.scroller.get_vadjustment()->set_value(500);

    Uuid id = Uuid::random();
    terminals().registerView(id, outside);
    terminals().focus(id);
    EXPECT_TRUE(runUntil([&] { return rows.window.get_focus() == &outside; }));
    pumpPending();
    EXPECT_EQ(rows.scrollValue(), 500);
    // Called directly, the scroll helper also reports that it found no row to scroll for this
    // view.
    EXPECT_FALSE(scrollRowToVisible(outside));
    terminals().unregister(id);
}

// A view in no window must stay unfocused, and nothing else is checked except that the calls
// return.
TEST_F(Registries, AViewInNoWindowIsNotFocusedAndNothingBreaks) {
    Gtk::Entry loose;
    Uuid id = Uuid::random();
    terminals().registerView(id, loose);
    terminals().focus(id);
    pumpPending();
    EXPECT_FALSE(loose.has_focus());
    terminals().unregister(id);
}

} // namespace
} // namespace wm
