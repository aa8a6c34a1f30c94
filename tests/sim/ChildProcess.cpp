/*
 * Runs a check in a forked process and brings its result back as text through a pipe. The child
 * prepares itself, runs the body and writes the result; the parent reads to the end of the pipe
 * and then collects the exit status, which separates a failed preparation from a crash.
 */
#include "sim/ChildProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace sim {

namespace {

constexpr int kNotReady = 77;  // the child's exit code when prepare() failed

// A write may take part of the text, so the loop goes on from where it stopped.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            text.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            return text;
    }
}

[[noreturn]] void RunChild(int out, const std::function<bool()>& prepare,
                           const std::function<std::string()>& body) {
    // _exit skips the exit handlers and buffered output the child inherited from the test process.
    if (!prepare())
        ::_exit(kNotReady);
    std::string result;
    try {
        result = body();
    } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
    } catch (...) {
        result = "unknown exception";
    }
    WriteAll(out, result);
    ::_exit(0);
}

}  // namespace

std::optional<std::string> RunInChild(const std::function<bool()>& prepare,
                                      const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::string("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return std::string("fork failed");
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        RunChild(pipeEnds[1], prepare, body);
    }
    ::close(pipeEnds[1]);
    // The parent's write end must be closed first, or the read would not see the end. Reading
    // comes before waitpid because a child with a result larger than the pipe holds would block.
    const std::string result = ReadAll(pipeEnds[0]);
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotReady)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended abnormally, status " + std::to_string(status) + ": " + result;
    return result;
}

}  // namespace sim
