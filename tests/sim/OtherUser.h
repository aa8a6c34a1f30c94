#pragma once
// Checks that must run as an ordinary user, whose permissions the kernel enforces. The suite often
// runs as root, for whom no permission holds; then the check runs in a child process that has
// become the unprivileged user nobody. Where the suite already runs as an ordinary user, the
// child simply stays that user.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The user (and its own group) a root test run turns into.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// True when tests can act as a second user (they run as root), e.g. to own a file by another one.
bool CanActAsOtherUser();

// Runs body in a child process as an ordinary user: as root, kOtherUid with kOtherGid and the
// extra groups given; otherwise the caller itself (who then is in no extra group). Returns what
// body returned (empty when everything it checked held); nullopt when the user could not be
// taken on, or extra groups were asked for without root, so that the test skips.
std::optional<std::string> RunAsOrdinaryUser(const std::function<std::string()>& body,
                                             const std::vector<gid_t>& extraGroups = {});

}  // namespace sim
