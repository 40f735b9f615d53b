/*
 * Starts outside programs with posix_spawn, reaps them with wait4 and turns the result into wall
 * time, processor time, peak memory or captured output. The timing functions share one spawning
 * helper, and its pid goes either to the reaping helper or, when output is captured, to a wait of
 * its own. Failure travels as a value: a wall time or status that stays at -1 until the command
 * has finished properly. The printing function at the end accepts such a negative time for the
 * comparator.
 */
#include "bench/support/timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace plumeo::bench {

namespace {

// Spawns argv (no shell; argv[0] looked up on PATH) with environment envp,
// descriptor `in` as standard input (the caller's when negative) and `out`
// as standard output (/dev/null when negative), standard error discarded;
// `closeInChild` is also closed there. Returns the pid, or -1.
pid_t spawnWith(const std::vector<std::string>& argv, int in, int out, int closeInChild, char* const* envp = environ) {
    // posix_spawnp wants mutable char pointers ending in a null, so the strings are copied and
    // must outlive the call.
    std::vector<std::string> argCopy = argv;
    std::vector<char*> args;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order added, so the pipe ends are duplicated onto 0 and
    // 1 before closeInChild is closed.
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for pid; adds its processor time to `cpu`. Whether it exited with 0.
bool reapedWithZero(pid_t pid, double& cpu) {
    // A failed spawn arrives here as -1, which wait4 would take as "any child".
    if (pid <= 0) return false;
    int status = 0;
    struct rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

CommandTimes timeCommand(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string_view s(*e);
        bool overridden = false;
        // Matching on "k=" keeps longer names: overriding VIPS drops "VIPS=1" but not
        // "VIPS_CONCURRENCY=1".
        for (const auto& [k, v] : env)
            if (s.starts_with(k + "=")) overridden = true;
        if (!overridden) envStrings.emplace_back(s);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    // Pointers are taken only once envStrings is complete, since a later push_back could
    // reallocate and leave them dangling.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    CommandTimes t;
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = reapedWithZero(spawnWith(argv, -1, -1, -1, envp.data()), t.cpu);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    if (ok) t.wall = d.count();
    return t;
}

double runCommand(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
    return timeCommand(argv, env).wall;
}

CommandTimes timePipeline(const std::vector<std::string>& from, const std::vector<std::string>& to) {
    CommandTimes t;
    int fd[2];
    if (pipe(fd) != 0) return t;
    auto t0 = std::chrono::steady_clock::now();
    const pid_t a = spawnWith(from, -1, fd[1], fd[0]);
    const pid_t b = a > 0 ? spawnWith(to, fd[0], -1, fd[1]) : -1;
    // The parent must drop both ends before waiting: while a write end stays open here, the second
    // command never sees end of input.
    close(fd[0]);
    close(fd[1]);
    // Two separate statements, so the second command is reaped even when the first failed.
    const bool aOk = reapedWithZero(a, t.cpu);
    const bool bOk = reapedWithZero(b, t.cpu);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    if (aOk && bOk) t.wall = d.count();
    return t;
}

double bestCommandSeconds(int runs, const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        double s = runCommand(argv, env);
        // One failed run ends the series, and its negative value becomes the result.
        if (s < 0) return s;
        best = std::min(best, s);
    }
    return best;
}

CommandRun runCapture(const std::vector<std::string>& argv) {
    CommandRun r;
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return r;
    auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawnWith(argv, -1, pipeFd[1], pipeFd[0]);
    // Without this close the read loop below would never reach end of file.
    close(pipeFd[1]);
    if (pid < 0) {
        close(pipeFd[0]);
        return r;
    }
    // The output is drained before the wait, because a child blocked on a full pipe would never
    // exit.
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    struct rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Linux gives ru_maxrss in KiB, as a maximum over processes and not a sum.
    r.peakKiB = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    // For "/usr/bin:/bin" the first pass tests "/usr/bin" and removes nine characters; the second
    // finds no colon, tests "/bin" and stops.
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

void printRatio(const std::string& label, double ours, const std::string& theirsName, double theirs) {
    // Catches the -1 of a failed comparator and also keeps zero out of the division.
    if (theirs <= 0) {
        std::printf("  %s: ours %.1f ms, %s unavailable\n", label.c_str(), ours * 1e3, theirsName.c_str());
        return;
    }
    std::printf("  %s: ours %.1f ms, %s %.1f ms, ratio %.2f\n", label.c_str(), ours * 1e3, theirsName.c_str(),
                theirs * 1e3, ours / theirs);
}

}  // namespace plumeo::bench
