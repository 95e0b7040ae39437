// libFuzzer target: random event sequences fed to kma-autorotate's policy,
// beside a small world that answers its actions as the desktop would (a
// claim is answered, a turn's script ends, after changing the screen when
// it works; timers fire). After every step and once the world has gone
// quiet, the promises hold:
// - never locked but by the user or by a turn by hand while following (the
//   screen change of a turn of its own never locks);
// - one turn at a time;
// - a failed turn is never counted as where the panel lies;
// - nothing is acted on after a stop;
// - the retry's pause stays bounded;
// - a lock the user confirms is theirs, and changes nothing stored;
// - once the events stop, a panel that follows ends at the last
//   orientation held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "autorotatelib.h"
#include "rotation_policy.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

using ek = rotation_event_kind;
using ak = rotation_action_kind;

// What the desktop has been asked and not yet answered.
struct world {
    bool claim_asked = false;
    bool read_asked = false;
    int turning = -1;
    bool hold = false;
    bool retry = false;
    int sensor = 0;  // the orientation the device lies in (-1 flat)
};

struct run {
    rotation_state state;
    world w;
    bool stopped = false;

    // ours: a screen change made by the policy's own turn.
    void feed(const rotation_event &e, bool ours = false) {
        const rotation_state before = state;
        const std::vector<rotation_action> actions = rotation_step(state, e);
        if (stopped) require(actions.empty());
        bool stored_lock = false;
        for (const rotation_action &a : actions) {
            switch (a.kind) {
            case ak::claim: w.claim_asked = true; break;
            case ak::read_orientation: w.read_asked = true; break;
            case ak::run_turn:
                require(w.turning < 0);  // one turn at a time
                require(rotation_name(a.number) != nullptr);
                w.turning = a.number;
                break;
            case ak::arm_hold: w.hold = true; break;
            case ak::cancel_hold: w.hold = false; break;
            case ak::arm_retry:
                require(a.number > 0 && static_cast<unsigned>(a.number) <= rotation_retry_last_ms);
                w.retry = true;
                break;
            case ak::cancel_retry: w.retry = false; break;
            case ak::store_lock: stored_lock = stored_lock || a.value; break;
            default: break;
            }
        }
        // Locked only by the user, or by a turn by hand while following.
        if (state.locked && !before.locked) {
            const bool by_user = e.kind == ek::lock_stored || e.kind == ek::settings_read;
            const bool by_hand = e.kind == ek::screen_changed && !ours && rotation_following(before) &&
                                 stored_lock && state.locked_by == lock_origin::turn_by_hand;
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
        require(state.retry_ms <= rotation_retry_last_ms);
        if (e.kind == ek::stop) stopped = true;
    }

    // The script ends: when it works, the screen changes first.
    void finish_turn(bool ok) {
        const int angle = w.turning;
        w.turning = -1;
        if (ok) feed({ek::screen_changed, angle, false, {}}, true);
        feed({ek::turn_finished, 0, ok, {}});
    }

    // Everything outstanding answered, until nothing is: claims granted,
    // turns done, timers fired.
    void settle() {
        for (int round = 0; round < 64; ++round) {
            if (w.claim_asked) {
                w.claim_asked = false;
                feed({ek::claim_granted, 0, false, {}});
            } else if (w.read_asked) {
                w.read_asked = false;
                feed({ek::orientation_read, w.sensor, false, {}});
            } else if (w.turning >= 0) {
                finish_turn(true);
            } else if (w.hold) {
                w.hold = false;
                feed({ek::hold_over, 0, false, {}});
            } else if (w.retry) {
                w.retry = false;
                feed({ek::retry_due, 0, false, {}});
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
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t what = data[i] % 21, arg = data[i + 1];
        switch (what) {
        case 0: r.feed({ek::settings_read, (arg >> 1) % 4 * 90, (arg & 1) != 0, {}}); break;
        case 1: r.feed({ek::lock_stored, 0, (arg & 1) != 0, {}}); break;
        case 2: r.feed({ek::offset_stored, arg % 5 == 4 ? 45 : arg % 4 * 90, false, {}}); break;
        case 3: r.feed({ek::service_appeared, 0, (arg & 1) != 0, {}}); break;
        case 4:
            r.w.claim_asked = r.w.read_asked = false;
            r.feed({ek::service_vanished, 0, false, {}});
            break;
        case 5: r.feed({ek::accelerometer_changed, 0, (arg & 1) != 0, {}}); break;
        case 6:
            if (r.w.claim_asked || (arg & 1) != 0) {
                r.w.claim_asked = false;
                r.feed({ek::claim_granted, 0, false, {}});
            }
            break;
        case 7:
            if (r.w.claim_asked || (arg & 1) != 0) {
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
        case 13:
            if (r.w.turning >= 0) r.finish_turn((arg & 1) != 0);
            break;
        case 14:
            if (r.w.retry) {
                r.w.retry = false;
                r.feed({ek::retry_due, 0, false, {}});
            }
            break;
        case 15: r.feed({ek::screen_changed, angle_from(arg), false, {}}); break;  // by hand, or no panel
        case 16: r.feed({ek::hold_over, 0, false, {}}); break;                        // late or stray
        case 17: r.feed({ek::retry_due, 0, false, {}}); break;
        case 18:  // an end the adapter never reports twice: only while no turn runs
            if (r.w.turning < 0) r.feed({ek::turn_finished, 0, (arg & 1) != 0, {}});
            break;
        case 19:
            if (arg % 16 == 0) r.feed({ek::stop, 0, false, {}});
            break;
        case 20: r.feed({ek::lock_confirmed, 0, false, {}}); break;
        }
    }
    r.settle();
    const rotation_state &s = r.state;
    if (rotation_following(s) && r.w.sensor >= 0 && !s.first_orientation) {
        require(s.applied == offset_angle(r.w.sensor, s.offset));
    }
    return 0;
}
