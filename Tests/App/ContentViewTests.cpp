// The window content over a real store: row and cell views follow the store
// by id, so a terminal keeps its view and its child through changes around
// it, and a closed cell lets go of both.
#include "CellModel.hpp"
#include "CmdScrollView.hpp"
#include "ContentView.hpp"
#include "NoticeBar.hpp"
#include "PanelStore.hpp"
#include "TerminalCellHost.hpp"
#include "TerminalViewRegistry.hpp"
#include "TestSupport.hpp"
#include "WindowTestSupport.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace wm::test {
namespace {

using namespace std::chrono_literals;

std::atomic<int> gtkComplaints{0};

// Counts GLib/GTK criticals and warnings, then prints them as usual.
GLogWriterOutput countingWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer data) {
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        ++gtkComplaints;
    return g_log_writer_default(level, fields, count, data);
}

// The cells' shells among our child processes: live ones and zombies
// (ended, never reaped). Other children (a private X server) are not counted.
struct Children {
    int live = 0;
    int zombies = 0;
};

Children ourShells() {
    Children children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    const std::string self = std::to_string(getpid());
    while (dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        auto open = line.find('(');
        if (open == std::string::npos || line.substr(open + 1, close - open - 1) != "sh")
            continue;
        char state = line[close + 2];
        std::string parent = line.substr(close + 4, line.find(' ', close + 4) - (close + 4));
        if (parent != self)
            continue;
        ++(state == 'Z' ? children.zombies : children.live);
    }
    closedir(proc);
    return children;
}

// Notes when a widget is finalized.
class Finalized {
  public:
    explicit Finalized(GtkWidget* widget) : widget_(widget) {
        g_object_weak_ref(G_OBJECT(widget_), noted, this);
    }
    ~Finalized() {
        if (!gone)
            g_object_weak_unref(G_OBJECT(widget_), noted, this);
    }
    Finalized(const Finalized&) = delete;
    Finalized& operator=(const Finalized&) = delete;

    bool gone = false;

  private:
    static void noted(gpointer data, GObject*) { static_cast<Finalized*>(data)->gone = true; }
    GtkWidget* widget_;
};

class ContentViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static const bool ready = [] {
            setenv("GTK_A11Y", "none", 1);
            setenv("GSK_RENDERER", "cairo", 1);
            g_log_set_writer_func(countingWriter, nullptr, nullptr);
            return gtkAvailable();
        }();
        WM_REQUIRE_DISPLAY(ready);
        ::testing::internal::CaptureStdout();
        store = std::make_unique<PanelStore>();
        ::testing::internal::GetCapturedStdout();
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1200, 900);
        // Plain shells: no tmux, no start-up files.
        TerminalHostOptions shells;
        shells.shellOnly = true;
        shells.shellCommand = ShellCommand{"/bin/sh", {}, "sh"};
        window->set_child(*Gtk::make_managed<ContentView>(*store, shells));
        window->present();
    }

    void TearDown() override {
        if (window) {
            window->unset_child();
            window->destroy();
            window.reset();
        }
        runFor(50ms);
        store.reset();
    }

    std::vector<CellRef> terminalCells() const {
        std::vector<CellRef> cells;
        for (const auto& row : store->panels.get())
            for (const auto& cell : row->cells.get())
                if (cell->type == CellType::terminal)
                    cells.push_back(cell);
        return cells;
    }

    GtkWidget* viewOf(const Uuid& id) const {
        Gtk::Widget* view = TerminalViewRegistry::shared().view(id);
        return view ? view->gobj() : nullptr;
    }

    // Waits until every terminal cell's child runs: one live child each.
    bool allRunning() {
        auto expected = static_cast<int>(terminalCells().size());
        return runUntil([&] { return ourShells().live == expected; }, 10s);
    }

    ScopedHome home;
    std::unique_ptr<PanelStore> store;
    std::unique_ptr<Gtk::Window> window;
};

