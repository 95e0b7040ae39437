// The panel's turn and the touch mapping, in one grab of the X server.
#include "panelturn.h"
#include "handle.h"

#include "autorotatelib.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

namespace {

// Tests single bits and doesn't compare the whole value, as a Rotation also carries reflection
// bits: RR_Rotate_90 | RR_Reflect_X still gives 90. With no turn bit set the panel counts as
// upright, 0.
int angle_of(Rotation rotation) {
    if (rotation & RR_Rotate_90) return 90;
    if (rotation & RR_Rotate_180) return 180;
    if (rotation & RR_Rotate_270) return 270;
    return 0;
}

// The way back from angle_of, giving one rotation bit and no reflection. An angle other than 90,
// 180 or 270 falls to RR_Rotate_0.
Rotation rotation_bits(int angle) {
    switch (angle) {
    case 90: return RR_Rotate_90;
    case 180: return RR_Rotate_180;
    case 270: return RR_Rotate_270;
    default: return RR_Rotate_0;
    }
}

using resources_ptr = handle<XRRScreenResources, XRRFreeScreenResources>;
using crtc_ptr = handle<XRRCrtcInfo, XRRFreeCrtcInfo>;

// Owns a copy of the name, so it outlives the XRandR reply it was read from. As default-built it
// stands for "no output": an empty name, not connected.
struct panel_output_found {
    std::string name;
    RRCrtc crtc = None;  // None where it shows nothing
    bool connected = false;
};

// The panel's output by the one rule: the first connected "DSI-" output, or
// else the first connected one.
panel_output_found panel_of(Display *display, XRRScreenResources *resources) {
    // Two lists filled in step: outputs is what the choice is made from, found keeps what the
    // caller needs of the same output. An output the server gives no info for goes into neither,
    // so an index into one stays valid for the other.
    std::vector<output_seen> outputs;
    std::vector<panel_output_found> found;
    for (int i = 0; i < resources->noutput; ++i) {
        handle<XRROutputInfo, XRRFreeOutputInfo> output(XRRGetOutputInfo(display, resources, resources->outputs[i]));
        if (!output) continue;
        // An output whose connection is unknown (RR_UnknownConnection) counts as not connected.
        const bool connected = output->connection == RR_Connected;
        outputs.push_back({output->name, connected});
        found.push_back({output->name, output->crtc, connected});
    }
    const int chosen = panel_output(outputs);
    return chosen < 0 ? panel_output_found{} : found[static_cast<std::size_t>(chosen)];
}

// The screen's size now, as the server has it (Xlib's copy changes only
// when a screen-change event is read, which may still lie unread).
bool screen_size(Display *display, int &width, int &height) {
    // XGetGeometry fills every one of its out parameters, so those of no interest need a place
    // too. On failure width and height are left as the caller had them.
    Window ignored_root = None;
    int ignored_x = 0, ignored_y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, DefaultRootWindow(display), &ignored_root, &ignored_x, &ignored_y, &w, &h, &border,
                      &depth)) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// The turn itself, the server grabbed by the caller.
