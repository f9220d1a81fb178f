#pragma once

// Starting a program for another user: detached from the caller (a double
// fork, so it is neither the caller's child nor in its session), under the
// user's identity and groups, with exactly the environment given, in the
// user's home folder, without a shell.

#include <sys/types.h>

#include <string>
#include <vector>

namespace Platform {

struct LaunchIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;                 // the account name, for its supplementary groups
  std::string home;                 // the working folder; "/" when empty or missing
};

// The identity of an account, or false when the account does not exist.
bool LookUpLaunchIdentity(uid_t uid, LaunchIdentity& identity);

// Starts `program` with argv[0] = program and no other argument. When the
// identity differs from the caller's, the groups, group id and user id are
// changed (initgroups order) and the program is not started unless all three
// succeed. Standard input, output and error are /dev/null. True when the
// intermediate child was made and ended; false with errno when fork failed.
// Whether the program itself could be run is not reported.
bool LaunchDetached(const std::string& program, const LaunchIdentity& identity,
                    const std::vector<std::string>& environment);

}  // namespace Platform
