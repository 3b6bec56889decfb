// Launch figures: the time from starting a program to its first window being mapped on the X
// server, and the shared objects it has loaded at that moment, for SULMARIX and for a minimal
// Qt Widgets window built beside this benchmark. The two are started in alternation, so both
// meet the same machine; the figures are medians, and the ratio is the one to read.
//
//   launch_bench [ROUNDS]      (default 21; needs DISPLAY, e.g. under tests/e2e/with-xvfb.sh)
//
// The benchmark is an X client of its own: it watches the root window for MapNotify, so the
// moment is the server's, not a poll's.

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Launch
{
    double mappedMs = -1;
    int sharedObjects = 0;
};

// The shared objects a process has mapped: every distinct file whose name holds ".so".
int SharedObjects(pid_t process)
{
    std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string file = line.substr(slash);
        const auto name = file.find_last_of('/');
        if (file.find(".so", name) != std::string::npos)
            files.insert(file);
    }
    return static_cast<int>(files.size());
}

// Starts `program`, waits for a top-level window to be mapped, reads its shared objects, ends
// it. Returns mappedMs -1 when no window came within ten seconds.
Launch Run(xcb_connection_t *connection, const char *program)
{
    Launch launch;
    // Nothing from an earlier round may count.
    while (xcb_generic_event_t *stale = xcb_poll_for_event(connection))
        std::free(stale);

    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // What the programs say on the way is not the benchmark's.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        char *const arguments[] = {const_cast<char *>(program), nullptr};
        ::execve(program, arguments, environ);
        ::_exit(127);
    }
    const int descriptor = xcb_get_file_descriptor(connection);
    for (;;) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (event == nullptr) {
            pollfd wait = {descriptor, POLLIN, 0};
            const double spent =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (spent > 10000 || ::poll(&wait, 1, 100) < 0)
                break;
            continue;
        }
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped) {
            launch.mappedMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    launch.sharedObjects = SharedObjects(child);
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    return launch;
}

// The value below which `fraction` of `values` lie (nearest rank).
double Quantile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(
            std::lround(fraction * static_cast<double>(values.size() - 1)));
    return values[rank];
}

double Median(const std::vector<double> &values)
{
    return Quantile(values, 0.5);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::printf("No X server (DISPLAY): run under tests/e2e/with-xvfb.sh.\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const char *programs[] = {SULMARIX_MINIMAL_WINDOW_PATH, SULMARIX_PROGRAM_PATH};
    const char *labels[] = {"minimal Qt Widgets window", "sulmarix"};
    std::vector<double> times[2];
    int objects[2] = {0, 0};
    // The first round of each warms the caches and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            const Launch launch = Run(connection, programs[which]);
            if (launch.mappedMs < 0) {
                std::printf("%s showed no window.\n", labels[which]);
                return 1;
            }
            if (round > 0)
                times[which].push_back(launch.mappedMs);
            objects[which] = launch.sharedObjects;
        }
    }
    xcb_disconnect(connection);

    std::printf("Start to window mapped, medians of %d alternating rounds (quartiles in "
                "brackets):\n\n",
                rounds);
    std::printf("%-28s %22s %8s %16s\n", "program", "mapped ms", "ratio", "shared objects");
    const double reference = Median(times[0]);
    for (int which = 0; which < 2; ++which) {
        const double median = Median(times[which]);
        char spread[48];
        std::snprintf(spread, sizeof spread, "%.1f [%.1f-%.1f]", median,
                      Quantile(times[which], 0.25), Quantile(times[which], 0.75));
        std::printf("%-28s %22s %8.2f %16d\n", labels[which], spread, median / reference,
                    objects[which]);
    }
    // Each round starts the two one after the other, so a round's ratio has met one state of
    // the machine: their spread tells how far the ratio above can be trusted.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < times[0].size(); ++i)
        ratios.push_back(times[1][i] / times[0][i]);
    std::printf("\nratio within each round: median %.2f [%.2f-%.2f]\n", Median(ratios),
                Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    return 0;
}
