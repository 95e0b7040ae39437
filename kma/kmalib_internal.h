// Test seam of the device control library: the parts of its fixed-path and
// X-server logic that tests drive with their own files and a stand-in for
// the XRandR requests. Not part of the public interface.
#ifndef KMALIB_INTERNAL_H
#define KMALIB_INTERNAL_H

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace kma_internal {

// The angle an expected-rotation file names (first 63 bytes), or 270.
int rotation_from_file(const char *path);

// The angle rotate_screen records for its argument.
int rotation_argument_angle(const char *rotation);

// The XRandR requests of the rotation query and their frees.
struct xrandr_calls {
    XRRScreenResources *(*get_resources)(Display *, Window);
    XRROutputInfo *(*get_output)(Display *, XRRScreenResources *, RROutput);
    XRRCrtcInfo *(*get_crtc)(Display *, XRRScreenResources *, RRCrtc);
    void (*free_crtc)(XRRCrtcInfo *);
    void (*free_output)(XRROutputInfo *);
    void (*free_resources)(XRRScreenResources *);
};
extern const xrandr_calls real_xrandr;

// The rotation of the first connected "DSI-" output with a CRTC, or -1 when
// the server cannot tell (the expected-rotation file decides then).
int panel_rotation(Display *display, Window root, const xrandr_calls &x);

// get_display_rotation with these requests: the query on its own connection
// to the display, X errors trapped, then the fallbacks.
int display_rotation_with(const xrandr_calls &x);

// get_nth_button_action on another file.
char *nth_button_action_from(const char *path, int n);

}  // namespace kma_internal

#endif
