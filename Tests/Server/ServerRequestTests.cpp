// Every request kind against a real store through the real socket.
#include "ServerFixture.hpp"

#include <MainThread.hpp>

#include <sys/socket.h>
#include <unistd.h>

namespace wm::servertest {
namespace {

// One expected answer: the raw line, whether it succeeds, and the exact error and text fields. An
// empty optional means the reply must not carry that field at all, because the whole optional is
// compared.
struct Case {
    std::string line;
    bool ok;
    std::optional<std::string> error;
    std::optional<std::string> text;
};

class RequestTest : public ServerFixture {
  protected:
    // Rows: master [terminal], row 1 [terminal, notes "hello notes"].
    void SetUp() override {
        ServerFixture::SetUp();
        // The notes cell goes after row 1's terminal cell. The store calls count cells from zero,
        // so this is cell 1 here, while requests count from one and call it "1.2" below.
        ASSERT_TRUE(store().cliAddCell(1, CellType::notes));
        ASSERT_TRUE(store().cliWriteNotes(1, 1, "hello notes"));
    }
};

TEST_F(RequestTest, EveryKindAndFailureText) {
    // The master cell's id is read at run time, so the reserved-row refusal is checked by id as
    // well as by the "0.1" ref.
    std::string master = cellAt(0, 0)->id.text();
    std::string bad = "invalid request JSON";
    std::string reserved = "row 0 is reserved (master row)";
    // Every case runs against the same store in order. Only the final focus case changes anything,
    // so the earlier answers do not depend on each other. A request with no cell at all fails as
    // "cell not found: " with an empty ref.
    std::vector<Case> cases = {
        {R"({"kind":"ping"})", true, {}, "pong"},
        {R"({"kind":"ping","unknownField":[1,2]})", true, {}, "pong"},
        {R"({"kind":"PING"})", false, "unknown command: PING", {}},
        {R"({"kind":"bogus"})", false, "unknown command: bogus", {}},
        {"", false, bad, {}},
        {"{}", false, bad, {}},
        {"not json", false, bad, {}},
        {R"({"kind":5})", false, bad, {}},
        {R"({"kind":"focus","cell":7})", false, bad, {}},
        {R"({"kind":"ping")", false, bad, {}},
        {R"({"kind":"focus"})", false, "cell not found: ", {}},
        {R"({"kind":"focus","cell":"1.9"})", false, "cell not found: 1.9", {}},
        {R"({"kind":"focus","cell":"0.1"})", false, reserved, {}},
        {R"({"kind":"focus","cell":")" + master + "\"}", false, reserved, {}},
        {R"({"kind":"capture","cell":"0.1"})", false, reserved, {}},
        {R"({"kind":"send","cell":"0.1","text":"x"})", false, reserved, {}},
        {R"({"kind":"close","cell":"0.1"})", false, reserved, {}},
        {R"({"kind":"notes-read","cell":"0.1"})", false, reserved, {}},
        {R"({"kind":"capture","cell":"7.1"})", false, "cell not found: 7.1", {}},
        {R"({"kind":"send"})", false, "cell not found: ", {}},
        {R"({"kind":"notes-read","cell":"1.1"})", false, "notes cell not found: 1.1", {}},
        {R"({"kind":"notes-write","cell":"1.1","text":"x"})", false, "not a notes cell", {}},
        {R"({"kind":"send","cell":"1.2","text":"x"})",
         false,
         "cannot send keys to non-terminal cell",
         {}},
        {R"({"kind":"new-cell","row":"0"})", false, reserved, {}},
        {R"({"kind":"notes-read","cell":"1.2"})", true, {}, "hello notes"},
        {R"({"kind":"capture","cell":"1.2"})", true, {}, "hello notes"},
        {R"({"kind":"capture","cell":"1.1"})", true, {}, ""}, // no session: empty text
        {R"({"kind":"send","cell":"1.1"})", true, {}, {}},
        {R"({"kind":"focus","cell":"1.2"})", true, {}, {}},
    };
    // Each case opens its own connection and expects exactly one reply line. None of these kinds
    // may answer with rows, a cell or an event.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CLIResponse reply = askDecoded(c.line);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(reply.text, c.text);
        EXPECT_FALSE(reply.rows);
        EXPECT_FALSE(reply.cell);
        EXPECT_FALSE(reply.event);
    }
}

