// What the rotation lock's panel button shows, decided from kma-autorotate's
// properties on the session bus alone (no GTK, no bus here), so every
// combination can be checked in a table: the icon, the words of its tooltip
// and accessible name, whether a click and the menu's items can work.
#ifndef ROTATIONLOCKLIB_H
#define ROTATIONLOCKLIB_H

#include <string>

// kma-autorotate's properties as the bus last announced them; running is
// whether its name has an owner.
struct rotation_lock_properties {
    bool running = false;
    bool locked = false;
    std::string locked_by;           // "user", "turn-by-hand", ""
    std::string state;               // --status's words, "" while not known
    std::string device_orientation;  // "normal", "left", "inverted", "right", "flat", ""
    std::string panel_rotation;      // "normal", "left", "inverted", "right", ""
};

// The looks the button has, each with its own words; an icon of its own for
// the four states (following, locked, no accelerometer, the claim refused),
// and for a program that is not running.
enum class rotation_lock_look { not_running, waiting, following, locked, locked_by_turn, no_accelerometer, refused };

struct rotation_lock_view {
    rotation_lock_look look = rotation_lock_look::not_running;
    const char *icon = "";     // the icon's name in the theme (symbolic)
    const char *words = "";    // an English text of the plugin's catalogue
    std::string detail;        // the sensor service's words for a refusal
    bool can_toggle = false;   // a click, and the menu's "Lock rotation"
    bool locked = false;       // how "Lock rotation" is ticked
    bool can_turn = false;     // the menu's "Turn to the device now" is shown
};

rotation_lock_view rotation_lock_view_of(const rotation_lock_properties &properties);

// The look's name, as the tests and the plugin's log say it.
const char *rotation_lock_look_name(rotation_lock_look look);

#endif
