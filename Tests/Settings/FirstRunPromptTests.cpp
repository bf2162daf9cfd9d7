// The one-time install offer: when it shows, what it says, and that every
// answer is remembered in the user-defaults file.
#include "CLIInstaller.hpp"
#include "SettingsTestSupport.hpp"
#include "TestSupport.hpp"

#include <JSONText.hpp>

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sys/stat.h>

namespace wm::test {
namespace {

using namespace std::chrono_literals;

// These are the widget names of the offer and of the failure alert, used to find them among the
// toplevels.
constexpr const char* kOffer = "wm-cli-install-offer";
constexpr const char* kFailed = "wm-cli-install-failed";

class FirstRunPromptTest : public HomeWindowTest {
  protected:
    void TearDown() override {
        // Alerts a test left open are closed with a delete response, and one loop turn lets that
        // take effect before the home goes. Otherwise they could be found by a later test.
        for (const char* name : {kOffer, kFailed})
            if (auto* dialog = dynamic_cast<Gtk::Dialog*>(visibleToplevelNamed(name)))
                dialog->response(Gtk::ResponseType::DELETE_EVENT);
        runFor(0ms);
        home_.reset();
    }

    Gtk::MessageDialog* waitForDialog(const char* name) {
        Gtk::MessageDialog* found = nullptr;
        // runUntil's own result is dropped, so a dialog that never appears yields nullptr for
        // callers to assert on.
        runUntil([&] {
            found = dynamic_cast<Gtk::MessageDialog*>(visibleToplevelNamed(name));
            return found != nullptr;
        });
        return found;
    }

    // Not shown: the alerts are shown at once when they are made, never on
    // a later turn of the loop.
    bool staysHidden(const char* name) {
        runFor(0ms);
        return visibleToplevelNamed(name) == nullptr;
    }

    void answer(Gtk::MessageDialog* dialog, Gtk::ResponseType response, const char* name) {
        dialog->response(response);
        // After the response the helper waits for the named alert to leave the toplevels. A
        // failing assert here only returns from the helper.
        ASSERT_TRUE(runUntil([&] { return visibleToplevelNamed(name) == nullptr; }));
    }

