// The diagnostic log's handling of caught failures: each kind once.
#include "DiagnosticLog.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Standard error, while it lives, goes to a pipe; `text()` ends the capture.
class CapturedStderr {
  public:
    // Flushing first sends text buffered earlier to the real standard error, not the pipe; if
    // pipe2 fails nothing is redirected, yet saved_ is set so text() still restores it.
    CapturedStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        if (::pipe2(pipe_, O_CLOEXEC) == 0)
            ::dup2(pipe_[1], STDERR_FILENO);
    }
    ~CapturedStderr() { text(); }

    // Ends the capture once: closing the write end lets the read loop see end of file; later
    // calls, the destructor's included, return the kept text.
    std::string text() {
        if (saved_ < 0)
            return captured_;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        ::close(pipe_[1]);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0)
            captured_.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_[0]);
        return captured_;
    }

  private:
    int saved_ = -1;
    int pipe_[2] = {-1, -1};
    std::string captured_;
};

template <typename Thrown> void failWith(const char* source, Thrown thrown) {
    try {
        // Thrown inside try, so logCaughtOnce runs with the exception current in catch(...).
        throw thrown;
    } catch (...) {
        wm::logCaughtOnce(source, "a task");
    }
}

TEST(DiagnosticLog, ACaughtFailureIsLoggedOncePerKindAndSource) {
    CapturedStderr captured;
    failWith("Worker", std::runtime_error("disk full"));
    failWith("Worker", std::runtime_error("disk full again"));
    failWith("Worker", std::logic_error("bad state"));
    failWith("Worker", 42);
    failWith("Worker", 43);
    failWith("Other", std::runtime_error("elsewhere"));
    // The second runtime_error and 43 add nothing, matching an earlier kind and source, while
    // runtime_error under "Other" is logged again.
    EXPECT_EQ(captured.text(),
              "[Worker] a task failed: std::runtime_error: disk full (later failures of this kind "
              "are not logged)\n"
              "[Worker] a task failed: std::logic_error: bad state (later failures of this kind "
              "are not logged)\n"
              "[Worker] a task failed: int (later failures of this kind are not logged)\n"
              "[Other] a task failed: std::runtime_error: elsewhere (later failures of this kind "
              "are not logged)\n");
}

} // namespace
