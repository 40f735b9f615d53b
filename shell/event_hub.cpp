// Event fan-out for the bridge's event streams; see event_hub.h.
#include "shell/event_hub.h"

#include <algorithm>

namespace plumeo {

// The new queue starts empty, so a stream gets only frames published after this call. Hub and
// caller share ownership of it.
std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
    auto sub = std::make_shared<Subscription>();
    std::lock_guard lock(mu_);
    subs_.push_back(sub);
    return sub;
}

// Erases by pointer identity; a subscription that is not listed changes nothing.
void EventHub::unsubscribe(const std::shared_ptr<Subscription>& sub) {
    std::lock_guard lock(mu_);
    std::erase(subs_, sub);
}

void EventHub::publish(const std::string& frame) {
    {
        std::lock_guard lock(mu_);
        for (auto& s : subs_) s->pending.push_back(frame);
    }
    // All streams wait on this one condition variable, so every waiter must wake and test its own
    // queue.
    cv_.notify_all();
}

std::optional<std::string> EventHub::next(const std::shared_ptr<Subscription>& sub,
                                          std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || !sub->pending.empty(); });
    // Tested before the queue: frames still pending when the hub closes are not delivered.
    if (closed_) return std::nullopt;
    // Reached only by timeout; the stream stays subscribed and can call again.
    if (sub->pending.empty()) return std::string();
    std::string frame = std::move(sub->pending.front());
    sub->pending.pop_front();
    return frame;
}

void EventHub::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

std::string sseFrame(const std::string& name, const std::string& json) {
    // JSON text from dump() holds no raw line breaks, so one data line suffices.
    return "event: " + name + "\ndata: " + json + "\n\n";
}

}  // namespace plumeo
