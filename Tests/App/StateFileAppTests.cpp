// The real application started on state files a real machine produces: one
// of another user, a folder without its search bit, sizes no window can
// draw, a FIFO in the file's place, a file where the folder should be.
#include "AppHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace wm::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;
const char* kCellID = "3A1E0C64-5F0B-4B58-9C2A-6B1C4D2E7F90";
const char* kRowID = "9D7B2C1A-0E4F-4A3B-8C5D-1F2E3A4B5C6D";

// A saved workspace: the master row and one row with a terminal cell.
nlohmann::json workspace(const nlohmann::json& fontSize, const nlohmann::json& rowHeight) {
    nlohmann::json master = {{"id", "5B0F3E2A-1C4D-4E6F-8A9B-0C1D2E3F4A5B"},
                             {"title", "Master"},
                             {"isMaster", true},
                             {"cells", nlohmann::json::array()}};
    nlohmann::json row = {{"id", kRowID},
                          {"title", "Row #1"},
                          {"cells", {{{"id", kCellID}, {"type", "terminal"}, {"cwd", "/"}}}}};
    nlohmann::json state = {{"panels", {master, row}}, {"nextIndex", 2}};
    if (!fontSize.is_null())
        state["fontSize"] = fontSize;
    if (!rowHeight.is_null())
        state["rowHeight"] = rowHeight;
    return state;
}

bool listsCell(const AppHarness& app, const std::string& cellID) {
    return app.rows().dump().find(cellID) != std::string::npos;
}

std::string appLog(const AppHarness& app) {
    return readFile(app.home() + "/app.log");
}

// The app has saved: a regular state file whose bytes are no longer those
// the test wrote (the app's own encoding always differs from them).
bool savedAgain(const AppHarness& app, const std::string& before) {
    struct stat info {};
    return ::stat(app.statePath().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           readFile(app.statePath()) != before && app.readState().is_object();
}

std::vector<std::string> keptCopies(const AppHarness& app) {
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(app.home() + "/.wend-moor"))
        if (entry.path().filename().string().starts_with("state.json.corrupt-"))
            kept.push_back(entry.path().string());
    return kept;
}

// Runs the app, the client and tmux as an ordinary user: as root, through
// setpriv as uid 65534 with the home folder handed to it; otherwise directly.
// False (with `why`) when that cannot be done here.
bool runUnprivileged(AppHarness& app, std::string& why) {
    if (::geteuid() != 0)
        return true;
    if (::access(kSetpriv, X_OK) != 0) {
        why = "running as root without setpriv: cannot start the app as another user";
        return false;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app.home()))
        ::lchown(entry.path().c_str(), kNobody, kNobody);
    ::chown(app.home().c_str(), kNobody, kNobody);
    app.setLauncher({kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    return true;
}

} // namespace

// A state file the app's user cannot read (another user's, as after a
// restore made with sudo) is kept aside whole, named on the load line, and
// the app starts fresh.
TEST(StateFileApp, AStateFileThatCannotBeReadIsKeptAsideWhole) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.writeState(workspace(16.0, 750.0));
    const std::string original = readFile(app.statePath());
    std::string why;
    const bool unprivileged = runUnprivileged(app, why);
    REQUIRE_TOOL(unprivileged, why);
    if (::geteuid() == 0)
        ::chown(app.statePath().c_str(), 0, 0); // root's file in the user's folder
    ::chmod(app.statePath().c_str(), ::geteuid() == 0 ? 0600 : 0);
    const std::string before = readFile(app.statePath());

    ASSERT_TRUE(app.launch()) << appLog(app);
    ASSERT_TRUE(waitUntil([&] { return savedAgain(app, before); }, 20s)) << appLog(app);
    auto kept = keptCopies(app);
    ASSERT_EQ(kept.size(), 1u) << appLog(app);
    ::chmod(kept[0].c_str(), 0600);
    EXPECT_EQ(readFile(kept[0]), original);
    EXPECT_NE(appLog(app).find("PersistenceManager: failed to load \u2014 "), std::string::npos);
    EXPECT_NE(appLog(app).find("kept as " + kept[0]), std::string::npos) << appLog(app);
}

