#pragma once
// Child processes a test starts, and their ends. Every wait has a guard of minutes that
// kills and reaps a child that hangs, so a stuck child fails its test instead of hanging
// the suite; the guard never judges how long a child took. A test that runs helpers
// (a shell, timeout, unshare) can be the reaper of their orphans for its life, so that
// what a helper left running is found, ended and reaped before the test judges anything
// or ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Karsto::test {

// Every wait for a child ends at this deadline at the latest: a run under a sanitizer on
// busy cores takes many times its usual time, so it lies minutes off.
inline constexpr auto kChildGuard = std::chrono::minutes(5);

// The fields of /proc/<pid>/stat that tell a process's place in the tree; nullopt where
// the process is gone.
struct ProcessPlace {
    char state = '?';
    pid_t parent = -1;
    pid_t group = -1;
};

inline std::optional<ProcessPlace> placeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The state follows the command's name in parentheses, which may hold anything.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    ProcessPlace place;
    if (!(fields >> place.state >> place.parent >> place.group)) return std::nullopt;
    return place;
}

// The processes whose place matches, zombies included.
inline std::vector<pid_t> processesWhere(const std::function<bool(const ProcessPlace&)>& matches) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue; // self, sys, ...
        const pid_t pid = std::stoi(id);
        const std::optional<ProcessPlace> place = placeOf(pid);
        if (place && matches(*place)) found.push_back(pid);
    }
    return found;
}

// The children of this process (its threads' included), zombies too.
inline std::vector<pid_t> childrenOfThisProcess() {
    const pid_t self = ::getpid();
    return processesWhere([self](const ProcessPlace& p) { return p.parent == self; });
}

// Whether the process is a child of this one, ended or not, and not reaped yet.
inline bool isChildOfThisProcess(pid_t pid) {
    const std::optional<ProcessPlace> place = placeOf(pid);
    return place && place->parent == ::getpid();
}

// The members of a process group other than its leader, zombies too.
inline std::vector<pid_t> othersInGroup(pid_t leader) {
    std::vector<pid_t> members = processesWhere([leader](const ProcessPlace& p) { return p.group == leader; });
    std::erase(members, leader);
    return members;
}

// Whether the child has ended, looked at and left to be reaped.
inline bool hasEnded(pid_t child) {
    siginfo_t state{};
    return ::waitid(P_PID, static_cast<id_t>(child), &state, WEXITED | WNOHANG | WNOWAIT) == 0 && state.si_pid != 0;
}

// Waits until the child has ended, leaving it to be reaped; false at the deadline, or
// where it is no child of this process (reaped already).
inline bool waitForEnd(pid_t child, std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        siginfo_t state{};
        if (::waitid(P_PID, static_cast<id_t>(child), &state, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        if (state.si_pid != 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause); // polling, bounded above
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

// Reaps the child, which has ended or was sent SIGKILL; its wait status, or nullopt where
// it was no child of this process.
inline std::optional<int> reap(pid_t child) {
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, 0);
        if (done == child) return status;
        if (done < 0 && errno != EINTR) return std::nullopt;
    }
}

// What a shell shows for a wait status: the exit code, or 128 + the signal.
inline int shellCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Reaps every member of the group that comes to this process, the group's leader reaped
// already and the others sent SIGKILL, until no member is left or the deadline has passed
// (false then). A member whose parent is another member comes to this process once that
// one has died.
inline bool reapGroup(pid_t leader, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-leader, &status, WNOHANG);
        if (done > 0) continue;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && othersInGroup(leader).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // polling, bounded above
    }
}

// Waits for the child's end under the guard and reaps it: its wait status. At the guard's
// deadline the child is killed and reaped, the test fails, and the result is nullopt.
inline std::optional<int> waitWithGuard(pid_t child, std::chrono::milliseconds guard = kChildGuard) {
    if (waitForEnd(child, std::chrono::steady_clock::now() + guard)) return reap(child);
    ADD_FAILURE() << "child " << child << " did not end within the guard: killed";
    ::kill(child, SIGKILL);
    reap(child);
    return std::nullopt;
}

// Runs the body in a forked child that reports through its exit code only, for what
// changes the process (a signal's handler, limits, namespaces): the code it returned, or
// -1 where it could not start, ended by a signal or ran into the guard (the test fails
// then, but for a signal, which the caller may expect).
inline int exitCodeOfChild(const std::function<int()>& body, std::chrono::milliseconds guard = kChildGuard) {
    // What this process has buffered would be written twice otherwise.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    if (child < 0) {
        ADD_FAILURE() << "cannot fork";
        return -1;
    }
    const std::optional<int> status = waitWithGuard(child, guard);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Ends with SIGKILL and reaps every child of this process that is not named in `keep`,
// and, as each dies, the children of its own that come to this process as their reaper,
// until none is left or the guard has passed. A child in a group it leads is ended with
// its group. The number of processes ended.
inline size_t endChildrenExcept(const std::vector<pid_t>& keep, std::chrono::milliseconds guard = kChildGuard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    size_t ended = 0;
    for (;;) {
        std::vector<pid_t> children = childrenOfThisProcess();
        std::erase_if(children, [&](pid_t c) { return std::find(keep.begin(), keep.end(), c) != keep.end(); });
        if (children.empty()) return ended;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << children.size() << " processes started by the test could not be ended";
            return ended;
        }
        for (const pid_t child : children) {
            // Unreaped, the child holds its id: the group it names is its own.
            const std::optional<ProcessPlace> place = placeOf(child);
            if (place && place->group == child) ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            if (waitForEnd(child, deadline)) {
                reap(child);
                ++ended;
            }
        }
    }
}

// While it lives, this process is the reaper of the orphans of its descendants: a process
// whose parent ends before it comes to this one, not to the system's init, so that the
// test can see it, end it and collect its end. At its end it ends and reaps every child
// that came to this process while it lived, and this process's former role is restored.
class OrphanReaper {
public:
    OrphanReaper() : before_(childrenOfThisProcess()) {
        int previous = 0;
        if (::prctl(PR_GET_CHILD_SUBREAPER, &previous) == 0) wasReaper_ = previous != 0;
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ADD_FAILURE() << "cannot become the reaper of orphans";
    }
    ~OrphanReaper() {
        endChildrenExcept(before_);
        if (!wasReaper_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;

    // The children this process had before, which are none of the test's business.
    const std::vector<pid_t>& earlierChildren() const { return before_; }

private:
    std::vector<pid_t> before_;
    bool wasReaper_ = false;
};

} // namespace Karsto::test
