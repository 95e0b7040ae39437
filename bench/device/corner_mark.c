/* A mark at the screen's origin for the device benchmark: a small window
 * of one colour at the screen's top left corner, above every other window
 * (override-redirect, raised again whenever something covers it). The
 * panel's picture shows it at the corner of the panel that shows the
 * screen's origin, which tells from outside how the panel lies now.
 *   corner_mark SIZE
 * Runs until it is ended or the display goes. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    const int size = argc > 1 ? atoi(argv[1]) : 48;
    Display *display = XOpenDisplay(NULL);
    if (display == NULL || size <= 0) {
        fprintf(stderr, "corner_mark: no display or no size\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    XColor colour, exact;
    if (!XAllocNamedColor(display, DefaultColormap(display, screen), "#ff00ff", &colour, &exact)) {
        colour.pixel = WhitePixel(display, screen);
    }
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = colour.pixel;
    attributes.event_mask = VisibilityChangeMask | ExposureMask;
    const Window mark = XCreateWindow(display, RootWindow(display, screen), 0, 0, (unsigned)size, (unsigned)size, 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display, mark);
    XFlush(display);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == VisibilityNotify && event.xvisibility.state != VisibilityUnobscured) {
            XRaiseWindow(display, mark);
            XFlush(display);
        }
    }
}
