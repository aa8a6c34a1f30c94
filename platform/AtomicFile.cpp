#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>

namespace platform {

namespace {

constexpr std::size_t kWriteChunk = 64 * 1024;

std::mutex hookMutex;
FileWriteHook writeHook;

ssize_t WriteSome(int fd, const char* data, std::size_t size) {
    FileWriteHook hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = writeHook;
    }
    return hook ? hook(fd, data, size) : ::write(fd, data, size);
}

// 0 when every byte went out, else the errno of the write that failed.
int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = WriteSome(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name beside the file that no other writer picks at the same time.
std::string TempNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    const unsigned tag = seed ^ (static_cast<unsigned>(::getpid()) << 12) ^ counter++ * 2654435761u;
    const auto slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, nameStart) + "." + path.substr(nameStart) + "." + std::to_string(tag) +
           ".tmp";
}

// A file the user has made read-only, or may not write, keeps its contents: a rename would
// replace it all the same, since only the folder's permission counts for that. Root may write
// any file, so for root a file without any write bit counts as read-only too.
bool MayReplace(const std::string& path) {
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0)
        return errno == ENOENT;
    if (!S_ISREG(old.st_mode))
        return true;  // the rename itself refuses a folder in the way
    return ::access(path.c_str(), W_OK) == 0 && (old.st_mode & 0222) != 0;
}

}  // namespace

bool SyncPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

// The new name must reach the disk too, or a power loss could leave neither file. A folder
// that cannot be synced (some file systems refuse it) costs nothing more: the rename is done.
void SyncFolderOf(const std::string& path) {
    SyncPath(FolderOf(path));
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tempPath_ = TempNameFor(path_);
        // 0666 under the user's umask, as a newly made file gets; an old file's mode is kept.
        fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        tempPath_.clear();
        Fail(errno);
        return;
    }
    struct stat old {};
    if (::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd_, old.st_mode & 07777);
}

AtomicFile::~AtomicFile() {
    Discard();
}

void AtomicFile::Write(std::string_view bytes) {
    if (Failed())
        return;
    pending_.append(bytes);
    if (pending_.size() >= kWriteChunk)
        Flush();
}

bool AtomicFile::Flush() {
    if (const int error = WriteAll(fd_, pending_.data(), pending_.size()))
        Fail(error);
    pending_.clear();
    return !Failed();
}

bool AtomicFile::Commit() {
    if (Failed() || fd_ < 0)
        return false;
    if (!Flush())
        return false;
    if (::fsync(fd_) != 0) {
        Fail(errno);
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        Fail(errno);
        return false;
    }
    if (!MayReplace(path_)) {
        Fail(EACCES);
        return false;
    }
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        Fail(errno);
        return false;
    }
    tempPath_.clear();
    SyncFolderOf(path_);
    return true;
}

void AtomicFile::Fail(int error) {
    if (error_ == 0)
        error_ = error != 0 ? error : EIO;
    Discard();
}

void AtomicFile::Discard() {
    pending_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    file.Write(bytes);
    if (file.Commit())
        return true;
    errno = file.Error();
    return false;
}

FileWriteHook SetFileWriteHook(FileWriteHook hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    FileWriteHook previous = std::move(writeHook);
    writeHook = std::move(hook);
    return previous;
}

}  // namespace platform
