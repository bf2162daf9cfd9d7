#include "ClientCommands.hpp"

#include "CLISocket.hpp"
#include "ClientInstaller.hpp"
#include "ClientOutput.hpp"
#include "ClientTransport.hpp"
#include "JSONText.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <optional>

namespace wm {

namespace {

constexpr std::array kCommands = {
    ClientCommand{"list", cmdList},
    ClientCommand{"ls", cmdList},
    ClientCommand{"capture", cmdCapture},
    ClientCommand{"read", cmdCapture},
    ClientCommand{"send", cmdSend},
    ClientCommand{"focus", cmdFocus},
    ClientCommand{"notes", cmdNotes},
    ClientCommand{"new-row", cmdNewRow},
    ClientCommand{"new-cell", cmdNewCell},
    ClientCommand{"close", cmdClose},
    ClientCommand{"watch", cmdWatch},
    ClientCommand{"ping", cmdPing},
    ClientCommand{"socket-path", cmdSocketPath},
    ClientCommand{"install", ClientInstaller::cmdInstall},
    ClientCommand{"uninstall", ClientInstaller::cmdUninstall},
};

// Writes the usage lines on standard error; returns the usage status.
int usage(std::initializer_list<std::string_view> lines) {
    for (auto line : lines) {
        ClientOutput::err(line);
        ClientOutput::err("\n");
    }
    return 2;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i ? " " : "") + words[i];
    return text;
}

// The argument after the first one equal to `option`, searching from the first.
std::optional<std::string> valueAfter(const CommandArguments& rest, std::string_view option) {
    auto it = std::find(rest.begin(), rest.end(), option);
    if (it == rest.end() || it + 1 == rest.end())
        return std::nullopt;
    return *(it + 1);
}

// Sends the request; the reply when it succeeded, else nullopt with `status`
// set to the exit status already reported.
std::optional<CLIResponse> exchange(const CLIRequest& request, int& status) {
    auto response = sendOne(request);
    if (!response) {
        status = 1;
        return std::nullopt;
    }
    if (!response->ok) {
        status = fail(*response);
        return std::nullopt;
    }
    return response;
}

// A request that only has to succeed; prints nothing.
int sendQuietly(const CLIRequest& request) {
    int status = 0;
    return exchange(request, status) ? 0 : status;
}

// Writes the reply's text unchanged when there is one.
int sendAndPrintText(const CLIRequest& request) {
    int status = 0;
    auto response = exchange(request, status);
    if (!response)
        return status;
    return response->text ? printed(*response->text) : 0;
}

std::string marker(bool focused) {
    return focused ? "*" : " ";
}

int printRowsAsText(const std::vector<RowInfo>& rows) {
    if (rows.empty())
        return printed("(empty)\n");
    std::string text;
    for (const auto& row : rows) {
        text += marker(row.focused) + " Row " + std::to_string(row.index) + "  [" + row.id + "]  " +
                row.title + "\n";
        for (const auto& cell : row.cells) {
            text +=
                "  " + marker(cell.focused) + " " + cell.ref + "  [" + cell.id + "]  " + cell.type;
            if (cell.cwd)
                text += "  " + *cell.cwd;
            if (cell.isRunning == false)
                text += "  (exited)";
            text += "\n";
        }
    }
    return printed(text);
}

// Indented JSON with sorted keys and the solidus escaped.
int printRowsAsJSON(const std::vector<RowInfo>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& row : rows)
        list.push_back(parseJSON(encode(row)));
    return printed(prettyJSON(list) + "\n");
}

int focusLike(const CommandArguments& rest, const char* kind, std::string_view usageLine) {
    if (rest.empty())
        return usage({usageLine});
    return sendQuietly(CLIRequest(kind, rest[0]));
}

// What `send` asks for: the text, the keys written before it and those
// written after it (all keys count as before when there is no text).
struct SendPlan {
    std::optional<std::string> text;
    std::vector<std::string> keysBefore;
    std::vector<std::string> keysAfter;
};

// A key and the position of the argument it came from.
struct PlacedKey {
    std::size_t at;
    std::string name;
};

SendPlan planSend(const CommandArguments& rest) {
    std::optional<std::string> explicitText;
    std::vector<std::string> words;
    std::vector<PlacedKey> keys;
    std::size_t textAt = rest.size(), wordAt = rest.size();
    for (std::size_t i = 1; i < rest.size();) {
        const std::string& argument = rest[i];
        if (argument == "--text") {
            if (i + 1 < rest.size()) {
                explicitText = rest[i + 1];
                textAt = i;
            }
            i += 2;
        } else if (argument == "--keys") {
            for (++i; i < rest.size() && !startsWithDashes(rest[i]); ++i)
                keys.push_back({i, rest[i]});
        } else if (argument == "--enter") {
            keys.push_back({i, "Enter"});
            ++i;
        } else {
            wordAt = std::min(wordAt, i);
            words.push_back(argument);
            ++i;
        }
    }
    SendPlan plan;
    if (explicitText)
        plan.text = explicitText;
    else if (!words.empty())
        plan.text = joined(words);
    const std::size_t givenAt = !plan.text ? rest.size() : explicitText ? textAt : wordAt;
    for (auto& key : keys)
        (key.at < givenAt ? plan.keysBefore : plan.keysAfter).push_back(std::move(key.name));
    return plan;
}

