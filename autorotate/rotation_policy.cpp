#include "rotation_policy.h"

#include "autorotatelib.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

using kind = rotation_action_kind;
using actions = std::vector<rotation_action>;

void act(actions &out, kind k, int number = 0, std::string text = {}, bool value = false) {
    out.push_back({k, number, value, std::move(text)});
}

// The sensor's orientation as the panel's rotation, or -1.
int wanted_angle(const rotation_state &s) { return s.orientation < 0 ? -1 : offset_angle(s.orientation, s.offset); }

void end_hold(rotation_state &s, actions &out) {
    if (s.holding < 0) return;
    s.holding = -1;
    act(out, kind::cancel_hold);
}

void end_retry(rotation_state &s, actions &out) {
    if (s.retry_armed) act(out, kind::cancel_retry);
    s.retry_armed = false;
    s.failed_turn = -1;
    s.retry_ms = 0;
}

// Nothing is wanted of the panel any more (locked, the sensor gone): a turn
// still running ends as it ends, none follows it.
void drop_wishes(rotation_state &s, actions &out) {
    end_hold(s, out);
    end_retry(s, out);
    s.target = -1;
}

// The state for --status whenever it changes; while it is not known (the
// claim's answer on its way) nothing stays published, so nothing stale is
// read as the state.
void publish(rotation_state &s, actions &out) {
    const std::string now = rotation_status(s);
    if (now == s.published) return;
    s.published = now;
    act(out, kind::publish_status, 0, now);
}

void start_turn(rotation_state &s, int angle, actions &out) {
    if (s.failed_turn >= 0 && s.failed_turn != angle) end_retry(s, out);
    s.in_flight = angle;
    act(out, kind::run_turn, angle);
}

// The panel should lie at angle: turned now, or after the turn running now,
// or at the retry already armed for it.
void want_turn(rotation_state &s, int angle, actions &out) {
    s.target = angle;
    if (s.in_flight >= 0) return;
    if (angle == s.applied) {
        end_retry(s, out);
        return;
    }
    if (s.failed_turn == angle && s.retry_armed) return;
    start_turn(s, angle, out);
}

// Laid flat or held otherwise: the turn wanted before is wanted no more,
// nor tried again if it failed (a hold, if any, names the next one).
void forget_other_turns(rotation_state &s, actions &out) {
    if (wanted_angle(s) == s.target) return;
    end_retry(s, out);
    s.target = -1;
}

// At the claim's first reading, at unlock and when the offset changes: the
// orientation now, without waiting for it to hold.
void apply_at_once(rotation_state &s, actions &out) {
    end_hold(s, out);
    const int angle = wanted_angle(s);
    if (!rotation_following(s)) return;
    forget_other_turns(s, out);
    if (angle < 0) return;
    s.first_orientation = false;
    want_turn(s, angle, out);
}

// Claims the accelerometer while there is one, locked or not: while locked
// the device's orientation is still known, for a turn to it asked for and
// for the unlock, which turns to it at once. Lets it go when it is gone.
void follow_or_release(rotation_state &s, actions &out) {
    if (!s.settings_known || !s.service) return;
    const bool want = s.has_accelerometer;
    if (want && s.claim == claim_state::none) {
        s.claim = claim_state::asking;
        act(out, kind::claim);
    } else if (!want && s.claim == claim_state::granted) {
        s.claim = claim_state::none;
        act(out, kind::release);
        drop_wishes(s, out);
    } else if (!want && s.claim == claim_state::refused) {
        s.claim = claim_state::none;  // asked again when it is wanted again
    }
}

void want_keep(rotation_state &s, actions &out);

// A keep given up on is tried again at a change of the lock.
void keep_again_if_given_up(rotation_state &s, actions &out) {
    if (s.keep_given_up) want_keep(s, out);
}

void lock_down(rotation_state &s, actions &out) {
    s.unlock_untold = false;
    follow_or_release(s, out);
    drop_wishes(s, out);
    act(out, kind::notify_locked);
    keep_again_if_given_up(s, out);
}

