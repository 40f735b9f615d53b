// Keeps the bridge answering the page while strangers hold connections open.
// The HTTP library gives each connection a thread and restarts its read
// timeout with every byte, so a local process could hold any number of
// connections by trickling request headers. The guard looks at the server's
// open connections (its sockets, by peer port) on a thread of its own and
// shuts down those whose request header has not arrived within a deadline;
// when there are more than the cap, it shuts down the oldest of those
// waiting for a header first. Connections in a request (a call waiting for
// a dialog, an event stream) are never cut.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace plumeo {

struct ConnectionLimits {
    int maxConnections = 128;
    std::chrono::milliseconds headerDeadline{10'000};
};

class ConnectionGuard {
public:
    // `port`: the server's own local port on 127.0.0.1.
    ConnectionGuard(ConnectionLimits limits, int port);
    ~ConnectionGuard();  // stops
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    void accepted();                    // a connection was taken: look now
    void requestStarted(int peerPort);  // its header has been read
    void requestEnded(int peerPort);    // its answer has been written
    void stop();

private:
    struct Conn {
        int fd = -1;
        std::chrono::steady_clock::time_point since;  // accepted, or last answer
        std::chrono::steady_clock::time_point touched;  // last told of it
        bool busy = false;
    };
    void run();
    void sweep();

    ConnectionLimits limits_;
    int port_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool wake_ = false;
    bool stopping_ = false;
    std::map<int, Conn> conns_;  // by peer port
    std::thread thread_;
};

// Raises this process's soft limit on open files to its hard limit (at most
// `wanted`), so that many connections cannot use up every descriptor.
void raiseOpenFileLimit(unsigned long wanted = 65'536);

}  // namespace plumeo
