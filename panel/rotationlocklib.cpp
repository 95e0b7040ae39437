/*
 * Turns one snapshot of the rotation program's properties into the look, icon, words and switches
 * of the button, and keeps nothing between calls. The tests run in a fixed order, and the first
 * that holds decides: whether the program runs, then whether rotation is locked, then the state
 * text. That text is matched exactly, apart from a refusal, which is known by its prefix and
 * carries its reason along.
 */
#include "rotationlocklib.h"

#include <cstring>

// The words are English texts of the plugin's catalogue, marked here for it
// and translated where they are shown.
#define N_(text) text

namespace {

// The trailing space belongs to the prefix, so "accelerometer refused: busy" leaves just "busy" as
// the detail.
constexpr const char *refused_prefix = "accelerometer refused: ";

// "flat" and an empty text fail here, so an unknown or lying position never offers a turn.
bool upright(const std::string &rotation) {
    return rotation == "normal" || rotation == "left" || rotation == "inverted" || rotation == "right";
}

}  // namespace

rotation_lock_view rotation_lock_view_of(const rotation_lock_properties &p) {
    rotation_lock_view v;
    // Returning early leaves can_toggle, locked and can_turn at their false defaults.
    if (!p.running) {
        v.look = rotation_lock_look::not_running;
        v.icon = "kma-rotation-not-running-symbolic";
        v.words = N_("Automatic rotation is not running");
        return v;
    }
    v.can_toggle = true;
    v.locked = p.locked;
    // The lock hides the sensor's state: locked with "no accelerometer" still shows as locked.
    if (p.locked) {
        const bool by_turn = p.locked_by == "turn-by-hand";
        v.look = by_turn ? rotation_lock_look::locked_by_turn : rotation_lock_look::locked;
        v.icon = "kma-rotation-locked-symbolic";
        v.words = by_turn ? N_("Rotation locked by a turn by hand; turning the screen back unlocks it")
                           : N_("Rotation locked");
        // Only where a turn would change something: the device held upright
        // otherwise than the panel lies.
        v.can_turn = upright(p.device_orientation) && upright(p.panel_rotation) &&
                     p.device_orientation != p.panel_rotation;
        return v;
    }
    if (p.state == "following the accelerometer") {
        v.look = rotation_lock_look::following;
        v.icon = "kma-rotation-following-symbolic";
        v.words = N_("Rotation follows the device");
    } else if (p.state == "no accelerometer") {
        v.look = rotation_lock_look::no_accelerometer;
        v.icon = "kma-rotation-no-accelerometer-symbolic";
        v.words = N_("No accelerometer: the rotation cannot follow the device");
    } else if (p.state.compare(0, std::strlen(refused_prefix), refused_prefix) == 0) {
        v.look = rotation_lock_look::refused;
        v.icon = "kma-rotation-refused-symbolic";
        // These words are a format; show_state fills the %s with the detail.
        v.words = N_("The sensor service refused the accelerometer: %s");
        v.detail = p.state.substr(std::strlen(refused_prefix));
    } else {
        // At its start, or while the sensor service answers a claim.
        v.look = rotation_lock_look::waiting;
        // Shares the icon of following, so only the words tell the two apart.
        v.icon = "kma-rotation-following-symbolic";
        v.words = N_("Waiting for the sensor service");
    }
    return v;
}

const char *rotation_lock_look_name(rotation_lock_look look) {
    switch (look) {
    case rotation_lock_look::not_running: return "not running";
    case rotation_lock_look::waiting: return "waiting";
    case rotation_lock_look::following: return "following";
    case rotation_lock_look::locked: return "locked";
    case rotation_lock_look::locked_by_turn: return "locked by a turn";
    case rotation_lock_look::no_accelerometer: return "no accelerometer";
    case rotation_lock_look::refused: return "refused";
    }
    return "?";
}
