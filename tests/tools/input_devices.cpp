// Input devices that appear while a test runs: each name given becomes a
// master device pair through XInput 2, whose slave pointer is called
// "NAME XTEST pointer". The server removes them when this program's
// connection ends, so it stays until its standard input closes.
//   input_devices NAME...      prints "ready" once the devices exist
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

int main(int argc, char *argv[]) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "input_devices: no display\n");
        return 1;
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success) {
        std::fprintf(stderr, "input_devices: no XInput 2\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        XIAddMasterInfo add;
        std::memset(&add, 0, sizeof add);
        add.type = XIAddMaster;
        add.name = argv[i];
        add.send_core = True;
        add.enable = True;
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo *>(&add), 1);
    }
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
