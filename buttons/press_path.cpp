#include "press_path.h"

#include "kmabuttonslib.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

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
    if (e.kind == ek::rate) {
        state.repeat_delay = e.delay;
        state.repeat_interval = e.interval;
        for (press_button &b : state.buttons) {
            if (!b.down) continue;
            b.hold_delay = std::max(b.hold_delay, e.delay);
            b.hold_interval = std::max(b.hold_interval, e.interval);
        }
        return out;
    }
    if (e.button < 1 || e.button > 3) return out;
    press_button &b = state.buttons[static_cast<std::size_t>(e.button - 1)];
    switch (e.kind) {
    case ek::key_down: {
        // A press after a longer silence than the repeat's is a new one
        // whose release never reached us.
        const bool repeat = is_key_repeat(b.down, b.last_press, e.time, b.hold_delay, b.hold_interval);
        b.last_press = e.time;
        if (repeat) return out;
        b.down = true;
        b.hold_delay = state.repeat_delay;
        b.hold_interval = state.repeat_interval;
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
    case ek::files_changed:
    case ek::rate: return out;
    }
    return out;
}

namespace {

constexpr const char *outcome_words[] = {"problem", "nothing", "command", "hotkey"};

}  // namespace

std::string press_event_words(const press_event &e) {
    using k = press_event_kind;
    const std::string b = std::to_string(e.button);
    const std::string kept = e.lasting ? " kept" : "";
    switch (e.kind) {
    case k::key_down: return "down " + b + " " + std::to_string(e.time);
    case k::key_up: return "up " + b + " " + std::to_string(e.time);
    case k::repeat_up: return "repeat " + b + " " + std::to_string(e.time);
    case k::read: return "read " + b + " " + outcome_words[static_cast<int>(e.outcome)] + kept;
    case k::judged: return "judged " + b + (e.ok ? " 1" : " 0") + kept;
    case k::files_changed: return "changed";
    case k::key_moved: return "moved " + b;
    case k::rate: return "rate " + std::to_string(e.delay) + " " + std::to_string(e.interval);
    }
    return "?";
}

bool press_event_from_words(const std::string &words, press_event &e) {
    using k = press_event_kind;
    std::istringstream in(words);
    std::string word, button, what, flag, more;
    in >> word >> button >> what >> flag >> more;
    e = press_event{k::files_changed};
    if (word == "changed") return button.empty();
    if (word == "rate") {
        // "rate DELAY INTERVAL": the second and third words are numbers.
        e.kind = k::rate;
        const auto number = [](const std::string &w, unsigned &n) {
            if (w.empty() || w.size() > 9 || w.find_first_not_of("0123456789") != std::string::npos) return false;
            n = static_cast<unsigned>(std::stoul(w));
            return true;
        };
        return number(button, e.delay) && number(what, e.interval) && flag.empty();
    }
    if (button.size() != 1 || button[0] < '1' || button[0] > '3' || !more.empty()) return false;
    e.button = button[0] - '0';
    if (word == "moved") {
        e.kind = k::key_moved;
        return what.empty();
    }
    if (word == "down" || word == "up" || word == "repeat") {
        e.kind = word == "down" ? k::key_down : word == "up" ? k::key_up : k::repeat_up;
        if (what.empty() || what.find_first_not_of("0123456789") != std::string::npos || !flag.empty()) return false;
        try {
            e.time = std::stoul(what);
        } catch (const std::exception &) {
            return false;
        }
        return true;
    }
    e.lasting = flag == "kept";
    if (!flag.empty() && !e.lasting) return false;
    if (word == "judged") {
        e.kind = k::judged;
        e.ok = what == "1";
        return what == "1" || what == "0";
    }
    if (word == "read") {
        e.kind = k::read;
        for (int o = 0; o < 4; ++o) {
            if (what != outcome_words[o]) continue;
            e.outcome = static_cast<press_outcome>(o);
            return true;
        }
    }
    return false;
}

std::string press_action_words(const press_action &a) {
    const std::string b = std::to_string(a.button);
    switch (a.kind) {
    case press_action_kind::read: return (a.afresh ? "read anew " : "read kept ") + b;
    case press_action_kind::judge: return (a.afresh ? "judge anew " : "judge kept ") + b;
    case press_action_kind::run: return "run " + b;
    case press_action_kind::send: return "send " + b;
    }
    return "?";
}
