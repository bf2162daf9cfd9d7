/*
 * Checks how the application state is turned into JSON and back, how saved sizes are bounded, and
 * how PersistenceManager and AppFolder keep the state file on disk. The JSON tests feed text
 * straight to encodeAppState and decodeAppState. The persistence tests each run under a
 * test::ScopedHome, so filePath and directoryPath point into a temporary home. They set up unusual
 * situations around the state file (links, FIFOs, sockets, read-only or immutable folders,
 * undecodable content, leftover temporary files), then call load and save and check what was
 * printed to stdout, what save or savesBlocked returned and which files remain. Cases that need
 * root for the immutable flag or for ownership changes skip or narrow themselves without it.
 */
#include "AppFolder.hpp"
#include "AppState.hpp"
#include "PersistenceManager.hpp"
#include "TestSupport.hpp"

#include <JSONText.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <thread>

using namespace wm;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

const char* kRowID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const char* kCellID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// One row with a terminal and a notes cell; the notes text holds a slash and quotes, so the
// encoder's escaping shows in the expected text.
AppState sampleState() {
    AppState state;
    PanelState row;
    row.id = kRowID;
    row.title = "Row #1";
    row.cells = std::vector<CellState>{{kCellID, "terminal", "/home/u/src", std::nullopt},
                                       {kCellID, "notes", std::nullopt, "a/b \"q\""}};
    row.notesText = "a/b \"q\"";
    row.showNotes = true;
    row.isMaster = false;
    state.panels = {row};
    state.nextIndex = 2;
    state.fontSize = 16.0;
    state.fontName = "Menlo-Regular";
    state.rowHeight = 750.5;
    return state;
}

// Expects the decode to fail and returns its error text, which callers check for content.
std::string decodeError(const std::string& json) {
    std::string error;
    EXPECT_FALSE(decodeAppState(json, &error)) << json;
    return error;
}

