#include "autorotatelib.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

TEST(orientation, each_word_of_the_sensor_service) {
    const struct {
        const char *orientation;
        int angle;
    } cases[] = {
        {"normal", 0}, {"left-up", 90}, {"bottom-up", 180}, {"right-up", 270},
        {"undefined", -1}, {"", -1}, {"Left-up", -1}, {"left", -1}, {nullptr, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.angle, orientation_angle(c.orientation)) << (c.orientation ? c.orientation : "(null)");
    }
}

TEST(orientation, offset_turns_further_modulo_360) {
    const struct {
        int angle, offset, want;
    } cases[] = {
        {0, 0, 0}, {90, 0, 90}, {0, 90, 90}, {90, 90, 180}, {180, 90, 270}, {270, 90, 0},
        {270, 270, 180}, {180, 180, 0}, {90, 45, 90}, {90, -90, 90}, {90, 360, 90},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.want, offset_angle(c.angle, c.offset)) << c.angle << " + " << c.offset;
    }
    EXPECT_TRUE(valid_offset(270));
    EXPECT_FALSE(valid_offset(-90));
}

TEST(orientation, the_scripts_names) {
    EXPECT_STREQ("normal", rotation_name(0));
    EXPECT_STREQ("left", rotation_name(90));
    EXPECT_STREQ("inverted", rotation_name(180));
    EXPECT_STREQ("right", rotation_name(270));
    EXPECT_EQ(nullptr, rotation_name(45));
    EXPECT_EQ(nullptr, rotation_name(-1));
}

// The same devices as the display setup script's test.
TEST(touch_devices, one_rule_with_the_setup_script) {
    const struct {
        const char *name;
        bool direct, mapped;
    } cases[] = {
        {"Goodix Capacitive TouchScreen", true, true},
        {"Goodix Capacitive TouchScreen", false, true},
        {"SYNA3602:00 06CB:826F Touchpad", false, false},
        {"SYNA3602:00 06CB:826F Touchpad", true, false},
        {"Wacom HID 52A0 Pen", false, true},
        {"ilitek_ts", true, true},
        {"ilitek_ts", false, false},
        {"ELAN TrackPad Stylus", false, false},
        {"Logitech USB Optical Mouse", false, false},
        {"STYLUS", false, true},
        {"wacom pen eraser", false, true},
        {"", false, false},
        {nullptr, true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.mapped, is_touch_device(c.name, c.direct)) << (c.name ? c.name : "(null)") << " direct " << c.direct;
    }
}

// Where a touch at the surface's corners lands, in parts of the screen.
void lands(const std::array<float, 9> &m, float u, float v, float want_x, float want_y) {
    const float x = m[0] * u + m[1] * v + m[2];
    const float y = m[3] * u + m[4] * v + m[5];
    EXPECT_NEAR(want_x, x, 1e-6) << "u " << u << " v " << v;
    EXPECT_NEAR(want_y, y, 1e-6) << "u " << u << " v " << v;
    EXPECT_EQ(0, m[6]);
    EXPECT_EQ(0, m[7]);
    EXPECT_EQ(1, m[8]);
}

TEST(touch_matrix, the_panel_in_a_wider_screen) {
    // A 720x1280 panel at the left of a 1520x1280 screen.
    const auto normal = touch_matrix(0, 0, 0, 720, 1280, 1520, 1280);
    lands(normal, 0, 0, 0, 0);
    lands(normal, 1, 1, 720.0f / 1520, 1);
    // The same panel turned left (1280x720 on screen) at 200,100 of
    // 1600x1280: the surface's top left corner lands at the top right, its
    // top right corner at the bottom right.
    const auto left = touch_matrix(90, 200, 100, 1280, 720, 1600, 1280);
    lands(left, 0, 0, 1480.0f / 1600, 100.0f / 1280);
    lands(left, 1, 0, 1480.0f / 1600, 820.0f / 1280);
    lands(left, 0, 1, 200.0f / 1600, 100.0f / 1280);
    const auto inverted = touch_matrix(180, 0, 0, 720, 1280, 720, 1280);
    lands(inverted, 0, 0, 1, 1);
    lands(inverted, 1, 1, 0, 0);
    const auto right = touch_matrix(270, 0, 0, 1280, 720, 1280, 720);
    lands(right, 0, 0, 0, 1);
    lands(right, 1, 0, 0, 0);
    lands(right, 0, 1, 1, 1);
}

TEST(touch_matrix, no_screen_size_keeps_the_identity) {
    const std::array<float, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(identity, touch_matrix(90, 0, 0, 720, 1280, 0, 0));
}

TEST(panel_output, the_first_connected_dsi_output_else_the_first_connected) {
    const struct {
        const char *what;
        std::vector<output_seen> outputs;
        int want;
    } cases[] = {
        {"the device", {{"HDMI-1", false}, {"DSI-1", true}}, 1},
        {"DSI after another connected output", {{"HDMI-1", true}, {"DSI-2", false}, {"DSI-1", true}}, 2},
        {"no DSI: the first connected", {{"VGA-0", false}, {"default", true}, {"HDMI-1", true}}, 1},
        {"a DSI output not connected", {{"DSI-1", false}, {"eDP-1", true}}, 1},
        {"the name must start with DSI-", {{"xDSI-1", true}, {"DSI-3", true}}, 1},
        {"nothing connected", {{"DSI-1", false}, {"HDMI-1", false}}, -1},
        {"no outputs", {}, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(c.want, panel_output(c.outputs)) << c.what;
}