TEST_F(RequestTest, BareSuccessIsOkAlone) {
    // The exact bytes are compared: a success with nothing to report carries only "ok", with no
    // null fields beside it.
    EXPECT_EQ(ask(R"({"kind":"focus","cell":"1.1"})"), "{\"ok\":true}\n");
}

TEST_F(RequestTest, ListLeavesOutTheMasterRow) {
    CLIResponse reply = request(CLIRequest("list"));
    ASSERT_TRUE(reply.ok);
    ASSERT_TRUE(reply.rows);
    ASSERT_EQ(reply.rows->size(), 1u);
    const RowInfo& row = reply.rows->front();
    // The master row is left out of the list, yet the one row keeps the store's numbering, index
    // 1, not 0.
    EXPECT_EQ(row.index, 1);
    EXPECT_EQ(row.id, store().panels.get()[1]->id.text());
    ASSERT_EQ(row.cells.size(), 2u);
    EXPECT_EQ(row.cells[0].ref, "1.1");
    EXPECT_EQ(row.cells[1].type, "notes");
    // A notes cell reports no working directory.
    EXPECT_FALSE(row.cells[1].cwd);
}

// A change inside a cell raises no store signal; "list" must show it anyway.
TEST_F(RequestTest, ListShowsChangesInsideCells) {
    std::string before = ask(R"({"kind":"list"})");
    // Two lists with nothing changed in between come out byte for byte the same, so the difference
    // below can only come from the cell's own change.
    EXPECT_EQ(ask(R"({"kind":"list"})"), before);
    cellAt(1, 0)->cwd.set("/somewhere/else");
    CLIResponse after = request(CLIRequest("list"));
    ASSERT_TRUE(after.rows);
    EXPECT_EQ(after.rows->front().cells.front().cwd, "/somewhere/else");
    cellAt(1, 0)->isRunning.set(false);
    after = request(CLIRequest("list"));
    ASSERT_TRUE(after.rows);
    EXPECT_EQ(after.rows->front().cells.front().isRunning, false);
}

TEST_F(RequestTest, FocusMovesTheStoreFocus) {
    ASSERT_TRUE(request(CLIRequest("focus", "1.2")).ok);
    EXPECT_EQ(store().focusedCellID.get(), cellAt(1, 1)->id);
    // By UUID, in lower case.
    std::string id = cellAt(1, 0)->id.text();
    for (auto& c : id)
        c = static_cast<char>(std::tolower(c));
    // The id is matched whatever its letter case, and it moves the focus just as a "row.cell" ref
    // does.
    ASSERT_TRUE(request(CLIRequest("focus", id)).ok);
    EXPECT_EQ(store().focusedCellID.get(), cellAt(1, 0)->id);
}

TEST_F(RequestTest, NotesWriteReplacesAndEmpties) {
    // The text is the fourth constructor argument. The second call leaves it out, and an absent
    // text empties the cell rather than being refused.
    ASSERT_TRUE(request(CLIRequest("notes-write", "1.2", {}, "new text")).ok);
    EXPECT_EQ(cellAt(1, 1)->text.get(), "new text");
    ASSERT_TRUE(request(CLIRequest("notes-write", "1.2")).ok);
    EXPECT_EQ(cellAt(1, 1)->text.get(), "");
}

TEST_F(RequestTest, NewRowAnswersTheNewFocusedRow) {
    CLIResponse reply = request(CLIRequest("new-row"));
    ASSERT_TRUE(reply.ok);
    ASSERT_TRUE(reply.rows);
    ASSERT_EQ(reply.rows->size(), 1u);
    const auto& rows = store().panels.get();
    ASSERT_EQ(rows.size(), 3u);
    // After new-row the store's focused row is the new last row, index 2 of three, and the reply
    // describes that row.
    EXPECT_EQ(reply.rows->front().id, rows[store().focusedRow]->id.text());
    EXPECT_TRUE(reply.rows->front().focused);
}

