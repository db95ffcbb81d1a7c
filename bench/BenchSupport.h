#pragma once
// Small helpers shared by the benchmarks: order statistics, child processes started with an argument vector
// (never a shell line), the process's resident memory, a thread's user and system time, and pinning to CPUs.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kvnbench {

using Clock = std::chrono::steady_clock;

inline double Millis(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
inline double Micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// CPU time of the calling thread (user and system), in milliseconds.
inline double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// User and system (kernel) CPU time of the calling thread, in milliseconds.
struct TUsage {
    double User = 0, Sys = 0;
};
inline TUsage ThreadUsage() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {ms(u.ru_utime), ms(u.ru_stime)};
}

// Wall and CPU time of one piece of work.
struct TTimes {
    double Wall = 0, Cpu = 0;
};
template <class F> TTimes Timed(F&& AWork) {
    const double c0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    AWork();
    return {Millis(t0, Clock::now()), ThreadCpuMs() - c0};
}

// The value at fraction q (0..1) of the sorted values, nearest rank.
inline double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}
inline double Median(const std::vector<double>& v) {
    return Quantile(v, 0.5);
}

// "min / median / max" of the runs.
inline std::string Spread(const std::vector<double>& v, const char* format = "%.2f") {
    if (v.empty()) return "n/a";
    char a[64], b[64], c[64];
    std::snprintf(a, sizeof a, format, *std::min_element(v.begin(), v.end()));
    std::snprintf(b, sizeof b, format, Median(v));
    std::snprintf(c, sizeof c, format, *std::max_element(v.begin(), v.end()));
    return std::string(a) + " / " + b + " / " + c;
}

// A child process with its standard output on a pipe; extra environment entries come first.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envStore = extraEnv;
        for (char** e = environ; *e; ++e)
            envStore.emplace_back(*e);
        std::vector<char*> env;
        for (std::string& e : envStore)
            env.push_back(e.data());
        env.push_back(nullptr);
        if (posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), env.data()) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        FOut = fds[0];
    }
    ~Child() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            Wait();
        }
        if (FOut >= 0) ::close(FOut);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return FPid > 0 && FOut >= 0; }
    pid_t Pid() const { return FPid; }
    // One line of the child's output without its end; false at the end of the output, or when nothing came for
    // ATimeoutMs (negative: no limit). TimedOut() tells the two apart.
    bool ReadLine(std::string& line, int ATimeoutMs = -1) {
        line.clear();
        if (FOut < 0) return false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            const size_t end = FBuffer.find('\n');
            if (end != std::string::npos) {
                line = FBuffer.substr(0, end);
                FBuffer.erase(0, end + 1);
                return true;
            }
            if (FEnded) {
                line.swap(FBuffer);
                FBuffer.clear();
                return !line.empty();
            }
            int wait = -1;
            if (ATimeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                wait = static_cast<int>(std::max<long long>(0, left.count()));
            }
            pollfd p{FOut, POLLIN, 0};
            const int r = ::poll(&p, 1, wait);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                FTimedOut = true;
                return false;
            }
            char buf[4096];
            const ssize_t n = ::read(FOut, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                FEnded = true;
            else
                FBuffer.append(buf, static_cast<size_t>(n));
        }
    }
    bool TimedOut() const { return FTimedOut; }
    void Kill() {
        if (FPid > 0) ::kill(FPid, SIGKILL);
    }
    int Wait() {
        int status = 0;
        if (FPid > 0) {
            while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
            }
            FPid = -1;
        }
        return status;
    }

private:
    pid_t FPid = -1;
    int FOut = -1;
    std::string FBuffer;
    bool FEnded = false;
    bool FTimedOut = false;
};

// Exit status of a child: 0 when it ended normally with 0.
inline bool ChildSucceeded(int AStatus) {
    return WIFEXITED(AStatus) && WEXITSTATUS(AStatus) == 0;
}

// "met" or "MISSED" for a figure against its goal (at most AGoal).
inline const char* Verdict(double AValue, double AGoal) {
    return AValue <= AGoal ? "met" : "MISSED";
}

// A "VmXxx:" figure of /proc/self/status in KiB; 0 when absent.
inline long StatusKiB(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return 0;
}

// Resets the peak resident size to the current one; false where the kernel does not allow it.
inline bool ResetPeakResident() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

// The CPUs this process may run on.
inline std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) out.push_back(i);
    return out;
}

// The CPUs that share ACpu's core (ACpu among them); ACpu alone where the topology cannot be read.
inline std::vector<int> CoreOf(int ACpu) {
    std::ifstream f("/sys/devices/system/cpu/cpu" + std::to_string(ACpu) + "/topology/thread_siblings_list");
    std::string list;
    std::vector<int> out;
    if (std::getline(f, list))
        for (size_t at = 0; at < list.size();) { // "3", "3,11" or "2-3"
            char* end = nullptr;
            const long lo = std::strtol(list.c_str() + at, &end, 10);
            long hi = lo;
            if (*end == '-') hi = std::strtol(end + 1, &end, 10);
            for (long c = lo; c <= hi; ++c)
                out.push_back(static_cast<int>(c));
            at = static_cast<size_t>(end - list.c_str()) + (*end == ',' ? 1 : list.size());
        }
    if (std::find(out.begin(), out.end(), ACpu) == out.end()) out = {ACpu};
    return out;
}

// "0-5,7" for a sorted list of CPUs.
inline std::string CpuList(const std::vector<int>& ACpus) {
    std::string s;
    for (size_t i = 0; i < ACpus.size();) {
        size_t j = i;
        while (j + 1 < ACpus.size() && ACpus[j + 1] == ACpus[j] + 1)
            ++j;
        s += (s.empty() ? "" : ",") + std::to_string(ACpus[i]) + (j > i ? "-" + std::to_string(ACpus[j]) : "");
        i = j + 1;
    }
    return s;
}

// Keeps a thread (0: the calling one) on ACpus; the threads it starts afterwards inherit the mask.
inline bool PinThread(pid_t ATid, const std::vector<int>& ACpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : ACpus)
        CPU_SET(c, &set);
    return ::sched_setaffinity(ATid, sizeof set, &set) == 0;
}

// Keeps every thread of a running process on ACpus, and so the threads they start.
inline bool PinProcess(pid_t APid, const std::vector<int>& ACpus) {
    DIR* tasks = ::opendir(("/proc/" + std::to_string(APid) + "/task").c_str());
    if (!tasks) return false;
    bool all = true;
    int pinned = 0;
    while (const dirent* e = ::readdir(tasks))
        if (e->d_name[0] != '.') {
            all = PinThread(static_cast<pid_t>(std::atoi(e->d_name)), ACpus) && all;
            ++pinned;
        }
    ::closedir(tasks);
    return all && pinned > 0;
}

} // namespace kvnbench