// Permission bits of a path, including the setuid, setgid and sticky bits; if stat fails, info
// stays zeroed and the result is 0.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Names in a folder, sorted so that comparisons do not depend on directory order.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets or clears the immutable flag (root only, and only where the file
// system has it); true when done.
bool setImmutable(const std::string& path, bool on) {
    // Opened read-only with O_NONBLOCK, so the open itself does not wait even on a special file;
    // that is enough for the flag ioctls.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // Reads the current flags first so that only the immutable bit changes; the result is true
    // only when both ioctls succeed.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// Clears the flag again whatever the test did, so the folder can go.
struct Immutable {
    // Every path given to add, including one whose flag could not be set, is cleared again on
    // destruction.
    std::vector<std::string> paths;
    ~Immutable() {
        for (const auto& path : paths)
            setImmutable(path, false);
    }
    bool add(const std::string& path) {
        paths.push_back(path);
        return setImmutable(path, true);
    }
};

// A listening-free Unix socket bound at `path`.
void makeSocket(const std::string& path) {
    // The socket is closed right after bind; the socket file that bind created stays at the path,
    // which is all the tests need.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the buffer keeps the path NUL-terminated inside the
    // zeroed address.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

} // namespace

// The expected text shows the encoder's rules: keys sorted by name at each level, no spaces,
// slashes written as \/, a whole double written as 16.0, and absent optionals left out (no text on
// the terminal, no legacy cwd or notes on the row).
TEST(AppStateJSON, EncodesCompactlyWithEscapedSlashes) {
    std::string expected =
        std::string("{\"fontName\":\"Menlo-Regular\",\"fontSize\":16.0,\"nextIndex\":2,"
                    "\"panels\":[{\"cells\":[{\"cwd\":\"\\/home\\/u\\/src\",\"id\":\"") +
        kCellID + "\",\"type\":\"terminal\"},{\"id\":\"" + kCellID +
        "\",\"text\":\"a\\/b \\\"q\\\"\",\"type\":\"notes\"}],\"id\":\"" + kRowID +
        "\",\"isMaster\":false,\"notesText\":\"a\\/b \\\"q\\\"\",\"showNotes\":true,"
        "\"title\":\"Row #1\"}],\"rowHeight\":750.5}";
    EXPECT_EQ(encodeAppState(sampleState()), expected);
}

TEST(AppStateJSON, RoundTripsAndAcceptsPlainSlashes) {
    auto decoded = decodeAppState(encodeAppState(sampleState()));
    ASSERT_TRUE(decoded);
    // Encoding the decoded state again gives the same text, so a round trip loses nothing.
    EXPECT_EQ(encodeAppState(*decoded), encodeAppState(sampleState()));
    EXPECT_EQ((*decoded->panels[0].cells)[0].cwd, "/home/u/src");

    // The decoder also takes unescaped slashes and the row-level legacy cwd field.
    auto plain =
        decodeAppState(R"({"panels":[{"id":"x","title":"t","cwd":"/a/b"}],"nextIndex":1})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->panels[0].cwd, "/a/b");
}

// Unknown keys at any level are ignored, and null counts the same as a missing optional.
TEST(AppStateJSON, OptionalsMayBeMissingNullOrUnknownKeysPresent) {
    auto state = decodeAppState(
        R"({"panels":[{"id":"x","title":"t","cells":[{"id":"c","type":"notes","extra":[1]},)"
        R"({"id":"d","type":"terminal"}],"notesText":null,"more":{}}],"nextIndex":5,)"
        R"("fontSize":null,"fontName":"Mono","future":true})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->nextIndex, 5);
    EXPECT_FALSE(state->fontSize);
    EXPECT_EQ(state->fontName, "Mono");
    EXPECT_FALSE(state->rowHeight);
    const auto& cells = *state->panels[0].cells;
    EXPECT_FALSE(cells[0].text);
    EXPECT_FALSE(cells[1].cwd);
    EXPECT_FALSE(state->panels[0].notesText);
    EXPECT_FALSE(state->panels[0].showNotes);

    // An empty panels array is valid; only panels and nextIndex are required at the top.
    auto empty = decodeAppState(R"({"panels":[],"nextIndex":9})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->panels.empty());
}

// A single bad field fails the whole decode: text that is not JSON, a top level that is not an
// object, a missing or wrongly typed panels or nextIndex, a fractional nextIndex or one past
// INT64_MAX, and, inside rows and cells, a missing id or type, a wrongly typed showNotes, fontSize
// or cwd, or a cell type not spelled exactly.
TEST(AppStateJSON, RejectsBrokenRecordsAsAWhole) {
    const char* bad[] = {
        "",
        "not json",
        "[]",
        R"({"nextIndex":1})",
        R"({"panels":[]})",
        R"({"panels":null,"nextIndex":1})",
        R"({"panels":{},"nextIndex":1})",
        R"({"panels":[],"nextIndex":"1"})",
        R"({"panels":[],"nextIndex":1.5})",
        R"({"panels":[],"nextIndex":9223372036854775808})",
        R"({"panels":[],"nextIndex":1,"fontSize":"big"})",
        R"({"panels":[{"title":"t"}],"nextIndex":1})",
        R"({"panels":[{"id":"x","title":"t","showNotes":1}],"nextIndex":1})",
        R"({"panels":[{"id":"x","title":"t","cells":[{"id":"c","type":"Terminal"}]}],"nextIndex":1})",
        R"({"panels":[{"id":"x","title":"t","cells":[{"id":"c","type":"terminal"},{"id":"d"}]}],"nextIndex":1})",
        R"({"panels":[{"id":"x","title":"t","cells":[{"id":"c","type":"terminal","cwd":3}]}],"nextIndex":1})",
    };
    for (const char* json : bad)
        EXPECT_FALSE(decodeError(json).empty()) << json;
    // The error names the failing field by its path, here panels[0].cells[0].type.
    EXPECT_NE(
        decodeError(
            R"({"panels":[{"id":"x","title":"t","cells":[{"id":"c","type":"NOTES"}]}],"nextIndex":1})")
            .find("panels[0].cells[0].type"),
        std::string::npos);
}

// INT64_MAX itself is accepted, and a float with no fractional part counts as an integer.
TEST(AppStateJSON, IntegerLimitsAndWholeFloats) {
    auto big = decodeAppState(R"({"panels":[],"nextIndex":9223372036854775807})");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->nextIndex, INT64_MAX);
    auto whole = decodeAppState(R"({"panels":[],"nextIndex":3.0})");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->nextIndex, 3);
}

// A cwd holding bytes that are not UTF-8 encodes without throwing, and the output is valid UTF-8;
// on decode, a lead byte with no continuation before the closing quote becomes U+FFFD.
TEST(AppStateJSON, InvalidUTF8NeverThrows) {
    AppState state = sampleState();
    (*state.panels[0].cells)[0].cwd = std::string("/tmp/\xff\xfe");
    std::string encoded;
    EXPECT_NO_THROW(encoded = encodeAppState(state));
    EXPECT_TRUE(isValidUTF8(encoded));
    auto decoded = decodeAppState(std::string(
        "{\"panels\":[{\"id\":\"x\",\"title\":\"t\xc3\",\"cwd\":\"/a\"}],\"nextIndex\":1}"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->panels[0].title, "t\uFFFD");
}

// Saved sizes made safe: finite values outside the limits go to the nearest
// limit, values inside stay exactly, NaN and infinities (which the encoder
// writes as null) give the default like an absent value.
TEST(AppStateSizes, BoundedToTheLimitsOrTheDefault) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> saved;
        double expected;
    };
    const Case cases[] = {{16.5, 16.5},    {8.0, 8.0},    {32.0, 32.0},  {7.5, 8.0},
                          {20000.0, 32.0}, {1e308, 32.0}, {-1e308, 8.0}, {-0.0, 8.0},
                          {nan, 16.0},     {inf, 16.0},   {-inf, 16.0},  {std::nullopt, 16.0}};
    // Arguments are the saved value, the default, the lower limit and the upper limit; -0.0 is
    // clamped up to 8 like any value below it, and 1e308 is clamped down to 32.
    for (const auto& c : cases)
        EXPECT_EQ(boundedSize(c.saved, 16.0, 8.0, 32.0), c.expected)
            << (c.saved ? std::to_string(*c.saved) : "absent");
    // The same rule with the row-height limits: NaN gives the default 750, -1 the lower limit 200,
    // and 1e9 the upper limit 2000.
    EXPECT_EQ(boundedSize(nan, 750.0, 200.0, 2000.0), 750.0);
    EXPECT_EQ(boundedSize(-1.0, 750.0, 200.0, 2000.0), 200.0);
    EXPECT_EQ(boundedSize(1e9, 750.0, 200.0, 2000.0), 2000.0);
}

// Each test runs with a fresh temporary home, so the state folder starts out missing.
class PersistenceTest : public ::testing::Test {
  protected:
    test::ScopedHome home;
};

TEST_F(PersistenceTest, SaveCreatesAPrivateFolderAndFileAndLoadReadsItBack) {
    EXPECT_EQ(PersistenceManager::filePath(), home.home() + "/.wend-moor/state.json");
    // The state folder does not exist before the first save, so save has to create it.
    ASSERT_FALSE(test::fileExists(PersistenceManager::directoryPath()));
    CaptureStdout();
    PersistenceManager::save(sampleState());
    AppState second = sampleState();
    second.nextIndex = 3;
    // The second save replaces the file instead of adding to it, and the folder check below shows
    // that no temporary file is left.
    PersistenceManager::save(second);
    auto loaded = PersistenceManager::load();
    EXPECT_EQ(GetCapturedStdout(), "");
    // The folder is 0700 and the file 0600, so only the owner can read the state.
    EXPECT_EQ(modeOf(PersistenceManager::directoryPath()), 0700u);
    EXPECT_EQ(modeOf(PersistenceManager::filePath()), 0600u);
    EXPECT_EQ(test::readFile(PersistenceManager::filePath()), encodeAppState(second));
    EXPECT_EQ(filesIn(PersistenceManager::directoryPath()), std::vector<std::string>{"state.json"});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->nextIndex, 3);
}

