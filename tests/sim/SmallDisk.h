#pragma once
// A real file system of a few KiB for tests of a full disk: a tmpfs mounted over a folder in a
// mount namespace of the test's own child process, so nothing outside the child ever sees it.
// Mounting needs root or unprivileged user namespaces; where neither is there, the test skips.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sim {

// Runs body in a child process that sees a tmpfs of the given size on folder (empty at first).
// Returns nullopt when the file system cannot be mounted here; otherwise what body returned,
// which is empty when everything it checked held.
std::optional<std::string> RunOnSmallDisk(const std::filesystem::path& folder, std::size_t bytes,
                                          const std::function<std::string()>& body);

}  // namespace sim
