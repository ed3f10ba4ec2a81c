// What the shell's process sets up in the child, between fork and exec.
#pragma once

namespace orlith::session::core {

// Every signal back to its default action (but the two the C library keeps for itself), and none
// blocked. A host started in the background (an `&` of a script, nohup) ignores SIGINT and SIGQUIT, and
// a child inherits that through exec: the shell would pass it on to every command, and an interrupt
// would no longer stop one. Async-signal-safe.
void reset_signals() noexcept;

}  // namespace orlith::session::core
