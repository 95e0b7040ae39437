// A small window that takes the keyboard focus and writes every key event it
// receives to standard output, one line each: "press NAME" or "release NAME"
// (the keysym of the key's first level, or "keycode N"), followed by the
// modifiers the event carries, such as " [Shift+Control]", when there are
// any. Prints "ready" once it has the focus. Used by the touch-button tests
// and benchmark.
// With --grab it is instead another program holding keys: it grabs the
// named keys on the root window, prints "grabbed" and waits. With
// --try-grab it only tells whether another program holds the key (with no
// modifier): status 0 when it does, 1 when the key is free, 2 when it
// cannot tell (no display, no such key).
//   key_recorder [--times]   (--times: each line ends with microseconds)
//   key_recorder --grab KEYSYM...
//   key_recorder --try-grab KEYSYM
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "handle.h"

namespace {

long long now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The modifier names of an event's state, joined by "+".
std::string modifiers(unsigned state) {
    static const char *const names[] = {"Shift", "Lock", "Control", "Mod1", "Mod2", "Mod3", "Mod4", "Mod5"};
    std::string text;
    for (unsigned i = 0; i < 8; ++i) {
        if ((state & (1u << i)) == 0) continue;
        if (!text.empty()) text += '+';
        text += names[i];
    }
    return text;
}

}  // namespace

int main(int argc, char *argv[]) {
    const bool times = argc > 1 && std::strcmp(argv[1], "--times") == 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "key_recorder: cannot open the display\n");
        return 2;
    }
    Display *d = display.get();
    if (argc > 2 && std::strcmp(argv[1], "--try-grab") == 0) {
        static int error = 0;
        XSetErrorHandler([](Display *, XErrorEvent *e) {
            error = e->error_code;
            return 0;
        });
        const KeySym keysym = XStringToKeysym(argv[2]);
        const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(d, keysym);
        if (code == 0) {
            std::fprintf(stderr, "key_recorder: %s is on no key of this server\n", argv[2]);
            return 2;
        }
        // The grab taken and let go with the server held, so that no other
        // client's grab of the key, asked for at that moment, fails because
        // of the look: the probe must not change what it looks at.
        XGrabServer(d);
        XGrabKey(d, code, 0, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        XUngrabKey(d, code, 0, DefaultRootWindow(d));
        XUngrabServer(d);
        XSync(d, False);
        if (error != 0 && error != BadAccess) {
            std::fprintf(stderr, "key_recorder: the grab of %s failed with X error %d\n", argv[2], error);
            return 2;
        }
        return error == BadAccess ? 0 : 1;
    }
    if (argc > 2 && std::strcmp(argv[1], "--grab") == 0) {
        for (int i = 2; i < argc; ++i) {
            const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(argv[i]));
            XGrabKey(d, code, AnyModifier, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        }
        XSync(d, False);
        std::printf("grabbed\n");
        for (;;) {
            XEvent e;
            XNextEvent(d, &e);
        }
    }
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0xffffff);
    XStoreName(d, w, "key recorder");
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(d, w);
    bool ready = false;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) {
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
        } else if (e.type == FocusIn && !ready) {
            ready = true;
            std::printf("ready\n");
        } else if (e.type == MappingNotify) {
            XRefreshKeyboardMapping(&e.xmapping);
        } else if (e.type == KeyPress || e.type == KeyRelease) {
            const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
            const char *name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
            char key[64];
            if (name != nullptr) {
                std::snprintf(key, sizeof key, "%s", name);
            } else {
                std::snprintf(key, sizeof key, "keycode %u", e.xkey.keycode);
            }
            const std::string mods = modifiers(e.xkey.state);
            const std::string shown = mods.empty() ? std::string(key) : std::string(key) + " [" + mods + "]";
            if (times) {
                std::printf("%s %s %lld\n", e.type == KeyPress ? "press" : "release", shown.c_str(), now_us());
            } else {
                std::printf("%s %s\n", e.type == KeyPress ? "press" : "release", shown.c_str());
            }
        }
    }
}
