// The command words of `wend-moor` and their handlers. Adding a command is one
// table entry and one function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wm {

// Arguments after the command word.
using CommandArguments = std::vector<std::string>;

// Runs one command and returns the process's exit status: 0 success, 1 a
// failed reply, transport or installation failure, 2 a usage error.
using CommandHandler = int (*)(const CommandArguments& rest);

struct ClientCommand {
    std::string_view word;
    CommandHandler handler;
};

// The command with exactly this word (letter case counts), or nullptr.
const ClientCommand* findCommand(std::string_view word);

// An argument that is an option ("--" and anything after it).
bool startsWithDashes(const std::string& argument);

// Writes a result on standard output; the status: 1 when the stream refused
// it, else 0.
int printed(std::string_view bytes);

int cmdList(const CommandArguments& rest);
int cmdCapture(const CommandArguments& rest);
int cmdSend(const CommandArguments& rest);
int cmdFocus(const CommandArguments& rest);
int cmdClose(const CommandArguments& rest);
int cmdNotes(const CommandArguments& rest);
int cmdNewRow(const CommandArguments& rest);
int cmdNewCell(const CommandArguments& rest);
int cmdWatch(const CommandArguments& rest);
int cmdPing(const CommandArguments& rest);
int cmdSocketPath(const CommandArguments& rest);

} // namespace wm
