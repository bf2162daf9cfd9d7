#include "CLIInstaller.hpp"

#include "DetachedThread.hpp"
#include "MainThread.hpp"
#include "TopLevelWindow.hpp"
#include "WidgetRef.hpp"

#include <AppFolder.hpp>
#include <ArgumentVector.hpp>
#include <AtomicFile.hpp>
#include <CLILink.hpp>
#include <CLISocket.hpp>
#include <DiagnosticLog.hpp>
#include <JSONText.hpp>

#include <gtkmm/messagedialog.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace wm {

namespace {

using CLILink::entryExists;
using CLILink::isDirectoryEntry;
using CLILink::isTheFileItself;
using CLILink::kClientName;
using CLILink::linkDestination;
using CLILink::linksTo;
using CLILink::parentFolder;
using CLILink::privilegedInstallArguments;
using CLILink::privilegedRemoveArguments;
using CLILink::realPath;

constexpr const char* kOfferMessage = "Install 'wend-moor' command?";
constexpr const char* kFailedMessage = "Install failed";
constexpr const char* kFailedDetail =
    "Could not install the shell command. You can try again from Settings.";

// The two alerts, each owned by its slot alone. The holder is never
// destroyed, so no window outlives GTK at process exit.
struct Alerts {
    std::unique_ptr<Gtk::MessageDialog> offer;
    std::unique_ptr<Gtk::MessageDialog> failed;
};
Alerts& alerts() {
    static Alerts* held = new Alerts;
    return *held;
}

void log(const std::string& message) {
    logLine("CLIInstaller", message);
}

bool isExecutableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The unprivileged attempt; any failure leads to the privileged route.
bool directInstall(const std::string& source, const std::string& target) {
    return CLILink::linkDirectly(source, target, /*keepDanglingLink=*/false);
}

// ---- user defaults ----

nlohmann::json readDefaults() {
    std::string text;
    if (!AtomicFile::read(CLIInstaller::userDefaultsPath(), text))
        return nlohmann::json::object();
    nlohmann::json value = parseJSON(text);
    return value.is_object() ? value : nlohmann::json::object();
}

bool writeDefaults(const nlohmann::json& value) {
    std::string error;
    return AppFolder::prepare(error) &&
           AtomicFile::write(CLIInstaller::userDefaultsPath(), compactJSON(value) + "\n", error);
}

// ---- the alerts ----

std::string offerDetail(const CLIInstaller& installer) {
    return "Install a shell command at " + installer.installTarget() +
           " so AI agents (or you) can read and manipulate cells from the terminal.\n\n"
           "You can install or uninstall this later from Settings.";
}

// A new alert in `slot`, modal over `parent` (may be null), dropped on a
// later turn of the main loop once it is hidden, whatever hid it.
Gtk::MessageDialog& makeAlert(std::unique_ptr<Gtk::MessageDialog>& slot, const char* name,
                              const char* message, Gtk::MessageType type, Gtk::ButtonsType buttons,
                              Gtk::Window* parent) {
    slot = std::make_unique<Gtk::MessageDialog>(message, false, type, buttons, true);
    slot->set_name(name);
    if (parent)
        slot->set_transient_for(*parent);
    dropOnceHidden(slot);
    return *slot;
}

void showInstallFailed(Gtk::Window* parent) {
    if (alerts().failed) {
        alerts().failed->present();
        return;
    }
    auto& dialog = makeAlert(alerts().failed, "wm-cli-install-failed", kFailedMessage,
                             Gtk::MessageType::WARNING, Gtk::ButtonsType::OK, parent);
    dialog.set_secondary_text(kFailedDetail);
    dialog.set_default_response(Gtk::ResponseType::OK);
    dialog.signal_response().connect([&dialog](int) { dialog.hide(); });
    dialog.show();
}

// Main thread: a failed install is shown over the offer's parent when that
// window is still there and shown, else on its own.
void reportInstall(bool installed, const WeakWidgetRef& parent) {
    if (installed)
        return;
    WidgetRef window = parent.lock();
    const bool shown = window && gtk_widget_get_visible(window.get());
    showInstallFailed(shown ? Glib::wrap(GTK_WINDOW(window.get())) : nullptr);
}

/*
 * The accepted install runs on a thread of its own, as the settings window's
 * does: the privileged runner may wait for the user's password as long as it
 * likes while the windows keep drawing and the socket keeps answering. The
 * result comes back through the main loop; the thread holds the parent
 * window weakly and never touches it, and works on its own copy of the
 * installer.
 */
void installInBackground(const CLIInstaller& installer, const WeakWidgetRef& parent) {
    const bool started = startDetached([installer, parent] {
        const bool installed = installer.install();
        MainThread::post([installed, parent] { reportInstall(installed, parent); });
    });
    if (!started)
        reportInstall(false, parent); // no thread to spare: nothing was installed
}

void answerOffer(const CLIInstaller& installer, Gtk::MessageDialog& dialog, int response) {
    CLIInstaller::setPrompted(true);
    Gtk::Window* parent = dialog.get_transient_for(); // GTK drops a parent that is gone
    WeakWidgetRef weakParent(parent ? GTK_WIDGET(parent->gobj()) : nullptr);
    dialog.hide();
    if (response == Gtk::ResponseType::ACCEPT)
        installInBackground(installer, weakParent);
}

} // namespace

