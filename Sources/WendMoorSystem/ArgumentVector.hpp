// Argument and environment lists as exec and spawn calls take them: pointers
// into strings the caller keeps alive, ended by a null pointer; and a copy of
// this process's environment to build them from.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace wm {

// `first` (a program path, as argv[0]) followed by `rest`, null-terminated.
inline std::vector<char*> argumentVector(const std::string& first,
                                         const std::vector<std::string>& rest) {
    std::vector<char*> pointers;
    pointers.reserve(rest.size() + 2);
    pointers.push_back(const_cast<char*>(first.c_str()));
    for (const auto& text : rest)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Every text of `texts`, null-terminated.
inline std::vector<char*> argumentVector(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// This process's environment as "NAME=value" entries, read now. The
// environment belongs to the main thread: call this there and hand the copy
// to the thread that starts the child.
inline std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

} // namespace wm
