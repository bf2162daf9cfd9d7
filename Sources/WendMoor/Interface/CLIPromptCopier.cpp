/*
 * Finds the bundled prompt file next to the running executable or in its share folder, reads it
 * whole and puts it on the display's clipboard. promptPath feeds promptText, which feeds
 * copyToPasteboard.
 */
#include "CLIPromptCopier.hpp"

#include <CLILink.hpp>
#include <DiagnosticLog.hpp>
#include <JSONText.hpp>

#include <gdkmm/clipboard.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace wm {

namespace {

constexpr const char* kPromptName = "cli-prompt.md";

// The folder holding our own executable; empty when it cannot be read.
std::string executableFolder() {
    const auto executable = CLILink::ownExecutable();
    // With no readable executable path the folder is empty, and promptPath then gives up at once.
    return executable ? CLILink::parentFolder(*executable) : std::string{};
}

bool isReadableFile(const std::string& path) {
    // Only read permission is checked, for the process's real user; the file type is not.
    return access(path.c_str(), R_OK) == 0;
}

} // namespace

std::optional<std::string> CLIPromptCopier::promptPath() {
    std::string folder = executableFolder();
    if (folder.empty())
        return std::nullopt;
    // The file beside the executable wins. The share path is returned with its "..", unresolved.
    for (const std::string& candidate :
         {folder + "/" + kPromptName, folder + "/../share/wend-moor/" + kPromptName}) {
        if (isReadableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> CLIPromptCopier::promptText() {
    auto path = promptPath();
    if (!path)
        return std::nullopt;
    std::ifstream file(*path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    // bad() catches a read error on the file. The copy itself can set the stream's fail state,
    // which this check ignores.
    if (file.bad())
        return std::nullopt;
    std::string text = contents.str();
    if (!isValidUTF8(text))
        return std::nullopt;
    return text;
}

void CLIPromptCopier::copyToPasteboard(const Glib::RefPtr<Gdk::Display>& display) {
    auto text = promptText();
    // The same log line is written whether the prompt is missing or there is no display.
    if (!text || !display) {
        logLine("CLIPromptCopier", "cli-prompt.md not found in bundle");
        return;
    }
    display->get_clipboard()->set_text(*text);
}

} // namespace wm