// The lock is off: the panel turns to the device at once where its
// orientation is known, or follows it once the service grants the claim (a
// claim refused while locked is asked again), and the unlock is said with
// what the service answered.
void unlock(rotation_state &s, actions &out) {
    if (s.claim == claim_state::refused) s.claim = claim_state::none;
    follow_or_release(s, out);
    if (s.claim == claim_state::asking) {
        s.unlock_untold = true;
    } else if (s.claim == claim_state::granted) {
        apply_at_once(s, out);
        act(out, kind::notify_unlocked, 0, "following the accelerometer");
    } else {
        act(out, kind::notify_unlocked, 0, "no accelerometer");
    }
    keep_again_if_given_up(s, out);
}

// Locked, the user asks for one turn to the device's orientation now: made
// unless the panel lies so already; the lock stays, and is the user's from
// now on (no undo of an earlier turn by hand lifts it).
void turn_to_device(rotation_state &s, actions &out) {
    if (!rotation_can_turn_to_device(s)) return;
    s.locked_by = lock_origin::user;
    s.undo_angle = s.undo_angle_too = s.undo_angle_ours = -1;
    s.target = wanted_angle(s);
    start_turn(s, s.target, out);
}

void tell_unlock_if_due(rotation_state &s, actions &out) {
    if (!s.unlock_untold || s.claim == claim_state::asking) return;
    s.unlock_untold = false;
    act(out, kind::notify_unlocked, 0, "no accelerometer");
}

unsigned next_pause(unsigned ms) {
    return ms == 0 ? rotation_retry_first_ms : std::min(ms * 2, rotation_retry_last_ms);
}

// The rotation kept for the next start, after a turn of ours: one keep at
// a time, another after it where a turn came meanwhile (the script keeps
// what the panel shows when it runs).
void want_keep(rotation_state &s, actions &out) {
    s.keep_given_up = false;
    if (s.keep_running) {
        s.keep_again = true;
        return;
    }
    if (s.keep_retry_armed) act(out, kind::cancel_keep_retry);
    s.keep_retry_armed = false;
    s.keep_running = true;
    act(out, kind::run_keep);
}

void keep_finished(rotation_state &s, bool ok, actions &out) {
    if (!s.keep_running) return;
    s.keep_running = false;
    if (ok) {
        s.keep_failed = false;
        s.keep_retry_ms = 0;
    } else if (!s.keep_failed) {
        // Said once, not at every retry.
        s.keep_failed = true;
        act(out, kind::keep_failed);
    }
    if (s.keep_again) {
        s.keep_again = false;
        want_keep(s, out);
    } else if (!ok && s.keep_retry_ms == rotation_retry_last_ms) {
        // Failed once more after the longest pause: a keep refused every
        // time (the user not in the group kma) would be a line in the
        // system's authentication log every half minute all session.
        // Tried again at the next turn, lock or unlock, its pauses afresh.
        s.keep_given_up = true;
        s.keep_retry_ms = 0;
        act(out, kind::keep_given_up);
    } else if (!ok) {
        s.keep_retry_ms = next_pause(s.keep_retry_ms);
        s.keep_retry_armed = true;
        act(out, kind::arm_keep_retry, static_cast<int>(s.keep_retry_ms));
    }
}

void turned_by_hand(rotation_state &s, int before, int before_too, actions &out);

