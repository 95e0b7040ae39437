// kma-autorotate's policy as tables of event sequences: each row feeds
// events one by one and names, after each, every action expected of it.
#include "rotation_policy.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Both "flat" and "none" become -1, the number an event carries when there is no angle. Anything
// else goes through std::stoi, which throws on an empty or non-numeric word, so a row that forgets
// its ANGLE fails with an exception instead of being read as 0.
int angle_word(const std::string &word) { return word == "flat" || word == "none" ? -1 : std::stoi(word); }

// "settings LOCKED OFFSET", "lock 0|1", "confirm" (the user's lock where
// the store had it already), "offset N", "service HAS", "vanished",
// "accel HAS", "granted", "refused TEXT...", "read ANGLE", "orient ANGLE",
// "hold", "turned ok|failed", "retry", "screen ANGLE" (a change by anyone
// else) or "screen ANGLE ours" (our own turn's), "kept ok|failed", "keep
// retry", "stop"; ANGLE may be "flat" (or "none" for the screen).
rotation_event parse_event(const std::string &text) {
    // Splits the text at whitespace into at most three words. Where a word is missing the
    // extraction fails and leaves its string empty, so "hold" has empty a and b, and tests such as
    // a == "1" or b == "ours" are then false.
    std::istringstream in(text);
    std::string word, a, b;
    in >> word >> a >> b;
    using k = rotation_event_kind;
    // The words come in the opposite order to the initializer: the lock is the second word and the
    // offset the third. "settings 1 0" therefore gives the number 0 and a true flag.
    if (word == "settings") return {k::settings_read, std::stoi(b), a == "1", {}};
    // The store's own report of the lock, which may merely echo what the policy already holds:
    // "lock 0" while unlocked, or "lock 1" after the policy stored the lock itself, is expected to
    // cause no action.
    if (word == "lock") return {k::lock_stored, 0, a == "1", {}};
    // Expected to cause no action by itself, but it changes what later events do. After "screen
    // 90" has locked, "screen 0" normally gives "store unlocked; claim; status unknown"; with
    // "confirm" in between it gives nothing, as the lock now belongs to the user.
    if (word == "confirm") return {k::lock_confirmed, 0, false, {}};
    // The offset adds to the device's angle. With the device at 0, "offset 90" asks for "turn 90"
    // with no hold, and a later "orient 90" leads to "turn 180", 90 plus 90.
    if (word == "offset") return {k::offset_stored, std::stoi(a), false, {}};
    // The flag says whether the service has an accelerometer, so "service 0" is a running service
    // without one, which is a different case from "vanished".
    if (word == "service") return {k::service_appeared, 0, a == "1", {}};
    if (word == "vanished") return {k::service_vanished, 0, false, {}};
    if (word == "accel") return {k::accelerometer_changed, 0, a == "1", {}};
    // The answer to an earlier "claim" action. It can arrive when nobody wants it any more: after
    // "lock 1" it must be met with "release", and after "stop" or "vanished" with nothing.
    if (word == "granted") return {k::claim_granted, 0, false, {}};
    // Cuts off the seven letters of "refused" and the space after them, so the reason keeps its
    // own spaces: "refused Not Authorized" carries "Not Authorized", whereas a holds just "Not".
    // The reason is required, since substr throws when the text is shorter than eight characters.
    if (word == "refused") return {k::claim_refused, 0, false, text.substr(8)};
    // The answer to a "read" action. It is a kind apart from "orient" because the first known
    // orientation is acted on at once: after the claim is granted, "read 90" gives "turn 90",
    // while "orient 90" in the following state first gives "hold 500".
    if (word == "read") return {k::orientation_read, angle_word(a), false, {}};
    if (word == "orient") return {k::orientation_changed, angle_word(a), false, {}};
    // Carries no angle, since the policy's state remembers which one is being held: "orient 90",
    // "orient 180", "hold" ends in "turn 180". A late "hold" after the hold was cancelled is a
    // legal event too and must do nothing.
    if (word == "hold") return {k::hold_over, 0, false, {}};
    // Anything but "ok" counts as a failure. This reports how a "turn" action ended and is
    // separate from "screen", which reports where the panel lies; the two can disagree when
    // another program turns the panel in the meantime.
    if (word == "turned") return {k::turn_finished, 0, a == "ok", {}};
    if (word == "retry") return {k::retry_due, 0, false, {}};
    // Without the third word the change counts as someone else's, even when the angle is the one
    // our turn asked for. During "turn 90", "screen 90 ours" is expected to do nothing, but a bare
    // "screen 90" locks and releases.
    if (word == "screen") return {k::screen_changed, angle_word(a), b == "ours", {}};
    if (word == "kept") return {k::keep_finished, 0, a == "ok", {}};
    // The second word is not looked at, so "keep" and "keep retry" are the same event, and the
    // rows use the short form. As an event "keep" means the pause is over; in the column of
    // actions the same word means a keep is started.
    if (word == "keep") return {k::keep_retry_due, 0, false, {}};
    if (word == "stop") return {k::stop, 0, false, {}};
    // ADD_FAILURE records the failure without leaving the function, so a misspelt event fails the
    // test even if the expected actions happen to match, and an event must still be returned
    // below.
    ADD_FAILURE() << "no such event: " << text;
    return {k::stop, 0, false, {}};
}

