#include "player/WakeSignal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <type_traits>

namespace sulmarix::detail {
namespace {

// The futex word is the counter itself.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
// steady_clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's absolute timeouts.
static_assert(WakeSignal::Clock::is_steady);

long Futex(const std::atomic<std::uint32_t> *word, int operation, std::uint32_t value,
           const timespec *timeout)
{
    return syscall(SYS_futex, word, operation, value, timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
}

} // namespace

void WakeSignal::notify()
{
    count_.fetch_add(1, std::memory_order_release);
    Futex(&count_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void WakeSignal::wait(std::uint32_t ticket) const
{
    // A signal or a spurious return goes round again; a changed counter ends the wait.
    while (count_.load(std::memory_order_acquire) == ticket)
        Futex(&count_, FUTEX_WAIT_BITSET_PRIVATE, ticket, nullptr);
}

void WakeSignal::waitUntil(std::uint32_t ticket, Clock::time_point deadline) const
{
    const auto sinceEpoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    timespec at{};
    at.tv_sec = seconds.count();
    at.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count();
    while (count_.load(std::memory_order_acquire) == ticket) {
        if (Futex(&count_, FUTEX_WAIT_BITSET_PRIVATE, ticket, &at) != 0 && errno == ETIMEDOUT)
            return;
    }
}

} // namespace sulmarix::detail
