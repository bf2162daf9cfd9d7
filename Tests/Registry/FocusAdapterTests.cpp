/*
 * Checks that WindowFocusAdapter moves keyboard focus to a registered cell view and reports
 * whether the view registered for an id and cell type holds that focus. Views are registered in
 * the process-wide terminal and notes registries, and each test unregisters its ids at the end.
 * The adapter is also checked with a plain text view registered as notes and after its window has
 * been deleted.
 */
#include "NotesTextView.hpp"
#include "NotesViewRegistry.hpp"
#include "RegistryTestSupport.hpp"
#include "TerminalViewRegistry.hpp"
#include "WindowFocusAdapter.hpp"

#include <vte/vte.h>

namespace wm {
namespace {

using test::GtkTest;
using test::RowsWindow;
using test::runUntil;

using WindowFocus = GtkTest;

// Each view sits in its own 150-pixel row, and row 8 starts 1200 pixels down, so focusing the
// notes view needs a scroll in the 300-pixel window.
TEST_F(WindowFocus, AnswersWhichCellHoldsTheKeyboardFocus) {
    RowsWindow rows;
    auto* terminal = Glib::wrap(vte_terminal_new());
    rows.rows[1]->append(*terminal);
    NotesTextView notesView;
    rows.rows[8]->append(notesView);
    Gtk::TextView plainText; // a text view that is not a notes editor
    rows.rows[12]->append(plainText);
    Gtk::Entry entry; // its focus goes to an inner text widget
    rows.rows[20]->append(entry);
    ASSERT_TRUE(rows.showAndLayOut());

    Uuid term = Uuid::random(), note = Uuid::random(), hosted = Uuid::random(),
         plain = Uuid::random();
    TerminalViewRegistry::shared().registerView(term, *terminal);
    NotesViewRegistry::shared().registerView(note, notesView);
    // The row box is registered rather than the entry, so a later grab on the entry shows that
    // focus on a descendant of a registered view counts.
    TerminalViewRegistry::shared().registerView(hosted, *rows.rows[20]); // a host of the entry
    NotesViewRegistry::shared().registerView(plain, plainText);
    WindowFocusAdapter adapter(rows.window);
    auto has = [&](const Uuid& id, CellType type) {
        return adapter.cellViewHasKeyboardFocus(id, type);
    };

    // After the terminal takes focus, a wrong cell type or the other ids must each answer false.
    adapter.focusCellView(term, CellType::terminal);
    EXPECT_TRUE(runUntil([&] { return has(term, CellType::terminal); }));
    EXPECT_FALSE(has(note, CellType::notes));
    EXPECT_FALSE(has(term, CellType::notes));
    // The hosted row holds only the entry, not the terminal, so it does not hold the focus.
    EXPECT_FALSE(has(hosted, CellType::terminal));

    adapter.focusCellView(note, CellType::notes);
    EXPECT_TRUE(runUntil([&] { return has(note, CellType::notes); }));
    EXPECT_FALSE(has(term, CellType::terminal));
    // The row is scrolled to once laid out.
    EXPECT_TRUE(runUntil([&] { return rows.rowShownWithMargin(*rows.rows[8]); }));

    entry.grab_focus(); // focus deep inside a registered view
    // Checked at once, without pumping the loop, right after the grab.
    EXPECT_TRUE(has(hosted, CellType::terminal));
    EXPECT_FALSE(has(note, CellType::notes));

    adapter.focusCellView(plain, CellType::notes);
    // Waits on the window's focus directly, because the adapter is expected to answer false for
    // this view.
    EXPECT_TRUE(runUntil([&] { return rows.window.get_focus() == &plainText; }));
    // A plain Gtk::TextView registered as notes is expected not to count as a notes view holding
    // the focus.
    EXPECT_FALSE(has(plain, CellType::notes));
    EXPECT_FALSE(has(Uuid::random(), CellType::terminal));
    adapter.beep();

    // The registries are shared and outlive the test, so every id is removed.
    for (const Uuid& id : {term, hosted})
        TerminalViewRegistry::shared().unregister(id);
    for (const Uuid& id : {note, plain})
        NotesViewRegistry::shared().unregister(id);
}

TEST_F(WindowFocus, OutlivingItsWindowIsHarmless) {
    auto* window = new Gtk::Window();
    Gtk::Entry entry;
    window->set_child(entry);
    window->present();
    Uuid id = Uuid::random();
    TerminalViewRegistry::shared().registerView(id, entry);
    WindowFocusAdapter adapter(*window);
    entry.grab_focus();
    EXPECT_TRUE(runUntil([&] { return adapter.cellViewHasKeyboardFocus(id, CellType::terminal); }));

    // The entry lives on the test's stack, so it is detached before the window is deleted.
    window->unset_child();
    delete window;
    // The id is still registered, yet with its window gone the adapter answers false, and beep is
    // still called.
    EXPECT_FALSE(adapter.cellViewHasKeyboardFocus(id, CellType::terminal));
    adapter.beep();
    TerminalViewRegistry::shared().unregister(id);
}

} // namespace
} // namespace wm