// Turns an action into the wording the tables use. Each kind has its own wording, so a wrong kind
// shows up as a difference in text. A field that is not printed for a kind is not checked either:
// to put it under test, add it to the wording here and to the rows.
std::string words(const rotation_action &a) {
    using k = rotation_action_kind;
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a kind added without a wording here.
    switch (a.kind) {
    case k::claim: return "claim";
    case k::release: return "release";
    case k::read_orientation: return "read";
    case k::arm_hold: return "hold " + std::to_string(a.number);
    case k::cancel_hold: return "no hold";
    // The number is the rotation asked for, with the offset already added, not the angle the
    // device reported.
    case k::run_turn: return "turn " + std::to_string(a.number);
    // Names the rotation that was just made. It is expected after a turn that succeeded, never
    // straight after the turn was asked for, and not when someone else turned the panel in
    // between.
    case k::store_profile: return "profile " + std::to_string(a.number);
    case k::turn_failed: return "failed " + std::to_string(a.number);
    case k::run_keep: return "keep";
    case k::keep_failed: return "keep failed";
    // The pause grows with each failure in a row, as it does for "retry" below: a first failed
    // keep gives 1000, the next 2000.
    case k::arm_keep_retry: return "keep retry " + std::to_string(a.number);
    case k::cancel_keep_retry: return "no keep retry";
    // The pauses double while the same turn keeps failing, 1000, 2000, 4000 in the rows, whereas
    // "failed 90" is said after the first failure alone.
    case k::arm_retry: return "retry " + std::to_string(a.number);
    case k::cancel_retry: return "no retry";
    case k::store_lock: return a.value ? "store locked" : "store unlocked";
    case k::notify_locked: return "notify locked";
    case k::notify_unlocked: return "notify unlocked: " + a.text;
    // The flag tells whether an unlock was waiting for the claim's answer. A refusal straight
    // after start reads "notify refused: ..."; the same refusal after "lock 0" reads "notify
    // unlocked, refused: ...", so one message answers both.
    case k::notify_refused: return std::string(a.value ? "notify unlocked, refused: " : "notify refused: ") + a.text;
    case k::say_refused: return "say refused: " + a.text;
    // An empty status is spelled "unknown" so that it is visible in a row. The parentheses matter:
    // + binds tighter than ?:, and without them the sum would become the condition and the result
    // would be "unknown" for any text.
    case k::publish_status: return "status " + (a.text.empty() ? "unknown" : a.text);
    }
    // Reached by a kind that has no case above. No row expects "?", so such an action fails the
    // comparison.
    return "?";
}