TEST_F(PersistenceTest, LoadWithoutAFileIsQuiet) {
    CaptureStdout();
    EXPECT_FALSE(PersistenceManager::load());
    EXPECT_FALSE(test::fileExists(PersistenceManager::directoryPath()));
    // A regular file where the folder should be means that no state file can exist; load stays
    // silent and leaves that file's content alone.
    test::writeFile(PersistenceManager::directoryPath(), "mine"); // no folder, so no file
    EXPECT_FALSE(PersistenceManager::load());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(test::readFile(PersistenceManager::directoryPath()), "mine");
}

// A folder, FIFO, socket or device at the path is never opened for reading
// (a FIFO would block the start for ever), stays where it is, and no save
// replaces it during the run.
TEST_F(PersistenceTest, ANonRegularFileIsLeftUnreadAndNeverSavedOver) {
    struct Case {
        const char* kind;
        std::function<void(const std::string&)> make;
        bool (*isKind)(mode_t);
        const char* link = ""; // how the path is named when it is a link
    };
    // The device case is a link to /dev/null, so a stat through the link sees a character device,
    // and the printed line also names the link.
    const Case cases[] = {
        {"a folder", [](const std::string& path) { std::filesystem::create_directories(path); },
         [](mode_t mode) { return S_ISDIR(mode); }},
        {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
         [](mode_t mode) { return S_ISFIFO(mode); }},
        {"a socket", makeSocket, [](mode_t mode) { return S_ISSOCK(mode); }},
        {"a device",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/null", path); },
         [](mode_t mode) { return S_ISCHR(mode); }, " (a link to /dev/null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each case gets its own home, so what one case leaves behind cannot affect the next.
        test::ScopedHome own;
        std::filesystem::create_directories(PersistenceManager::directoryPath());
        const std::string path = PersistenceManager::filePath();
        c.make(path);
        // Unblocks a reader stuck on the FIFO so that a blocking open fails
        // the test instead of hanging it.
        std::promise<void> done;
        // The future is moved into the lambda; if load has not finished within 5 seconds, opening
        // the FIFO's write end gives a reader stuck in open its partner, so load returns and the
        // test fails on its checks instead of hanging.
        std::thread watchdog([&, loadEnded = done.get_future()] {
            if (loadEnded.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
                ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        });
        CaptureStdout();
        auto loaded = PersistenceManager::load();
        // Signals the watchdog, so in the normal case it ends at once.
        done.set_value();
        watchdog.join();
        // Two saves check that the refusal lasts for the rest of the run and not just once.
        PersistenceManager::save(sampleState());
        PersistenceManager::save(sampleState());
        std::string printed = GetCapturedStdout();
        EXPECT_FALSE(loaded);
        std::string line = std::string("PersistenceManager: failed to load \u2014 ") + path +
                           c.link + " is " + c.kind + ", not a regular file; left where it is";
        EXPECT_EQ(printed.rfind(line, 0), 0u) << printed;
        const std::string save = "\nPersistenceManager: failed to save \u2014 " + path;
        auto first = printed.find(save);
        ASSERT_NE(first, std::string::npos) << printed;
        EXPECT_NE(printed.find(save, first + 1), std::string::npos) << printed;
        // Three lines in all: one for load and one for each save.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_TRUE(c.isKind(info.st_mode));
        EXPECT_EQ(filesIn(PersistenceManager::directoryPath()),
                  std::vector<std::string>{"state.json"});
    }
}

// A link whose file cannot be reached (a drive not mounted yet, a link that
// loops, a path through a file) is never taken for "no file": it is left as
// it is, named on the load line, and no save of this run replaces it.
TEST_F(PersistenceTest, ALinkThatLeadsNowhereIsLeftAsItIsAndNeverSavedOver) {
    struct Case {
        const char* name;
        std::string target; // "~" stands for the case's home folder
    };
    // The targets are a folder that does not exist yet, a link to itself (a relative target
    // resolves beside the link), and a path that runs through the regular file plain.
    const Case cases[] = {
        {"not mounted yet", "~/mnt/sync/state.json"},
        {"loops", "state.json"},
        {"through a file", "~/plain/state.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedHome scoped;
        const std::string folder = PersistenceManager::directoryPath();
        const std::string path = PersistenceManager::filePath();
        std::filesystem::create_directories(folder);
        test::writeFile(scoped.home() + "/plain", "a file");
        std::string target = c.target;
        // Only a leading ~ is replaced with this case's home.
        if (target.starts_with("~"))
            target.replace(0, 1, scoped.home());
        std::filesystem::create_symlink(target, path);
        CaptureStdout();
        EXPECT_FALSE(PersistenceManager::load());
        // savesBlocked reports the reason before any save, and the save then returns that same
        // reason.
        auto blocked = PersistenceManager::savesBlocked();
        auto failure = PersistenceManager::save(sampleState());
        PersistenceManager::save(sampleState());
        std::string printed = GetCapturedStdout();
        EXPECT_EQ(printed.rfind("PersistenceManager: failed to load \u2014 ", 0), 0u) << printed;
        EXPECT_NE(printed.find(path + " is a link to " + target), std::string::npos) << printed;
        EXPECT_NE(printed.find("; left where it is, unread"), std::string::npos) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;
        ASSERT_TRUE(blocked);
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, *blocked);
        EXPECT_NE(failure->find("not saved"), std::string::npos) << *failure;
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{"state.json"});
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(std::filesystem::read_symlink(path), target);
        // No save created the missing folders along the link's target.
        EXPECT_FALSE(std::filesystem::exists(scoped.home() + "/mnt"));
        EXPECT_EQ(test::readFile(scoped.home() + "/plain"), "a file");
    }
}

// A state file kept in another folder through a link (dotfiles, a synced
// folder) is read through the link, and saves go to that file: the link
// stays a link, also through a chain of two.
TEST_F(PersistenceTest, SavesGoThroughALinkAndTheLinkStays) {
    const std::string folder = PersistenceManager::directoryPath();
    const std::string path = PersistenceManager::filePath();
    const std::string dotfiles = home.home() + "/dotfiles";
    const std::string target = dotfiles + "/wend-moor.json";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dotfiles);
    test::writeFile(target, encodeAppState(sampleState()));
    std::filesystem::create_symlink("../dotfiles/middle.json", path);
    std::filesystem::create_symlink("wend-moor.json", dotfiles + "/middle.json");
    CaptureStdout();
    auto loaded = PersistenceManager::load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(encodeAppState(*loaded), encodeAppState(sampleState()));
    AppState changed = sampleState();
    changed.nextIndex = 41;
    // save returns no failure on success, and nothing is printed.
    EXPECT_FALSE(PersistenceManager::save(changed));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(PersistenceManager::savesBlocked());
    EXPECT_EQ(std::filesystem::read_symlink(path), "../dotfiles/middle.json");
    EXPECT_EQ(std::filesystem::read_symlink(dotfiles + "/middle.json"), "wend-moor.json");
    EXPECT_EQ(test::readFile(target), encodeAppState(changed));
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"state.json"});
    // Neither folder holds a temporary file afterwards, and both links still point where they did.
    EXPECT_EQ(filesIn(dotfiles), (std::vector<std::string>{"middle.json", "wend-moor.json"}));
}