void turn_finished(rotation_state &s, bool ok, actions &out) {
    if (s.in_flight < 0) return;
    const int angle = s.in_flight;
    s.in_flight = -1;
    const bool hand_seen = s.hand_during_turn;
    s.hand_during_turn = false;
    if (ok && s.panel >= 0 && s.panel != angle) {
        // Turned elsewhere by another program right after ours, before its
        // change and ours were read apart: that one is a turn by hand, from
        // where ours left the panel. Nothing of ours is stored for it.
        s.applied = s.panel;
        if (s.failed_turn == angle) end_retry(s, out);
        if (!hand_seen) {
            turned_by_hand(s, angle, -1, out);
        } else if (s.locked && s.locked_by == lock_origin::turn_by_hand) {
            // Seen already, as a turn from where the panel lay before ours:
            // taken back to where ours left it undoes it too.
            s.undo_angle_ours = angle;
        }
    } else if (ok) {
        s.applied = angle;
        act(out, kind::store_profile, angle);
        want_keep(s, out);
        if (s.failed_turn == angle) end_retry(s, out);
    } else if (s.locked && s.target == angle) {
        // Asked for while locked: said, and not tried again.
        act(out, kind::turn_failed, angle);
    } else if (hand_seen) {
        // Refused against the configuration a turn by hand made first: lost
        // to it, no failure. What is wanted now (an undo of that turn
        // follows the device) is turned to at once, below.
    } else if (s.failed_turn != angle && rotation_following(s)) {
        // Said once per turn, not at every retry of it; not where it was
        // refused for a turn by hand that locked meanwhile.
        end_retry(s, out);
        s.failed_turn = angle;
        act(out, kind::turn_failed, angle);
    }
    if (s.locked) s.target = -1;
    if (!rotation_following(s) || s.target < 0 || s.target == s.applied) {
        end_retry(s, out);
        return;
    }
    if (s.target != angle || ok || hand_seen) {
        // Another rotation wanted now, ours done and the panel turned away
        // since by another program while nothing followed the device, or
        // ours lost to a turn by hand that has been taken back since.
        start_turn(s, s.target, out);
    } else {
        s.retry_ms = next_pause(s.retry_ms);
        s.retry_armed = true;
        act(out, kind::arm_retry, static_cast<int>(s.retry_ms));
    }
}

// A change of the panel's rotation that no turn of ours made. before_too:
// where our own turn was the change just before, the panel before that.
void turned_by_hand(rotation_state &s, int before, int before_too, actions &out) {
    if (s.in_flight >= 0) s.hand_during_turn = true;
    if (s.locked) {
        if (s.locked_by != lock_origin::turn_by_hand) return;
        if (s.panel == s.undo_angle || s.panel == s.undo_angle_too || s.panel == s.undo_angle_ours) {
            // The turn that locked was taken back (kma's Revert, its
            // question's time, or by hand): no choice to keep.
            s.locked = false;
            s.undo_angle = s.undo_angle_too = s.undo_angle_ours = -1;
            act(out, kind::store_lock, 0, {}, false);
            unlock(s, out);
        } else {
            // Turned once more: the lock is the user's now.
            s.locked_by = lock_origin::user;
            s.undo_angle = s.undo_angle_too = s.undo_angle_ours = -1;
        }
        return;
    }
    // Only while the panel follows the sensor: otherwise there is nothing
    // for the lock to hold back, and a lock stored now would keep the panel
    // still when the sensor comes later.
    if (!rotation_following(s)) return;
    s.locked = true;
    s.locked_by = lock_origin::turn_by_hand;
    s.undo_angle = before;
    s.undo_angle_too = before_too;
    s.undo_angle_ours = -1;
    act(out, kind::store_lock, 0, {}, true);
    lock_down(s, out);
}