// An empty list gives an empty string, which is how a row says that an event must cause no action
// at all.
std::string joined(const std::vector<rotation_action> &actions) {
    std::string all;
    // The separator goes in front of each action but the first, so there is none at either end: a
    // cancelled and a newly armed hold give "no hold; hold 500".
    for (const rotation_action &a : actions) all += (all.empty() ? "" : "; ") + words(a);
    return all;
}

struct step {
    // Plain pointers are enough because the rows are built from string literals, which live as
    // long as the program; replay may copy steps freely.
    const char *event;
    const char *actions;  // every action, in order, "; " between
};

// One row of a table. The text in what is not interpreted; it names the row when a step fails.
struct sequence {
    const char *what;
    std::vector<step> steps;
};

// The events until the panel (upright) follows the device.
const std::vector<step> following_upright = {
    {"settings 0 0", "status no accelerometer"},
    {"screen 0", ""},
    {"service 1", "claim; status unknown"},
    {"granted", "read; status following the accelerometer"},
    {"read 0", ""},
};

// Plays one row against a state of its own, so rows do not influence one another and can be added
// or reordered. Within a row each step builds on the state left by those before it.
void replay(const sequence &s, bool from_following) {
    rotation_state state;
    // A copy, since the row's steps are appended to it. The opening steps are checked like any
    // others, so a change to how following begins makes each row that uses them fail, not just the
    // rows about the start.
    std::vector<step> steps = from_following ? following_upright : std::vector<step>{};
    // The step number in a failure message counts from the start of the joined list. With the five
    // opening steps in front, a row's first own step is reported as step 6.
    steps.insert(steps.end(), s.steps.begin(), s.steps.end());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // rotation_step both changes the state and returns the actions, so it must run exactly
        // once per event. The match is exact: an extra, missing or reordered action fails.
        // EXPECT_EQ carries on after a mismatch, so look at the first failing step of a row; later
        // ones may merely follow from it.
        EXPECT_EQ(steps[i].actions, joined(rotation_step(state, parse_event(steps[i].event))))
            << s.what << ", step " << i + 1 << ": " << steps[i].event;
    }
}

}  // namespace