// A linked file that does not decode is copied aside, the link stays, and
// saves then go to the linked file.
TEST_F(PersistenceTest, ALinkedFileThatDoesNotDecodeIsCopiedAndTheLinkStays) {
    const std::string folder = PersistenceManager::directoryPath();
    const std::string path = PersistenceManager::filePath();
    const std::string target = home.home() + "/sync/state.json";
    const std::string broken = R"({"panels":[{"id":"x"}],"nextIndex":1})";
    test::writeFile(target, broken);
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(target, path);
    CaptureStdout();
    EXPECT_FALSE(PersistenceManager::load());
    std::string printed = GetCapturedStdout();
    // The undecodable target is copied, not renamed, into the state folder under the state file's
    // name with a .corrupt- suffix.
    EXPECT_NE(printed.find("; copied to " + path + ".corrupt-"), std::string::npos) << printed;
    auto names = filesIn(folder);
    ASSERT_EQ(names.size(), 2u);
    // The names sort as state.json first, then the copy, because state.json is a prefix of the
    // copy's name.
    EXPECT_EQ(test::readFile(folder + "/" + names[1]), broken);
    // After the copy the link still stands, so this save writes through it to the target.
    EXPECT_FALSE(PersistenceManager::save(sampleState()));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::readFile(target), encodeAppState(sampleState()));
}

