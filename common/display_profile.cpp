/*
 * Builds the list of display properties once, from one table of output properties written out
 * under both profile halves, and hands callers the same unchanging vector.
 */
#include "display_profile.h"

namespace {

constexpr double panel_refresh_rate = 60.216424915431347;
constexpr const char *panel_output = "DSI-1";

// The panel output's properties, below its name.
struct output_property {
    const char *name;  // "" for the output's own entry
    profile_value type;
    const char *text;
    double number;
};

// The type decides which value column counts: text for a string, number for the others; the unused
// one is nullptr or 0.
constexpr output_property panel_properties[] = {
    {"", profile_value::string, panel_output, 0},
    {"/Active", profile_value::boolean, nullptr, 1},
    {"/EDID", profile_value::string, "", 0},
    {"/Resolution", profile_value::string, "720x1280", 0},
    {"/RefreshRate", profile_value::real, nullptr, panel_refresh_rate},
    {"/Rotation", profile_value::angle, nullptr, 0},
    {"/Reflection", profile_value::string, "0", 0},
    {"/Primary", profile_value::boolean, nullptr, 0},
    {"/Scale/X", profile_value::real, nullptr, 1},
    {"/Scale/Y", profile_value::real, nullptr, 1},
    {"/Position/X", profile_value::integer, nullptr, 0},
    {"/Position/Y", profile_value::integer, nullptr, 0},
};

std::vector<display_profile_property> whole_profile() {
    std::vector<display_profile_property> profile = {
        {"/ActiveProfile", profile_value::string, "Default", 0},
        {"/Notify", profile_value::integer, nullptr, 0},
    };
    for (const char *half : {"Default", "Fallback"}) {
        for (const output_property &p : panel_properties) {
            // The empty name gives the output's own entry, "/Default/DSI-1", ahead of those below
            // it such as "/Default/DSI-1/Active". Two general entries and twice twelve make 26.
            profile.push_back({std::string("/") + half + "/" + panel_output + p.name, p.type, p.text, p.number});
        }
    }
    return profile;
}

}  // namespace

const std::vector<display_profile_property> &display_profile() {
    // Filled at the first call; the reference stays good until the program ends.
    static const std::vector<display_profile_property> profile = whole_profile();
    return profile;
}
