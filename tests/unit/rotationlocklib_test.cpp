// The rotation lock's button: what it shows for each state of
// kma-autorotate, as the bus gives its properties.
#include <gtest/gtest.h>

#include "rotationlocklib.h"

namespace {

// One case: the properties as given, then every part of the view they must lead to. The label in
// what is added to each failure message, since all the rows run in one test.
struct row {
    const char *what;
    rotation_lock_properties in;
    rotation_lock_look look;
    const char *icon;
    bool can_toggle, locked, can_turn;
};

// Fills in the properties of a service that is running, which is the leading true. The "not
// running" row leaves its properties at their defaults instead.
rotation_lock_properties running(bool locked, const char *by, const char *state, const char *device,
                                 const char *panel) {
    return {true, locked, by, state, device, panel};
}

// A turn is offered only when the lock is on, the device's and the panel's positions are both
// known, the device does not lie flat, and the two differ. Device "left" with panel "normal" gives
// can_turn while locked, but not while following. The toggle stays available without an
// accelerometer or after a refusal, and state words that are not recognised count as waiting.
const row rows[] = {
    {"not running", {}, rotation_lock_look::not_running, "kma-rotation-not-running-symbolic", false, false, false},
    {"following", running(false, "", "following the accelerometer", "left", "normal"), rotation_lock_look::following,
     "kma-rotation-following-symbolic", true, false, false},
    {"locked, held as the panel lies", running(true, "user", "locked", "normal", "normal"),
     rotation_lock_look::locked, "kma-rotation-locked-symbolic", true, true, false},
    {"locked, held otherwise", running(true, "user", "locked", "left", "normal"), rotation_lock_look::locked,
     "kma-rotation-locked-symbolic", true, true, true},
    {"locked, lying flat", running(true, "user", "locked", "flat", "normal"), rotation_lock_look::locked,
     "kma-rotation-locked-symbolic", true, true, false},
    {"locked, the device not known", running(true, "user", "locked", "", "normal"), rotation_lock_look::locked,
     "kma-rotation-locked-symbolic", true, true, false},
    {"locked, no panel", running(true, "user", "locked", "left", ""), rotation_lock_look::locked,
     "kma-rotation-locked-symbolic", true, true, false},
    {"locked by a turn by hand", running(true, "turn-by-hand", "locked", "inverted", "left"),
     rotation_lock_look::locked_by_turn, "kma-rotation-locked-symbolic", true, true, true},
    {"no accelerometer", running(false, "", "no accelerometer", "", "normal"), rotation_lock_look::no_accelerometer,
     "kma-rotation-no-accelerometer-symbolic", true, false, false},
    {"refused", running(false, "", "accelerometer refused: Not Authorized", "", "normal"),
     rotation_lock_look::refused, "kma-rotation-refused-symbolic", true, false, false},
    {"the state not known yet", running(false, "", "", "", "normal"), rotation_lock_look::waiting,
     "kma-rotation-following-symbolic", true, false, false},
    {"words it does not know", running(false, "", "something else", "", "normal"), rotation_lock_look::waiting,
     "kma-rotation-following-symbolic", true, false, false},
};

TEST(rotation_lock_view, table) {
    for (const row &r : rows) {
        const rotation_lock_view v = rotation_lock_view_of(r.in);
        EXPECT_EQ(v.look, r.look) << r.what << ": " << rotation_lock_look_name(v.look);
        EXPECT_STREQ(v.icon, r.icon) << r.what;
        EXPECT_EQ(v.can_toggle, r.can_toggle) << r.what;
        EXPECT_EQ(v.locked, r.locked) << r.what;
        EXPECT_EQ(v.can_turn, r.can_turn) << r.what;
        // The exact words are left open here; each look just has to have some.
        EXPECT_NE(std::string(v.words), "") << r.what;
    }
}

TEST(rotation_lock_view, a_refusal_keeps_the_services_words) {
    const rotation_lock_view v =
        rotation_lock_view_of(running(false, "", "accelerometer refused: Not Authorized: no polkit", "", "normal"));
    // Only the leading "accelerometer refused: " is cut off. The second colon belongs to the
    // service's own text and has to survive.
    EXPECT_EQ(v.detail, "Not Authorized: no polkit");
    // The words stay a format with its %s unfilled; the text for that place is in detail.
    EXPECT_STREQ(v.words, "The sensor service refused the accelerometer: %s");
}

}  // namespace
