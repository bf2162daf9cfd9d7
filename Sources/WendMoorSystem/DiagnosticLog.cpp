/*
 * Writes tagged diagnostic lines to syslog and standard error, and reports the exception being
 * handled at most once per source and type. logCaughtOnce names the type by demangling, reaches
 * what() by rethrowing, then checks a process-wide set under a mutex before calling logLine.
 */
#include "DiagnosticLog.hpp"

#include <cxxabi.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <typeinfo>

namespace wm {

namespace {

// The readable name of a type ("std::runtime_error").
std::string typeName(const std::type_info* type) {
    if (!type)
        return "unknown type";
    int status = 0;
    // With a null buffer and length, __cxa_demangle allocates the result with malloc, hence
    // std::free below. On failure status is non-zero and the mangled name is used.
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : type->name();
    std::free(readable);
    return name;
}

} // namespace

void logLine(std::string_view source, const std::string& message) {
    std::string line = "[" + std::string(source) + "] " + message;
    ::syslog(LOG_INFO, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

void logCaughtOnce(std::string_view source, std::string_view doing) {
    const std::string type = typeName(abi::__cxa_current_exception_type());
    std::string detail;
    try {
        // Rethrowing the exception in flight is how its what() is reached; an exception not
        // derived from std::exception leaves detail empty. Outside a catch handler this rethrow
        // would call std::terminate.
        throw;
    } catch (const std::exception& error) {
        detail = std::string(": ") + error.what();
    } catch (...) {
    }
    // Never destroyed: threads may still fail while the process exits.
    static auto* const lock = new std::mutex;
    static auto* const seen = new std::set<std::string>;
    {
        std::lock_guard guard(*lock);
        // insert reports false for a source and type already seen, so a repeat failure returns
        // here without logging.
        if (!seen->insert(std::string(source) + '\n' + type).second)
            return;
    }
    logLine(source, std::string(doing) + " failed: " + type + detail +
                        " (later failures of this kind are not logged)");
}

} // namespace wm
