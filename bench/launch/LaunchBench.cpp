// Launch figures: the time from starting a program to its first window being mapped on the X
// server, and the shared objects it has loaded at that moment, for SULMARIX and for a minimal
// Qt Widgets window built beside this benchmark. The two are started in alternation, so both
// meet the same machine; the figures are medians, and the ratio is the one to read.
//
//   launch_bench [ROUNDS [FILE]]   (default 21; needs DISPLAY, e.g. under tests/e2e/with-xvfb.sh)
//
// With FILE, a third figure: SULMARIX started with the file, until the window shows the file's
// length (the length edit painted with digits, no longer "----"), as a learner who starts it
// from a file manager waits for it. Run it inside scripts/pulse-session.sh for a sound server.
//
// The benchmark is an X client of its own: it watches the root window for MapNotify, so the
// moment of the mapping is the server's, not a poll's; the length's painting is read from the
// server's pixels, polled.

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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
    double lengthMs = -1; // when the length was painted, if asked for
    int sharedObjects = 0;
};

// Where the window shows the file's length, in its own pixels at 100 %: the edit's inside, below
// the tool bar.
constexpr int LengthX = 130;
constexpr int LengthY = 26 + 40 + 3;
constexpr int LengthWidth = 60;
constexpr int LengthHeight = 15;

// Whether the length edit shows digits: painted (mostly its light background; a window not yet
// painted is black) with dark pixels on more rows than a row of dashes covers.
bool LengthPainted(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_image_reply_t *image =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                              LengthX, LengthY, LengthWidth, LengthHeight, ~0U),
                                nullptr);
    if (image == nullptr)
        return false;
    const std::uint8_t *pixels = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    int darkRows = 0;
    int light = 0;
    if (image->depth == 24 && length >= LengthWidth * LengthHeight * 4) {
        for (int y = 0; y < LengthHeight; ++y) {
            bool dark = false;
            for (int x = 0; x < LengthWidth; ++x) {
                const std::uint8_t *pixel = pixels + 4 * (y * LengthWidth + x);
                dark = dark || (pixel[0] < 96 && pixel[1] < 96 && pixel[2] < 96);
                light += pixel[0] > 160 && pixel[1] > 160 && pixel[2] > 160 ? 1 : 0;
            }
            darkRows += dark ? 1 : 0;
        }
    }
    std::free(image);
    return light > LengthWidth * LengthHeight / 2 && darkRows > 4;
}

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
Launch Run(xcb_connection_t *connection, const char *program, const char *file = nullptr)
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
        char *const arguments[] = {const_cast<char *>(program), const_cast<char *>(file), nullptr};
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
        const xcb_window_t window =
                mapped ? reinterpret_cast<xcb_map_notify_event_t *>(event)->window : 0;
        std::free(event);
        if (mapped) {
            launch.mappedMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // The length: the server's pixels, read every half millisecond.
            while (file != nullptr && launch.lengthMs < 0) {
                const double spent =
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (spent > 10000)
                    break;
                if (LengthPainted(connection, window))
                    launch.lengthMs =
                            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                else
                    ::usleep(500);
            }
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

    const char *file = argc > 2 ? argv[2] : nullptr;
    const int kinds = file != nullptr ? 3 : 2;
    const char *programs[] = {SULMARIX_MINIMAL_WINDOW_PATH, SULMARIX_PROGRAM_PATH,
                              SULMARIX_PROGRAM_PATH};
    const char *labels[] = {"minimal Qt Widgets window", "sulmarix", "sulmarix FILE, length shown"};
    std::vector<double> times[3];
    int objects[3] = {0, 0, 0};
    // The first round of each warms the caches and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        for (int which = 0; which < kinds; ++which) {
            const Launch launch = Run(connection, programs[which], which == 2 ? file : nullptr);
            const double moment = which == 2 ? launch.lengthMs : launch.mappedMs;
            if (moment < 0) {
                std::printf("%s showed %s.\n", labels[which],
                            which == 2 ? "no length" : "no window");
                return 1;
            }
            if (round > 0)
                times[which].push_back(moment);
            objects[which] = launch.sharedObjects;
        }
    }
    xcb_disconnect(connection);

    std::printf("Start to window mapped, medians of %d alternating rounds (quartiles in "
                "brackets):\n\n",
                rounds);
    std::printf("%-28s %22s %8s %16s\n", "program", "mapped ms", "ratio", "shared objects");
    const double reference = Median(times[0]);
    for (int which = 0; which < kinds; ++which) {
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
    if (file != nullptr) {
        std::vector<double> withFile;
        for (std::size_t i = 0; i < times[0].size(); ++i)
            withFile.push_back(times[2][i] / times[0][i]);
        std::printf("with the file, length shown, within each round: median %.2f [%.2f-%.2f]\n",
                    Median(withFile), Quantile(withFile, 0.25), Quantile(withFile, 0.75));
    }
    return 0;
}
