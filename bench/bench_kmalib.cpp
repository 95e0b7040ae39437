// Cost of the library's shell-driven operations on the simulated device (run
// inside the sandbox, whose PID namespace lets the processes be counted):
// one rotate_screen against the real xfconf-query with every property new,
// then with every property existing, and one set_brightness, each next to
// the cost of starting one `sh -c true`. Tasks are the PIDs handed out
// meanwhile: processes and their threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "kmalib.h"

extern char **environ;

namespace {

long last_pid() {
    std::ifstream in("/proc/sys/kernel/ns_last_pid");
    long pid = 0;
    in >> pid;
    return pid;
}

struct figure {
    double ms;
    double processes;
};

figure measure(int rounds, const std::function<void()> &prepare, const std::function<void()> &work) {
    std::vector<double> times;
    std::vector<long> counts;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        const long before = last_pid();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        counts.push_back(last_pid() - before);
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::sort(counts.begin(), counts.end());
    return {times[times.size() / 2], static_cast<double>(counts[counts.size() / 2])};
}

void sh_true() {
    pid_t pid;
    char sh[] = "/bin/sh", c[] = "-c", t[] = "true";
    char *argv[] = {sh, c, t, nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
}

void reset_profile() {
    (void)std::system("/usr/bin/xfconf-query -c displays -r -R -p /Default 2>/dev/null;"
                      "/usr/bin/xfconf-query -c displays -r -R -p /Fallback 2>/dev/null;"
                      "/usr/bin/xfconf-query -c displays -r -p /ActiveProfile 2>/dev/null;"
                      "/usr/bin/xfconf-query -c displays -r -p /Notify 2>/dev/null");
}

void report(const char *name, const figure &f, const figure &base) {
    std::printf("%-34s %8.2f ms %5.0f tasks   ratio to sh -c true: time %6.1f  tasks %5.1f\n", name, f.ms,
                f.processes, f.ms / base.ms, f.processes / base.processes);
}

}  // namespace

int main() {
    const auto nothing = [] {};
    const figure base = measure(21, nothing, sh_true);
    std::printf("%-34s %8.2f ms %5.0f tasks\n", "sh -c true (baseline)", base.ms, base.processes);
    report("rotate_screen, properties new", measure(5, reset_profile, [] { rotate_screen("left"); }), base);
    report("rotate_screen, properties exist", measure(5, nothing, [] { rotate_screen("left"); }), base);
    report("set_brightness", measure(11, nothing, [] { set_brightness(128); }), base);
    return 0;
}
