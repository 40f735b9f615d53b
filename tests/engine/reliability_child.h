// The POSIX-only pieces of the reliability tests: a forked child for faults
// that must not touch the test process (privileges, resource limits, mount
// namespaces), events carried from it as JSON lines, and thread counting.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "reliability_support.h"

namespace reliability {

// What a forked child did: its exit status or the signal that ended it, and
// what it wrote to the pipe.
struct ChildOutcome {
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::string output;
};

// Runs `body` in a forked child (at most `seconds` long, then SIGALRM ends
// it) and collects the text it returns. Only call while the test process
// runs no other thread: the child starts with the calling thread alone.
inline ChildOutcome runInChild(const std::function<std::string()>& body, unsigned seconds = 60) {
    int fds[2];
    ChildOutcome out;
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return out;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return out;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        std::string text = body();
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.exited = WIFEXITED(status);
    out.status = out.exited ? WEXITSTATUS(status) : -1;
    out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return out;
}

// Events as JSON lines and back, to carry a child's batch to the parent.
inline std::string eventLines(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) out += plumeo::toJsonText(plumeo::toJson(e)) + "\n";
    return out;
}

inline std::vector<Event> parseEventLines(const std::string& text) {
    std::vector<Event> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        auto j = plumeo::parseJson(std::string_view(text).substr(at, end - at));
        EXPECT_TRUE(j) << text.substr(at, end - at);
        if (j) {
            auto e = plumeo::eventFromJson(*j);
            EXPECT_TRUE(e);
            if (e) out.push_back(std::move(*e));
        }
        at = end + 1;
    }
    return out;
}

// Threads of this process, from /proc/self/task.
inline int threadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// The thread count once it has come down to `expected`, or after two
// seconds: a joined thread can linger in /proc/self/task for a moment after
// its join returns, a leaked one stays.
inline int settledThreadCount(int expected) {
    int n = threadCount();
    for (int i = 0; i < 200 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threadCount();
    }
    return n;
}

}  // namespace reliability
