#include "press_path.h"

#include "kmabuttonslib.h"

std::vector<press_action> press_feed(press_state &state, const press_event &e) {
    using ek = press_event_kind;
    using ak = press_action_kind;
    std::vector<press_action> out;
    if (e.kind == ek::files_changed) {
        for (press_button &b : state.buttons) {
            b.read_kept = false;
            b.judged = false;
        }
        return out;
    }
    if (e.button < 1 || e.button > 3) return out;
    press_button &b = state.buttons[static_cast<std::size_t>(e.button - 1)];
    switch (e.kind) {
    case ek::key_down: {
        // A press after a longer silence than the repeat's is a new one
        // whose release never reached us.
        const bool repeat = is_key_repeat(b.down, b.last_press, e.time, state.repeat_delay, state.repeat_interval);
        b.last_press = e.time;
        if (repeat) return out;
        b.down = true;
        b.pending = false;
        // A reading made afresh is judged afresh.
        if (!b.read_kept) b.judged = false;
        out.push_back({ak::read, e.button, !b.read_kept});
        return out;
    }
    case ek::read:
        b.read_kept = e.lasting;
        if (!e.lasting) b.judged = false;
        if (e.outcome == press_outcome::command) {
            out.push_back({ak::judge, e.button, !b.judged});
        } else if (e.outcome == press_outcome::hotkey) {
            // Sent at the release: until then the touch key's grab is
            // active and the keys would come back to us.
            b.pending = b.down;
        }
        return out;
    case ek::judged:
        // Whoever may write the file chooses what runs in this session: a
        // judgement stands only while the reading and the user database do.
        b.judged = e.lasting && b.read_kept;
        if (e.ok) out.push_back({ak::run, e.button, false});
        return out;
    case ek::repeat_up:
        b.last_press = e.time;
        return out;
    case ek::key_up:
        b.down = false;
        if (b.pending) {
            // The release has ended the grab: what is sent now reaches the
            // focused window.
            b.pending = false;
            out.push_back({ak::send, e.button, false});
        }
        return out;
    case ek::key_moved:
        // On a key code of its own now: what the old one does is no longer
        // this button's, and the next press there is a press, not a repeat.
        b.down = false;
        b.pending = false;
        return out;
    case ek::files_changed: return out;
    }
    return out;
}
