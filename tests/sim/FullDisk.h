#pragma once
// A disk with only so many bytes free, injected at the file layer: while the object lives, every
// file write that goes past the free space writes what fits and then fails with ENOSPC. As on a
// real disk, bytes written over a file's existing contents take no new space; only what grows
// the file does.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/AtomicFile.h"

namespace sim {

class FullDisk {
public:
    explicit FullDisk(std::size_t freeBytes) : free_(freeBytes) {
        previous_ = platform::SetFileWriteHook([this](int fd, const char* data, std::size_t size) {
            const std::size_t inside = BytesBeforeEnd(fd);
            const std::size_t room = inside + free_;
            const std::size_t fits = size < room ? size : room;
            if (fits == 0) {
                errno = ENOSPC;
                return ssize_t{-1};
            }
            const ssize_t written = ::write(fd, data, fits);
            if (written > 0 && static_cast<std::size_t>(written) > inside)
                free_ -= static_cast<std::size_t>(written) - inside;
            return written;
        });
    }
    ~FullDisk() { platform::SetFileWriteHook(previous_); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    // How many bytes from the file position on are already the file's.
    static std::size_t BytesBeforeEnd(int fd) {
        struct stat file {};
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        if (position < 0 || ::fstat(fd, &file) != 0 || file.st_size <= position)
            return 0;
        return static_cast<std::size_t>(file.st_size - position);
    }

    std::size_t free_;
    platform::FileWriteHook previous_;
};

}  // namespace sim