// A linked file that cannot be written (its folder read-only) fails the save
// with the reason; the link and the file stay as they are.
TEST_F(PersistenceTest, ALinkedFileThatCannotBeWrittenIsNeverReplaced) {
    const std::string folder = PersistenceManager::directoryPath();
    const std::string path = PersistenceManager::filePath();
    const std::string sync = home.home() + "/sync";
    const std::string target = sync + "/state.json";
    test::writeFile(target, encodeAppState(sampleState()));
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(target, path);
    ASSERT_TRUE(PersistenceManager::load());
    Immutable flags;
    // Without root, a 0500 folder stops new files from being created; root ignores permission
    // bits, so the folder is made immutable instead, or the test is skipped.
    if (::geteuid() != 0)
        ::chmod(sync.c_str(), 0500);
    else if (!flags.add(sync))
        GTEST_SKIP() << "no immutable flag here (needs a file system with it)";
    AppState changed = sampleState();
    changed.nextIndex = 42;
    CaptureStdout();
    auto failure = PersistenceManager::save(changed);
    // Output is taken and the folder's mode restored before any assertion can return early, so the
    // temporary home can be removed.
    std::string printed = GetCapturedStdout();
    ::chmod(sync.c_str(), 0700);
    ASSERT_TRUE(failure);
    // The temporary file is made beside the linked file, in sync, not in the state folder.
    EXPECT_NE(failure->find("cannot create a temporary file in " + sync), std::string::npos)
        << *failure;
    // The printed line is exactly the returned reason after the prefix.
    EXPECT_EQ(printed, "PersistenceManager: failed to save \u2014 " + *failure + "\n");
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::readFile(target), encodeAppState(sampleState()));
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"state.json"});
}

