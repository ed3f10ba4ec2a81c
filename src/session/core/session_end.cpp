#include "core/session_end.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/pidfd.hpp"

namespace orlith::session::core {

namespace {

struct StatLine {
    bool ok;
    char state;
    pid_t session;
};

// Fields 3 and 6 of /proc/<pid>/stat; the name in field 2 may hold blanks and parentheses, so the
// fields are counted from the last ')'.
StatLine read_stat(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {false, 0, 0};
    char text[1024];
    ssize_t n;
    do {
        n = read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return {false, 0, 0};
    text[n] = '\0';
    const char* close_paren = std::strrchr(text, ')');
    if (!close_paren) return {false, 0, 0};
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(close_paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
        return {false, 0, 0};
    return {true, state, static_cast<pid_t>(session)};
}

bool living_member(pid_t pid, pid_t sid) {
    const StatLine s = read_stat(pid);
    return s.ok && s.session == sid && s.state != 'Z' && s.state != 'X';
}

// A member held by a pidfd, so that a signal cannot reach a process that took a freed pid.
struct Member {
    pid_t pid;
    int fd;  // -1 without pidfds: then signals go by pid
};

std::vector<Member> take_members(pid_t sid) {
    std::vector<Member> out;
    for (const pid_t pid : session_members(sid)) {
        const int fd = pidfd_open(pid);
        if (fd < 0 && errno == ESRCH) continue;
        // Checked again once held: the pid may have been freed and taken between the scan and the open.
        if (!living_member(pid, sid)) {
            if (fd >= 0) close(fd);
            continue;
        }
        out.push_back({pid, fd < 0 ? -1 : fd});
    }
    return out;
}

void release(std::vector<Member>& members) {
    for (const Member& m : members)
        if (m.fd >= 0) close(m.fd);
    members.clear();
}

void send(const Member& m, int sig) {
    if (m.fd >= 0)
        pidfd_signal(m.fd, sig);
    else
        kill(m.pid, sig);
}

bool exited(const Member& m, pid_t sid) {
    if (m.fd >= 0) {
        pollfd p{m.fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    return !living_member(m.pid, sid);
}

// Waits until every member has exited or `ms` have passed.
void await_exit(const std::vector<Member>& members, pid_t sid, int ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool all = true;
        for (const Member& m : members)
            if (!exited(m, sid)) {
                all = false;
                break;
            }
        if (all || clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

std::vector<pid_t> session_members(pid_t sid) {
    std::vector<pid_t> out;
    DIR* dir = opendir("/proc");
    if (!dir) return out;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (living_member(static_cast<pid_t>(pid), sid)) out.push_back(static_cast<pid_t>(pid));
    }
    closedir(dir);
    return out;
}

std::size_t end_session(pid_t sid, int grace_ms, int kill_wait_ms) {
    // Never the caller's own session, whatever the caller passes.
    if (sid <= 1 || sid == getsid(0)) return 0;
    const int rounds[][2] = {{SIGHUP, grace_ms}, {SIGTERM, grace_ms}, {SIGKILL, kill_wait_ms}};
    for (const auto& [sig, wait_ms] : rounds) {
        std::vector<Member> members = take_members(sid);
        if (members.empty()) return 0;
        for (const Member& m : members) {
            send(m, sig);
            if (sig != SIGKILL) send(m, SIGCONT);
        }
        await_exit(members, sid, wait_ms);
        release(members);
    }
    // Forks that raced the last round.
    for (int extra = 0; extra < 3; ++extra) {
        std::vector<Member> members = take_members(sid);
        if (members.empty()) return 0;
        for (const Member& m : members) send(m, SIGKILL);
        await_exit(members, sid, kill_wait_ms);
        release(members);
    }
    return session_members(sid).size();
}

}  // namespace orlith::session::core
