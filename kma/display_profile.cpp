/*
 * Holds the fixed property list of an Xfce display profile, one row per property with path, type,
 * text and number. String rows use the text field, the others leave it null and use the number.
 * The same panel settings stand under /Default and /Fallback, so a value changed in one block
 * needs the same change in the other.
 */
#include "display_profile.h"

namespace {

// One constant feeds both RefreshRate rows, so the two blocks cannot drift apart.
constexpr double panel_refresh_rate = 60.216424915431347;

}  // namespace

// A row whose path begins other paths stands directly before them, as /Default/DSI-1 does.
// Rotation rows hold 0 as a filler, because rotate_screen writes its own angle for that type.
const display_profile_property display_profile[] = {
    {"/ActiveProfile", profile_value::string, "Default", 0},
    {"/Notify", profile_value::integer, nullptr, 0},
    {"/Default/DSI-1", profile_value::string, "DSI-1", 0},
    {"/Default/DSI-1/Active", profile_value::boolean, nullptr, 1},
    {"/Default/DSI-1/EDID", profile_value::string, "", 0},
    {"/Default/DSI-1/Resolution", profile_value::string, "720x1280", 0},
    {"/Default/DSI-1/RefreshRate", profile_value::real, nullptr, panel_refresh_rate},
    {"/Default/DSI-1/Rotation", profile_value::angle, nullptr, 0},
    {"/Default/DSI-1/Reflection", profile_value::string, "0", 0},
    {"/Default/DSI-1/Primary", profile_value::boolean, nullptr, 0},
    {"/Default/DSI-1/Scale/X", profile_value::real, nullptr, 1},
    {"/Default/DSI-1/Scale/Y", profile_value::real, nullptr, 1},
    {"/Default/DSI-1/Position/X", profile_value::integer, nullptr, 0},
    {"/Default/DSI-1/Position/Y", profile_value::integer, nullptr, 0},
    {"/Fallback/DSI-1", profile_value::string, "DSI-1", 0},
    {"/Fallback/DSI-1/Active", profile_value::boolean, nullptr, 1},
    {"/Fallback/DSI-1/EDID", profile_value::string, "", 0},
    {"/Fallback/DSI-1/Resolution", profile_value::string, "720x1280", 0},
    {"/Fallback/DSI-1/RefreshRate", profile_value::real, nullptr, panel_refresh_rate},
    {"/Fallback/DSI-1/Rotation", profile_value::angle, nullptr, 0},
    {"/Fallback/DSI-1/Reflection", profile_value::string, "0", 0},
    {"/Fallback/DSI-1/Primary", profile_value::boolean, nullptr, 0},
    {"/Fallback/DSI-1/Scale/X", profile_value::real, nullptr, 1},
    {"/Fallback/DSI-1/Scale/Y", profile_value::real, nullptr, 1},
    {"/Fallback/DSI-1/Position/X", profile_value::integer, nullptr, 0},
    {"/Fallback/DSI-1/Position/Y", profile_value::integer, nullptr, 0},
};

// Taken from the array itself, so a new row is counted without an edit here.
const std::size_t display_profile_size = sizeof display_profile / sizeof display_profile[0];
