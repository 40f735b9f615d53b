// Fan-out of emitted events to the open event streams, in emission order.
// Each stream holds a subscription; `next` blocks until an event, the
// timeout (keep-alive) or the end of the hub.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plumeo {

class EventHub {
public:
    struct Subscription {
        std::deque<std::string> pending;  // ready-made "event:/data:" frames
    };

    std::shared_ptr<Subscription> subscribe();
    void unsubscribe(const std::shared_ptr<Subscription>& sub);

    // Queues one frame for every subscription, under one lock, so every
    // stream sees the same order.
    void publish(const std::string& frame);

    // The next frame; "" after `timeout` with nothing to send; nullopt once
    // the hub has been closed.
    std::optional<std::string> next(const std::shared_ptr<Subscription>& sub, std::chrono::milliseconds timeout);

    void close();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Subscription>> subs_;
    bool closed_ = false;
};

// One Server-Sent Events frame: "event: NAME\ndata: JSON\n\n".
std::string sseFrame(const std::string& name, const std::string& json);

}  // namespace plumeo