// Rows removed above, notes toggled, the font changed: the other terminals
// keep their views and children; the closed ones let go of theirs, without
// a complaint from GTK and without a zombie left behind.
TEST_F(ContentViewTest, TerminalsSurviveChangesAroundThemAndClosedOnesLetGo) {
    store->addPanel();
    store->addPanel();
    ASSERT_TRUE(store->cliAddCell(2, CellType::terminal));
    ASSERT_EQ(store->panels.get().size(), 4u);
    ASSERT_TRUE(allRunning()) << ourShells().live;

    const Uuid closedRow = store->panels.get()[1]->id;
    const Uuid closedCell = store->panels.get()[1]->cells.get()[0]->id;
    std::map<Uuid, std::unique_ptr<Finalized>> kept;
    std::map<Uuid, GtkWidget*> views;
    for (const auto& cell : terminalCells()) {
        views[cell->id] = viewOf(cell->id);
        ASSERT_NE(views[cell->id], nullptr);
        if (cell->id != closedCell)
            kept[cell->id] = std::make_unique<Finalized>(views[cell->id]);
    }
    Finalized closedView(views[closedCell]);
    const int childrenBefore = ourShells().live;
    gtkComplaints = 0;

    // Each change is laid out and drawn before the next.
    store->removePanel(closedRow);
    store->zoomIn();
    ASSERT_TRUE(waitForFrames(*window));
    EXPECT_EQ(gtkComplaints.load(), 0) << "removing a row";
    store->panels.get()[1]->toggleNotes();
    ASSERT_TRUE(waitForFrames(*window));
    store->panels.get()[1]->toggleNotes();
    ASSERT_TRUE(waitForFrames(*window));
    EXPECT_EQ(gtkComplaints.load(), 0) << "showing and hiding a notes cell";

    EXPECT_TRUE(runUntil([&] { return closedView.gone; }, 5s)) << "the closed cell's view lives on";
    EXPECT_TRUE(runUntil([&] { return ourShells().live == childrenBefore - 1; }, 5s))
        << ourShells().live;
    EXPECT_TRUE(runUntil([&] { return ourShells().zombies == 0; }, 5s))
        << ourShells().zombies << " unreaped children";
    for (const auto& [id, finalized] : kept) {
        EXPECT_FALSE(finalized->gone);
        EXPECT_EQ(viewOf(id), views[id]) << "a terminal was recreated";
    }
}

// The first widget of type T in the tree below `widget`.
template <typename T> T* findBelow(Gtk::Widget& widget) {
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = dynamic_cast<T*>(child))
            return found;
        if (auto* found = findBelow<T>(*child))
            return found;
    }
    return nullptr;
}

// The window says, in one line above the rows, why the workspace is not
// saved and why the client cannot reach it, for as long as each lasts.
TEST_F(ContentViewTest, TheNoticeBarShowsEachProblemAboveTheRowsWhileItLasts) {
    auto* bar = findBelow<NoticeBar>(*window);
    auto* rows = findBelow<CmdNSScrollView>(*window);
    ASSERT_TRUE(bar && rows);
    // The start-up save is done (and reported) now, so only this test sets
    // the problems below.
    store->save();
    runFor(100ms);
    EXPECT_FALSE(bar->get_visible());
    EXPECT_EQ(bar->text(), "");

    store->saveProblem.set("/h/.wend-moor is not a folder");
    EXPECT_EQ(bar->text(), "The workspace is not being saved: /h/.wend-moor is not a folder");
    ASSERT_TRUE(runUntil([&] { return bar->get_mapped() && bar->get_height() > 0; }, 5s));
    graphene_point_t origin{0, 0}, barTop{}, rowsTop{};
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(bar->gobj()), GTK_WIDGET(window->gobj()),
                                         &origin, &barTop));
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(rows->gobj()), GTK_WIDGET(window->gobj()),
                                         &origin, &rowsTop));
    EXPECT_LT(barTop.y, rowsTop.y);

    store->serverProblem.set("bind() failed: Permission denied");
    EXPECT_EQ(bar->text(), "The workspace is not being saved: /h/.wend-moor is not a folder"
                           "   \u00B7   wend-moor cannot reach this window: bind() failed: "
                           "Permission denied");
    store->saveProblem.set("");
    EXPECT_EQ(bar->text(), "wend-moor cannot reach this window: bind() failed: Permission denied");
    store->serverProblem.set("");
    EXPECT_FALSE(bar->get_visible());
    EXPECT_EQ(bar->text(), "");
}

} // namespace
} // namespace wm::test