// The temporary files of killed saves go at the next start, beside the state
// file and beside the file it links to; nothing else does: not the copies a
// person made under any name, nor a file that a save is still writing.
TEST_F(PersistenceTest, LoadRemovesOnlyTheLeftoversOfKilledSaves) {
    const std::string folder = PersistenceManager::directoryPath();
    PersistenceManager::save(sampleState());
    // These names have the form of a save's temporary file: a dot, the state file name, .tmp- and
    // six letters or digits; load removes them.
    const std::vector<std::string> leftovers = {".state.json.tmp-AbC123", ".state.json.tmp-zzzzzz",
                                                ".state.json.tmp-000000"};
    for (const auto& name : leftovers)
        test::writeFile(folder + "/" + name, "partial");
    // Near misses that stay: no leading dot, a suffix of five or seven characters or one with a
    // hyphen, another separator, extra characters, and other base names.
    const std::vector<std::string> others = {"state.json.backup",
                                             "state.json.before",
                                             "state.json.orig01",
                                             "state.json.AbC123",
                                             "state.json.corrupt-20260101T000000Z",
                                             "state.json.tmp-AbC123",
                                             ".state.json.tmp-AbC12",
                                             ".state.json.tmp-AbC1234",
                                             ".state.json.tmp-AbC-12",
                                             ".state.json.tmpXAbC123",
                                             ".state.jsonX.tmp-AbC12",
                                             "..state.json.tmp-AbC123",
                                             "defaults.json",
                                             ".notes.json.tmp-AbC123"};
    for (const auto& name : others)
        test::writeFile(folder + "/" + name, "keep");
    test::writeFile(home.home() + "/outside", "target");
    // A link with a leftover's name stays, and the file it points to is untouched.
    std::filesystem::create_symlink(home.home() + "/outside", folder + "/.state.json.tmp-Link01");
    // So does a folder with such a name.
    std::filesystem::create_directories(folder + "/.state.json.tmp-Fold01");
    // A save in progress holds its temporary file.
    test::writeFile(folder + "/.state.json.tmp-Busy01", "writing");
    int busy = ::open((folder + "/.state.json.tmp-Busy01").c_str(), O_RDONLY | O_CLOEXEC);
    // An exclusive flock stands for a save that is still writing; load leaves a locked file alone.
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    std::vector<std::string> kept = others;
    kept.insert(kept.end(), {"state.json", ".state.json.tmp-Busy01", ".state.json.tmp-Fold01",
                             ".state.json.tmp-Link01"});
    // As root, a leftover owned by another user is also kept; without root the test cannot make
    // one.
    if (::geteuid() == 0) {
        test::writeFile(folder + "/.state.json.tmp-Other1", "theirs");
        ::chown((folder + "/.state.json.tmp-Other1").c_str(), 65534, 65534);
        kept.push_back(".state.json.tmp-Other1");
    }
    std::sort(kept.begin(), kept.end());

    CaptureStdout();
    auto loaded = PersistenceManager::load();
    EXPECT_EQ(GetCapturedStdout(), "");
    ::close(busy);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(filesIn(folder), kept);
    EXPECT_EQ(test::readFile(home.home() + "/outside"), "target");

    // Beside the file a link leads to, the leftovers of its writes go too.
    const std::string sync = home.home() + "/sync";
    // Moves the state file into sync, links to it, and plants a leftover beside the target; load
    // removes the leftover there while the backup a person made stays.
    std::filesystem::create_directories(sync);
    std::filesystem::rename(PersistenceManager::filePath(), sync + "/state.json");
    std::filesystem::create_symlink(sync + "/state.json", PersistenceManager::filePath());
    test::writeFile(sync + "/.state.json.tmp-Left01", "partial");
    test::writeFile(sync + "/state.json.backup", "keep");
    EXPECT_TRUE(PersistenceManager::load());
    EXPECT_EQ(filesIn(sync), (std::vector<std::string>{"state.json", "state.json.backup"}));
}

