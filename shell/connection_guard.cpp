// POSIX sockets: the guard finds the server's connections among this
// process's descriptors (/proc/self/fd) by their local port.
#include "shell/connection_guard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace plumeo {
namespace {

constexpr auto kSweepEvery = std::chrono::milliseconds(200);

int portOf(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// The peer port of `fd` when it is a connection to local port `port`, or -1
// (also for descriptors that are not sockets, or closed meanwhile).
int peerPortOn(int fd, int port) {
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || portOf(local) != port) return -1;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) return -1;
    return portOf(peer);
}

// (fd, peer port) of every connection to local port `port`.
std::vector<std::pair<int, int>> connectionsOn(int port) {
    std::vector<std::pair<int, int>> out;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return out;
    const int self = dirfd(d);
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == self) continue;
        int pp = peerPortOn(static_cast<int>(fd), port);
        if (pp > 0) out.emplace_back(static_cast<int>(fd), pp);
    }
    closedir(d);
    return out;
}

// Ends a connection under its thread's feet: its next read sees the end.
// The descriptor is checked again first, so a number reused meanwhile for
// anything else is left alone.
void cut(int fd, int port, int peerPort) {
    if (peerPortOn(fd, port) == peerPort) shutdown(fd, SHUT_RDWR);
}

}  // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits, int port) : limits_(limits), port_(port) {
    thread_ = std::thread([this] { run(); });
}

ConnectionGuard::~ConnectionGuard() { stop(); }

void ConnectionGuard::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ConnectionGuard::accepted() {
    {
        std::lock_guard lock(mu_);
        wake_ = true;
    }
    cv_.notify_all();
}

void ConnectionGuard::requestStarted(int peerPort) {
    std::lock_guard lock(mu_);
    auto& c = conns_[peerPort];
    c.touched = std::chrono::steady_clock::now();
    if (c.since == std::chrono::steady_clock::time_point{}) c.since = c.touched;
    c.busy = true;
}

void ConnectionGuard::requestEnded(int peerPort) {
    std::lock_guard lock(mu_);
    auto it = conns_.find(peerPort);
    if (it == conns_.end()) return;
    it->second.busy = false;
    it->second.touched = it->second.since = std::chrono::steady_clock::now();  // the next header's deadline
}

void ConnectionGuard::run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        cv_.wait_for(lock, kSweepEvery, [this] { return wake_ || stopping_; });
        if (stopping_) break;
        wake_ = false;
        lock.unlock();
        sweep();
        lock.lock();
    }
}

void ConnectionGuard::sweep() {
    const auto now = std::chrono::steady_clock::now();
    auto open = connectionsOn(port_);  // outside the lock: many system calls
    std::vector<std::pair<int, int>> toCut;  // (fd, peer port)
    {
        std::lock_guard lock(mu_);
        std::map<int, Conn> seen;
        for (auto [fd, pp] : open) {
            auto it = conns_.find(pp);
            Conn c = it != conns_.end() ? it->second : Conn{};
            c.fd = fd;
            if (c.since == std::chrono::steady_clock::time_point{}) c.since = now;
            seen[pp] = c;
        }
        // Told of after the look: too new to have been seen, kept as it is.
        for (const auto& [pp, c] : conns_)
            if (c.touched > now && !seen.contains(pp)) seen[pp] = c;
        conns_ = std::move(seen);
        std::vector<std::pair<std::chrono::steady_clock::time_point, int>> waiting;  // (since, peer port)
        for (const auto& [pp, c] : conns_)
            if (!c.busy && c.fd >= 0) waiting.emplace_back(c.since, pp);
        std::sort(waiting.begin(), waiting.end());
        std::size_t over = conns_.size() > static_cast<std::size_t>(limits_.maxConnections)
                               ? conns_.size() - static_cast<std::size_t>(limits_.maxConnections)
                               : 0;
        for (const auto& [since, pp] : waiting) {
            if (over == 0 && now - since < limits_.headerDeadline) continue;
            if (over > 0) --over;
            toCut.emplace_back(conns_[pp].fd, pp);
            conns_.erase(pp);
        }
    }
    for (auto [fd, pp] : toCut) cut(fd, port_, pp);
}

void raiseOpenFileLimit(unsigned long wanted) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    rlim_t target = rl.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(rl.rlim_max, wanted);
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < target) {
        rl.rlim_cur = target;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

}  // namespace plumeo
