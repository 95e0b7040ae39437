// turn-panel: the display setup script's hands on the X server. It turns the
// panel and maps the touch devices in one grab of the server, with the same
// code kma-autorotate turns with, so every turn of the panel (kma's through
// the script, the sensor's, the login screen's) is one step.
//   turn-panel normal|left|inverted|right   turn, and map touch
//   turn-panel --map                        map touch to the panel as it lies
//   turn-panel --query                      print "OUTPUT ROTATION" ("off" where
//                                           the panel shows nothing)
// The display is DISPLAY's. Status 0 when done; 1 with one line on standard
// error saying why not; 2 for a wrong command line.
#include "autorotatelib.h"
#include "handle.h"
#include "panelturn.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <X11/Xlib.h>

namespace {

constexpr const char *program = "turn-panel";

// A touch device that goes while it is mapped is nobody's concern; a refused
// turn is told by the call's own status.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

int usage() {
    std::fprintf(stderr, "usage: %s normal|left|inverted|right|--map|--query\n", program);
    return 2;
}

int fail(const std::string &why) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return usage();
    const std::string what = argv[1];
    const int angle = rotation_angle(what.c_str());
    if (angle < 0 && what != "--map" && what != "--query") return usage();

    handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) return fail("cannot open the display");
    XSetErrorHandler(ignore_x_error);

    const panel_place panel = find_panel(display.get());
    if (panel.output.empty()) return fail("no connected output");
    if (what == "--query") {
        std::printf("%s %s\n", panel.output.c_str(), panel.found ? rotation_name(panel.angle) : "off");
        return 0;
    }
    if (what == "--map") {
        if (!panel.found) return fail(panel.output + " shows nothing");
        map_touch_devices(display.get(), panel);
        return 0;
    }
    Time set_time = CurrentTime;
    std::string why;
    if (!turn_panel(display.get(), angle, CurrentTime, set_time, why)) return fail(why);
    return 0;
}
