#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sulmarix::detail {

// Wakes one sleeping thread from any other thread, the real-time output thread included:
// notify() never blocks and takes no lock (a counter and a futex wake). The sleeper takes a
// ticket before it looks at the state it waits for; wait() then returns at once if any notify()
// came after the ticket, so a change made between the look and the sleep is never missed.
class WakeSignal
{
public:
    using Clock = std::chrono::steady_clock;

    std::uint32_t ticket() const { return count_.load(std::memory_order_acquire); }

    // Everything written before it is seen by the thread that wakes.
    void notify();

    // Sleeps until a notify() after `ticket`, or until `deadline` passes.
    void wait(std::uint32_t ticket) const;
    void waitUntil(std::uint32_t ticket, Clock::time_point deadline) const;

private:
    std::atomic<std::uint32_t> count_{0};
};

} // namespace sulmarix::detail
