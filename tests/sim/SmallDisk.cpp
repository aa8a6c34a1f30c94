#include "sim/SmallDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace sim {

namespace {

constexpr int kNoMount = 77;  // the child's exit code when the file system could not be made

bool WriteProcFile(const char* name, const std::string& text) {
    const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace of our own: directly as root, else inside a user namespace that maps the
// caller to root of it.
bool EnterPrivateMounts() {
    if (::unshare(CLONE_NEWNS) == 0)
        return true;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    WriteProcFile("/proc/self/setgroups", "deny");
    return WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool MountSmallDisk(const std::filesystem::path& folder, std::size_t bytes) {
    if (!EnterPrivateMounts())
        return false;
    // Mount events must not travel back to the namespace the child came from.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = "size=" + std::to_string(bytes);
    return ::mount("tlk-small", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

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

[[noreturn]] void RunChild(int out, const std::filesystem::path& folder, std::size_t bytes,
                           const std::function<std::string()>& body) {
    if (!MountSmallDisk(folder, bytes))
        ::_exit(kNoMount);
    std::string result;
    try {
        result = body();
    } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
    } catch (...) {
        result = "unknown exception";
    }
    WriteAll(out, result);
    ::umount2(folder.c_str(), MNT_DETACH);
    ::_exit(0);
}

}  // namespace

std::optional<std::string> RunOnSmallDisk(const std::filesystem::path& folder, std::size_t bytes,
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
        RunChild(pipeEnds[1], folder, bytes, body);
    }
    ::close(pipeEnds[1]);
    const std::string result = ReadAll(pipeEnds[0]);
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMount)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended abnormally, status " + std::to_string(status) + ": " + result;
    return result;
}

}  // namespace sim