// The state folder that lost its search bit (chmod -R 644) is made ours and
// private again before the file is read, so the workspace comes back.
TEST_F(PersistenceTest, LoadReadsThroughAFolderThatLostItsSearchBit) {
    PersistenceManager::save(sampleState());
    ::chmod(PersistenceManager::directoryPath().c_str(), 0644);
    // 0644 removes the owner's search bit, so the file inside cannot be reached until load resets
    // the folder to 0700.
    CaptureStdout();
    auto loaded = PersistenceManager::load();
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(encodeAppState(*loaded), encodeAppState(sampleState()));
    EXPECT_EQ(modeOf(PersistenceManager::directoryPath()), 0700u);
}

TEST_F(PersistenceTest, AFileThatDoesNotDecodeIsKeptAside) {
    // A row without a title fails to decode, so load treats the file as undecodable.
    test::writeFile(PersistenceManager::filePath(), R"({"panels":[{"id":"x"}],"nextIndex":1})");
    CaptureStdout();
    EXPECT_FALSE(PersistenceManager::load());
    std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed.rfind("PersistenceManager: failed to load \u2014 ", 0), 0u) << printed;
    EXPECT_NE(printed.find("kept as " + PersistenceManager::filePath() + ".corrupt-"),
              std::string::npos)
        << printed;
    // The whole report is a single line.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    auto names = filesIn(PersistenceManager::directoryPath());
    // The bad file was renamed, not copied: only the .corrupt- file is left in the folder.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("state.json.corrupt-", 0), 0u);
    EXPECT_EQ(test::readFile(PersistenceManager::directoryPath() + "/" + names[0]),
              R"({"panels":[{"id":"x"}],"nextIndex":1})");
}

TEST_F(PersistenceTest, SaveFailsWithOneLineWhenTheFolderIsAFile) {
    test::writeFile(PersistenceManager::directoryPath(), "mine");
    CaptureStdout();
    PersistenceManager::save(sampleState());
    PersistenceManager::save(sampleState());
    std::string printed = GetCapturedStdout();
    std::string line = "PersistenceManager: failed to save \u2014 ";
    EXPECT_EQ(printed.rfind(line, 0), 0u) << printed;
    // Each save prints its own line, so two saves give two lines.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2);
    // The file at the folder's path keeps its content.
    EXPECT_EQ(test::readFile(PersistenceManager::directoryPath()), "mine");
}

TEST_F(PersistenceTest, AFailedWriteLeavesThePreviousFileWhole) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    PersistenceManager::save(sampleState());
    std::string before = test::readFile(PersistenceManager::filePath());
    ::chmod(PersistenceManager::directoryPath().c_str(), 0500);
    // The folder is now 0500: the old file stays readable, but no new file can be created there,
    // so the save fails and state.json is left as it was.
    AppState changed = sampleState();
    changed.nextIndex = 40;
    CaptureStdout();
    PersistenceManager::save(changed);
    std::string printed = GetCapturedStdout();
    ::chmod(PersistenceManager::directoryPath().c_str(), 0700);
    EXPECT_EQ(printed.rfind("PersistenceManager: failed to save \u2014 ", 0), 0u);
    EXPECT_EQ(test::readFile(PersistenceManager::filePath()), before);
    EXPECT_EQ(filesIn(PersistenceManager::directoryPath()), std::vector<std::string>{"state.json"});
}

TEST_F(PersistenceTest, AFailedReplaceLeavesNoTemporaryFileBehind) {
    // A non-empty folder at the file's path makes the final replace fail; the temporary file
    // written before it has to be removed again.
    std::filesystem::create_directories(PersistenceManager::filePath() + "/inside");
    CaptureStdout();
    PersistenceManager::save(sampleState());
    std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed.rfind("PersistenceManager: failed to save \u2014 ", 0), 0u);
    EXPECT_EQ(filesIn(PersistenceManager::directoryPath()), std::vector<std::string>{"state.json"});
}

