/*
 * Runs a check under a user bound by file permissions: as root, the forked child gives up its
 * groups, group id and user id before the body starts, while an ordinary caller keeps its own
 * identity.
 */
#include "sim/OtherUser.h"

#include <grp.h>
#include <unistd.h>

#include "sim/ChildProcess.h"

namespace sim {

namespace {

bool BecomeOtherUser(const std::vector<gid_t>& extraGroups) {
    // Groups first: once the user id is dropped they can no longer be changed.
    return ::setgroups(extraGroups.size(), extraGroups.data()) == 0 &&
           ::setresgid(kOtherGid, kOtherGid, kOtherGid) == 0 &&
           ::setresuid(kOtherUid, kOtherUid, kOtherUid) == 0 && ::geteuid() == kOtherUid;
}

}  // namespace

bool CanActAsOtherUser() {
    return ::geteuid() == 0;
}

std::optional<std::string> RunAsOrdinaryUser(const std::function<std::string()>& body,
                                             const std::vector<gid_t>& extraGroups) {
    if (!CanActAsOtherUser()) {
        // Setting supplementary groups takes privilege, so this request is reported as not
        // possible.
        if (!extraGroups.empty())
            return std::nullopt;
        return RunInChild([] { return true; }, body);
    }
    return RunInChild([&] { return BecomeOtherUser(extraGroups); }, body);
}

}  // namespace sim
