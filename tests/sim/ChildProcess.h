#pragma once
// A check that has to run in a process of its own (another user, another mount namespace): the
// child gets ready, runs the check and hands back what went wrong as text.

#include <functional>
#include <optional>
#include <string>

namespace sim {

// Runs body in a forked child once prepare() has succeeded there. Returns nullopt when prepare
// failed (the test should skip), otherwise what body returned, which is empty when everything it
// checked held.
std::optional<std::string> RunInChild(const std::function<bool()>& prepare,
                                      const std::function<std::string()>& body);

}  // namespace sim