void step(rotation_state &s, const rotation_event &e, actions &out) {
    switch (e.kind) {
    case rotation_event_kind::settings_read:
        if (s.settings_known) return;
        s.settings_known = true;
        s.locked = e.value;
        s.locked_by = lock_origin::user;
        s.offset = valid_offset(e.number) ? e.number : 0;
        follow_or_release(s, out);
        return;
    case rotation_event_kind::lock_stored:
        if (!s.settings_known || e.value == s.locked) return;
        s.locked = e.value;
        s.locked_by = lock_origin::user;
        s.undo_angle = s.undo_angle_too = s.undo_angle_ours = -1;
        if (s.locked) {
            lock_down(s, out);
        } else {
            unlock(s, out);
        }
        return;
    case rotation_event_kind::lock_confirmed:
        // The store had the lock already, so it says nothing of this: a
        // lock the user asks for is theirs, and no undo of a turn by hand
        // lifts it. The value stays the store's alone.
        if (!s.locked) return;
        s.locked_by = lock_origin::user;
        s.undo_angle = s.undo_angle_too = s.undo_angle_ours = -1;
        return;
    case rotation_event_kind::offset_stored:
        s.offset = valid_offset(e.number) ? e.number : 0;
        apply_at_once(s, out);
        return;
    case rotation_event_kind::service_appeared:
        s.service = true;
        s.has_accelerometer = e.value;
        s.claim = claim_state::none;
        s.refusal.clear();
        s.orientation = -1;
        follow_or_release(s, out);
        tell_unlock_if_due(s, out);
        return;
    case rotation_event_kind::service_vanished:
        s.service = false;
        s.has_accelerometer = false;
        s.claim = claim_state::none;
        s.refusal.clear();
        s.orientation = -1;
        drop_wishes(s, out);
        tell_unlock_if_due(s, out);
        return;
    case rotation_event_kind::accelerometer_changed:
        if (!s.service || e.value == s.has_accelerometer) return;
        s.has_accelerometer = e.value;
        if (s.claim == claim_state::refused) s.claim = claim_state::none;
        follow_or_release(s, out);
        if (!s.has_accelerometer) drop_wishes(s, out);
        tell_unlock_if_due(s, out);
        return;
    case rotation_event_kind::claim_granted:
        if (s.claim != claim_state::asking) return;
        s.claim = claim_state::granted;
        s.refusal.clear();
        s.orientation = -1;
        // The accelerometer gone meanwhile: let go again.
        follow_or_release(s, out);
        if (s.claim != claim_state::granted) {
            tell_unlock_if_due(s, out);
            return;
        }
        // The service says "undefined" until its first reading, and that
        // first one counts as the orientation now.
        s.first_orientation = true;
        act(out, kind::read_orientation);
        if (s.unlock_untold) {
            s.unlock_untold = false;
            act(out, kind::notify_unlocked, 0, "following the accelerometer");
        }
        return;
    case rotation_event_kind::claim_refused:
        if (s.claim != claim_state::asking) return;
        if (!s.has_accelerometer) {
            s.claim = claim_state::none;
            tell_unlock_if_due(s, out);
            return;
        }
        if (s.locked) {
            // Nothing would follow: nothing said; asked again at unlock.
            s.claim = claim_state::refused;
            s.refusal = e.text;
            tell_unlock_if_due(s, out);
            return;
        }
        s.claim = claim_state::refused;
        s.refusal = e.text;
        act(out, kind::say_refused, 0, e.text);
        act(out, kind::notify_refused, 0, e.text, s.unlock_untold);
        s.unlock_untold = false;
        return;
    case rotation_event_kind::orientation_read:
        if (s.claim != claim_state::granted) return;
        s.orientation = e.number < 0 ? -1 : e.number;
        // Locked, it is known all the same (an unlock applies it at once).
        if (s.locked && s.orientation >= 0) s.first_orientation = false;
        apply_at_once(s, out);
        return;
    case rotation_event_kind::orientation_changed:
        s.orientation = e.number < 0 ? -1 : e.number;
        if (!rotation_following(s)) {
            if (s.claim == claim_state::granted && s.orientation >= 0) s.first_orientation = false;
            end_hold(s, out);
            return;
        }
        if (s.first_orientation) {
            apply_at_once(s, out);
            return;
        }
        // A new orientation turns the panel once it has held; lying flat
        // turns nothing and ends a hold.
        end_hold(s, out);
        forget_other_turns(s, out);
        if (wanted_angle(s) < 0) return;
        s.holding = wanted_angle(s);
        act(out, kind::arm_hold, static_cast<int>(rotation_hold_ms));
        return;
    case rotation_event_kind::hold_over: {
        const int angle = s.holding;
        s.holding = -1;
        if (angle >= 0 && rotation_following(s)) want_turn(s, angle, out);
        return;
    }
    case rotation_event_kind::turn_finished:
        turn_finished(s, e.value, out);
        return;
    case rotation_event_kind::retry_due:
        if (!s.retry_armed) return;
        s.retry_armed = false;
        if (rotation_following(s) && s.in_flight < 0 && s.target == s.failed_turn && s.target != s.applied) {
            start_turn(s, s.target, out);
        }
        return;
    case rotation_event_kind::screen_changed: {
        if (e.number < 0 || e.number == s.panel) return;
        const int before = s.panel;
        s.panel = e.number;
        s.applied = e.number;
        // Our own turn's change is known as ours, whatever its angle; any
        // other is a turn by hand, even to the angle a turn of ours wants.
        const int before_ours = s.before_ours;
        s.before_ours = e.value ? before : -1;
        if (before < 0 || e.value) return;
        turned_by_hand(s, before, before_ours, out);
        return;
    }
    case rotation_event_kind::turn_to_device:
        turn_to_device(s, out);
        return;
    case rotation_event_kind::keep_finished:
        keep_finished(s, e.value, out);
        return;
    case rotation_event_kind::keep_retry_due:
        if (!s.keep_retry_armed) return;
        s.keep_retry_armed = false;
        want_keep(s, out);
        return;
    case rotation_event_kind::stop:
        s.stopped = true;
        // A claim still on its way may have been granted already: let go
        // of it too (releasing what was not granted changes nothing).
        if (s.claim == claim_state::granted || s.claim == claim_state::asking) act(out, kind::release);
        s.claim = claim_state::none;
        end_hold(s, out);
        end_retry(s, out);
        if (s.keep_retry_armed) act(out, kind::cancel_keep_retry);
        s.keep_retry_armed = false;
        return;
    }
}

}  // namespace