// Everything from the panel upright and following the device.
TEST(rotation_policy, following_the_device) {
    // Turns and keeps each run one at a time. In the slow-turn row, "hold" for 0 arrives while
    // "turn 90" runs and yields nothing; "turned ok" then gives "profile 90; keep; turn 0". When
    // that second turn ends the first keep is still running, so only "profile 0" follows, and the
    // next keep starts on "kept ok". A row that ends a turn must therefore also say what becomes
    // of whatever was asked for during it.
    const sequence rows[] = {
        {"an orientation held turns the panel, its profile stored after the turn",
         {{"orient 90", "hold 500"}, {"hold", "turn 90"}, {"screen 90 ours", ""}, {"turned ok", "profile 90; keep"}}},
        {"a failed turn never counts as where the panel lies",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"},
          {"orient 0", "hold 500"},
          {"hold", "turn 0"},
          {"turned failed", "failed 0; retry 1000"},
          {"orient 90", "no retry; hold 500"},
          {"hold", ""}}},
        {"a quick wave turns once, to the last",
         {{"orient 90", "hold 500"}, {"orient 180", "no hold; hold 500"}, {"hold", "turn 180"}}},
        {"lying flat ends a hold and turns nothing",
         {{"orient 90", "hold 500"}, {"orient flat", "no hold"}, {"hold", ""}}},
        {"back to where the panel lies: no turn",
         {{"orient 90", "hold 500"}, {"orient 0", "no hold; hold 500"}, {"hold", ""}}},
        {"a quick second turn during a slow turn is ours, never a turn by hand (no lock)",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"orient 0", "hold 500"},
          {"hold", ""},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep; turn 0"},
          {"screen 0 ours", ""},
          {"turned ok", "profile 0"},
          {"kept ok", "keep"},
          {"kept ok", ""}}},
        {"two readings during a turn: the last one follows it",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"orient 180", "hold 500"},
          {"hold", ""},
          {"orient 270", "hold 500"},
          {"hold", ""},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep; turn 270"}}},
        {"a reading during a turn back to that turn's rotation: nothing after it",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"orient 180", "hold 500"},
          {"hold", ""},
          {"orient 90", "hold 500"},
          {"hold", ""},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"}}},
        {"a failed turn is said once and tried again, later and later, until it works",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"turned failed", "failed 90; retry 1000"},
          {"retry", "turn 90"},
          {"turned failed", "retry 2000"},
          {"retry", "turn 90"},
          {"turned failed", "retry 4000"},
          {"retry", "turn 90"},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"}}},
        {"a failed turn is not where the panel lies: a turn by hand to it locks",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"turned failed", "failed 90; retry 1000"},
          {"screen 90", "store locked; release; no retry; notify locked; status locked"},
          {"retry", ""}}},
        {"a failed turn, then the device turned back: nothing to retry",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"orient 0", "hold 500"},
          {"turned failed", "failed 90"},
          {"hold", ""},
          {"retry", ""}}},
        {"a turn by hand while ours is on its way: ours refused, the user's stays, locked, nothing said of ours",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 180", "store locked; release; notify locked; status locked"},
          {"turned failed", ""},
          {"retry", ""},
          {"orient 270", ""}}},
        {"a turn by hand to the very rotation ours makes is a turn by hand",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 90", "store locked; release; notify locked; status locked"},
          {"turned failed", ""}}},
        {"our turn's change is ours whatever was asked: no lock, and where the panel lies counts",
         {{"orient 90", "hold 500"}, {"hold", "turn 90"}, {"screen 90 ours", ""}, {"turned ok", "profile 90; keep"},
          {"orient 0", "hold 500"}, {"hold", "turn 0"}}},
        {"another program turns the panel back right after ours, both read together: a turn by hand, ours not stored",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 0", ""},
          {"turned ok", "store locked; release; notify locked; status locked"},
          {"screen 90", "store unlocked; claim; status unknown"}}},
        {"a keep that fails is said once and tried again, later and later; it never turns",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"},
          {"kept failed", "keep failed; keep retry 1000"},
          {"keep", "keep"},
          {"kept failed", "keep retry 2000"},
          {"keep", "keep"},
          {"kept ok", ""},
          {"keep", ""}}},
        {"a turn while a keep waits for its retry: kept at once",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"},
          {"kept failed", "keep failed; keep retry 1000"},
          {"orient 180", "hold 500"},
          {"hold", "turn 180"},
          {"screen 180 ours", ""},
          {"turned ok", "profile 180; no keep retry; keep"},
          {"keep", ""}}},
        {"a stop while a keep waits for its retry",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"},
          {"kept failed", "keep failed; keep retry 1000"},
          {"stop", "release; no keep retry"},
          {"keep", ""}}},
        {"a turn in kma read before our turn landed, then taken back: following again",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"},
          {"screen 180", "store locked; release; notify locked; status locked"},
          {"screen 0", "store unlocked; claim; status unknown"},
          {"granted", "read; notify unlocked: following the accelerometer; status following the accelerometer"},
          {"read 90", "turn 90"}}},
        {"a turn in kma read after our turn landed, then taken back: following again",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"},
          {"screen 180", "store locked; release; notify locked; status locked"},
          {"screen 90", "store unlocked; claim; status unknown"}}},
        {"a turn by hand, then another elsewhere: the lock is the user's",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"},
          {"screen 180", "store locked; release; notify locked; status locked"},
          {"screen 270", ""},
          {"screen 90", ""}}},
        {"a failed turn waits out its pause, whatever asks for it again meanwhile",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"turned failed", "failed 90; retry 1000"},
          {"offset 0", ""},
          {"retry", "turn 90"}}},
        {"laid flat while a failed turn waits: it is not tried again",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"turned failed", "failed 90; retry 1000"},
          {"orient flat", "no retry"},
          {"retry", ""},
          {"orient 90", "hold 500"},
          {"hold", "turn 90"}}},
        {"held otherwise while a failed turn waits: the old turn is not tried again",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"turned failed", "failed 90; retry 1000"},
          {"orient 180", "no retry; hold 500"},
          {"retry", ""},
          {"hold", "turn 180"}}},
        {"laid flat during a turn that fails: nothing tried again",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"orient flat", ""},
          {"turned failed", "failed 90"},
          {"retry", ""}}},
        {"a failed turn while another is wanted: that one runs at once",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"orient 180", "hold 500"},
          {"hold", ""},
          {"turned failed", "failed 90; turn 180"},
          {"screen 180 ours", ""},
          {"turned ok", "profile 180; keep"}}},
        {"another program's turn read with ours: a turn by hand, and either rotation before it takes it back",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 180", "store locked; release; notify locked; status locked"},
          {"turned ok", ""},
          {"screen 90", "store unlocked; claim; status unknown"}}},
        {"the same, taken back to where the panel lay before ours",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"screen 180", "store locked; release; notify locked; status locked"},
          {"turned ok", ""},
          {"screen 0", "store unlocked; claim; status unknown"}}},
        {"the lock during a turn: the turn ends, nothing follows it",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"orient 180", "hold 500"},
          {"lock 1", "release; no hold; notify locked; status locked"},
          {"hold", ""},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"},
          {"orient 270", ""}}},
        {"a turn by hand locks; turned once more the lock is the user's",
         {{"screen 90", "store locked; release; notify locked; status locked"},
          {"screen 180", ""},
          {"screen 0", ""},
          {"orient 90", ""}}},
        {"a turn in kma taken back (Revert): following again as before",
         {{"screen 90", "store locked; release; notify locked; status locked"},
          {"screen 0", "store unlocked; claim; status unknown"},
          {"granted", "read; notify unlocked: following the accelerometer; status following the accelerometer"},
          {"read 0", ""},
          {"orient 270", "hold 500"}}},
        {"a turn in kma taken back while the device lies otherwise: it turns to the device",
         {{"screen 90", "store locked; release; notify locked; status locked"},
          {"screen 0", "store unlocked; claim; status unknown"},
          {"granted", "read; notify unlocked: following the accelerometer; status following the accelerometer"},
          {"read 180", "turn 180"}}},
        {"--lock after a turn by hand: the lock is the user's, no undo lifts it",
         {{"screen 90", "store locked; release; notify locked; status locked"},
          {"confirm", ""},
          {"screen 0", ""},
          {"orient 90", ""}}},
        {"--lock that reached the program before the store's change: nothing twice",
         {{"confirm", ""},
          {"lock 1", "release; notify locked; status locked"},
          {"screen 90", ""},
          {"screen 0", ""}}},
        {"the user's own lock after a turn by hand is not taken back by the next turn",
         {{"lock 1", "release; notify locked; status locked"},
          {"screen 90", ""},
          {"screen 0", ""}}},
        {"an offset: the orientation turned further, at once",
         {{"offset 90", "turn 90"}, {"screen 90 ours", ""}, {"turned ok", "profile 90; keep"}, {"orient 90", "hold 500"},
          {"hold", "turn 180"}}},
        {"the accelerometer gone: released, nothing follows",
         {{"orient 90", "hold 500"}, {"accel 0", "release; no hold; status no accelerometer"}, {"hold", ""},
          {"screen 180", ""}}},
        {"the service gone during a turn: the turn ends, a later change is no turn by hand",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"vanished", "status no accelerometer"},
          {"screen 90 ours", ""},
          {"turned ok", "profile 90; keep"},
          {"screen 180", ""}}},
        {"a stop during a turn: released, nothing acted on after it",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"stop", "release"},
          {"screen 90 ours", ""},
          {"turned failed", ""},
          {"retry", ""},
          {"orient 180", ""},
          {"lock 1", ""}}},
        {"a stop during a hold: released, the hold ended",
         {{"orient 90", "hold 500"}, {"stop", "release; no hold"}, {"hold", ""}}},
        {"a stop while a retry waits",
         {{"orient 90", "hold 500"},
          {"hold", "turn 90"},
          {"turned failed", "failed 90; retry 1000"},
          {"stop", "release; no retry"},
          {"retry", ""}}},
    };
    // Passing true puts the opening steps in front, so each row starts with the panel at 0, the
    // claim granted and no turn or hold under way.
    for (const sequence &row : rows) replay(row, true);
}

