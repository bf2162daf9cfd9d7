/*
 * Runs the `wend-moor` client: it ignores SIGPIPE, records argument zero for the installer, and
 * answers help and version itself. Any other first argument is looked up in the command table, and
 * its handler runs on the remaining arguments. The handler's status becomes the client's status;
 * an unknown word gives 2, the usage status, and an exception that escapes a handler gives 1.
 */
#include "ClientMain.hpp"

#include "ClientCommands.hpp"
#include "ClientInstaller.hpp"
#include "ClientOutput.hpp"

#include <csignal>
#include <exception>
#include <string>

namespace wm {

// Printed for no arguments, -h or --help. It only describes the commands; the table and the
// handlers decide what each command does.
const char* const kClientHelp = R"(wend-moor — CLI for the Wend Moor app

USAGE
  wend-moor <command> [args]

Cells are referenced by "row.cell" (rows start at 1, cells at 1) or by UUID.
Row 0 is the orchestrator's own row and is not addressable from the CLI.

COMMANDS
  list, ls [--json]              List all rows and cells
  capture <cell> [--scrollback N]
                                 Read visible content of a cell. For terminal
                                 cells, returns the tmux screen; with --scrollback
                                 N, includes the last N lines of history.
  send <cell> [text...]          Send text into a terminal cell
    --text "..."                   Explicit text (preserves whitespace)
    --keys K1 K2 ...               Named keys: Enter, Escape, C-c, Up, ...
    --enter                        Shortcut for --keys Enter
  focus <cell>                   Focus cell and scroll window to it
  notes <cell> [--write "text"]  Read or write a notes cell's content
  new-row                        Add a new row, print its UUID
  new-cell [--row REF] [--type terminal|notes]
                                 Add a new cell, print its UUID
  close <cell>                   Close a cell (kills tmux session if terminal)
  watch                          Stream JSON snapshots on every change
  ping                           Verify the app is running
  socket-path                    Print the socket path
  install [PATH]                 Install symlink at /usr/local/bin/wend-moor
                                 (prompts for admin password if needed)
  uninstall                      Remove the symlink
  --version                      Print CLI version
  --help                         Show this help

EXAMPLES
  wend-moor list
  wend-moor focus 2.1
  wend-moor send 1.1 "ls -la" --enter
  wend-moor capture 1.1 --scrollback 200
  wend-moor notes 2.1 --write "next: refactor auth"
  wend-moor watch | jq .)";

int clientMain(int argc, char** argv) {
    // Writes to a closed pipe or a departed peer fail with EPIPE instead of
    // ending the client; the privileged runner gets the default back.
    std::signal(SIGPIPE, SIG_IGN);
    // With an empty argument vector, null is passed and an empty argument zero is recorded.
    ClientInstaller::setArgumentZero(argc > 0 ? argv[0] : nullptr);

    // Drops the program name when there is one; with argc 0 the range is empty, so the help is
    // printed.
    const CommandArguments args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Help goes to standard output with status 0, or 1 when that stream refuses the write.
    if (args.empty() || args[0] == "-h" || args[0] == "--help")
        return printed(std::string(kClientHelp) + "\n");
    if (args[0] == "--version" || args[0] == "-v")
        return printed(std::string("wend-moor CLI ") + kClientVersion + "\n");
    // Matches the exact word, so "ls" and "list" both find cmdList but "LS" is unknown.
    const ClientCommand* command = findCommand(args[0]);
    if (!command) {
        ClientOutput::err("wend-moor: unknown command '" + args[0] + "'\n");
        ClientOutput::err("Run 'wend-moor --help' for usage.\n");
        return 2;
    }
    // Nothing below throws by design; should memory run out, the client still
    // ends with a message and a status rather than an abort.
    try {
        // The handler gets only what follows the command word: "send 1.1 hi --enter" gives {"1.1",
        // "hi", "--enter"}.
        return command->handler(CommandArguments(args.begin() + 1, args.end()));
    } catch (const std::exception& error) {
        // The message goes to standard error, and the status is the same as for a failed reply.
        ClientOutput::err(std::string("error: ") + error.what() + "\n");
        return 1;
    }
}

} // namespace wm
