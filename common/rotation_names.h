// The panel's four rotations by name, the one rule every program of the
// device names them by: 0 "normal", 90 "left", 180 "inverted", 270 "right"
// (the names xrandr, the display setup script and /etc/qv/rotation use).
#ifndef ROTATION_NAMES_H
#define ROTATION_NAMES_H

#include <cstring>

// In the order of their angles: a name's index is its angle / 90.
constexpr const char *rotation_names[4] = {"normal", "left", "inverted", "right"};

// The name of 0, 90, 180 or 270; nullptr for any other angle.
constexpr const char *rotation_name(int angle) {
    return angle >= 0 && angle < 360 && angle % 90 == 0 ? rotation_names[angle / 90] : nullptr;
}

// The angle of a name as it is written (lower case); -1 for any other text.
inline int rotation_angle(const char *name) {
    for (int i = 0; i < 4; ++i) {
        if (name != nullptr && std::strcmp(name, rotation_names[i]) == 0) return 90 * i;
    }
    return -1;
}

#endif
