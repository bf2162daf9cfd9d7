/*
 * Runs the built client in a child process and answers it from a fake application on a Unix
 * socket, all bounded by kDeadline. FakeApp binds the socket under the given home and runs serve()
 * on its own thread. That thread accepts connections one at a time, records each request line and
 * plays the script whose index matches the accept order. mutex_ guards the counters, flags and
 * recorded requests that the thread shares with the test thread. stop() wakes the thread through
 * the pipe and any held script through the condition variable, then joins it. ClientProcess forks
 * and execs the client with pipes on its output and error; finish() drains both and reaps the
 * child.
 */
#include "ClientHarness.hpp"

#include "ArgumentVector.hpp"
#include "CLISocket.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wm::test {

namespace {

// Clamped to 0 because poll treats a negative timeout as waiting forever; past the deadline, poll
// returns at once.
int remainingMillis(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads what is there; false at the end of the stream.
bool drainInto(int fd, std::string& into) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    // An interrupted read counts as progress so callers loop and read again; other errors and end
    // of stream both give false.
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

} // namespace

// ---- TempDir ---------------------------------------------------------------

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so the buffer must be writable.
    char pattern[] = "/tmp/wmXXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

// ---- FakeApp ---------------------------------------------------------------

FakeApp::FakeApp(const std::string& home, std::vector<Script> scripts)
    : scripts_(std::move(scripts)) {
    const std::string folder = home + "/.wend-moor";
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/socket";
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-filled, so refusing a path of full length leaves a terminating zero
    // byte after the copy.
    if (path.size() >= sizeof(address.sun_path))
        throw std::runtime_error("socket path does not fit");
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("fake application could not listen");
    // Started last, so serve() sees both descriptors already open.
    thread_ = std::thread([this] { serve(); });
}

FakeApp::~FakeApp() {
    stop();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void FakeApp::stop() {
    {
        std::lock_guard lock(mutex_);
        // A second call returns here, so the thread is joined only once.
        if (stopped_)
            return;
        stopped_ = true;
    }
    released_.notify_all();
    (void)!::write(stopPipe_[1], "x", 1);
    thread_.join();
    ::fcntl(listenFd_, F_SETFL, O_NONBLOCK);
    for (int fd; (fd = ::accept(listenFd_, nullptr, nullptr)) >= 0;) {
        ++queued_;
        ::close(fd);
    }
}

void FakeApp::release() {
    {
        std::lock_guard lock(mutex_);
        releasedFlag_ = true;
    }
    released_.notify_all();
}

std::vector<std::string> FakeApp::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeApp::connections() {
    std::lock_guard lock(mutex_);
    return accepted_ + queued_;
}

void FakeApp::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno == EINTR)
            continue;
        // Checked before accepting, so a stop wins even while a connection is pending.
        if (fds[1].revents)
            return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            // Taken under the lock because connections() reads accepted_ from the test thread; the
            // third connection gets index 2, and one past the scripts gets an empty script.
            index = static_cast<std::size_t>(accepted_++);
        }
        handle(fd, index < scripts_.size() ? scripts_[index] : Script{});
        ::close(fd);
    }
}

void FakeApp::handle(int fd, const Script& script) {
    std::string request;
    const auto deadline = Clock::now() + kDeadline;
    // Stops at a line feed, end of stream, stop or deadline; with no line feed, find gives npos
    // and the whole partial text is recorded.
    while (request.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        ::poll(fds, 2, remainingMillis(deadline));
        if (fds[1].revents || (fds[0].revents && !drainInto(fd, request)))
            break;
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request.substr(0, request.find('\n')));
    }
    for (const auto& step : script) {
        if (step.kind == Step::Kind::Write) {
            (void)wm::sendAll(fd, step.bytes);
        } else if (step.kind == Step::Kind::Drain) {
            // Unread bytes of a Unix stream socket count in its send queue.
            int unread = 1;
            const auto until = Clock::now() + kDeadline;
            // SIOCOUTQ reports bytes the peer has not yet read; checked every millisecond until
            // zero, an ioctl failure or the deadline.
            while (::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0 && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (!waitHeld()) {
            // Hold ended by stop: the rest of the script is skipped and serve() closes the
            // connection.
            return;
        }
    }
}

bool FakeApp::waitHeld() {
    std::unique_lock lock(mutex_);
    // The predicate covers a release that came before the wait; releasedFlag_ is never reset, so
    // later holds pass at once.
    released_.wait(lock, [this] { return releasedFlag_ || stopped_; });
    return !stopped_;
}

std::string line(const std::string& json) {
    // The line feed is what handle() waits for as the end of a request.
    return json + "\n";
}

// ---- ClientProcess ---------------------------------------------------------

ClientProcess::ClientProcess(const std::vector<std::string>& arguments,
                             const ClientOptions& options) {
    // Built before fork, so the child does no allocation of its own.
    auto argv = argumentVector(options.program, arguments);
    auto envp = argumentVector(options.environment);

    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the client; dup2 copies drop the flag, so
    // descriptors 1 and 2 survive execve.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const char* folder =
        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        if (options.closedOutput)
            ::close(STDOUT_FILENO);
        else
            ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // 126 marks a setup failure and 127 a failed execve, both visible in ClientRun.status.
        if (folder && ::chdir(folder) != 0)
            ::_exit(126);
        if (options.userID) {
            // The group id reuses the user id number; groups are dropped first, because after
            // setuid the process could no longer change them.
            gid_t group = *options.userID;
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 ||
                ::setuid(*options.userID) != 0)
                ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

ClientProcess::~ClientProcess() {
    // Only a child that finish() has not reaped is killed here.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        ::close(outFd_);
    if (errFd_ >= 0)
        ::close(errFd_);
}

std::string ClientProcess::readOutputLine() {
    const auto deadline = Clock::now() + kDeadline;
    while (out_.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{outFd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMillis(deadline)) > 0 && !drainInto(outFd_, out_))
            break;
    }
    // Returns everything buffered, possibly beyond the first line; out_ is kept so finish() still
    // includes it.
    return out_;
}

void ClientProcess::closeOutput() {
    ::close(outFd_);
    // -1 makes finish() and the destructor skip this descriptor.
    outFd_ = -1;
}

ClientRun ClientProcess::finish() {
    const auto deadline = Clock::now() + kDeadline;
    while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < deadline) {
        // poll ignores negative descriptors, so a stream already closed just reports nothing.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (::poll(fds, 2, remainingMillis(deadline)) <= 0)
            continue;
        if (fds[0].revents && !drainInto(outFd_, out_)) {
            ::close(outFd_);
            outFd_ = -1;
        }
        if (fds[1].revents && !drainInto(errFd_, err_)) {
            ::close(errFd_);
            errFd_ = -1;
        }
    }
    int status = 0;
    pid_t done;
    // Shares the drain's deadline, checking every 2 ms.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ClientRun run;
    // Still running: killed, and status stays -1, as it also does when waitpid fails or the child
    // ends by a signal.
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    } else if (done == pid_ && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    // Already reaped, so the destructor does not kill it.
    pid_ = -1;
    run.out = out_;
    run.err = err_;
    return run;
}

ClientRun runClient(const std::vector<std::string>& arguments, const std::string& home,
                    std::vector<std::string> extra) {
    ClientOptions options;
    options.environment = std::move(extra);
    // Appended after `extra`, so HOME is always set.
    options.environment.push_back("HOME=" + home);
    return ClientProcess(arguments, options).finish();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text, unsigned mode) {
    // The temporary stream flushes and closes at the end of this statement, before chmod runs.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

} // namespace wm::test
