// What a touch sees at the moment the screen changes: waits for the first
// change of the screen's configuration, then at once reads the touch
// device's "Coordinate Transformation Matrix". A turn made with the server
// grabbed until the device is mapped answers with the new matrix; a turn
// that maps afterwards leaves a moment with the old one.
//   turn_watch DEVICE_NAME    prints "ready", then the matrix ("a,b,...,i",
//                             six decimals) after the change; status 1 when
//                             no change comes within 20 s
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

namespace {

int device_id(Display *display, const char *name) {
    int count = 0, id = -1;
    XIDeviceInfo *devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(devices[i].name, name) == 0) id = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    return id;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: turn_watch DEVICE_NAME\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "turn_watch: no display\n");
        return 1;
    }
    const int id = device_id(display, argv[1]);
    if (id < 0) {
        std::fprintf(stderr, "turn_watch: no device %s\n", argv[1]);
        return 1;
    }
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return 1;
    XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != event_base + RRScreenChangeNotify && event.type != event_base + RRNotify) continue;
            // The first word of the change: read the matrix now, before
            // anything else of this connection's.
            const Atom property = XInternAtom(display, "Coordinate Transformation Matrix", False);
            Atom type = None;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char *data = nullptr;
            if (XIGetProperty(display, id, property, 0, 9, False, AnyPropertyType, &type, &format, &count, &left,
                              &data) != Success ||
                format != 32 || count != 9) {
                std::fprintf(stderr, "turn_watch: no matrix\n");
                return 1;
            }
            float values[9];
            std::memcpy(values, data, sizeof values);
            XFree(data);
            std::string text;
            for (int i = 0; i < 9; ++i) {
                char number[32];
                std::snprintf(number, sizeof number, "%s%f", i > 0 ? "," : "", static_cast<double>(values[i]));
                text += number;
            }
            std::printf("%s\n", text.c_str());
            return 0;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return 1;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    }
}
