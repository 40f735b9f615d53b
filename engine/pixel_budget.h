// The process-wide budget of decoded pixels. Every full decode of a photo
// (a batch photo, a comparison, a thumbnail) is admitted against it once the
// header has given the picture's size and before any pixel memory is taken,
// so that what the workers, thumbnails and previews hold together stays
// within a share of the machine's memory. A photo waits for its turn while
// the budget is used; one larger than the whole budget runs alone.
//
// pixelBudget() is the engine's one piece of process-wide mutable state:
// its counters and queue, behind its own lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/types.h"

namespace plumeo {

class PixelBudget;

// A share of a budget, handed back when destroyed (or reset). Move-only;
// keep it with the pixels it pays for.
class PixelGrant {
public:
    PixelGrant() = default;
    PixelGrant(PixelGrant&& other) noexcept;
    PixelGrant& operator=(PixelGrant&& other) noexcept;
    PixelGrant(const PixelGrant&) = delete;
    PixelGrant& operator=(const PixelGrant&) = delete;
    ~PixelGrant();

    std::int64_t pixels() const { return pixels_; }
    // Hands the share back now.
    void reset();

private:
    friend class PixelBudget;
    PixelGrant(PixelBudget* budget, std::int64_t pixels, std::thread::id holder)
        : budget_(budget), pixels_(pixels), holder_(holder) {}

    PixelBudget* budget_ = nullptr;
    std::int64_t pixels_ = 0;
    std::thread::id holder_;  // the thread that was admitted
};

class PixelBudget {
public:
    explicit PixelBudget(std::int64_t capacityPixels);
    PixelBudget(const PixelBudget&) = delete;
    PixelBudget& operator=(const PixelBudget&) = delete;

    // Waits until `pixels` fit beside what is held, requests being served
    // in arrival order (so a large photo is not passed over for ever); a
    // request above the whole capacity waits until nothing is held and then
    // runs alone. A thread that already holds a grant of this budget is
    // admitted at once, over the capacity if need be: waiting there could
    // wait on itself. Returns canceledError() when `cancel` answers true
    // while waiting (it is asked every 20 ms). Thread-safe.
    Result<PixelGrant> admit(std::int64_t pixels, const CancelProbe& cancel = {});

    std::int64_t capacity() const;
    std::int64_t inUse() const;
    // Requests waiting for their turn.
    int waiting() const;
    // For tests and benchmarks: a new capacity, for the next admissions.
    void setCapacity(std::int64_t capacityPixels);

private:
    friend class PixelGrant;
    void giveBack(std::int64_t pixels, std::thread::id holder);

    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::int64_t capacity_;
    std::int64_t inUse_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::set<std::uint64_t> waiting_;        // tickets of waiting requests, oldest first
    std::map<std::thread::id, int> holders_;  // grants held, per admitted thread
};

// Bytes of memory a photo in work takes per decoded pixel at its own peak,
// all its images and buffers together: measured as the peak resident set of
// one photo alone ("alta", its own size and 2048 px), less the idle
// process, about 10 for a 24 MP baseline JPEG (the transform's moment: the
// image, its luma and the DCT planes) and 12 for a progressive one, whose
// decoder holds every coefficient beside the image.
inline constexpr std::int64_t kBytesPerBudgetPixel = 12;

// The process's budget: a quarter of the physical memory, in pixels at
// kBytesPerBudgetPixel each (made on first use).
PixelBudget& pixelBudget();

// Bytes of physical memory of the machine (platform file); 0 when unknown.
std::int64_t physicalMemoryBytes();

}  // namespace plumeo