bool rotation_following(const rotation_state &s) {
    return s.settings_known && !s.locked && s.service && s.has_accelerometer && s.claim == claim_state::granted;
}

int rotation_device_angle(const rotation_state &s) {
    if (!s.service || !s.has_accelerometer || s.claim != claim_state::granted || s.first_orientation) return -2;
    return s.orientation < 0 ? -1 : offset_angle(s.orientation, s.offset);
}

bool rotation_can_turn_to_device(const rotation_state &s) {
    const int angle = rotation_device_angle(s);
    return s.locked && !s.stopped && angle >= 0 && s.in_flight < 0 && angle != s.applied;
}

std::string rotation_status(const rotation_state &s) {
    if (!s.settings_known) return "";
    if (s.locked) return "locked";
    if (!s.service || !s.has_accelerometer) return "no accelerometer";
    switch (s.claim) {
    case claim_state::refused: return "accelerometer refused: " + s.refusal;
    case claim_state::granted: return "following the accelerometer";
    default: return "";
    }
}

std::vector<rotation_action> rotation_step(rotation_state &state, const rotation_event &event) {
    actions out;
    if (state.stopped) return out;
    step(state, event, out);
    if (!state.stopped) publish(state, out);
    return out;
}

namespace {

std::string angle_words(int angle, const char *none) { return angle < 0 ? none : std::to_string(angle); }

bool number_from_words(const std::string &word, int &number) {
    if (word.empty() || word.size() > 9) return false;
    std::size_t used = 0;
    try {
        number = std::stoi(word, &used);
    } catch (const std::exception &) {
        return false;
    }
    return used == word.size();
}

bool angle_from_words(const std::string &word, const char *none, int &angle) {
    if (word == none) {
        angle = -1;
        return true;
    }
    return number_from_words(word, angle) && angle >= 0;
}

bool flag_from_words(const std::string &word, const char *yes, const char *no, bool &flag) {
    flag = word == yes;
    return flag || word == no;
}

}  // namespace

std::string rotation_event_words(const rotation_event &e) {
    using k = rotation_event_kind;
    const std::string flag = e.value ? "1" : "0";
    switch (e.kind) {
    case k::settings_read: return "settings " + flag + " " + std::to_string(e.number);
    case k::lock_stored: return "lock " + flag;
    case k::lock_confirmed: return "confirm";
    case k::offset_stored: return "offset " + std::to_string(e.number);
    case k::service_appeared: return "service " + flag;
    case k::service_vanished: return "vanished";
    case k::accelerometer_changed: return "accel " + flag;
    case k::claim_granted: return "granted";
    case k::claim_refused: return "refused " + e.text;
    case k::orientation_read: return "read " + angle_words(e.number, "flat");
    case k::orientation_changed: return "orient " + angle_words(e.number, "flat");
    case k::hold_over: return "hold";
    case k::turn_finished: return e.value ? "turned ok" : "turned failed";
    case k::retry_due: return "retry";
    case k::screen_changed: return "screen " + angle_words(e.number, "none") + (e.value ? " ours" : "");
    case k::turn_to_device: return "to device";
    case k::keep_finished: return e.value ? "kept ok" : "kept failed";
    case k::keep_retry_due: return "keep retry";
    case k::stop: return "stop";
    }
    return "?";
}