// From the start of the program: the settings, the sensor service, the claim.
TEST(rotation_policy, the_claim_and_the_lock) {
    // These rows spell out the start themselves because the order of arrival is what they test.
    // With "service 1" before "settings 0 0" the claim waits for the settings; the other way round
    // it is made as soon as the service appears. Answers that come after a lock, a stop or a
    // vanished service are covered here too.
    const sequence rows[] = {
        {"at start the device's orientation, at once",
         {{"settings 0 0", "status no accelerometer"},
          {"screen 0", ""},
          {"service 1", "claim; status unknown"},
          {"granted", "read; status following the accelerometer"},
          {"read 90", "turn 90"}}},
        {"the service says undefined until its first reading, which counts as the start",
         {{"settings 0 0", "status no accelerometer"},
          {"screen 0", ""},
          {"service 1", "claim; status unknown"},
          {"granted", "read; status following the accelerometer"},
          {"read flat", ""},
          {"orient 270", "turn 270"},
          {"orient 0", "hold 500"}}},
        {"nothing is claimed before the settings are known",
         {{"screen 0", ""}, {"service 1", ""}, {"settings 0 0", "claim"}}},
        {"locked at start: nothing claimed; a turn by hand changes nothing stored",
         {{"settings 1 0", "status locked"}, {"screen 0", ""}, {"service 1", ""}, {"screen 90", ""}}},
        {"without the service a turn by hand is no lock",
         {{"settings 0 0", "status no accelerometer"}, {"screen 0", ""}, {"screen 90", ""}}},
        {"an unlock without an accelerometer says so",
         {{"settings 1 0", "status locked"},
          {"service 0", ""},
          {"lock 0", "notify unlocked: no accelerometer; status no accelerometer"}}},
        {"a refused claim is said, then asked again at unlock, and the unlock says the answer",
         {{"settings 0 0", "status no accelerometer"},
          {"service 1", "claim; status unknown"},
          {"refused Not Authorized",
           "say refused: Not Authorized; notify refused: Not Authorized; status accelerometer refused: Not "
           "Authorized"},
          {"lock 1", "notify locked; status locked"},
          {"lock 0", "claim; status unknown"},
          {"refused Not Authorized",
           "say refused: Not Authorized; notify unlocked, refused: Not Authorized; status accelerometer refused: "
           "Not Authorized"},
          {"lock 1", "notify locked; status locked"},
          {"lock 0", "claim; status unknown"},
          {"granted", "read; notify unlocked: following the accelerometer; status following the accelerometer"}}},
        {"locked while the claim is on its way: released once granted, the unlock claims again",
         {{"settings 0 0", "status no accelerometer"},
          {"service 1", "claim; status unknown"},
          {"lock 1", "notify locked; status locked"},
          {"granted", "release"},
          {"lock 0", "claim; status unknown"},
          {"granted", "read; notify unlocked: following the accelerometer; status following the accelerometer"}}},
        {"locked while the claim is on its way, then refused: nothing said, asked again at unlock",
         {{"settings 0 0", "status no accelerometer"},
          {"service 1", "claim; status unknown"},
          {"lock 1", "notify locked; status locked"},
          {"refused Not Authorized", ""},
          {"lock 0", "claim; status unknown"}}},
        {"a stop while the claim is on its way: let go all the same",
         {{"settings 0 0", "status no accelerometer"}, {"service 1", "claim; status unknown"}, {"stop", "release"}, {"granted", ""}}},
        {"the service vanishing mid-claim: its answer is nobody's, it waits for the service",
         {{"settings 0 0", "status no accelerometer"},
          {"service 1", "claim; status unknown"},
          {"vanished", "status no accelerometer"},
          {"granted", ""},
          {"service 1", "claim; status unknown"},
          {"granted", "read; status following the accelerometer"}}},
        {"after a refusal the service going away: no accelerometer",
         {{"settings 0 0", "status no accelerometer"},
          {"service 1", "claim; status unknown"},
          {"refused No",
           "say refused: No; notify refused: No; status accelerometer refused: No"},
          {"vanished", "status no accelerometer"}}},
        {"the service vanishing while an unlock waits for the claim: said without an accelerometer",
         {{"settings 1 0", "status locked"},
          {"service 1", ""},
          {"lock 0", "claim; status unknown"},
          {"vanished", "notify unlocked: no accelerometer; status no accelerometer"}}},
        {"an accelerometer that comes after a refusal is asked for again",
         {{"settings 0 0", "status no accelerometer"},
          {"service 1", "claim; status unknown"},
          {"refused No", "say refused: No; notify refused: No; status accelerometer refused: No"},
          {"accel 0", "status no accelerometer"},
          {"accel 1", "claim; status unknown"}}},
        {"the stored lock echoed back changes nothing",
         {{"settings 0 0", "status no accelerometer"},
          {"screen 0", ""},
          {"service 1", "claim; status unknown"},
          {"granted", "read; status following the accelerometer"},
          {"read 0", ""},
          {"lock 0", ""},
          {"screen 90", "store locked; release; notify locked; status locked"},
          {"lock 1", ""}}},
    };
    // Passing false starts each row from a default state, in which not even the settings are
    // known.
    for (const sequence &row : rows) replay(row, false);
}

