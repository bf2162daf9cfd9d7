#include "PersistenceManager.hpp"

#include "AtomicFile.hpp"

#include <CLISocket.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace wm {

namespace {

const char* kSaveFailure = "PersistenceManager: failed to save \u2014 ";
const char* kLoadFailure = "PersistenceManager: failed to load \u2014 ";

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Creates the folder (0700) and any missing parents; an existing folder is fine.
bool makeDirectory(const std::string& path, std::string& error) {
    std::error_code code;
    auto parent = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(parent, code);
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    struct stat info {};
    if (errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    error = errno == EEXIST ? path + " exists and is not a folder"
                            : systemError("cannot create " + path);
    return false;
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Moves an undecodable state file aside so the fresh start cannot overwrite
// it; says where it went (or why it could not be kept).
std::string keepCorruptFile(const std::string& path) {
    std::string base = path + ".corrupt-" + timestamp();
    std::string kept = base;
    struct stat info {};
    for (int n = 2; ::lstat(kept.c_str(), &info) == 0; ++n)
        kept = base + "-" + std::to_string(n);
    if (::rename(path.c_str(), kept.c_str()) != 0)
        return "; " + systemError("could not keep a copy at " + kept);
    return "; kept as " + kept;
}

} // namespace

std::string PersistenceManager::directoryPath() {
    return appSupportDirectory();
}

std::string PersistenceManager::filePath() {
    return directoryPath() + "/state.json";
}

void PersistenceManager::save(const AppState& state) {
    std::string error;
    if (!makeDirectory(directoryPath(), error) ||
        !AtomicFile::write(filePath(), encodeAppState(state), error))
        std::cout << kSaveFailure << error << std::endl;
}

std::optional<AppState> PersistenceManager::load() {
    std::string path = filePath();
    std::string bytes;
    if (!AtomicFile::read(path, bytes))
        return std::nullopt;
    std::string error;
    auto state = decodeAppState(bytes, &error);
    if (!state)
        std::cout << kLoadFailure << error << keepCorruptFile(path) << std::endl;
    return state;
}

} // namespace wm
