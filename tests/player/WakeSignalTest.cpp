// The decode thread's wake-up, alone. The program is linked with the system-call function
// wrapped (see CMakeLists.txt): a test can hold up the thread that wakes another right after its
// futex wake, as a thread preempted there is held up, and see whether the sleeper still wakes.
#include "player/WakeSignal.h"

#include <gtest/gtest.h>

#include <linux/futex.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

// The linker's names for the system-call function as it is and as wrapped.
extern "C" long RealSyscall(long number, ...) __asm__("__real_syscall");
extern "C" long WrappedSyscall(long number, ...) __asm__("__wrap_syscall");

namespace {

// While set, every futex wake holds up its caller on its way back.
std::atomic<bool> holdWakes{false};
constexpr auto HoldAfterWake = std::chrono::milliseconds(50);

} // namespace

// Every syscall() of the player's code comes here. Only the futex calls of WakeSignal do: any
// other ends the test program, as its arguments could not be passed on as they were given.
extern "C" long WrappedSyscall(long number, ...)
{
    if (number != SYS_futex) {
        std::fprintf(stderr, "unexpected syscall(%ld)\n", number);
        std::abort();
    }
    va_list arguments;
    va_start(arguments, number);
    // Each read as the type WakeSignal passes.
    auto *word = va_arg(arguments, const std::atomic<std::uint32_t> *);
    const int operation = va_arg(arguments, int);
    const std::uint32_t value = va_arg(arguments, std::uint32_t);
    auto *timeout = va_arg(arguments, const timespec *);
    void *second = va_arg(arguments, void *); // nullptr, passed as a void pointer
    const unsigned mask = va_arg(arguments, unsigned);
    va_end(arguments);
    const long result = RealSyscall(number, word, operation, value, timeout, second, mask);
    if (operation == FUTEX_WAKE_PRIVATE && holdWakes.load())
        std::this_thread::sleep_for(HoldAfterWake);
    return result;
}

namespace sulmarix::test {
namespace {

using detail::WakeSignal;
using namespace std::chrono_literals;

// Waits on its own thread with the ticket it was given, and tells when the wait has returned.
class Sleeper
{
public:
    Sleeper(const WakeSignal &signal, std::uint32_t ticket)
        : thread_([this, &signal, ticket] {
            signal.wait(ticket);
            woken_.store(true);
        })
    { }
    ~Sleeper() { thread_.join(); }
    Sleeper(const Sleeper &) = delete;
    Sleeper &operator=(const Sleeper &) = delete;

    bool wokenWithin(std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!woken_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return woken_.load();
    }

private:
    std::atomic<bool> woken_{false};
    std::thread thread_;
};

TEST(WakeSignal, ANotifyAfterTheTicketEndsTheWaitWhenceverItComes)
{
    struct Row
    {
        const char *name;
        bool notifyBeforeTheWait;
        bool holdTheNotifierAfterItsWake;
    };
    const Row rows[] = {
            {"notified before the wait began", true, false},
            {"notified while asleep", false, false},
            {"notified while asleep, the notifier held up after its wake", false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WakeSignal signal;
        const std::uint32_t ticket = signal.ticket();
        if (row.notifyBeforeTheWait)
            signal.notify();
        Sleeper sleeper(signal, ticket);
        if (!row.notifyBeforeTheWait) {
            // Let the sleeper reach its futex wait.
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(sleeper.wokenWithin(0ms));
            holdWakes.store(row.holdTheNotifierAfterItsWake);
            signal.notify();
            holdWakes.store(false);
        }
        EXPECT_TRUE(sleeper.wokenWithin(2s));
        // A sleeper that missed its wake-up is let go, so that the test ends.
        signal.notify();
    }
}

TEST(WakeSignal, WaitUntilReturnsAtItsDeadlineWithoutANotify)
{
    WakeSignal signal;
    const auto start = WakeSignal::Clock::now();
    signal.waitUntil(signal.ticket(), start + 30ms);
    EXPECT_GE(WakeSignal::Clock::now() - start, 30ms);
    // A notify after the ticket ends it at once, however far the deadline.
    const std::uint32_t ticket = signal.ticket();
    signal.notify();
    const auto again = WakeSignal::Clock::now();
    signal.waitUntil(ticket, again + 10s);
    EXPECT_LT(WakeSignal::Clock::now() - again, 5s);
}

} // namespace
} // namespace sulmarix::test