    nlohmann::json defaults() {
        nlohmann::json value = parseJSON(readFile(home_->home() + "/.wend-moor/defaults.json"));
        // A damaged or non-object file becomes an empty object, so value() lookups fall back
        // rather than throw.
        return value.is_object() ? value : nlohmann::json::object();
    }
};

TEST_F(FirstRunPromptTest, OfferSaysWhatItDoesAndOffersInstallFirst) {
    Sandbox box;
    box.installer().showFirstRunPromptIfNeeded(nullptr);
    Gtk::MessageDialog* dialog = waitForDialog(kOffer);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->get_modal());
    EXPECT_EQ(dialog->property_text().get_value().raw(), "Install 'wend-moor' command?");
    EXPECT_EQ(dialog->property_secondary_text().get_value().raw(),
              "Install a shell command at " + box.target() +
                  " so AI agents (or you) can read and manipulate cells from the terminal.\n\n"
                  "You can install or uninstall this later from Settings.");
    // Install precedes Not Now among the texts found below the dialog.
    const auto texts = textsBelow(*dialog);
    const auto install = std::find(texts.begin(), texts.end(), "Install");
    const auto notNow = std::find(texts.begin(), texts.end(), "Not Now");
    ASSERT_NE(install, texts.end());
    ASSERT_NE(notNow, texts.end());
    EXPECT_LT(install - texts.begin(), notNow - texts.begin());
    // A second call while it is up does not stack another.
    box.installer().showFirstRunPromptIfNeeded(nullptr);
    int offers = 0;
    // Only visible toplevels with the offer's name are counted, so exactly one shows the second
    // call added nothing.
    for (auto* window : Gtk::Window::list_toplevels())
        offers += window->get_name() == kOffer && window->get_visible();
    EXPECT_EQ(offers, 1);
}

// Whatever the answer, the offer is made once.
TEST_F(FirstRunPromptTest, EveryAnswerIsRemembered) {
    struct Case {
        const char* what;
        Gtk::ResponseType response;
        bool installs;
    } cases[] = {{"Not Now", Gtk::ResponseType::CANCEL, false},
                 {"window closed", Gtk::ResponseType::DELETE_EVENT, false},
                 {"Install", Gtk::ResponseType::ACCEPT, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedHome home; // a fresh user each time
        Sandbox box;
        // The fresh home starts with no prompted flag.
        EXPECT_FALSE(CLIInstaller::wasPrompted());
        box.installer().showFirstRunPromptIfNeeded(nullptr);
        Gtk::MessageDialog* dialog = waitForDialog(kOffer);
        ASSERT_NE(dialog, nullptr);
        answer(dialog, c.response, kOffer);
        EXPECT_TRUE(CLIInstaller::wasPrompted());
        // The install ends on a thread of its own.
        if (c.installs)
            EXPECT_TRUE(runUntil([&] { return box.installer().isInstalled(); }));
        else
            EXPECT_FALSE(box.installer().isInstalled());
        // The direct route works here, so even the accepted install never calls the runner.
        EXPECT_TRUE(box.runnerCalls().empty());
        EXPECT_TRUE(staysHidden(kFailed));

        const std::string file = CLIInstaller::userDefaultsPath();
        EXPECT_EQ(file, home.home() + "/.wend-moor/defaults.json");
        struct stat info;
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The defaults file is written readable by its owner only, and holds just the flag.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(readFile(file), "{\"wend-moor.cli.install.prompted\":true}\n");

        if (c.installs) {
            // The link is removed before asking again, so the flag alone, not an existing link,
            // keeps the offer hidden.
            ASSERT_TRUE(box.installer().uninstall());
        }
        box.installer().showFirstRunPromptIfNeeded(nullptr);
        EXPECT_TRUE(staysHidden(kOffer));
    }
}

TEST_F(FirstRunPromptTest, FailedInstallIsReported) {
    Sandbox box("app", "blocker/bin");
    // The blocker file plus the failing runner make the accepted install fail. The failure alert
    // is then parented to the same window as the offer.
    writeFile(box.root() + "/blocker", "in the way");
    box.makeRunnerFail();
    Gtk::Window mainWindow;
    mainWindow.present();
    box.installer().showFirstRunPromptIfNeeded(&mainWindow);
    Gtk::MessageDialog* offer = waitForDialog(kOffer);
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->get_transient_for(), &mainWindow);
    offer->response(Gtk::ResponseType::ACCEPT);
    Gtk::MessageDialog* failed = waitForDialog(kFailed);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->get_transient_for(), &mainWindow);
    EXPECT_TRUE(failed->get_modal());
    EXPECT_EQ(box.runnerCalls().size(), 1u);
    EXPECT_EQ(failed->property_text().get_value().raw(), "Install failed");
    EXPECT_EQ(failed->property_secondary_text().get_value().raw(),
              "Could not install the shell command. You can try again from Settings.");
    // Accepting records the flag even though the install then fails.
    EXPECT_TRUE(CLIInstaller::wasPrompted());
    answer(failed, Gtk::ResponseType::OK, kFailed);
    EXPECT_FALSE(box.installer().isInstalled());
}

// The accepted install runs off the main loop: the loop goes on while the
// runner waits (as for a password), and the link is there once it ends.
TEST_F(FirstRunPromptTest, AcceptedInstallLeavesTheMainLoopRunning) {
    Sandbox box("app", "blocker/bin");
    box.blockDirectRoute();
    const std::string release = box.root() + "/release";
    // The runner blocks until the release file exists, standing in for a runner awaiting a
    // password.
    box.makeRunnerWaitFor(release);
    box.installer().showFirstRunPromptIfNeeded(nullptr);
    Gtk::MessageDialog* offer = waitForDialog(kOffer);
    ASSERT_NE(offer, nullptr);
    const auto asked = std::chrono::steady_clock::now();
    offer->response(Gtk::ResponseType::ACCEPT);
    // The response returns quickly, so the handler does not wait for the runner.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    ASSERT_TRUE(runUntil([&] { return box.runnerCalls().size() == 1; }));
    bool ticked = false;
    // A 20 ms timeout firing shows the main loop still turns while the runner blocks.
    Glib::signal_timeout().connect_once([&] { ticked = true; }, 20);
    EXPECT_TRUE(runUntil([&] { return ticked; }));
    EXPECT_FALSE(box.installer().isInstalled()) << "the runner still waits";
    writeFile(release, "");
    // Once the runner is released it performs the link, and the install thread's result arrives
    // within the longer wait.
    EXPECT_TRUE(runUntil([&] { return box.installer().isInstalled(); }, 15s));
    EXPECT_TRUE(staysHidden(kFailed));
}

