/*
 * Creates and checks the application's private folder. `path` returns `appSupportDirectory()`.
 * `prepare` first makes the missing parents, then creates the folder with mode 0700. It then
 * accepts the folder only when it is a folder, belongs to the effective user and ends up with mode
 * exactly 0700.
 */
#include "AppFolder.hpp"

#include <CLISocket.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace wm::AppFolder {

std::string path() {
    return appSupportDirectory();
}

bool prepare(std::string& error) {
    return prepare(path(), error);
}

bool prepare(const std::string& folder, std::string& error) {
    std::error_code ignored;
    // Errors making the parents are ignored; the mkdir below reports any path that still cannot be
    // made.
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    // EEXIST is accepted, so an existing entry goes on to the checks; stat follows links, so a
    // link to our own folder passes.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        error = "cannot inspect " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        error = folder + " belongs to another user";
        return false;
    }
    // Exactly 0700: no one else may enter, and we may always search it.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        error = "cannot make " + folder + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace wm::AppFolder