// The one rule for the application's folder: made when missing, a folder of
// ours is set to exactly 0700 (so we can always enter it and no one else
// can), and anything else is refused with what is wrong.
TEST_F(PersistenceTest, TheAppFolderIsMadePrivateOrRefusedWithTheReason) {
    const std::string folder = AppFolder::path();
    EXPECT_EQ(folder, home.home() + "/.wend-moor");
    std::string error;
    ASSERT_TRUE(AppFolder::prepare(error)) << error;
    EXPECT_EQ(modeOf(folder), 0700u);
    // From any starting mode, including 0 and a sticky 01777, prepare sets exactly 0700.
    for (mode_t mode : {0644, 0600, 0755, 0500, 01777, 0}) {
        ::chmod(folder.c_str(), mode);
        EXPECT_TRUE(AppFolder::prepare(error)) << error;
        EXPECT_EQ(modeOf(folder), 0700u) << std::oct << mode;
    }
    // Only root can hand the folder to another user; prepare then refuses and leaves the mode as
    // it was.
    if (::geteuid() == 0) {
        ::chown(folder.c_str(), 65534, 65534);
        ::chmod(folder.c_str(), 0755);
        EXPECT_FALSE(AppFolder::prepare(error));
        EXPECT_EQ(error, folder + " belongs to another user");
        EXPECT_EQ(modeOf(folder), 0755u);
    }
    std::filesystem::remove_all(folder);
    // A regular file at the folder's path is refused, and its content is kept.
    test::writeFile(folder, "mine");
    EXPECT_FALSE(AppFolder::prepare(error));
    EXPECT_EQ(error, folder + " is not a folder");
    EXPECT_EQ(test::readFile(folder), "mine");
}

// A file that cannot be renamed (immutable) is copied aside instead; when it
// can be neither renamed nor copied, the reason is printed and no save of
// this run replaces it, even once it could.
TEST_F(PersistenceTest, AFileThatCannotBeRenamedIsCopiedElseNeverSavedOver) {
    const std::string folder = PersistenceManager::directoryPath();
    const std::string path = PersistenceManager::filePath();
    const std::string broken = R"({"panels":[{"id":"x"}],"nextIndex":1})";
    {
        Immutable flags;
        test::writeFile(path, broken);
        // This part needs the immutable flag on the file and is skipped where it cannot be set.
        if (!flags.add(path))
            GTEST_SKIP() << "no immutable flag here (needs root and a file system with it)";
        CaptureStdout();
        EXPECT_FALSE(PersistenceManager::load());
        std::string printed = GetCapturedStdout();
        // An immutable file cannot be renamed, so load copies it aside instead.
        EXPECT_NE(printed.find("; copied to " + path + ".corrupt-"), std::string::npos) << printed;
        auto names = filesIn(folder);
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(test::readFile(folder + "/" + names[1]), broken);
        // The copy gets mode 0600, like the state file itself.
        EXPECT_EQ(modeOf(folder + "/" + names[1]), 0600u);
    }
    // A second home gives a fresh folder for the case where neither a rename nor a copy works.
    test::ScopedHome second;
    const std::string secondPath = PersistenceManager::filePath();
    test::writeFile(secondPath, broken);
    {
        Immutable flags;
        ASSERT_TRUE(flags.add(secondPath));
        // With the folder immutable too, no copy can be created in it.
        ASSERT_TRUE(flags.add(PersistenceManager::directoryPath()));
        CaptureStdout();
        EXPECT_FALSE(PersistenceManager::load());
        std::string printed = GetCapturedStdout();
        EXPECT_NE(printed.find("cannot rename it to " + secondPath + ".corrupt-"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("; cannot copy it: "), std::string::npos) << printed;
        EXPECT_NE(printed.find("not saved over until the next start"), std::string::npos);
    }
    // The flags have been cleared by now, yet both saves still refuse the file found at start,
    // each with its own line.
    CaptureStdout();
    PersistenceManager::save(sampleState());
    PersistenceManager::save(sampleState());
    std::string printed = GetCapturedStdout();
    std::string line = "PersistenceManager: failed to save \u2014 the state file found at start "
                       "could not be kept";
    EXPECT_EQ(printed.rfind(line, 0), 0u) << printed;
    EXPECT_NE(printed.find("\n" + line), std::string::npos) << printed;
    EXPECT_EQ(test::readFile(secondPath), broken);
    // No save wrote a file beside it either.
    EXPECT_EQ(filesIn(PersistenceManager::directoryPath()), std::vector<std::string>{"state.json"});
}
