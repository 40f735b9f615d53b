// The pixel budget's admissions and grants; see pixel_budget.h.
#include "engine/pixel_budget.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace plumeo {

PixelGrant::PixelGrant(PixelGrant&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), pixels_(std::exchange(other.pixels_, 0)),
      holder_(other.holder_) {}

PixelGrant& PixelGrant::operator=(PixelGrant&& other) noexcept {
    if (this != &other) {
        // What this grant held goes back first; overwriting the fields without that would leave
        // those pixels counted as in use for good.
        reset();
        budget_ = std::exchange(other.budget_, nullptr);
        pixels_ = std::exchange(other.pixels_, 0);
        holder_ = other.holder_;
    }
    return *this;
}

PixelGrant::~PixelGrant() { reset(); }

void PixelGrant::reset() {
    if (budget_) budget_->giveBack(pixels_, holder_);
    budget_ = nullptr;
    pixels_ = 0;
}

PixelBudget::PixelBudget(std::int64_t capacityPixels) : capacity_(std::max<std::int64_t>(capacityPixels, 1)) {}

Result<PixelGrant> PixelBudget::admit(std::int64_t pixels, const CancelProbe& cancel) {
    pixels = std::max<std::int64_t>(pixels, 0);
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(mu_);
    // A thread that already holds a grant skips both the queue and the capacity test, since
    // waiting could block it on pixels it holds itself. inUse_ may therefore rise above capacity_.
    if (!holders_.contains(me)) {
        const std::uint64_t ticket = nextTicket_++;
        waiting_.insert(ticket);
        // Tickets are served in order, so a small request behind a large one waits too. With
        // capacity 100 and 60 in use, 40 more enter but 50 wait; 250 enter only when nothing is in
        // use, as they would never fit otherwise.
        auto admissible = [&] {
            return *waiting_.begin() == ticket && (inUse_ == 0 || inUse_ + pixels <= capacity_);
        };
        while (!admissible()) {
            if (!cancel) {
                changed_.wait(lock);
                continue;
            }
            if (changed_.wait_for(lock, std::chrono::milliseconds(20), admissible)) break;
            lock.unlock();
            const bool stop = cancel();
            lock.lock();
            if (stop) {
                waiting_.erase(ticket);
                changed_.notify_all();  // the next in line may go now
                return std::unexpected(canceledError());
            }
        }
        waiting_.erase(ticket);
        // Wakes the new front ticket, but mu_ stays held until inUse_ has grown, so that thread
        // tests the updated total.
        changed_.notify_all();
    }
    inUse_ += pixels;
    ++holders_[me];
    return PixelGrant(this, pixels, me);
}

void PixelBudget::giveBack(std::int64_t pixels, std::thread::id holder) {
    {
        std::lock_guard lock(mu_);
        inUse_ -= pixels;
        // The holder is the thread that was admitted, even if the grant has since moved to another
        // one. Once its last grant is gone, its next admit queues again.
        if (auto it = holders_.find(holder); it != holders_.end() && --it->second == 0) holders_.erase(it);
    }
    changed_.notify_all();
}

std::int64_t PixelBudget::capacity() const {
    std::lock_guard lock(mu_);
    return capacity_;
}

std::int64_t PixelBudget::inUse() const {
    std::lock_guard lock(mu_);
    return inUse_;
}

int PixelBudget::waiting() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(waiting_.size());
}

void PixelBudget::setCapacity(std::int64_t capacityPixels) {
    {
        std::lock_guard lock(mu_);
        capacity_ = std::max<std::int64_t>(capacityPixels, 1);
    }
    changed_.notify_all();
}

PixelBudget& pixelBudget() {
    // Without a figure for the memory, 4 GiB is assumed.
    static PixelBudget budget([] {
        // With 16 GiB of memory, a quarter of it, 4 GiB, is divided by kBytesPerBudgetPixel.
        const std::int64_t bytes = physicalMemoryBytes();
        return (bytes > 0 ? bytes : std::int64_t{4} << 30) / 4 / kBytesPerBudgetPixel;
    }());
    return budget;
}

}  // namespace plumeo