std::optional<std::vector<std::string>> keyList(std::vector<std::string> keys) {
    if (keys.empty())
        return std::nullopt;
    return keys;
}

} // namespace

bool startsWithDashes(const std::string& argument) {
    return argument.rfind("--", 0) == 0;
}

int printed(std::string_view bytes) {
    return ClientOutput::out(bytes) ? 0 : 1;
}

const ClientCommand* findCommand(std::string_view word) {
    for (const auto& command : kCommands)
        if (command.word == word)
            return &command;
    return nullptr;
}

int cmdList(const CommandArguments& rest) {
    const bool asJSON = std::find(rest.begin(), rest.end(), "--json") != rest.end();
    int status = 0;
    auto response = exchange(CLIRequest("list"), status);
    if (!response)
        return status;
    if (!response->rows)
        return fail(*response);
    return asJSON ? printRowsAsJSON(*response->rows) : printRowsAsText(*response->rows);
}

int cmdCapture(const CommandArguments& rest) {
    if (rest.empty())
        return usage({"usage: wend-moor capture <cell> [--scrollback N]"});
    CLIRequest request("capture", rest[0]);
    if (auto value = valueAfter(rest, "--scrollback"))
        request.scrollback = parseInteger(*value);
    return sendAndPrintText(request);
}

// One request carries the whole command line: the keys written before the
// text, the text, and the keys written after it, which the application
// presses in that order as one unit.
int cmdSend(const CommandArguments& rest) {
    if (rest.empty())
        return usage({"usage: wend-moor send <cell> [--text \"text\"] [--keys Enter ...]",
                      "       wend-moor send <cell> \"text to send\""});
    SendPlan plan = planSend(rest);
    return sendQuietly(CLIRequest("send", rest[0], std::nullopt, plan.text,
                                  keyList(std::move(plan.keysBefore)), std::nullopt, std::nullopt,
                                  keyList(std::move(plan.keysAfter))));
}

int cmdFocus(const CommandArguments& rest) {
    return focusLike(rest, "focus", "usage: wend-moor focus <cell>");
}

int cmdClose(const CommandArguments& rest) {
    return focusLike(rest, "close", "usage: wend-moor close <cell>");
}

int cmdNotes(const CommandArguments& rest) {
    if (rest.empty())
        return usage({"usage: wend-moor notes <cell> [--write \"text\"]"});
    auto option = std::find(rest.begin(), rest.end(), "--write");
    if (option == rest.end() || option + 1 == rest.end())
        return sendAndPrintText(CLIRequest("notes-read", rest[0]));
    const std::vector<std::string> words(option + 1, rest.end());
    return sendQuietly(CLIRequest("notes-write", rest[0], std::nullopt, joined(words)));
}

int cmdNewRow(const CommandArguments&) {
    int status = 0;
    auto response = exchange(CLIRequest("new-row"), status);
    if (!response)
        return status;
    if (response->rows && !response->rows->empty())
        return printed(response->rows->front().id + "\n");
    return 0;
}

int cmdNewCell(const CommandArguments& rest) {
    CLIRequest request("new-cell");
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const bool hasValue = i + 1 < rest.size();
        if (rest[i] == "--row" && hasValue)
            request.row = rest[++i];
        else if (rest[i] == "--type" && hasValue)
            request.cellType = rest[++i];
    }
    int status = 0;
    auto response = exchange(request, status);
    if (!response)
        return status;
    return response->cell ? printed(response->cell->id + "\n") : 0;
}

// Prints every reply of the stream as it arrives, re-encoded; stops after a
// failed reply or once nobody reads standard output any more. The first
// reply comes within the limit of any reply; the events after it may be
// far apart.
int cmdWatch(const CommandArguments&) {
    auto connection = ClientConnection::open();
    if (!connection)
        return 1;
    connection->watchOutput();
    // Read even when the write failed: a refusal comes before the close.
    (void)connection->writeLine(CLIRequest("watch"));
    connection->setReadDeadline(std::chrono::steady_clock::now() + kRequestTimeout);
    while (auto line = connection->readLine()) {
        connection->setReadDeadline(std::nullopt);
        auto response = decodeResponse(*line);
        if (!response)
            continue;
        if (!ClientOutput::out(encodeLine(*response)))
            return 1;
        if (!response->ok)
            return 1;
    }
    if (connection->readTimedOut())
        return fail(CLIResponse::failure(kNoResponseMessage));
    return connection->outputGone() ? 1 : 0;
}

int cmdPing(const CommandArguments&) {
    int status = 0;
    auto response = exchange(CLIRequest("ping"), status);
    if (!response)
        return status;
    if (!response->text)
        return fail(*response);
    return printed(*response->text + "\n");
}

int cmdSocketPath(const CommandArguments&) {
    return printed(CLISocket::path() + "\n");
}

} // namespace wm