// A failure that comes after the offer's parent window has gone is shown on
// its own.
TEST_F(FirstRunPromptTest, FailureAfterTheParentWentIsShownOnItsOwn) {
    Sandbox box("app", "blocker/bin");
    writeFile(box.root() + "/blocker", "in the way");
    const std::string release = box.root() + "/release";
    box.makeRunnerWaitFor(release);
    // The runner first waits, then fails, which leaves time to destroy the parent before the
    // failure is reported.
    box.makeRunnerFail();
    auto mainWindow = std::make_unique<Gtk::Window>();
    mainWindow->present();
    box.installer().showFirstRunPromptIfNeeded(mainWindow.get());
    Gtk::MessageDialog* offer = waitForDialog(kOffer);
    ASSERT_NE(offer, nullptr);
    offer->response(Gtk::ResponseType::ACCEPT);
    ASSERT_TRUE(runUntil([&] { return box.runnerCalls().size() == 1; }));
    // The parent is destroyed while the runner is still blocked.
    mainWindow.reset();
    writeFile(release, "");
    Gtk::MessageDialog* failed = waitForDialog(kFailed);
    ASSERT_NE(failed, nullptr);
    // The failure alert then has no transient parent.
    EXPECT_EQ(failed->get_transient_for(), nullptr);
    answer(failed, Gtk::ResponseType::OK, kFailed);
}

TEST_F(FirstRunPromptTest, NotShownWhenLinkAlreadyInPlace) {
    Sandbox box;
    // With the link made beforehand, the call shows nothing, yet it still records the flag.
    ASSERT_TRUE(box.installer().install());
    box.installer().showFirstRunPromptIfNeeded(nullptr);
    EXPECT_TRUE(staysHidden(kOffer));
    EXPECT_TRUE(CLIInstaller::wasPrompted());
}

TEST_F(FirstRunPromptTest, NotShownWithoutClientAndAskedAgainLater) {
    {
        // With no client in the app folder the offer is neither shown nor recorded, and no
        // defaults file is written, so a later launch asks again.
        Sandbox box("app", "bin", false);
        box.installer().showFirstRunPromptIfNeeded(nullptr);
        EXPECT_TRUE(staysHidden(kOffer));
        EXPECT_FALSE(CLIInstaller::wasPrompted());
        EXPECT_FALSE(entryExists(CLIInstaller::userDefaultsPath()));
    }
    Sandbox box; // the client is back at the next launch
    box.installer().showFirstRunPromptIfNeeded(nullptr);
    EXPECT_NE(waitForDialog(kOffer), nullptr);
}

TEST_F(FirstRunPromptTest, DefaultsFileKeepsOtherKeysAndSurvivesDamage) {
    Sandbox box;
    const std::string file = CLIInstaller::userDefaultsPath();
    // Unparseable JSON reads as not prompted rather than failing.
    writeFile(file, "{not json");
    EXPECT_FALSE(CLIInstaller::wasPrompted());
    writeFile(file, R"({"other.key":"kept","wend-moor.cli.install.prompted":false})");
    EXPECT_FALSE(CLIInstaller::wasPrompted());
    // setPrompted rewrites only its own key; "other.key" survives in the file.
    ASSERT_TRUE(CLIInstaller::setPrompted(true));
    EXPECT_TRUE(CLIInstaller::wasPrompted());
    EXPECT_EQ(defaults().value("other.key", ""), "kept");
    box.installer().showFirstRunPromptIfNeeded(nullptr);
    EXPECT_TRUE(staysHidden(kOffer));
}

} // namespace
} // namespace wm::test
