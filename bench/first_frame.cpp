// Start-up to first frame: starts a program, waits until its first top-level
// window is mapped and has painted something other than the (black) root
// background at its centre, reports the time in milliseconds and ends it.
// Runs each program given on the command line in turn, several rounds,
// alternating, so that they are compared under the same conditions.
//   first_frame ROUNDS PROGRAM [PROGRAM...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "handle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "handle.h"

namespace {

// Resident memory of a process in MiB, from /proc; -1 when unknown.
double rss_mib(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    handle<FILE, std::fclose> f(std::fopen(path, "r"));
    if (!f) return -1;
    char line[256];
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        long kib = 0;
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) return static_cast<double>(kib) / 1024.0;
    }
    return -1;
}

struct frame {
    double ms;
    double rss;
};

frame first_frame(Display *dpy, const char *program) {
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, True);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", (std::string("exec ") + program).c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    Window mapped = 0;
    while (mapped == 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify && !ev.xmap.override_redirect) mapped = ev.xmap.window;
    }
    double ms = -1;
    for (int i = 0; i < 20000 && ms < 0; ++i) {
        XWindowAttributes attr;
        if (XGetWindowAttributes(dpy, mapped, &attr) && attr.map_state == IsViewable) {
            XImage *img = XGetImage(dpy, mapped, attr.width / 2, attr.height / 2, 1, 1, AllPlanes, ZPixmap);
            if (img != nullptr) {
                unsigned long pixel = XGetPixel(img, 0, 0);
                XDestroyImage(img);
                if (pixel != 0) {
                    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                }
            }
        }
        if (ms < 0) usleep(500);
    }
    const double rss = rss_mib(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    XSelectInput(dpy, root, NoEventMask);
    XSync(dpy, True);
    return {ms, rss};
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_frame ROUNDS PROGRAM [PROGRAM...]\n");
        return 2;
    }
    handle<Display, XCloseDisplay> dpy(XOpenDisplay(nullptr));
    if (!dpy) {
        std::fprintf(stderr, "first_frame: no display\n");
        return 1;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    const auto programs = static_cast<std::size_t>(argc - 2);
    std::vector<std::vector<double>> times(programs), sizes(programs);
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t p = 0; p < programs; ++p) {
            const frame f = first_frame(dpy.get(), argv[p + 2]);
            times[p].push_back(f.ms);
            sizes[p].push_back(f.rss);
        }
    }
    for (std::size_t p = 0; p < programs; ++p) {
        auto &t = times[p];
        auto &s = sizes[p];
        std::sort(t.begin(), t.end());
        std::sort(s.begin(), s.end());
        std::printf("%s\tmedian %.1f ms\tmin %.1f ms\trss %.1f MiB\n", argv[p + 2], t[t.size() / 2], t.front(),
                    s[s.size() / 2]);
    }
    return 0;
}