CLIInstallerOptions CLIInstallerOptions::fromEnvironment() {
    return {CLILink::ownExecutable(), CLILink::installDirectory(), CLILink::privilegedRunner(),
            environmentEntries()};
}

CLIInstaller::CLIInstaller(CLIInstallerOptions options) : options_(std::move(options)) {}

std::string CLIInstaller::installTarget() const {
    return CLILink::installTarget(options_.installDirectory);
}

std::optional<std::string> CLIInstaller::findClientNear(const std::string& executable) {
    if (executable.empty())
        return std::nullopt;
    const std::string folder = parentFolder(executable);
    const std::string candidates[] = {
        folder + "/" + kClientName,
        parentFolder(folder) + "/share/wend-moor/" + kClientName,
    };
    for (const auto& candidate : candidates)
        if (isExecutableFile(candidate))
            return realPath(candidate);
    return std::nullopt;
}

std::optional<std::string> CLIInstaller::bundledCLIPath() const {
    return options_.executablePath ? findClientNear(*options_.executablePath) : std::nullopt;
}

bool CLIInstaller::isInstalled() const {
    const auto source = bundledCLIPath();
    if (!source)
        return false;
    const std::string target = installTarget();
    return linksTo(target, *source) || isTheFileItself(target, *source);
}

bool CLIInstaller::installedBySystem() const {
    const auto source = bundledCLIPath();
    return source && isTheFileItself(installTarget(), *source);
}

bool CLIInstaller::somethingAtInstallTarget() const {
    return entryExists(installTarget());
}

bool CLIInstaller::install() const {
    const auto source = bundledCLIPath();
    if (!source) {
        log("bundled CLI binary not found");
        return false;
    }
    const std::string target = installTarget();
    if (isTheFileItself(target, *source))
        return true;
    // A folder is never replaced, so no password is asked for in vain.
    if (isDirectoryEntry(target))
        return false;
    if (directInstall(*source, target))
        return true;
    return runPrivileged(privilegedInstallArguments(parentFolder(target), *source, target)) &&
           linksTo(target, *source);
}

bool CLIInstaller::uninstall() const {
    const std::string target = installTarget();
    if (!entryExists(target))
        return true;
    if (isDirectoryEntry(target) || installedBySystem())
        return false;
    if (::unlink(target.c_str()) == 0)
        return true;
    return runPrivileged(privilegedRemoveArguments(target)) && !entryExists(target);
}

bool CLIInstaller::runPrivileged(const std::vector<std::string>& arguments) const {
    // Standard input from /dev/null: a password prompt on a terminal would
    // wait forever for an answer nobody can give.
    return CLILink::runPrivileged(options_.privilegedRunner, arguments, options_.runnerEnvironment,
                                  CLILink::RunnerInput::Null);
}

void CLIInstaller::showFirstRunPromptIfNeeded(Gtk::Window* parent) const {
    if (alerts().offer || wasPrompted())
        return;
    if (!bundledCLIPath())
        return;
    if (isInstalled()) {
        setPrompted(true);
        return;
    }
    auto& dialog = makeAlert(alerts().offer, "wm-cli-install-offer", kOfferMessage,
                             Gtk::MessageType::INFO, Gtk::ButtonsType::NONE, parent);
    dialog.set_secondary_text(offerDetail(*this));
    dialog.add_button("Install", Gtk::ResponseType::ACCEPT);
    dialog.add_button("Not Now", Gtk::ResponseType::CANCEL);
    dialog.set_default_response(Gtk::ResponseType::ACCEPT);
    dialog.signal_response().connect(
        [installer = *this, &dialog](int response) { answerOffer(installer, dialog, response); });
    dialog.show();
}

void CLIInstaller::closeAlerts() {
    destroyTopLevel(alerts().failed);
    destroyTopLevel(alerts().offer);
}

std::string CLIInstaller::userDefaultsPath() {
    return appSupportDirectory() + "/defaults.json";
}

bool CLIInstaller::wasPrompted() {
    const nlohmann::json defaults = readDefaults();
    const auto found = defaults.find(kPromptedKey);
    return found != defaults.end() && found->is_boolean() && found->get<bool>();
}

bool CLIInstaller::setPrompted(bool prompted) {
    nlohmann::json defaults = readDefaults();
    defaults[kPromptedKey] = prompted;
    return writeDefaults(defaults);
}

} // namespace wm
