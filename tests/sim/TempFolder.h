#pragma once
// A folder of its own under the system's temporary folder, removed with all it holds when the
// object goes. Tests keep their settings files, catalogues and reports in one, so that no run
// sees another's files.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sim {

class TempFolder {
public:
    // The folder is named after the prefix and six random characters.
    explicit TempFolder(const std::string& prefix) {
        std::string dir = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(dir.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + dir);
        path_ = dir;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace sim
