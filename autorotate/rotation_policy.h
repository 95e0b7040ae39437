// What kma-autorotate does, decided without a display, a bus or a clock:
// one record of everything it knows, fed one event at a time, giving back
// the actions to carry out (claim the accelerometer, turn the panel, keep
// its rotation through the display setup script, store the lock, say
// something). The program's X, D-Bus and
// process side only turns what happens into events and actions into calls,
// so every overlap of events (a reading during a turn, a turn failing, the
// lock changing while a claim is on its way) can be replayed in a test.
#ifndef ROTATION_POLICY_H
#define ROTATION_POLICY_H

#include <string>
#include <vector>

// The half second an orientation must hold before the panel turns to it.
constexpr unsigned rotation_hold_ms = 500;
// The pause before a failed turn is tried again; it doubles at every
// failure of the same turn, up to the last.
// A keep that failed is tried again the same way, until it fails once
// more after the last pause; then at the next turn, lock or unlock.
constexpr unsigned rotation_retry_first_ms = 1000;
constexpr unsigned rotation_retry_last_ms = 32000;

// The claim of the accelerometer at the sensor service.
enum class claim_state { none, asking, granted, refused };

// Who set the lock: the user (a command, the settings, a second turn by
// hand) or a turn by hand while the panel followed the device, which an
// undo of that very turn takes back.
enum class lock_origin { user, turn_by_hand };

struct rotation_state {
    // The settings store: the lock and the offset, once read.
    bool settings_known = false;
    bool locked = false;
    lock_origin locked_by = lock_origin::user;
    // For a lock by a turn by hand, the rotations that take it back: the
    // panel before it and, where our own turn came just before it, the
    // panel before ours too (whoever turned by hand may have read either:
    // kma turns back to what it read when its toggle was touched).
    int undo_angle = -1;
    int undo_angle_too = -1;
    // and, where a turn of ours landed just before it unread, ours
    int undo_angle_ours = -1;
    int offset = 0;
    // The sensor service.
    bool service = false;  // it runs and its properties are known
    bool has_accelerometer = false;
    claim_state claim = claim_state::none;
    std::string refusal;              // what the service said when it refused
    bool unlock_untold = false;       // an unlock is said once the claim is answered
    bool first_orientation = false;   // no orientation known since the claim
    int orientation = -1;             // the sensor's orientation as an angle (no offset), -1 flat or unknown
    int holding = -1;                 // the orientation waiting out its hold, -1 none
    // The panel and the turns of it.
    int panel = -1;       // its rotation as last seen on the X server, -1 unknown
    int before_ours = -1; // where the last change seen was our own turn: the panel before it, else -1
    // Where it lies as far as is known: the last rotation seen, or the last
    // turn of ours done, whichever came last. A failed turn never counts.
    int applied = -1;
    int target = -1;      // the rotation the panel should follow to, -1 none
    int in_flight = -1;   // the turn being made now
    bool hand_during_turn = false;  // a turn by hand was seen while it was being made
    int failed_turn = -1; // the last turn that failed, while it is still wanted
    unsigned retry_ms = 0;     // the pause before it is tried again, 0 none yet
    bool retry_armed = false;  // that pause is running
    // Keeping the rotation for the next start (the display setup script
    // stores the rotation the panel has when it runs): one at a time, and
    // one more after it where a turn came meanwhile.
    bool keep_running = false;
    bool keep_again = false;
    bool keep_failed = false;       // the last keep failed (said once until one works)
    bool keep_given_up = false;     // no more retries until the next turn, lock or unlock
    unsigned keep_retry_ms = 0;
    bool keep_retry_armed = false;
    std::string published;  // the state last published for --status
    bool stopped = false;
};

