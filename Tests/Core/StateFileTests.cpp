#include "AppState.hpp"
#include "PersistenceManager.hpp"
#include "TestSupport.hpp"

#include <JSONText.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

using namespace wm;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

const char* kRowID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const char* kCellID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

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

std::string decodeError(const std::string& json) {
    std::string error;
    EXPECT_FALSE(decodeAppState(json, &error)) << json;
    return error;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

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
    EXPECT_EQ(encodeAppState(*decoded), encodeAppState(sampleState()));
    EXPECT_EQ((*decoded->panels[0].cells)[0].cwd, "/home/u/src");

    auto plain =
        decodeAppState(R"({"panels":[{"id":"x","title":"t","cwd":"/a/b"}],"nextIndex":1})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->panels[0].cwd, "/a/b");
}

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

    auto empty = decodeAppState(R"({"panels":[],"nextIndex":9})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->panels.empty());
}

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
    EXPECT_NE(
        decodeError(
            R"({"panels":[{"id":"x","title":"t","cells":[{"id":"c","type":"NOTES"}]}],"nextIndex":1})")
            .find("panels[0].cells[0].type"),
        std::string::npos);
}

TEST(AppStateJSON, IntegerLimitsAndWholeFloats) {
    auto big = decodeAppState(R"({"panels":[],"nextIndex":9223372036854775807})");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->nextIndex, INT64_MAX);
    auto whole = decodeAppState(R"({"panels":[],"nextIndex":3.0})");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->nextIndex, 3);
}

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

class PersistenceTest : public ::testing::Test {
  protected:
    test::ScopedHome home;
};

TEST_F(PersistenceTest, SaveCreatesAPrivateFolderAndFileAndLoadReadsItBack) {
    EXPECT_EQ(PersistenceManager::filePath(), home.home() + "/.wend-moor/state.json");
    ASSERT_FALSE(test::fileExists(PersistenceManager::directoryPath()));
    CaptureStdout();
    PersistenceManager::save(sampleState());
    AppState second = sampleState();
    second.nextIndex = 3;
    PersistenceManager::save(second);
    auto loaded = PersistenceManager::load();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(modeOf(PersistenceManager::directoryPath()), 0700u);
    EXPECT_EQ(modeOf(PersistenceManager::filePath()), 0600u);
    EXPECT_EQ(test::readFile(PersistenceManager::filePath()), encodeAppState(second));
    EXPECT_EQ(filesIn(PersistenceManager::directoryPath()), std::vector<std::string>{"state.json"});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->nextIndex, 3);
}

TEST_F(PersistenceTest, LoadWithoutAReadableFileIsQuiet) {
    CaptureStdout();
    EXPECT_FALSE(PersistenceManager::load());
    std::filesystem::create_directories(PersistenceManager::filePath()); // a folder in its place
    EXPECT_FALSE(PersistenceManager::load());
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(PersistenceTest, AFileThatDoesNotDecodeIsKeptAside) {
    test::writeFile(PersistenceManager::filePath(), R"({"panels":[{"id":"x"}],"nextIndex":1})");
    CaptureStdout();
    EXPECT_FALSE(PersistenceManager::load());
    std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed.rfind("PersistenceManager: failed to load \u2014 ", 0), 0u) << printed;
    EXPECT_NE(printed.find("kept as " + PersistenceManager::filePath() + ".corrupt-"),
              std::string::npos)
        << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    auto names = filesIn(PersistenceManager::directoryPath());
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
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2);
    EXPECT_EQ(test::readFile(PersistenceManager::directoryPath()), "mine");
}

TEST_F(PersistenceTest, AFailedWriteLeavesThePreviousFileWhole) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    PersistenceManager::save(sampleState());
    std::string before = test::readFile(PersistenceManager::filePath());
    ::chmod(PersistenceManager::directoryPath().c_str(), 0500);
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
    std::filesystem::create_directories(PersistenceManager::filePath() + "/inside");
    CaptureStdout();
    PersistenceManager::save(sampleState());
    std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed.rfind("PersistenceManager: failed to save \u2014 ", 0), 0u);
    EXPECT_EQ(filesIn(PersistenceManager::directoryPath()), std::vector<std::string>{"state.json"});
}
