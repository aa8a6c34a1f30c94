#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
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

// The file a name leads to once every symbolic link on the way is followed, the last one possibly
// not there yet; empty (errno set) for a loop of links or a link that cannot be read.
std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) >= sizeof target) {
            errno = ENAMETOOLONG;
            return {};
        }
        const std::string next(target, static_cast<std::size_t>(length));
        current = !next.empty() && next.front() == '/' ? next : FolderOf(current) + "/" + next;
    }
    errno = ELOOP;
    return {};
}

// The errors of a folder that takes no new file, where the old one may still be written.
bool FolderRefusesNewFiles(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// Gives the new file the owner, group and mode of the old one; false where that cannot be done
// (only root may give a file to another user, and only to a group of one's own otherwise), or
// where other names lead to the old file, which a rename would part from the new one.
bool TakeOverOwnerAndMode(int fd, const struct stat& old) {
    struct stat made {};
    if (::fstat(fd, &made) != 0)
        return false;
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner, since a change of owner clears the set-id bits.
    const mode_t mode = old.st_mode & 07777;
    if (::fchmod(fd, mode) != 0 || ::fstat(fd, &made) != 0 || (made.st_mode & 07777) != mode)
        return false;
    return old.st_nlink <= 1;
}

bool ReadWhole(int fd, std::string& bytes) {
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

// 0 when the bytes went out at that place in the file, else the errno of the step that failed.
int WriteAt(int fd, off_t offset, const char* data, std::size_t size) {
    if (::lseek(fd, offset, SEEK_SET) < 0)
        return errno;
    return WriteAll(fd, data, size);
}

// Makes the file hold exactly the new bytes. What grows the file is written first, since it is
// the only part that needs room on the disk: a full disk stops the save before an old byte is
// touched.
int Overwrite(int fd, std::size_t oldSize, const std::string& bytes) {
    if (bytes.size() > oldSize) {
        if (const int error = WriteAt(fd, static_cast<off_t>(oldSize), bytes.data() + oldSize,
                                      bytes.size() - oldSize))
            return error;
    }
    if (const int error = WriteAt(fd, 0, bytes.data(), std::min(oldSize, bytes.size())))
        return error;
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0)
        return errno;
    return 0;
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

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), target_(FollowLinks(path_)) {
    if (target_.empty()) {
        Fail(errno);
        return;
    }
    struct stat old {};
    const bool oldFile = ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (!OpenReplacement()) {
        const int error = errno;
        if (oldFile && FolderRefusesNewFiles(error))
            inPlace_ = true;
        else
            Fail(error);
        return;
    }
    if (oldFile && !TakeOverOwnerAndMode(fd_, old)) {
        Discard();
        inPlace_ = true;
    }
}

// The temporary file beside the target; false (errno set) when the folder takes none.
bool AtomicFile::OpenReplacement() {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tempPath_ = TempNameFor(target_);
        // 0666 under the user's umask, as a newly made file gets; an old file's mode is kept.
        fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ >= 0)
        return true;
    const int error = errno;
    tempPath_.clear();
    errno = error;
    return false;
}

AtomicFile::~AtomicFile() {
    Discard();
}

void AtomicFile::Write(std::string_view bytes) {
    if (Failed())
        return;
    pending_.append(bytes);
    if (pending_.size() >= kWriteChunk && !inPlace_)
        Flush();
}

bool AtomicFile::Flush() {
    if (const int error = WriteAll(fd_, pending_.data(), pending_.size()))
        Fail(error);
    pending_.clear();
    return !Failed();
}

bool AtomicFile::Commit() {
    if (Failed())
        return false;
    if (inPlace_)
        return WriteInPlace();
    return Replace();
}

bool AtomicFile::Replace() {
    if (fd_ < 0)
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
    if (!MayReplace(target_)) {
        Fail(EACCES);
        return false;
    }
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        Fail(errno);
        return false;
    }
    tempPath_.clear();
    SyncFolderOf(target_);
    return true;
}

// The old bytes are read first and kept, so that whatever step fails, they can be put back.
bool AtomicFile::WriteInPlace() {
    const std::string bytes = std::move(pending_);
    pending_.clear();
    if (!MayReplace(target_)) {
        Fail(EACCES);
        return false;
    }
    const int fd = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        Fail(errno);
        return false;
    }
    std::string old;
    if (!ReadWhole(fd, old)) {
        Fail(errno);
        ::close(fd);
        return false;
    }
    int error = Overwrite(fd, old.size(), bytes);
    if (error != 0) {
        // Nothing more can be done should this fail as well; the save is reported failed anyway.
        struct stat now {};
        if (::fstat(fd, &now) == 0)
            Overwrite(fd, static_cast<std::size_t>(now.st_size), old);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        Fail(error);
        return false;
    }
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