enum class rotation_event_kind {
    settings_read,         // value: the lock (0 or 1), number: the offset
    lock_stored,           // value: the lock as the store now has it
    lock_confirmed,        // the user locked, where the store had the lock already
    offset_stored,         // number: the offset
    service_appeared,      // value: whether it has an accelerometer
    service_vanished,
    accelerometer_changed, // value: whether it has one now
    claim_granted,
    claim_refused,         // text: what the service said
    orientation_read,      // number: the angle read afresh after the claim (-1 flat)
    orientation_changed,   // number: the angle (-1 flat)
    hold_over,
    turn_finished,         // value: whether the panel turned
    retry_due,
    // number: the panel's rotation now (-1 no panel); value: the change is
    // our own turn's (the X server's time of the configuration says so,
    // never the angle)
    screen_changed,
    turn_to_device,        // locked: the user asks for one turn to the device's orientation now
    keep_finished,         // value: whether the rotation was kept
    keep_retry_due,
    stop,
};

struct rotation_event {
    rotation_event_kind kind;
    int number = 0;
    bool value = false;
    std::string text;
};

enum class rotation_action_kind {
    claim,           // ask the service for the accelerometer
    release,         // let it go
    read_orientation,// read the orientation afresh (after a claim)
    arm_hold,        // (re)start the hold timer: number ms
    cancel_hold,
    run_turn,        // turn the panel, touch mapped in the same step: number, the angle
    store_profile,   // store the display profile for the angle number
    turn_failed,     // say on standard error that the turn to number failed
    run_keep,        // ask the display setup script to keep the panel's rotation
    keep_failed,     // say on standard error that the rotation could not be kept
    keep_given_up,   // say on standard error that the keep is tried again only at the next turn, lock or unlock
    arm_keep_retry,  // (re)start the keep's retry timer: number ms
    cancel_keep_retry,
    arm_retry,       // (re)start the retry timer: number ms
    cancel_retry,
    store_lock,      // store the lock value in the settings store
    notify_locked,
    notify_unlocked, // text: the state in words (an English text of kma's catalogue)
    notify_refused,  // text: what the service said
    say_refused,     // standard error: text
    publish_status,  // text: the state for --status, "" while it is not known
};

struct rotation_action {
    rotation_action_kind kind;
    int number = 0;
    bool value = false;
    std::string text;
    bool operator==(const rotation_action &o) const {
        return kind == o.kind && number == o.number && value == o.value && text == o.text;
    }
};

// Feeds one event to the state; returns what to do, in order. Nothing is
// done after a stop.
std::vector<rotation_action> rotation_step(rotation_state &state, const rotation_event &event);

// The state in words, as --status prints it: "locked", "no accelerometer",
// "accelerometer refused: " and the service's words, "following the
// accelerometer", or "" while the settings or the claim's answer are not
// known yet.
std::string rotation_status(const rotation_state &state);

// Whether the panel follows the device now: unlocked, with the claim
// granted.
bool rotation_following(const rotation_state &state);

// How the device is held, as the panel's rotation it asks for (the offset
// applied): an angle, -1 lying flat, -2 not known (no accelerometer, the
// claim not granted, or no reading since it was).
int rotation_device_angle(const rotation_state &state);

// Whether a turn to the device asked for now turns the panel: locked, the
// device held upright otherwise than the panel lies, no turn under way.
bool rotation_can_turn_to_device(const rotation_state &state);

// Events and actions in the words of the policy's tables (and of
// kma-autorotate --verbose): "settings LOCKED OFFSET", "lock 0|1",
// "confirm", "offset N", "service 0|1", "vanished", "accel 0|1", "granted",
// "refused TEXT", "read ANGLE", "orient ANGLE", "hold", "turned ok|failed",
// "retry", "screen ANGLE" (a change by anyone else) or "screen ANGLE ours",
// "to device", "kept ok|failed", "keep retry", "stop"; ANGLE is "flat" for no
// orientation and "none" for no panel.
std::string rotation_event_words(const rotation_event &event);
std::string rotation_action_words(const rotation_action &action);
// The event such words name; false where they name none.
bool rotation_event_from_words(const std::string &words, rotation_event &event);

#endif