bool turn_grabbed(Display *display, int angle, Time expected, std::string &why) {
    const Window root = DefaultRootWindow(display);
    resources_ptr resources(XRRGetScreenResourcesCurrent(display, root));
    if (!resources) {
        why = "the X server gave no screen resources";
        return false;
    }
    // CurrentTime as expected skips this check. As the caller holds the grab, no other client can
    // change the configuration between this comparison and the turn below.
    if (expected != CurrentTime && resources->timestamp != expected) {
        why = "the screen was changed by another program meanwhile";
        return false;
    }
    const panel_output_found panel = panel_of(display, resources.get());
    if (!panel.connected) {
        why = "no connected output";
        return false;
    }
    // An output without a CRTC gives a null handle here, so the one test below covers no CRTC, no
    // answer and a CRTC without a mode.
    crtc_ptr crtc(panel.crtc == None ? nullptr : XRRGetCrtcInfo(display, resources.get(), panel.crtc));
    if (!crtc || crtc->mode == None) {
        why = "the panel shows nothing";
        return false;
    }
    const Rotation want = rotation_bits(angle);
    if ((crtc->rotations & want) == 0) {
        why = "the panel cannot be turned that way";
        return false;
    }
    const XRRModeInfo *mode = nullptr;
    for (int i = 0; i < resources->nmode; ++i) {
        if (resources->modes[i].id == crtc->mode) mode = &resources->modes[i];
    }
    if (mode == nullptr) {
        why = "the panel's mode is unknown";
        return false;
    }
    // The mode's size is that of the unturned picture, whatever the rotation now. A mode of
    // 800x1280 gives 800x1280 at 0 and 180, and 1280x800 at 90 and 270.
    const bool upright = angle == 0 || angle == 180;
    const int new_w = static_cast<int>(upright ? mode->width : mode->height);
    const int new_h = static_cast<int>(upright ? mode->height : mode->width);
    // The screen: every output's picture as it is, the panel's turned.
    int screen_w = crtc->x + new_w, screen_h = crtc->y + new_h;
    // The screen must reach the furthest right and bottom edge of any picture. With the panel
    // turned to 1280x800 at 0,0 and another output of 1920x1080 at 1280,0 it becomes 3200x1080.
    // The panel's own CRTC is skipped, as it still has its old extent.
    for (int i = 0; i < resources->ncrtc; ++i) {
        if (resources->crtcs[i] == panel.crtc) continue;
        crtc_ptr other(XRRGetCrtcInfo(display, resources.get(), resources->crtcs[i]));
        if (!other || other->mode == None) continue;
        screen_w = std::max(screen_w, other->x + static_cast<int>(other->width));
        screen_h = std::max(screen_h, other->y + static_cast<int>(other->height));
    }
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    if (XRRGetScreenSizeRange(display, root, &min_w, &min_h, &max_w, &max_h)) {
        if (screen_w > max_w || screen_h > max_h) {
            why = "the turned panel does not fit the largest screen";
            return false;
        }
        // A screen below the server's smallest is widened, which leaves the pictures where they
        // are.
        screen_w = std::max(screen_w, min_w);
        screen_h = std::max(screen_h, min_h);
    }
    int now_w = 0, now_h = 0;
    if (!screen_size(display, now_w, now_h)) {
        why = "the screen's size is unknown";
        return false;
    }
    // The server takes neither a picture reaching beyond the screen nor a screen too small for a
    // picture that is on. So the panel can stay on during a resize only if its new extent fits the
    // old screen and its old extent fits the new one. From 800x1280 to 1280x800 neither holds, and
    // it must go off first.
    const bool resize = screen_w != now_w || screen_h != now_h;
    const bool fits_now = crtc->x + new_w <= now_w && crtc->y + new_h <= now_h;
    const bool fits_then = crtc->x + static_cast<int>(crtc->width) <= screen_w &&
                           crtc->y + static_cast<int>(crtc->height) <= screen_h;
    bool switched_off = false;
    if (resize && (!fits_now || !fits_then)) {
        if (XRRSetCrtcConfig(display, resources.get(), panel.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0) !=
            RRSetConfigSuccess) {
            why = "the X server refused to switch the panel off for the turn";
            return false;
        }
        switched_off = true;
    }
    const int screen = DefaultScreen(display);
    // Read before the resize, as the way back after a refused turn needs the old millimetres too.
    const int now_mm_w = DisplayWidthMM(display, screen), now_mm_h = DisplayHeightMM(display, screen);
    if (resize) {
        // The same pixels to the millimetre as before.
        const double mm_per_px = now_mm_w > 0 && now_w > 0 ? static_cast<double>(now_mm_w) / now_w : 25.4 / 96;
        // With 800 pixels on 100 mm a pixel is 0.125 mm, so 1280 pixels become 160 mm; adding 0.5
        // rounds to the nearest. The width's ratio serves both directions, and 96 dpi stands in
        // where no size is known.
        XRRSetScreenSize(display, root, screen_w, screen_h, static_cast<int>(screen_w * mm_per_px + 0.5),
                         static_cast<int>(screen_h * mm_per_px + 0.5));
    }
    if (XRRSetCrtcConfig(display, resources.get(), panel.crtc, CurrentTime, crtc->x, crtc->y, crtc->mode, want,
                         crtc->outputs, crtc->noutput) != RRSetConfigSuccess) {
        why = "the X server refused the turn";
        // The panel back as it was.
        if (resize) XRRSetScreenSize(display, root, now_w, now_h, now_mm_w, now_mm_h);
        // The old screen size is set first, so that the old picture fits again. Without a resize
        // the refused call changed nothing, and there is nothing to put back.
        if (switched_off || resize) {
            XRRSetCrtcConfig(display, resources.get(), panel.crtc, CurrentTime, crtc->x, crtc->y, crtc->mode,
                             crtc->rotation, crtc->outputs, crtc->noutput);
        }
        return false;
    }
    return true;
}

}  // namespace

