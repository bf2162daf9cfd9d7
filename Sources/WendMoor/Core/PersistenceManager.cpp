#include "PersistenceManager.hpp"

#include "AppFolder.hpp"
#include "AtomicFile.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace wm {

namespace {

const char* kSaveFailure = "PersistenceManager: failed to save \u2014 ";
const char* kLoadFailure = "PersistenceManager: failed to load \u2014 ";

/*
 * Set by load when the state file it found could be neither read nor kept:
 * no save may then replace the file at `path` for the rest of the run. Kept
 * per path so that a process that moves HOME (the tests) is not held by an
 * earlier folder. Load runs on the main thread, saves on the store's writer.
 */
struct SaveBlock {
    std::string path;
    std::string reason;
};
std::mutex gSaveBlockLock;
std::optional<SaveBlock> gSaveBlock;

void blockSaves(const std::string& path, const std::string& reason) {
    std::lock_guard guard(gSaveBlockLock);
    gSaveBlock = SaveBlock{path, reason};
}

std::optional<std::string> blockedReason(const std::string& path) {
    std::lock_guard guard(gSaveBlockLock);
    if (gSaveBlock && gSaveBlock->path == path)
        return gSaveBlock->reason;
    return std::nullopt;
}

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// "<path>.corrupt-<UTC stamp>", numbered when that name is taken.
std::string keepName(const std::string& path) {
    std::string base = path + ".corrupt-" + timestamp();
    std::string kept = base;
    struct stat info {};
    for (int n = 2; ::lstat(kept.c_str(), &info) == 0; ++n)
        kept = base + "-" + std::to_string(n);
    return kept;
}

// Keeps the unusable state file under a name of its own so that no save can
// replace it: renamed, else copied from `bytes` when it could be read. A link
// stays where it is and a copy of its file is kept, the saves then going to
// that file. Says what became of it; blocks the saves when it could not be
// kept.
std::string keepAside(const std::string& path, const std::string* bytes) {
    std::string kept = keepName(path);
    std::string why;
    if (!isLink(path)) {
        if (::rename(path.c_str(), kept.c_str()) == 0)
            return "kept as " + kept;
        if (errno == ENOENT)
            return "it is no longer there";
        why = systemError("cannot rename it to " + kept) + "; ";
    }
    std::string copyError;
    if (bytes && AtomicFile::write(kept, *bytes, copyError))
        return "copied to " + kept;
    why += bytes ? "cannot copy it: " + copyError : "cannot copy what cannot be read";
    blockSaves(path, "the state file found at start could not be kept (" + why +
                         "), so it is not saved over until the next start");
    return why + "; it stays as it is and is not saved over until the next start";
}

// Leaves a FIFO, socket, device, folder or a link that leads nowhere where it
// is and keeps saves off it.
std::string leaveInPlace(const std::string& path, const std::string& error) {
    blockSaves(path, error + ", so the workspace is not saved until the next start");
    return "left where it is, unread, and not saved over until the next start";
}

} // namespace

std::string PersistenceManager::directoryPath() {
    return AppFolder::path();
}

std::string PersistenceManager::filePath() {
    return directoryPath() + "/state.json";
}

std::optional<std::string> PersistenceManager::save(const AppState& state) {
    return save(state, filePath());
}

std::optional<std::string> PersistenceManager::save(const AppState& state,
                                                    const std::string& path) {
    std::string error;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (auto blocked = blockedReason(path))
        error = *blocked;
    else if (AppFolder::prepare(folder, error) &&
             AtomicFile::write(path, encodeAppState(state), error))
        return std::nullopt;
    std::cout << kSaveFailure << error << std::endl;
    return error;
}

std::optional<std::string> PersistenceManager::savesBlocked() {
    return blockedReason(filePath());
}

std::optional<AppState> PersistenceManager::load() {
    std::string path = filePath();
    std::string ignored;
    // A folder of ours that lost its search bit is made usable again first.
    struct stat folder {};
    if (::stat(directoryPath().c_str(), &folder) == 0)
        AppFolder::prepare(ignored);
    AtomicFile::removeLeftovers(path);

    std::string bytes, error;
    switch (AtomicFile::readRegular(path, bytes, error)) {
    case AtomicFile::ReadResult::missing:
        return std::nullopt;
    case AtomicFile::ReadResult::notRegular:
    case AtomicFile::ReadResult::brokenLink:
        std::cout << kLoadFailure << error << "; " << leaveInPlace(path, error) << std::endl;
        return std::nullopt;
    case AtomicFile::ReadResult::failed:
        std::cout << kLoadFailure << error << "; " << keepAside(path, nullptr) << std::endl;
        return std::nullopt;
    case AtomicFile::ReadResult::read:
        break;
    }
    auto state = decodeAppState(bytes, &error);
    if (!state)
        std::cout << kLoadFailure << error << "; " << keepAside(path, &bytes) << std::endl;
    return state;
}

} // namespace wm
