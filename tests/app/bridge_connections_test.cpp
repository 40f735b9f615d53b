// sanitizers: thread
// The page bridge under connections from a local stranger (no cookie) that
// trickle request headers a byte at a time: the page's calls are still
// answered, headers that do not arrive in time are cut, an open event
// stream is not. Real server on loopback, raw sockets for the strangers.
#include "shell/bridge_server.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

namespace plumeo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Bridge {
    std::unique_ptr<BridgeServer> server;
    std::string cookie;

    explicit Bridge(ConnectionLimits limits = {}) {
        BridgeOptions o;
        o.methods["Eco"] = [](const json& args) -> Result<json> { return args; };
        o.limits = limits;
        auto s = BridgeServer::start(std::move(o));
        EXPECT_TRUE(s.has_value());
        server = std::move(*s);
        auto url = server->startUrl();
        auto res = client().Get(url.substr(url.find("/__start")));
        EXPECT_TRUE(res);
        if (res) cookie = res->get_header_value("Set-Cookie").substr(0, res->get_header_value("Set-Cookie").find(';'));
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(5, 0);
        return c;
    }
    // One page call; true when it was answered with its result.
    bool call() const {
        auto res = client().Post("/__call/Eco", {{"Cookie", cookie}}, "[1]", "application/json");
        return res && res->status == 200 && res->body == R"({"result":[1]})";
    }
};

// A connected, non-blocking socket to 127.0.0.1:port, or -1.
int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, 2000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True once the server has closed (or reset) the connection.
bool closedByServer(int fd) {
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

long statusField(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    return -1;
}

// A stranger in a process of its own: `count` connections that each send a
// header byte every 2 s (under the server's 5 s read timeout), for at most
// 60 s. Writes one byte to `ready` once they are open.
[[noreturn]] void strangerProcess(int port, int count, int ready) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    std::vector<int> fds;
    fds.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        int fd = connectTo(port);
        if (fd < 0) break;  // the server stopped taking connections
        send(fd, "G", 1, MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    (void)!write(ready, "r", 1);
    for (int round = 0; round < 30; ++round) {
        std::this_thread::sleep_for(2s);
        for (int fd : fds) send(fd, "E", 1, MSG_NOSIGNAL);
    }
    _exit(0);
}

TEST(BridgeLoad, PageCallsAreAnsweredWhileAStrangerTricklesHeadersOnManyConnections) {
    // A desktop session's usual soft limit on open files.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(before.rlim_max, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    Bridge b;
    ASSERT_TRUE(b.call());
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) strangerProcess(b.server->port(), 2000, pipeFds[1]);
    struct Cleanup {
        pid_t child;
        rlimit limit;
        ~Cleanup() {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    } cleanup{child, before};
    close(pipeFds[1]);
    // Once its connections are open, or once it can open no more.
    char r;
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 20'000) == 1) (void)!read(pipeFds[0], &r, 1);
    close(pipeFds[0]);

    std::vector<double> ms;
    bool allAnswered = true;
    for (int i = 0; i < 20 && allAnswered; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        allAnswered = b.call();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::this_thread::sleep_for(100ms);  // spread the calls over the stranger's rounds
    }
    const long rssKb = statusField("VmRSS"), threads = statusField("Threads");

    EXPECT_TRUE(allAnswered) << "page call " << ms.size() << " was not answered";
    std::sort(ms.begin(), ms.end());
    std::cout << "page calls under load: median " << ms[ms.size() / 2] << " ms, worst " << ms.back()
              << " ms; resident " << rssKb / 1024 << " MB, " << threads << " threads\n";
}

TEST(BridgeLoad, SlowHeadersAreCutAtTheirDeadlineButAnOpenEventStreamIsNot) {
    Bridge b(ConnectionLimits{.maxConnections = 8, .headerDeadline = 1000ms});
    std::string received;
    std::atomic<bool> open{false};
    auto reader = std::async(std::launch::async, [&] {
        auto cl = b.client();
        cl.set_read_timeout(30, 0);
        cl.Get("/__events", {{"Cookie", b.cookie}}, [&](const char* data, std::size_t n) {
            received.append(data, n);
            open = true;
            return received.find("event: depois") == std::string::npos;
        });
    });
    for (int i = 0; i < 500 && !open; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(open);

    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) {
        int fd = connectTo(b.server->port());
        ASSERT_GE(fd, 0);
        send(fd, "G", 1, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // A byte every 100 ms keeps the read timeout from ever running out.
    std::size_t cut = 0;
    for (int round = 0; round < 100 && cut < slow.size(); ++round) {
        std::this_thread::sleep_for(100ms);
        cut = 0;
        for (int fd : slow) {
            if (closedByServer(fd)) ++cut;
            else send(fd, "E", 1, MSG_NOSIGNAL);
        }
    }
    for (int fd : slow) close(fd);
    EXPECT_EQ(cut, slow.size());

    // The stream, open all along, still carries events; calls are answered.
    b.server->emit("depois", json{{"ok", true}});
    EXPECT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_NE(received.find("event: depois"), std::string::npos);
    EXPECT_TRUE(b.call());
    b.server->stop();
}

}  // namespace
}  // namespace plumeo
