/*
 * Locates the directory of the running executable and finds files whose names differ from the
 * requested ones only in ASCII letter case. ProgramFolder and MakeProgramFolderCurrent both build
 * on ProgramPath, which prefers the override, guarded by a mutex, over the /proc link.
 * ResolveFileName does not use the program folder: a relative name is looked up from the current
 * directory, so MakeProgramFolderCurrent affects what it finds.
 */
#include "platform/ProgramFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::mutex& PathMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& PathOverride() {
    static std::string path;
    return path;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Bytes outside A to Z pass unchanged whatever the locale, so accented UTF-8 letters must match
// exactly.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ProgramPath() {
    {
        std::lock_guard<std::mutex> lock(PathMutex());
        if (!PathOverride().empty()) {
            // The caller's copy is made before the lock is released.
            return PathOverride();
        }
    }
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // readlink reports at most the buffer size, so 4096 from a 4096-byte buffer may mean a cut
        // path; only a smaller count proves it whole.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        // The link may be cut short silently: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
}

void SetProgramPathOverride(const std::string& path) {
    std::lock_guard<std::mutex> lock(PathMutex());
    PathOverride() = path;
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // Keeping the slash turns /tool into / rather than an empty string, which means failure.
    return path.substr(0, slash + 1);
}

bool MakeProgramFolderCurrent() {
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        return false;
    }
    return ::chdir(folder.c_str()) == 0;
}

std::string ResolveFileName(const std::string& name) {
    if (name.empty() || Exists(name)) {
        return name;
    }
    const std::size_t slash = name.rfind('/');
    // Only the last component is matched loosely: for data/a.TXT, the directory data/ must exist
    // in exactly that case.
    const std::string directory =
        slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    if (leaf.empty()) {
        return name;
    }
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return name;
    }
    std::string match;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (EqualNoCase(entryName, leaf)) {
            match = entryName;
            ++matches;
        }
    }
    ::closedir(dir);
    // Two files that differ only in case leave it open which one was meant: take neither.
    if (matches != 1) {
        return name;
    }
    return directory + match;
}

}  // namespace platform