// Checks the wording directly, on one state altered step by step, so each check relies on the
// assignments above it and they cannot be reordered freely.
TEST(rotation_policy, status_words) {
    rotation_state s;
    // Before the settings are read there is nothing to say, not even that the accelerometer is
    // missing; the tables would show this empty text as "status unknown".
    EXPECT_EQ("", rotation_status(s));
    s.settings_known = true;
    EXPECT_EQ("no accelerometer", rotation_status(s));
    s.service = true;
    s.has_accelerometer = true;
    // A claim without an answer also gives the empty text, which is why "claim" is followed by
    // "status unknown" in the rows that had a status before.
    s.claim = claim_state::asking;
    EXPECT_EQ("", rotation_status(s));
    s.claim = claim_state::granted;
    EXPECT_EQ("following the accelerometer", rotation_status(s));
    // Following needs the granted claim and no lock; being merely asked for is not enough to
    // report it as such in the status.
    EXPECT_TRUE(rotation_following(s));
    s.claim = claim_state::refused;
    // The reason is kept in the state and appended to the status, so the kind of refusal stays
    // readable after the event that brought it.
    s.refusal = "Not Authorized";
    EXPECT_EQ("accelerometer refused: Not Authorized", rotation_status(s));
    // The claim is still refused at this point, so the check below shows that the lock takes
    // precedence over the refusal in the status.
    s.locked = true;
    EXPECT_EQ("locked", rotation_status(s));
    EXPECT_FALSE(rotation_following(s));
}
