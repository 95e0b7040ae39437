// A touch button's hotkey, end to end: the touch key's press and release
// sent back to back with XTest, as the device's key arrives, until the whole
// chord has reached the focused window (a key recorder). Against the floor
// measured in the same run: the same chord sent directly with XTest by this
// program. And, to tell what any performer that grabs a key costs from what
// ours adds, a bare forwarder of the same run: a client that grabs the key
// and, at its release, sends ctrl+c with XTest, reading no file. Also the
// resident memory of the idle kma-buttons. Run inside the sandbox with a
// private X server, on the simulated device.
//   bench_buttons KMA_BUTTONS KEY_RECORDER [PRESSES]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "handle.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct child {
    pid_t pid = -1;
    FILE *out = nullptr;  // its standard output, or null
};

child start(const std::vector<std::string> &argv, bool read_output) {
    int fds[2] = {-1, -1};
    if (read_output && pipe(fds) != 0) std::exit(1);
    child c;
    c.pid = fork();
    if (c.pid == 0) {
        if (read_output) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
        }
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (read_output) {
        close(fds[1]);
        c.out = fdopen(fds[0], "r");
    }
    return c;
}

// Reads lines until one equals the wanted text (false at a 2-second
// silence). Its own buffer: a stdio buffer could hold lines that poll then
// waits for in vain.
bool read_until(FILE *from, const char *wanted) {
    static std::string pending;
    for (;;) {
        const std::size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (line == wanted) return true;
            continue;
        }
        pollfd p{fileno(from), POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        char chunk[512];
        const ssize_t n = read(fileno(from), chunk, sizeof chunk);
        if (n <= 0) return false;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

// The bare forwarder (this program started again with --bare-forwarder).
int bare_forwarder() {
    handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) return 1;
    Display *d = display.get();
    const KeyCode menu = XKeysymToKeycode(d, XK_Menu);
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode c = XKeysymToKeycode(d, XK_c);
    XGrabKey(d, menu, 0, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != KeyRelease || e.xkey.keycode != menu) continue;
        XTestFakeKeyEvent(d, control, True, CurrentTime);
        XTestFakeKeyEvent(d, c, True, CurrentTime);
        XTestFakeKeyEvent(d, c, False, CurrentTime);
        XTestFakeKeyEvent(d, control, False, CurrentTime);
        XFlush(d);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-forwarder") == 0) return bare_forwarder();
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_buttons KMA_BUTTONS KEY_RECORDER [PRESSES]\n");
        return 2;
    }
    const int presses = argc > 3 ? std::atoi(argv[3]) : 200;
    {
        std::ofstream actions("/etc/kma/button_actions.cfg");
        actions << "key:ctrl+c\nnon:\nnon:\n";
    }
    handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) return 1;
    Display *d = display.get();

    child recorder = start({argv[2]}, true);
    if (!read_until(recorder.out, "ready")) return 1;

    const KeyCode menu = XKeysymToKeycode(d, XK_Menu);
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode c = XKeysymToKeycode(d, XK_c);
    const auto key = [d](KeyCode code, bool down) { XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime); };

    // Touch key through the performer, then the chord directly, in turn.
    struct series {
        std::vector<double> through, direct;
        long idle_rss = -1;
    };
    const auto measure = [&](const std::vector<std::string> &performer_argv, series &out, int count) {
        child performer = start(performer_argv, false);
        usleep(500000);
        for (int i = 0; i < count; ++i) {
            auto t0 = clock_type::now();
            key(menu, true);
            key(menu, false);
            XFlush(d);
            if (!read_until(recorder.out, "release Control_L [Control]")) {
                std::fprintf(stderr, "press %d: no chord arrived\n", i);
                std::exit(1);
            }
            out.through.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());

            t0 = clock_type::now();
            key(control, true);
            key(c, true);
            key(c, false);
            key(control, false);
            XFlush(d);
            if (!read_until(recorder.out, "release Control_L [Control]")) std::exit(1);
            out.direct.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
        }
        usleep(300000);
        out.idle_rss = rss_kib(performer.pid);
        kill(performer.pid, SIGTERM);
        waitpid(performer.pid, nullptr, 0);
    };
    // The two performers take turns, a quarter of the presses at a time, so
    // that what else the machine does meanwhile weighs on both alike.
    series ours, bare;
    for (int round = 0; round < 4; ++round) {
        measure({argv[1]}, ours, presses / 4);
        measure({"/proc/self/exe", "--bare-forwarder"}, bare, presses / 4);
    }
    kill(recorder.pid, SIGTERM);
    waitpid(recorder.pid, nullptr, 0);

    const double t = median(ours.through), floor = median(ours.direct);
    const double b = median(bare.through), bare_floor = median(bare.direct);
    std::printf("touch key to whole chord, through kma-buttons (median of %d): %8.3f ms\n", presses, t);
    std::printf("the same chord sent directly with XTest (floor):           %8.3f ms\n", floor);
    std::printf("ratio kma-buttons / floor: %.2f (target <= 1.5)\n", t / floor);
    std::printf("through a bare grab-and-send forwarder:                    %8.3f ms (floor %.3f ms, ratio %.2f)\n", b,
                bare_floor, b / bare_floor);
    std::printf("ratio kma-buttons / bare forwarder: %.2f\n", t / b);
    std::printf("resident memory of the idle kma-buttons: %ld KiB (bare forwarder: %ld KiB)\n", ours.idle_rss,
                bare.idle_rss);
    return 0;
}