TEST_F(RequestTest, NewCellChoosesItsRowAndType) {
    request(CLIRequest("new-row")); // rows: master, 1, 2 (focused)
    ASSERT_EQ(store().focusedRow, 2);

    // A row that names nothing falls back to the focused row.
    CLIResponse reply = request(CLIRequest("new-cell", {}, "9"));
    ASSERT_TRUE(reply.ok);
    ASSERT_TRUE(reply.cell);
    // Row 2 was made with one terminal cell, so the new cell is its second: "2.2".
    EXPECT_EQ(reply.cell->ref, "2.2");
    EXPECT_EQ(reply.cell->type, "terminal");

    // "Notes" is not "notes": a terminal cell, placed before the notes cell.
    reply = request(CLIRequest("new-cell", {}, "1", {}, {}, {}, "Notes"));
    ASSERT_TRUE(reply.cell);
    EXPECT_EQ(reply.cell->type, "terminal");
    // The new terminal cell is inserted before row 1's notes cell, which moves from 1.2 to 1.3.
    EXPECT_EQ(reply.cell->ref, "1.2");

    // A second notes cell is the one the row already shows.
    std::string rowID = store().panels.get()[1]->id.text();
    reply = request(CLIRequest("new-cell", {}, rowID, {}, {}, {}, "notes"));
    ASSERT_TRUE(reply.cell);
    // The row is named by its id this time. No cell is added: the reply names the existing notes
    // cell, now at index 2, and the row still holds three cells.
    EXPECT_EQ(reply.cell->id, cellAt(1, 2)->id.text());
    EXPECT_EQ(store().panels.get()[1]->cells.get().size(), 3u);
}

TEST_F(ServerFixture, NewCellWithOnlyTheMasterRowCannotAdd) {
    // Without the RequestTest set-up, row 1 holds only its terminal cell. Closing it removes the
    // row, which leaves the master row alone, and new-cell then has no row to add to.
    ASSERT_TRUE(request(CLIRequest("close", "1.1")).ok);
    ASSERT_EQ(store().panels.get().size(), 1u);
    CLIResponse reply = request(CLIRequest("new-cell"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "could not add cell");
}

TEST_F(RequestTest, CloseRemovesTheCellAndAnEmptiedRow) {
    ASSERT_TRUE(request(CLIRequest("close", "1.1")).ok);
    ASSERT_EQ(store().panels.get()[1]->cells.get().size(), 1u);
    // Closing 1.1 shifts the notes cell into its place, so the next "1.1" names the notes cell.
    EXPECT_EQ(cellAt(1, 0)->type, CellType::notes);
    ASSERT_TRUE(request(CLIRequest("close", "1.1")).ok);
    // Closing a row's last cell removes the row, and the third close then finds no cell.
    EXPECT_EQ(store().panels.get().size(), 1u);
    EXPECT_EQ(request(CLIRequest("close", "1.1")).error, "cell not found: 1.1");
}

// A request whose main-thread step runs after the store has gone is answered
// "store unavailable".
TEST_F(ServerFixture, StoreGoneWhileARequestWaits) {
    settle(); // the start-up's change event goes out before the request
    int fd = connectTo(path());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, "{\"kind\":\"list\"}\n"));
    // The reader has read the line once its hop waits on the main context.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The list request's main-thread step is queued but not yet run, because the loop is not
    // turning here. The wait polls every millisecond, for at most ten seconds.
    while (MainThread::waitingHops() == 0 && std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    // The store is destroyed while the step waits. TearDown's own reset of the now-empty pointer
    // then does nothing.
    store_.reset();
    // Turning the loop lets the waiting step run, and it finds the store gone and answers with the
    // failure.
    std::string reply = whileServing([&] { return readToEnd(fd); });
    ::close(fd);
    EXPECT_EQ(reply, "{\"error\":\"store unavailable\",\"ok\":false}\n");
}

} // namespace
} // namespace wm::servertest
