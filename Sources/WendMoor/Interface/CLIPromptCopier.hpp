// Copies the agent prompt shipped with the application ("cli-prompt.md") to
// the clipboard.
#pragma once

#include <gdkmm/display.h>
#include <glibmm/refptr.h>

#include <optional>
#include <string>

namespace wm {

class CLIPromptCopier {
  public:
    // Puts the prompt's text on the display's clipboard; when the file is
    // missing or unreadable, logs one line and leaves the clipboard alone.
    static void copyToPasteboard(const Glib::RefPtr<Gdk::Display>& display);

    // The prompt file: beside the executable, then ../share/wend-moor/.
    static std::optional<std::string> promptPath();
    // The prompt's text; nullopt when missing, unreadable or not UTF-8.
    static std::optional<std::string> promptText();
};

} // namespace wm
