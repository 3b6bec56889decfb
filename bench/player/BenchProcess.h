#pragma once

// What the player benchmarks measure of a process, theirs or a peer player's: its wake-ups and
// CPU time from /proc, and peers started and ended.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace sulmarix::bench {

// What a process has cost so far: context switches of all its threads (each one a wake-up:
// voluntary when it slept, involuntary when it was preempted) and CPU time.
struct Cost
{
    long switches = 0;
    long involuntary = 0;
    int threads = 0;
    double cpuSeconds = 0;
    std::map<std::string, long> byThread; // by thread name, ids apart
};

inline std::optional<Cost> CostOf(pid_t pid)
{
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    Cost cost;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator(proc / "task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        std::string name;
        long switches = 0;
        while (std::getline(status, line)) {
            const long value = std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches += value;
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                switches += value;
                cost.involuntary += value;
            }
        }
        cost.switches += switches;
        cost.byThread[name + " " + task.path().filename().string()] = switches;
        ++cost.threads;
    }
    if (error || cost.threads == 0)
        return std::nullopt;
    // utime and stime, fields 14 and 15, after the command name in parentheses.
    std::ifstream statFile(proc / "stat");
    std::string stat;
    std::getline(statFile, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::strtol(field.c_str(), nullptr, 10);
    cost.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return cost;
}

// A peer player, running until destroyed.
class Peer
{
public:
    explicit Peer(const std::vector<std::string> &arguments)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = arguments;
        std::vector<char *> argv;
        argv.reserve(args.size() + 1);
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Peer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    pid_t pid() const { return pid_; }
    bool running() const
    {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
};

inline bool OnPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/").append(program).c_str(), X_OK) == 0)
            return true;
    return false;
}

} // namespace sulmarix::bench
