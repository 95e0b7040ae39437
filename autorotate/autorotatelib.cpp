#include "autorotatelib.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

bool says(const std::string &lower_name, const char *word) { return lower_name.find(word) != std::string::npos; }

}  // namespace

int orientation_angle(const char *orientation) {
    if (orientation == nullptr) return -1;
    if (std::strcmp(orientation, "normal") == 0) return 0;
    if (std::strcmp(orientation, "left-up") == 0) return 90;
    if (std::strcmp(orientation, "bottom-up") == 0) return 180;
    if (std::strcmp(orientation, "right-up") == 0) return 270;
    return -1;
}

bool valid_offset(int offset) { return offset == 0 || offset == 90 || offset == 180 || offset == 270; }

int offset_angle(int angle, int offset) { return (angle + (valid_offset(offset) ? offset : 0)) % 360; }

bool is_touch_device(const char *name, bool direct_touch) {
    std::string lower = name != nullptr ? name : "";
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (says(lower, "touchpad") || says(lower, "trackpad")) return false;
    return direct_touch || says(lower, "touch") || says(lower, "pen") || says(lower, "stylus");
}

std::array<float, 9> touch_matrix(int angle, int x, int y, int width, int height, int screen_width,
                                  int screen_height) {
    if (screen_width <= 0 || screen_height <= 0) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The output's place and size as parts of the screen; a touch at u, v
    // of the surface (0..1 along the panel's own axes) lands at
    // left + w*u', top + h*v' where u', v' are u, v turned with the panel.
    const float left = static_cast<float>(x) / static_cast<float>(screen_width);
    const float top = static_cast<float>(y) / static_cast<float>(screen_height);
    const float w = static_cast<float>(width) / static_cast<float>(screen_width);
    const float h = static_cast<float>(height) / static_cast<float>(screen_height);
    switch (angle) {
    case 90:  // turned a quarter counter-clockwise: u' = 1 - v, v' = u
        return {0, -w, left + w, h, 0, top, 0, 0, 1};
    case 180:  // upside down: u' = 1 - u, v' = 1 - v
        return {-w, 0, left + w, 0, -h, top + h, 0, 0, 1};
    case 270:  // turned a quarter clockwise: u' = v, v' = 1 - u
        return {0, w, left, -h, 0, top + h, 0, 0, 1};
    default:
        return {w, 0, left, 0, h, top, 0, 0, 1};
    }
}

int panel_output(const std::vector<output_seen> &outputs) {
    int first = -1;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!outputs[i].connected) continue;
        if (outputs[i].name.compare(0, 4, "DSI-") == 0) return static_cast<int>(i);
        if (first < 0) first = static_cast<int>(i);
    }
    return first;
}
