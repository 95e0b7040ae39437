// The library's rotation, timed: prints the wall time of each of N calls to
// rotate_screen (turning left and back, so the profile changes each time),
// in milliseconds, one per line. A call after which the X server's screen
// does not lie as asked is no sample: the run says so and fails (a server
// that cannot turn measures nothing).
//   rotate_screen_times N
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "handle.h"
#include "kmalib.h"

namespace {

// The screen's rotation as the X server has it now.
Rotation screen_rotation(Display *display) {
    handle<XRRScreenConfiguration, XRRFreeScreenConfigInfo> config(
        XRRGetScreenInfo(display, DefaultRootWindow(display)));
    Rotation now = 0;
    if (config) XRRConfigRotations(config.get(), &now);
    return now;
}

}  // namespace

int main(int argc, char *argv[]) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "rotate_screen_times: cannot measure: no display\n");
        return 1;
    }
    for (int i = 0; i < rounds; ++i) {
        const bool left = i % 2 == 0;
        const auto start = std::chrono::steady_clock::now();
        rotate_screen(left ? "left" : "normal");
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (screen_rotation(display.get()) != (left ? RR_Rotate_90 : RR_Rotate_0)) {
            std::fprintf(stderr, "rotate_screen_times: cannot measure: the screen did not turn %s in round %d\n",
                         left ? "left" : "normal", i + 1);
            return 1;
        }
        std::printf("%.3f\n", took.count());
    }
    return 0;
}
