// libFuzzer target: random event sequences fed to kma-autorotate's policy,
// beside a world of its own that the policy is compared with: the panel as
// the X server holds it (with the time of its last configuration), the
// rotation kept for the next start and the stored display profile, the
// sensor service, and other programs that turn the panel at any moment
// (kma, xrandr, the display settings). The world carries out the policy's
// actions as the program's adapters do: a turn of ours is refused where the
// panel changed since the policy last saw it, and is otherwise made at once,
// its change reported as ours; a keep stores what the panel shows when it
// runs, which may be late, or fails; timers fire. After every step and once
// the world has gone quiet, the promises hold:
// - never locked but by the user or by a turn by hand while following (our
//   own turn's change never locks, whatever its angle);
// - one turn at a time, one keep at a time; a failed turn is tried again
//   only once its pause is over;
// - a stop leaves no timer armed; laid flat, nothing waits to turn the panel;
// - nothing is released that was not claimed;
// - a lock set by a turn by hand is lifted when the panel is turned back to
//   where it lay before that turn (or, where our own turn came just before
//   it, to where it lay before ours), as the program read the panel;
// - a failed turn is never counted as where the panel lies;
// - nothing is acted on after a stop;
// - the retries' pauses stay bounded;
// - a lock the user confirms is theirs, and changes nothing stored;
// - once the events stop, a panel that follows lies at the last orientation
//   held (the world's panel, not the policy's idea of it), and where the
//   last change of the panel was our own turn, the kept rotation and the
//   display profile are the panel's;
// - --status says what the world holds: "locked" exactly while locked,
//   "following the accelerometer" only while the claim is granted;
// - locked, the panel turns only when a turn to the device is asked for,
//   and then to the device's orientation; the accelerometer stays claimed
//   while locked as while following (unless refused).
// And what must happen when its cause comes:
// - a turn by hand while following always locks (seen as a change of the
//   screen, or at the end of ours where it came right after it); a lock is
//   lifted only by the user or by the panel turned back to where it lay
//   before the turn by hand that set it;
// - every notice says the lock as it is after the step, and once the world
//   is quiet the last notice and --status say the lock as it is;
// - a turn the X server refuses for its own reasons is said at the start
//   of its run of failures, its first pause the shortest, each retry's
//   pause the double of the one before, up to the longest; a turn lost to
//   a turn by hand that came first is no failure, said or retried;
// - a keep that fails after one that worked is said; its pauses double up
//   to the longest, after which it fails once more and is given up, until
//   the next turn of ours or change of the lock tries it again at once;
// - the device's orientation is known once a granted claim has read it,
//   locked or not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "autorotatelib.h"
#include "rotation_policy.h"