// `chmod -R 644 ~/.wend-moor` takes the folder's search bit: the app makes its
// own folder usable again before reading, so the workspace comes back.
TEST(StateFileApp, AFolderWithoutItsSearchBitStillRestoresTheWorkspace) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.writeState(workspace(16.0, 750.0));
    std::string why;
    const bool unprivileged = runUnprivileged(app, why);
    REQUIRE_TOOL(unprivileged, why);
    ::chmod(app.statePath().c_str(), 0644);
    ::chmod((app.home() + "/.wend-moor/defaults.json").c_str(), 0644);
    ::chmod((app.home() + "/.wend-moor").c_str(), 0644);
    const std::string before = readFile(app.statePath());

    ASSERT_TRUE(app.launch()) << appLog(app);
    EXPECT_TRUE(listsCell(app, kCellID)) << appLog(app);
    ASSERT_TRUE(waitUntil([&] { return savedAgain(app, before); }, 20s)) << appLog(app);
    EXPECT_NE(app.readState().dump().find(kCellID), std::string::npos);
    EXPECT_NE(appLog(app).find("[WendMoor] Restored 2 panels"), std::string::npos) << appLog(app);
}

// Sizes no window can draw are brought within the limits of zoom and the
// settings window; the app starts, serves, and saves the bounded sizes.
TEST(StateFileApp, SizesOutOfRangeAreBoundedAndTheAppServes) {
    SKIP_WITHOUT_DISPLAY();
    struct Case {
        nlohmann::json fontSize, rowHeight;
        double savedFontSize, savedRowHeight;
    };
    const Case cases[] = {
        {20000.0, 100000.0, 32.0, 2000.0},
        {-5.0, 1e9, 8.0, 2000.0},
        {1e308, -1.0, 32.0, 200.0},
        {16.5, 420.0, 16.5, 420.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fontSize.dump() + " / " + c.rowHeight.dump());
        AppHarness app;
        app.writeState(workspace(c.fontSize, c.rowHeight));
        const std::string before = readFile(app.statePath());
        ASSERT_TRUE(app.launch()) << appLog(app);
        EXPECT_TRUE(listsCell(app, kCellID));
        ASSERT_TRUE(waitUntil([&] { return savedAgain(app, before); }, 20s)) << appLog(app);
        nlohmann::json saved = app.readState();
        EXPECT_EQ(saved.value("fontSize", 0.0), c.savedFontSize);
        EXPECT_EQ(saved.value("rowHeight", 0.0), c.savedRowHeight);
        EXPECT_NE(saved.dump().find(kCellID), std::string::npos);
        EXPECT_TRUE(app.running());
    }
}

// A number beyond any double cannot be read at all: the file is kept aside
// and the app starts fresh with its default sizes.
TEST(StateFileApp, ASizeBeyondAnyNumberKeepsTheFileAndStartsFresh) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    std::string text = workspace(16.0, 750.0).dump();
    text.replace(text.find("16.0"), 4, "1e400");
    writeFile(app.statePath(), text);
    const std::string before = readFile(app.statePath());
    ASSERT_TRUE(app.launch()) << appLog(app);
    ASSERT_TRUE(waitUntil([&] { return savedAgain(app, before); }, 20s)) << appLog(app);
    EXPECT_EQ(app.readState().value("fontSize", 0.0), 16.0);
    auto kept = keptCopies(app);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0]), text);
}

// A FIFO named state.json never blocks the start; it is left where it is and
// no save replaces it.
TEST(StateFileApp, AFifoAtThePathIsLeftAloneAndNeverBlocksTheStart) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_EQ(::mkfifo(app.statePath().c_str(), 0600), 0);
    ASSERT_TRUE(app.launch()) << appLog(app);
    EXPECT_EQ(app.rows().size(), 1u); // a fresh start: row 1 below the master row
    const std::string saveFailure = "PersistenceManager: failed to save \u2014 ";
    ASSERT_TRUE(waitUntil([&] { return appLog(app).find(saveFailure) != std::string::npos; }, 20s))
        << appLog(app);
    struct stat info {};
    ASSERT_EQ(::lstat(app.statePath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_NE(appLog(app).find("is a FIFO"), std::string::npos) << appLog(app);
    EXPECT_TRUE(keptCopies(app).empty());
}

// A file where the folder should be: the server says the folder is not a
// folder, and every save says so too.
TEST(StateFileApp, AFileInPlaceOfTheFolderIsReportedAsNotAFolder) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    const std::string folder = app.home() + "/.wend-moor";
    std::filesystem::remove_all(folder);
    writeFile(folder, "mine");
    app.launch(0ms); // no socket can be made: do not wait for one
    const std::string serverLine =
        "[CLIServer] cannot use the socket's folder: " + folder + " is not a folder";
    const std::string saveLine =
        "PersistenceManager: failed to save \u2014 " + folder + " is not a folder";
    EXPECT_TRUE(waitUntil(
        [&] {
            std::string log = appLog(app);
            return log.find(serverLine) != std::string::npos &&
                   log.find(saveLine) != std::string::npos;
        },
        20s))
        << appLog(app);
    EXPECT_EQ(appLog(app).find("not private"), std::string::npos);
    EXPECT_EQ(readFile(folder), "mine");
}
