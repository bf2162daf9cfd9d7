// The watch stream: every decodable line re-encoded and printed at once,
// undecodable ones skipped, and the ways the stream ends.
#include "ClientHarness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace wm::test {
namespace {

const std::string kSnapshot =
    R"({"ok":true,"rows":[{"id":"R1","index":1,"title":"Row #1","focused":true,"cells":[]}]})";
const std::string kChanged = R"({"ok":true,"rows":[],"event":{"kind":"changed"}})";
// The same replies as the client writes them: keys sorted, "/" escaped.
const std::string kSnapshotOut =
    R"({"ok":true,"rows":[{"cells":[],"focused":true,"id":"R1","index":1,"title":"Row #1"}]})";
const std::string kChangedOut = R"({"event":{"kind":"changed"},"ok":true,"rows":[]})";

struct WatchCase {
    std::string name;
    Script script;
    std::string out;
    int status;
};
void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

class WatchStream : public testing::TestWithParam<WatchCase> {};

TEST_P(WatchStream, PrintsDecodableLinesAndEnds) {
    TempDir home;
    FakeApp app(home.path(), {GetParam().script});
    ClientRun run = runClient({"watch", "ignored", "--json"}, home.path());
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, GetParam().status);
    app.stop();
    EXPECT_EQ(app.requests(), std::vector<std::string>{R"({"kind":"watch"})"});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WatchStream,
    testing::Values(
        WatchCase{"endOfStream", {Step::write(line(kSnapshot))}, line(kSnapshotOut), 0},
        WatchCase{"nothingThenEnd", {}, "", 0},
        WatchCase{"severalInOneWrite",
                  {Step::write(line(kSnapshot) + line(kChanged) + line(kChanged))},
                  line(kSnapshotOut) + line(kChangedOut) + line(kChangedOut),
                  0},
        WatchCase{"splitAcrossWrites",
                  {Step::write(kSnapshot.substr(0, 20)), Step::drain(),
                   Step::write(kSnapshot.substr(20) + "\n" + kChanged.substr(0, 5)), Step::drain(),
                   Step::write(kChanged.substr(5) + "\n")},
                  line(kSnapshotOut) + line(kChangedOut),
                  0},
        WatchCase{
            "undecodableSkipped",
            {Step::write(line("not json") + line(R"({"ok":"no"})") + line("") + line(kChanged))},
            line(kChangedOut),
            0},
        WatchCase{"invalidUTF8Skipped",
                  {Step::write(line("{\"ok\":true,\"text\":\"\xc3\x28\"}") + line(kChanged))},
                  line(kChangedOut),
                  0},
        WatchCase{"extraMembersDropped",
                  {Step::write(line(R"({"x":{"y":1},"ok":true,"text":"a/b"})"))},
                  line(R"({"ok":true,"text":"a\/b"})"),
                  0},
        WatchCase{"lastLineWithoutFeed", {Step::write(kSnapshot)}, line(kSnapshotOut), 0},
        WatchCase{
            "failureWhileOpen",
            {Step::write(line(kSnapshot) + line(R"({"ok":false,"error":"gone"})")), Step::hold()},
            line(kSnapshotOut) + line(R"({"error":"gone","ok":false})"),
            1}),
    [](const auto& info) { return info.param.name; });

ClientOptions withHome(const TempDir& home) {
    ClientOptions options;
    options.environment = {"HOME=" + home.path()};
    return options;
}

// Each reply reaches a pipe while the stream is still open.
TEST(Watch, EachLineArrivesAtOnce) {
    TempDir home;
    FakeApp app(home.path(), {{Step::write(line(kSnapshot)), Step::hold(),
                               Step::write(line(kChanged)), Step::hold()}});
    ClientProcess client({"watch"}, withHome(home));
    EXPECT_EQ(client.readOutputLine(), line(kSnapshotOut));
    app.release();
    ClientRun run = client.finish();
    EXPECT_EQ(run.out, line(kSnapshotOut) + line(kChangedOut));
    EXPECT_EQ(run.status, 0);
}

// `wend-moor watch | head -1`: the reader goes away and the client ends, both
// while the application is quiet and when it sends the next change.
TEST(Watch, EndsWhenStandardOutputCloses) {
    for (bool sendAfterClose : {false, true}) {
        TempDir home;
        Script script{Step::write(line(kSnapshot)), Step::hold()};
        if (sendAfterClose)
            script.insert(script.end(), {Step::write(line(kChanged)), Step::hold()});
        FakeApp app(home.path(), {script});
        ClientProcess client({"watch"}, withHome(home));
        EXPECT_EQ(client.readOutputLine(), line(kSnapshotOut));
        client.closeOutput();
        if (sendAfterClose)
            app.release();
        ClientRun run = client.finish();
        EXPECT_EQ(run.status, 1) << "sendAfterClose " << sendAfterClose;
        EXPECT_EQ(run.err, "");
    }
}

// An application that takes the watch but never answers: the first reply
// has the limit of any reply, the client says so and ends; once it came,
// the events after it may be far apart.
TEST(Watch, TheFirstReplyHasTheLimitOfAnyReply) {
    TempDir home;
    FakeApp app(home.path(), {{Step::hold()}});
    auto started = std::chrono::steady_clock::now();
    ClientRun run = runClient({"watch"}, home.path());
    auto waited = std::chrono::steady_clock::now() - started;
    app.release();
    app.stop();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: no response from app (is it running?)\n");
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(15));

    TempDir later;
    FakeApp slow(later.path(),
                 {{Step::write(line(kSnapshot)), Step::hold(), Step::write(line(kChanged))}});
    ClientProcess client({"watch"}, withHome(later));
    EXPECT_EQ(client.readOutputLine(), line(kSnapshotOut));
    std::this_thread::sleep_for(std::chrono::milliseconds(5500)); // past the first limit
    slow.release();
    ClientRun streamed = client.finish();
    EXPECT_EQ(streamed.out, line(kSnapshotOut) + line(kChangedOut));
    EXPECT_EQ(streamed.status, 0);
}

} // namespace
} // namespace wm::test