bool rotation_event_from_words(const std::string &words, rotation_event &e) {
    using k = rotation_event_kind;
    std::istringstream in(words);
    std::string word, a, b, more;
    in >> word >> a >> b >> more;
    e = rotation_event{k::stop, 0, false, {}};
    const auto plain = [&](k kind) {
        e.kind = kind;
        return a.empty();
    };
    const auto flagged = [&](k kind) {
        e.kind = kind;
        return b.empty() && flag_from_words(a, "1", "0", e.value);
    };
    if (word == "refused") {
        e.kind = k::claim_refused;
        e.text = words.size() > 8 ? words.substr(8) : "";
        return true;
    }
    if (!more.empty()) return false;
    if (word == "settings") {
        e.kind = k::settings_read;
        return flag_from_words(a, "1", "0", e.value) && number_from_words(b, e.number);
    }
    if (word == "offset") {
        e.kind = k::offset_stored;
        return b.empty() && number_from_words(a, e.number);
    }
    if (word == "lock") return flagged(k::lock_stored);
    if (word == "service") return flagged(k::service_appeared);
    if (word == "accel") return flagged(k::accelerometer_changed);
    if (word == "confirm") return plain(k::lock_confirmed);
    if (word == "vanished") return plain(k::service_vanished);
    if (word == "granted") return plain(k::claim_granted);
    if (word == "hold") return plain(k::hold_over);
    if (word == "retry") return plain(k::retry_due);
    if (word == "stop") return plain(k::stop);
    if (word == "read" || word == "orient") {
        e.kind = word == "read" ? k::orientation_read : k::orientation_changed;
        return b.empty() && angle_from_words(a, "flat", e.number);
    }
    if (word == "turned" || word == "kept") {
        e.kind = word == "turned" ? k::turn_finished : k::keep_finished;
        return b.empty() && flag_from_words(a, "ok", "failed", e.value);
    }
    if (word == "to") {
        e.kind = k::turn_to_device;
        return a == "device" && b.empty();
    }
    if (word == "keep") {
        e.kind = k::keep_retry_due;
        return a == "retry" && b.empty();
    }
    if (word == "screen") {
        e.kind = k::screen_changed;
        e.value = b == "ours";
        return (b.empty() || e.value) && angle_from_words(a, "none", e.number);
    }
    return false;
}

std::string rotation_action_words(const rotation_action &a) {
    using k = rotation_action_kind;
    switch (a.kind) {
    case k::claim: return "claim";
    case k::release: return "release";
    case k::read_orientation: return "read";
    case k::arm_hold: return "hold " + std::to_string(a.number);
    case k::cancel_hold: return "no hold";
    case k::run_turn: return "turn " + std::to_string(a.number);
    case k::store_profile: return "profile " + std::to_string(a.number);
    case k::turn_failed: return "failed " + std::to_string(a.number);
    case k::run_keep: return "keep";
    case k::keep_failed: return "keep failed";
    case k::keep_given_up: return "keep given up";
    case k::arm_keep_retry: return "keep retry " + std::to_string(a.number);
    case k::cancel_keep_retry: return "no keep retry";
    case k::arm_retry: return "retry " + std::to_string(a.number);
    case k::cancel_retry: return "no retry";
    case k::store_lock: return a.value ? "store locked" : "store unlocked";
    case k::notify_locked: return "notify locked";
    case k::notify_unlocked: return "notify unlocked: " + a.text;
    case k::notify_refused: return std::string(a.value ? "notify unlocked, refused: " : "notify refused: ") + a.text;
    case k::say_refused: return "say refused: " + a.text;
    case k::publish_status: return "status " + (a.text.empty() ? "unknown" : a.text);
    }
    return "?";
}
