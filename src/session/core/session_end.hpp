// Ending every process of a terminal session: the shell, its jobs, and whatever its commands left
// running there (background jobs, nohup, disown, programs that ignore signals).
#pragma once

#include <sys/types.h>

#include <vector>

namespace orlith::session::core {

// The living processes (not zombies) whose session id is `sid`, read from /proc.
std::vector<pid_t> session_members(pid_t sid);

// SIGHUP, then SIGTERM, then SIGKILL to every member of the session, each followed by up to `grace_ms`
// for them to exit (the last by up to `kill_wait_ms`); SIGCONT goes with the first two so that stopped
// processes can act on them. Each round scans again, so that processes forked meanwhile are found.
// Returns how many members were left (0 unless some could not be ended in time).
std::size_t end_session(pid_t sid, int grace_ms, int kill_wait_ms);

}  // namespace orlith::session::core
