// What kma-autorotate decides, without a display or a bus: the sensor's
// orientation as the panel's rotation, the touch devices that follow the
// panel and where their touches land, and a turn nobody here made.
#ifndef AUTOROTATELIB_H
#define AUTOROTATELIB_H

#include "rotation_names.h"

#include <array>
#include <string>
#include <vector>

// The panel's angle for an accelerometer orientation in the sensor
// service's words ("normal", "left-up", "right-up", "bottom-up"), or -1 for
// "undefined" (the device lies flat) and any other text.
int orientation_angle(const char *orientation);

// The angle turned further by the offset of a sensor mounted turned against
// the panel (0, 90, 180 or 270; any other offset counts as 0), modulo 360.
int offset_angle(int angle, int offset);

// Whether an offset is one of 0, 90, 180 and 270.
bool valid_offset(int offset);


// Whether a slave pointer follows the panel: one that touches directly, or
// whose name says touch, pen or stylus in any case, but never one whose name
// says touchpad or trackpad (it moves relatively). The display setup script
// follows the same rule.
bool is_touch_device(const char *name, bool direct_touch);

// The "Coordinate Transformation Matrix" (row by row) that maps a touch
// device's whole surface onto the output at x, y of size width x height in
// the screen's pixels, turned by angle (0, 90, 180, 270: XRandR's normal,
// left, inverted, right), in a screen of screen_width x screen_height; the
// same matrix as xinput's map-to-output.
std::array<float, 9> touch_matrix(int angle, int x, int y, int width, int height, int screen_width,
                                  int screen_height);

// One output of the X server as XRandR lists it.
struct output_seen {
    std::string name;
    bool connected;  // something is connected to it
};

// Which output is the panel: the first connected one whose name starts with
// "DSI-", or where there is none (a desktop, a virtual test server) the
// first connected one; its index, or -1 when none is connected. The display
// setup script follows the same rule.
int panel_output(const std::vector<output_seen> &outputs);

#endif
