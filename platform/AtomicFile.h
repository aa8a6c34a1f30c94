#pragma once
// A file that replaces its old version only once the new one is wholly on disk: the bytes go to
// a temporary file beside it, which is flushed and synced, then renamed over the old name, and
// the folder is synced so that the new name survives a power loss. Until then, and on any
// failure, the old file stays exactly as it was and no temporary file is left behind.
//
// A saved file stays the file its user had: a symbolic link stays a link and the file it leads to
// gets the new bytes, and the new file takes the old one's owner, group and mode. Where a
// replacement cannot keep them (the folder takes no new file, the owner cannot be given back, or
// other names lead to the same file), the old file is written in place instead: every write is
// checked and synced, and a failure puts the old bytes back.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class AtomicFile {
public:
    // Creates the temporary file; a failure shows in Failed() and in Commit().
    explicit AtomicFile(std::string path);
    // Without a successful Commit the temporary file is removed and the old file stays.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes (kept in memory and written in large pieces; all kept until Commit when the
    // file is to be written in place). Does nothing after a failure.
    void Write(std::string_view bytes);
    // Writes what is held, syncs, closes and puts the file in place of the old one. False, with
    // the old file's contents as they were, when any step failed, or when the old file is one its
    // user may not write (it is read-only, and replacing it by a rename would get round that).
    bool Commit();

    bool Failed() const { return error_ != 0; }
    // The errno of the first failure, 0 while there is none.
    int Error() const { return error_; }
    // The name the file was asked for (a link's own name, if it is one).
    const std::string& Path() const { return path_; }

private:
    bool OpenReplacement();
    bool Flush();
    bool Replace();
    bool WriteInPlace();
    void Fail(int error);
    void Discard();

    std::string path_;
    std::string target_;  // path_ with its symbolic links followed: the file that gets the bytes
    std::string tempPath_;
    bool inPlace_ = false;
    std::string pending_;
    int fd_ = -1;
    int error_ = 0;
};

// The whole file at once, as AtomicFile writes it; false (errno set) on failure.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// Writes a file's data (or a folder's entries) to the disk; false on failure.
bool SyncPath(const std::string& path);
// Syncs the folder that holds the file, so that a rename into it survives a power loss.
void SyncFolderOf(const std::string& path);

// Every write of a file's contents goes through this hook, so that tests can fill the disk; it
// has the form and the errors of write(2). An empty hook restores the real write.
using FileWriteHook = std::function<ssize_t(int fd, const char* data, std::size_t size)>;
FileWriteHook SetFileWriteHook(FileWriteHook hook);

}  // namespace platform
