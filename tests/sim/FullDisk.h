#pragma once
// A disk with only so many bytes free, injected at the file layer: while the object lives, every
// file write that goes past the free space writes what fits and then fails with ENOSPC.

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/AtomicFile.h"

namespace sim {

class FullDisk {
public:
    explicit FullDisk(std::size_t freeBytes) : free_(freeBytes) {
        previous_ = platform::SetFileWriteHook([this](int fd, const char* data, std::size_t size) {
            const std::size_t fits = size < free_ ? size : free_;
            if (fits == 0) {
                errno = ENOSPC;
                return ssize_t{-1};
            }
            free_ -= fits;
            return ::write(fd, data, fits);
        });
    }
    ~FullDisk() { platform::SetFileWriteHook(previous_); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    std::size_t free_;
    platform::FileWriteHook previous_;
};

}  // namespace sim
