// The panel's turn as the device does it, in one place for every program
// that turns the panel (kma through the library, kma-autorotate): the
// display setup script's command line and the Xfce display profile stored
// with each rotation.
#ifndef DISPLAY_PROFILE_H
#define DISPLAY_PROFILE_H

#include <string>
#include <vector>

enum class profile_value { string, integer, boolean, real, angle };

// One property of the Xfce "displays" channel. The value is text for a
// string, number otherwise (a boolean is 0 or 1); an angle property holds
// the rotation's angle (0, 90, 180 or 270).
struct display_profile_property {
    std::string path;
    profile_value type;
    const char *text;
    double number;
};

// Written in this order on every rotation: the active profile, then the
// panel's output in each of its two halves (Default, Fallback), both from
// one list of the output's properties.
const std::vector<display_profile_property> &display_profile();

// The display setup script is run through sudo (the package's rule allows
// exactly these variables and a rotation name) on the panel's display.
constexpr const char *setup_script_path = "/usr/share/lightdm/qv-display-setup.sh";
constexpr const char *setup_script_display = "DISPLAY=:0";
constexpr const char *setup_script_xauthority = "XAUTHORITY=/var/run/lightdm/root/:0";

#endif