// Fills the place as far as it can be known: set_time and the output's name are given even when
// the panel shows nothing, so a caller must look at found before using the extent.
panel_place find_panel(Display *display) {
    panel_place place;
    resources_ptr resources(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
    if (!resources) return place;
    place.set_time = resources->timestamp;
    const panel_output_found panel = panel_of(display, resources.get());
    place.output = panel.name;
    if (!panel.connected || panel.crtc == None) return place;
    crtc_ptr crtc(XRRGetCrtcInfo(display, resources.get(), panel.crtc));
    if (!crtc || crtc->mode == None) return place;
    place.found = true;
    place.x = crtc->x;
    place.y = crtc->y;
    // The CRTC's size, unlike the mode's, is already the turned one: an 800x1280 mode at 90 reads
    // 1280x800 here.
    place.width = static_cast<int>(crtc->width);
    place.height = static_cast<int>(crtc->height);
    place.angle = angle_of(crtc->rotation);
    return place;
}

void map_touch_devices(Display *display, const panel_place &panel) {
    if (!panel.found) return;
    int screen_width = 0, screen_height = 0;
    if (!screen_size(display, screen_width, screen_height)) return;
    const std::array<float, 9> matrix =
        touch_matrix(panel.angle, panel.x, panel.y, panel.width, panel.height, screen_width, screen_height);
    // XInput 2 takes format 32 items as 32-bit words (not Xlib's longs).
    std::uint32_t data[9];
    // The matrix is sent as raw bits, nine words of 32 bits, which holds only while a float is
    // that size.
    static_assert(sizeof(float) == sizeof(std::uint32_t), "a 32-bit float");
    std::memcpy(data, matrix.data(), sizeof data);
    const Atom property = XInternAtom(display, "Coordinate Transformation Matrix", False);
    const Atom float_type = XInternAtom(display, "FLOAT", False);
    int count = 0;
    handle<XIDeviceInfo, XIFreeDeviceInfo> devices(XIQueryDevice(display, XIAllDevices, &count));
    for (int i = 0; devices && i < count; ++i) {
        const XIDeviceInfo &device = devices.get()[i];
        // Master devices, keyboards and floating devices are passed over.
        if (device.use != XISlavePointer) continue;
        bool direct = false;
        for (int c = 0; c < device.num_classes; ++c) {
            // The type must be tested before the cast, since only a touch class has the mode
            // field. Direct touch means a screen; a touchpad reports dependent touch.
            if (device.classes[c]->type == XITouchClass &&
                reinterpret_cast<const XITouchClassInfo *>(device.classes[c])->mode == XIDirectTouch) {
                direct = true;
            }
        }
        if (!is_touch_device(device.name, direct)) continue;
        // A device may go between the query and the change: the caller's
        // error handler passes its error over.
        XIChangeProperty(display, device.deviceid, property, float_type, 32, PropModeReplace,
                         reinterpret_cast<unsigned char *>(data), 9);
    }
    // Waits until the server has handled the changes, so that an error from any of them reaches
    // the error handler before this returns.
    XSync(display, False);
}

// set_time is written only on success. The result tells of the turn alone; the mapping reports
// nothing back.
bool turn_panel(Display *display, int angle, Time expected, Time &set_time, std::string &why) {
    XGrabServer(display);
    const bool turned = turn_grabbed(display, angle, expected, why);
    if (turned) {
        // Read afresh after the turn and still inside the grab, so the matrix gets the new extent
        // and set_time is the time of this turn, not of another client's later change.
        const panel_place panel = find_panel(display);
        map_touch_devices(display, panel);
        set_time = panel.set_time;
    }
    // Reached after a refused turn as well. The request only lies in Xlib's buffer until XSync
    // sends it, and until then other clients stay held up.
    XUngrabServer(display);
    XSync(display, False);
    return turned;
}