namespace {

// A broken promise names itself.
#define require(ok)                                                                    \
    do {                                                                               \
        if (!(ok)) {                                                                   \
            std::fprintf(stderr, "broken: %s (line %d)\n", #ok, __LINE__);              \
            std::abort();                                                              \
        }                                                                              \
    } while (false)

using ek = rotation_event_kind;
using ak = rotation_action_kind;

// QUORVEL_FUZZ_TRACE set: every step in the words of the tables, to read
// back what led to a broken promise.
bool tracing() {
    static const bool on = std::getenv("QUORVEL_FUZZ_TRACE") != nullptr;
    return on;
}

// The pause after one of pause ms, as the retries' pauses grow.
unsigned following_pause(unsigned ms) {
    return ms == 0 ? rotation_retry_first_ms : std::min(2 * ms, rotation_retry_last_ms);
}

struct world {
    // The X server: the panel, the time of its last configuration, and the
    // changes not yet read by the program (angle, ours).
    int panel = 0;
    unsigned config = 1;
    unsigned seen = 1;  // the configuration the program last read
    std::deque<std::pair<int, bool>> unread;
    bool last_change_ours = false;
    // Kept for the next start, and the display profile.
    int kept = -1;
    int profile = -1;
    // Asked and not yet answered.
    bool claim_asked = false;
    bool claim_granted = false;
    bool read_asked = false;
    int turned = -1;  // a turn made, its end not yet fed
    bool turn_ok = false;
    unsigned turn_config = 0;  // the configuration our turn left
    bool keeping = false;
    bool hold = false;
    bool retry = false;
    bool keep_retry = false;
    int sensor = 0;  // the orientation the device lies in (-1 flat)
    int offset = 0;  // as stored (an offset the store cannot hold counts as none)
    // The X server refuses the next turn for its own reasons (a mode it
    // cannot set), not for a change since the program read it.
    bool refuse_next = false;
    bool turn_stale = false;       // the turn made now was refused for a change the program had not read
    bool turn_open = false;        // a turn of ours asked for, its end not yet told
    bool hand_seen_in_turn = false;// the program read a turn by hand (another rotation) while it was open
    bool turn_from_retry = false;  // the turn was started by its retry
    // The failures said and the pauses armed.
    int said_failed = -1;    // the turn whose failure was said, until a turn ends well or another starts
    unsigned last_pause = 0; // the last retry's pause
    bool last_keep_ok = true;
    unsigned last_keep_pause = 0;
    bool keep_given_up = false;
    // The lock as the notices said it last (-1 none yet), and whether a
    // change of it is owed a notice.
    int told_locked = -1;
    bool owed_notice = false;
    // The settings store's lock, as the program's stores and the user's
    // changes leave it (-1 not known yet).
    int stored = -1;
};

struct run {
    rotation_state state;
    world w;
    bool stopped = false;
    std::string said_status;
    bool turned_over = false;  // the turn ending now was followed by another program's

    void feed(const rotation_event &e) {
        const rotation_state before = state;
        const bool given_up_before = w.keep_given_up;
        const unsigned keep_pause_before = w.last_keep_pause;
        // The turn ending now, as the world made it (the step may start the next).
        const bool stale = w.turn_stale, hand_seen = w.hand_seen_in_turn, from_retry = w.turn_from_retry;
        const int said_failed = w.said_failed, panel_before = w.panel;
        if ((e.kind == ek::settings_read && !before.settings_known) || e.kind == ek::offset_stored) {
            w.offset = valid_offset(e.number) ? e.number : 0;
        }
        const std::vector<rotation_action> actions = rotation_step(state, e);
        // A change of the lock, owed a notice from this step on.
        if (before.settings_known && state.locked != before.locked && !stopped) w.owed_notice = true;
        if (e.kind == ek::lock_stored || (e.kind == ek::settings_read && !before.settings_known)) {
            w.stored = e.value ? 1 : 0;
        }
        if (tracing()) {
            std::string said;
            for (const rotation_action &a : actions) said += (said.empty() ? "" : "; ") + rotation_action_words(a);
            std::fprintf(stderr, "%-16s => %s\n", rotation_event_words(e).c_str(), said.c_str());
        }
        if (stopped) require(actions.empty());
        bool stored_lock = false;
        bool said_failure = false, said_keep_failure = false, gave_up = false, kept = false, said_refusal = false,
             claimed = false;
        int paused = -1, keep_paused = -1;
        for (const rotation_action &a : actions) {
            switch (a.kind) {
            case ak::claim:
                w.claim_asked = true;
                claimed = true;
                break;
            case ak::release:
                require(w.claim_granted || w.claim_asked);
                w.claim_granted = false;
                w.claim_asked = false;
                break;
            case ak::read_orientation: w.read_asked = true; break;
            case ak::run_turn:
                require(w.turned < 0);  // one turn at a time
                // Locked, only the turn asked for, to the device; asked
                // for while following, none.
                if (e.kind == ek::turn_to_device) require(before.locked);
                if (state.locked) {
                    require(e.kind == ek::turn_to_device && rotation_can_turn_to_device(before));
                    require(a.number == rotation_device_angle(before));
                }
                require(rotation_name(a.number) != nullptr);
                require(!(w.retry && a.number == before.failed_turn));  // not before its pause is over
                // Against the configuration the program saw last: refused
                // where the panel changed since.
                w.turned = a.number;
                w.turn_stale = w.config != w.seen;
                w.turn_ok = !w.turn_stale && !w.refuse_next;
                w.turn_open = true;
                w.hand_seen_in_turn = false;
                w.refuse_next = false;
                w.turn_from_retry = e.kind == ek::retry_due;
                if (a.number != w.said_failed) w.said_failed = -1;
                if (w.turn_ok && w.panel != a.number) {
                    w.panel = a.number;
                    ++w.config;
                    w.unread.emplace_back(a.number, true);
                    w.last_change_ours = true;
                }
                w.turn_config = w.config;
                break;
            case ak::store_profile: w.profile = a.number; break;
            case ak::run_keep:
                require(!w.keeping);  // one keep at a time
                w.keeping = true;
                w.keep_given_up = false;
                kept = true;
                break;
            case ak::turn_failed:
                said_failure = true;
                w.said_failed = a.number;
                break;
            case ak::keep_failed: said_keep_failure = true; break;
            case ak::keep_given_up:
                require(!w.keeping);
                gave_up = true;
                w.keep_given_up = true;
                w.last_keep_pause = 0;
                break;
            // Each says the lock as it is after the step, and only a change
            // of it not yet told.
            case ak::notify_locked:
                require(state.locked && w.owed_notice);
                w.told_locked = 1;
                w.owed_notice = false;
                break;
            case ak::notify_unlocked:
                require(!state.locked && w.owed_notice);
                w.told_locked = 0;
                w.owed_notice = false;
                break;
            case ak::notify_refused:
                if (a.value) {
                    require(!state.locked && w.owed_notice);
                    w.told_locked = 0;
                    w.owed_notice = false;
                }
                break;
            case ak::say_refused:
                require(e.kind == ek::claim_refused && a.text == e.text);
                said_refusal = true;
                break;
            case ak::arm_hold:
                require(a.number == static_cast<int>(rotation_hold_ms));
                w.hold = true;
                break;
            case ak::cancel_hold: w.hold = false; break;
            case ak::arm_retry:
                require(a.number > 0 && static_cast<unsigned>(a.number) <= rotation_retry_last_ms);
                w.retry = true;
                paused = a.number;
                w.last_pause = static_cast<unsigned>(a.number);
                break;
            case ak::cancel_retry:
                w.retry = false;
                w.said_failed = -1;
                break;
            case ak::arm_keep_retry:
                require(a.number > 0 && static_cast<unsigned>(a.number) <= rotation_retry_last_ms);
                w.keep_retry = true;
                keep_paused = a.number;
                w.last_keep_pause = static_cast<unsigned>(a.number);
                break;
            case ak::cancel_keep_retry: w.keep_retry = false; break;
            case ak::store_lock:
                stored_lock = stored_lock || a.value;
                w.stored = a.value ? 1 : 0;
                break;
            case ak::publish_status: said_status = a.text; break;
            default: break;
            }
        }
        // Locked only by the user, or by a turn by hand while following.
        if (state.locked && !before.locked) {
            const bool by_user = e.kind == ek::lock_stored || e.kind == ek::settings_read;
            // Another program's turn, seen as a change of the screen, or at
            // the end of ours where it came right after it.
            const bool seen_by_hand = (e.kind == ek::screen_changed && !e.value) ||
                                      (e.kind == ek::turn_finished && e.value && turned_over);
            const bool by_hand = seen_by_hand && rotation_following(before) && stored_lock &&
                                 state.locked_by == lock_origin::turn_by_hand;
            require(by_user || by_hand);
        }
        // The user's lock where the store had it already: theirs, and the
        // lock itself as the store has it.
        if (e.kind == ek::lock_confirmed && !before.stopped) {
            require(state.locked == before.locked && actions.empty());
            if (state.locked) require(state.locked_by == lock_origin::user && state.undo_angle < 0);
        }
        // A failed turn never counts as where the panel lies.
        if (e.kind == ek::turn_finished && !e.value) require(state.applied == before.applied);
        if (e.kind == ek::turn_finished && !e.value && before.in_flight >= 0 && !stopped) {
            const int angle = before.in_flight;
            const bool asked_while_locked = before.locked && before.target == angle;
            // (Refused for its own reasons while a turn by hand was read, or
            // for a change that left the rotation as it was, it may be
            // taken either way.)
            if (asked_while_locked && !stale && !hand_seen) {
                // A turn to the device the X server refused: said, not tried again.
                require(said_failure && paused < 0);
            } else if (stale && hand_seen && !asked_while_locked) {
                // Lost to a turn by hand: no failure, no pause.
                require(!said_failure && paused < 0);
            } else if (!stale && !hand_seen && rotation_following(before) && !asked_while_locked) {
                if (from_retry && angle == before.failed_turn) {
                    // A retry failing again: said before, its pause doubled.
                    require(!said_failure);
                    if (paused >= 0) require(static_cast<unsigned>(paused) == following_pause(before.retry_ms));
                } else if (said_failed != angle || said_failure) {
                    // A new run of failures: said, its first pause the shortest.
                    require(said_failure);
                    if (paused >= 0) require(static_cast<unsigned>(paused) == rotation_retry_first_ms);
                }
            }
        }
        if (e.kind == ek::turn_finished && e.value) w.said_failed = -1;
        if (e.kind == ek::keep_finished && !stopped) {
            // Said when it fails after one that worked, never twice in a run.
            require(said_keep_failure == (!e.value && w.last_keep_ok));
            if (!e.value && !kept) {
                // Its pauses start over after one that worked, double up to
                // the longest, and then it is given up.
                if (!w.last_keep_ok && keep_pause_before == rotation_retry_last_ms) {
                    require(gave_up && keep_paused < 0);
                } else {
                    const unsigned due = w.last_keep_ok ? rotation_retry_first_ms : following_pause(keep_pause_before);
                    require(!gave_up && keep_paused == static_cast<int>(due));
                }
            }
            w.last_keep_ok = e.value;
            if (e.value) w.last_keep_pause = 0;
        }
        // What the store holds is the lock: the next start is as now.
        if (state.settings_known && !stopped) require(w.stored == (state.locked ? 1 : 0));
        // A refusal while nothing is locked is said, with the service's words.
        if (e.kind == ek::claim_refused && before.claim == claim_state::asking && !stopped) {
            const bool tell = !before.locked && before.has_accelerometer;
            require(said_refusal == tell);
        }
        // An unlock asks again for a claim refused while locked.
        if (before.locked && !state.locked && before.claim == claim_state::refused && state.service &&
            state.has_accelerometer && !stopped) {
            require(claimed);
        }
        // Given up, a keep is tried again at the next change of the lock.
        if (given_up_before && before.settings_known && state.locked != before.locked && !stopped) require(kept);
        // Another program's turn right after ours, seen at its end: a turn
        // by hand too.
        if (e.kind == ek::turn_finished && e.value && turned_over && !hand_seen && rotation_following(before) &&
            panel_before != before.in_flight) {
            require(state.locked && stored_lock);
        }
        // A turn by hand while following always locks.
        if (e.kind == ek::screen_changed && !e.value && rotation_following(before) && before.panel >= 0 &&
            e.number >= 0 && e.number != before.panel) {
            require(state.locked && stored_lock);
        }
        // Unlocked only by the user, or by the panel back where the turn
        // by hand that locked found it (as the world saw the panel).
        if (before.locked && !state.locked && !stopped) {
            const bool by_user = e.kind == ek::lock_stored && !e.value;
            const int panel = e.kind == ek::screen_changed ? e.number : panel_before;
            const bool by_undo = std::find(undo.begin(), undo.end(), panel) != undo.end();
            require(by_user || by_undo);
        }
        // Once a granted claim has read the device held upright, its
        // orientation is known, locked or not.
        if ((e.kind == ek::orientation_read || e.kind == ek::orientation_changed) && state.claim == claim_state::granted &&
            state.service && state.has_accelerometer && e.number >= 0 && !stopped) {
            require(rotation_device_angle(state) == offset_angle(e.number, w.offset));
        }
        require(state.retry_ms <= rotation_retry_last_ms && state.keep_retry_ms <= rotation_retry_last_ms);
        // What --status reads is what the world holds.
        if (!stopped && e.kind != ek::stop && state.settings_known) {
            require((said_status == "locked") == state.locked);
            if (said_status == "following the accelerometer") require(w.claim_granted && !state.locked);
        }
        if (e.kind == ek::orientation_changed && e.number < 0 && rotation_following(state)) {
            require(!w.retry && !w.hold);
        }
        if (e.kind == ek::stop) {
            stopped = true;
            require(!w.hold && !w.retry && !w.keep_retry);
        }
    }

    // The program reads what the X server sent: one change event, with the
    // panel as it is now; ours when the configuration is our turn's.
    // The panel as the program read it, and the rotations that take back a
    // lock set by a turn by hand (none where the lock is not one).
    int read_panel = 0;
    bool read_ours = false;
    int read_before_ours = -1;
    std::vector<int> undo;

    void read_x() {
        if (w.unread.empty()) return;
        const bool ours = w.unread.back().second && w.last_change_ours;
        w.unread.clear();
        w.seen = w.config;
        const bool was_locked = state.locked;
        // What was read: the step may turn the panel again at once (an
        // undo that unlocks turns to the device), unread as yet.
        const int panel = w.panel;
        if (!ours && panel != read_panel && w.turn_open) w.hand_seen_in_turn = true;
        feed({ek::screen_changed, panel, ours, {}});
        if (!ours && panel != read_panel && !stopped) {
            if (!was_locked && state.locked) {
                undo = {read_panel, read_ours ? read_before_ours : -1};
            } else if (was_locked && !undo.empty()) {
                const bool back = std::find(undo.begin(), undo.end(), panel) != undo.end();
                if (back) require(!state.locked);
                undo.clear();
            }
        }
        if (!state.locked) undo.clear();
        if (panel != read_panel) {
            read_before_ours = ours ? read_panel : -1;
            read_ours = ours;
            read_panel = panel;
        }
    }

    // The program's turn ends: the changes it made are read first.
    void finish_turn() {
        const bool ok = w.turn_ok;
        turned_over = ok && w.config != w.turn_config;
        const int angle = w.turned;
        w.turned = -1;
        read_x();
        const bool was_locked = state.locked;
        w.turn_open = false;  // the step may start the next one
        feed({ek::turn_finished, 0, ok, {}});
        if (turned_over && !was_locked && state.locked && !stopped) undo = {angle, -1};
        // Seen already as a turn from before ours: back to ours undoes it too.
        if (turned_over && was_locked && !undo.empty()) undo.push_back(angle);
        if (turned_over && !state.locked) undo.clear();
        turned_over = false;
    }

    void finish_keep(bool ok) {
        w.keeping = false;
        if (ok) w.kept = w.panel;  // what the panel shows when it runs
        feed({ek::keep_finished, 0, ok, {}});
    }

    // Another program turns the panel.
    void turn_by_hand(int angle) {
        if (angle == w.panel) return;
        w.panel = angle;
        ++w.config;
        w.unread.emplace_back(angle, false);
        w.last_change_ours = false;
    }

    // Everything outstanding answered, until nothing is: claims granted,
    // turns done, keeps done, timers fired.
    void settle() {
        for (int round = 0; round < 128; ++round) {
            if (!w.unread.empty()) {
                read_x();
            } else if (w.claim_asked) {
                w.claim_asked = false;
                w.claim_granted = true;
                feed({ek::claim_granted, 0, false, {}});
            } else if (w.read_asked) {
                w.read_asked = false;
                feed({ek::orientation_read, w.sensor, false, {}});
            } else if (w.turned >= 0) {
                finish_turn();
            } else if (w.keeping) {
                finish_keep(true);
            } else if (w.hold) {
                w.hold = false;
                feed({ek::hold_over, 0, false, {}});
            } else if (w.retry) {
                w.retry = false;
                feed({ek::retry_due, 0, false, {}});
            } else if (w.keep_retry) {
                w.keep_retry = false;
                feed({ek::keep_retry_due, 0, false, {}});
            } else {
                return;
            }
        }
        require(false);  // it never went quiet
    }
};

int angle_from(uint8_t byte) {
    static const int angles[] = {0, 90, 180, 270, -1};
    return angles[byte % 5];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run r;
    r.feed({ek::screen_changed, r.w.panel, false, {}});
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t what = data[i] % 26, arg = data[i + 1];
        switch (what) {
        case 0: r.feed({ek::settings_read, (arg >> 1) % 4 * 90, (arg & 1) != 0, {}}); break;
        case 1: {
            // A lock stored by the user; the store's echo of ours changes nothing.
            const bool was = r.state.locked;
            r.feed({ek::lock_stored, 0, (arg & 1) != 0, {}});
            if (r.state.locked != was) r.undo.clear();
            break;
        }
        case 2: r.feed({ek::offset_stored, arg % 5 == 4 ? 45 : arg % 4 * 90, false, {}}); break;
        case 3:
            r.w.claim_granted = false;
            r.feed({ek::service_appeared, 0, true, {}});
            break;
        case 4:
            r.w.claim_asked = r.w.read_asked = r.w.claim_granted = false;
            r.feed({ek::service_vanished, 0, false, {}});
            break;
        case 5: r.feed({ek::accelerometer_changed, 0, (arg & 1) != 0, {}}); break;
        case 6:
            if (r.w.claim_asked) {
                r.w.claim_asked = false;
                r.w.claim_granted = true;
                r.feed({ek::claim_granted, 0, false, {}});
            }
            break;
        case 7:
            if (r.w.claim_asked) {
                r.w.claim_asked = false;
                r.feed({ek::claim_refused, 0, false, std::string(arg % 8, 'n')});
            }
            break;
        case 8:
            r.w.read_asked = false;
            r.feed({ek::orientation_read, r.w.sensor, false, {}});
            break;
        case 9:
        case 10:
            r.w.sensor = angle_from(arg);
            r.feed({ek::orientation_changed, r.w.sensor, false, {}});
            break;
        case 11:
            if (r.w.hold) {
                r.w.hold = false;
                r.feed({ek::hold_over, 0, false, {}});
            }
            break;
        case 12:
            if (r.w.turned >= 0) r.finish_turn();
            break;
        case 13:
            if (r.w.keeping) r.finish_keep((arg & 1) != 0);
            break;
        case 14:
            if (r.w.retry) {
                r.w.retry = false;
                r.feed({ek::retry_due, 0, false, {}});
            }
            break;
        case 15:
        case 16: {  // another program turns the panel, any time
            const int angle = angle_from(arg);
            if (angle >= 0) r.turn_by_hand(angle);
            break;
        }
        case 17: r.read_x(); break;
        // Late or stray timer events (a timer armed fires with them).
        case 18:
            r.w.hold = false;
            r.feed({ek::hold_over, 0, false, {}});
            break;
        case 19:
            r.w.retry = false;
            r.feed({ek::retry_due, 0, false, {}});
            break;
        case 20:
            if (r.w.keep_retry) {
                r.w.keep_retry = false;
                r.feed({ek::keep_retry_due, 0, false, {}});
            }
            break;
        case 21:
            if (arg % 16 == 0) r.feed({ek::stop, 0, false, {}});
            break;
        case 22:
            r.feed({ek::lock_confirmed, 0, false, {}});
            if (r.state.locked) r.undo.clear();
            break;
        case 23:
            r.w.keep_retry = false;
            r.feed({ek::keep_retry_due, 0, false, {}});
            break;
        case 25:
            // The X server will refuse the next turn for its own reasons.
            r.w.refuse_next = (arg & 1) != 0;
            break;
        case 24: {
            const bool can = rotation_can_turn_to_device(r.state);
            const bool was_turning = r.w.turned >= 0;
            r.feed({ek::turn_to_device, 0, false, {}});
            // Asked while it can: the turn is made, and the lock is the
            // user's from then on (no undo lifts it).
            if (can && !r.stopped) {
                require(!was_turning && r.w.turned == rotation_device_angle(r.state));
                require(r.state.locked_by == lock_origin::user);
                r.undo.clear();
            }
            break;
        }
        }
    }
    if (r.stopped) return 0;
    r.settle();
    const rotation_state &s = r.state;
    if (rotation_following(s) && r.w.sensor >= 0 && !s.first_orientation) {
        require(r.w.panel == offset_angle(r.w.sensor, s.offset));
    }
    // The accelerometer claimed while there is one, locked or not.
    if (s.settings_known && s.service && s.has_accelerometer && s.claim != claim_state::refused) {
        require(r.w.claim_granted);
    }
    if (r.w.last_change_ours) {
        if (!r.w.keep_given_up) require(r.w.kept == r.w.panel);
        require(r.w.profile == r.w.panel);
    }
    // Every change of the lock told, and --status as it is.
    require(!r.w.owed_notice);
    if (r.w.told_locked >= 0) require(r.w.told_locked == (s.locked ? 1 : 0));
    if (rotation_following(s)) require(r.said_status == "following the accelerometer");
    if (s.settings_known) require((r.said_status == "locked") == s.locked);
    return 0;
}
