#include "give_way.h"

#include <sstream>

namespace {

using kind = give_way_action_kind;
using actions = std::vector<give_way_action>;

void act(actions &out, kind k, int button = 0, std::string text = {}, int number = 0) {
    out.push_back({k, button, number, std::move(text)});
}

int looked_at(const give_way_state &s) { return s.waiting.empty() ? 0 : s.waiting.front(); }

// Every key has been looked at: without any key there is nothing left to
// do, and the program ends once the notifications are out.
void finish(give_way_state &s, actions &out) {
    s.step = give_way_step::finished;
    bool any = false;
    for (bool g : s.grabbed) any = any || g;
    if (!any) {
        act(out, kind::say_none);
        act(out, kind::quit, 0, {}, 1);
    }
}

// The next held key: its shortcut is asked for where there is a bus.
void look_at_next(give_way_state &s, actions &out) {
    while (!s.waiting.empty() && !s.bus) {
        act(out, kind::say_taken, looked_at(s));
        s.waiting.erase(s.waiting.begin());
    }
    if (s.waiting.empty()) {
        finish(s, out);
        return;
    }
    s.step = give_way_step::custom;
    s.custom.clear();
    s.tries = 0;
    act(out, kind::ask_custom, looked_at(s));
}

void done_with_key(give_way_state &s, actions &out) {
    s.waiting.erase(s.waiting.begin());
    look_at_next(s, out);
}

void taken_by_another(give_way_state &s, actions &out) {
    act(out, kind::say_taken, looked_at(s));
    done_with_key(s, out);
}

void step(give_way_state &s, const give_way_event &e, actions &out) {
    using ek = give_way_event_kind;
    if (e.kind == ek::stop) {
        // A shortcut removed (or its removal on its way) for a key not yet
        // ours goes back before the end: the user keeps it, and the next
        // start finds it as it was.
        if (s.step == give_way_step::releasing) act(out, kind::cancel_try);
        if (s.step == give_way_step::removing || s.step == give_way_step::releasing) {
            act(out, kind::put_back, looked_at(s), s.custom);
        }
        s.stopped = true;
        act(out, kind::quit, 0, {}, 0);
        return;
    }
    if (e.kind == ek::keys_changed) {
        // The keys this program holds, as the keyboard map left them: the
        // end with no key at all is judged on them, not on the start's.
        if (s.step != give_way_step::starting && s.step != give_way_step::finished) s.grabbed = e.grabbed;
        return;
    }
    switch (s.step) {
    case give_way_step::starting:
        if (e.kind != ek::started) return;
        s.grabbed = e.grabbed;
        for (int b = 1; b <= 3; ++b) {
            if (e.held[b - 1] && !e.grabbed[b - 1]) s.waiting.push_back(b);
        }
        if (s.waiting.empty()) {
            finish(s, out);
        } else {
            s.step = give_way_step::bus;
        }
        return;
    case give_way_step::bus:
        if (e.kind != ek::bus_ready) return;
        s.bus = e.ok;
        look_at_next(s, out);
        return;
    case give_way_step::custom:
        if (e.kind != ek::custom_read) return;
        if (!e.ok) {
            taken_by_another(s, out);
            return;
        }
        s.custom = e.text;
        s.step = give_way_step::stock;
        act(out, kind::ask_stock, looked_at(s));
        return;
    case give_way_step::stock:
        if (e.kind != ek::stock_read) return;
        if (!e.ok || e.text != s.custom) {
            // The user's own: it keeps its key, and the user is told now,
            // not once the other keys are settled.
            act(out, kind::say_stands_down, looked_at(s), s.custom);
            act(out, kind::notify_stands_down, looked_at(s), s.custom);
            done_with_key(s, out);
            return;
        }
        // Only the settings daemon gives a key up when its shortcut goes.
        s.step = give_way_step::daemon;
        act(out, kind::ask_daemon);
        return;
    case give_way_step::daemon:
        if (e.kind != ek::daemon_asked) return;
        if (!e.ok) {
            taken_by_another(s, out);
            return;
        }
        s.step = give_way_step::removing;
        act(out, kind::remove_shortcut, looked_at(s));
        return;
    case give_way_step::removing:
        if (e.kind != ek::shortcut_removed) return;
        if (!e.ok) {
            taken_by_another(s, out);
            return;
        }
        s.step = give_way_step::releasing;
        s.tries = 0;
        act(out, kind::arm_try, looked_at(s), {}, static_cast<int>(give_way_pause_ms(0)));
        return;
    case give_way_step::releasing:
        if (e.kind != ek::grab_tried) return;
        if (e.ok) {
            s.grabbed[looked_at(s) - 1] = true;
            act(out, kind::say_took, looked_at(s), s.custom);
            done_with_key(s, out);
        } else if (++s.tries < give_way_tries) {
            // Said once, when the quick tries are over: the settings daemon
            // is slow to let go, and the button waits for it.
            if (s.tries == give_way_quick_tries) act(out, kind::say_waiting, looked_at(s), s.custom);
            act(out, kind::arm_try, looked_at(s), {}, static_cast<int>(give_way_pause_ms(s.tries)));
        } else {
            // Still held once the shortcut went: another program's. The
            // shortcut goes back as it was.
            act(out, kind::put_back, looked_at(s), s.custom);
            taken_by_another(s, out);
        }
        return;
    case give_way_step::finished:
        return;
    }
}

}  // namespace

std::vector<give_way_action> give_way_feed(give_way_state &state, const give_way_event &event) {
    actions out;
    if (state.stopped) return out;
    step(state, event, out);
    return out;
}

namespace {

std::string key_digits(const std::array<bool, 3> &keys) {
    std::string digits;
    for (bool k : keys) digits += k ? '1' : '0';
    return digits;
}

bool digits_keys(const std::string &digits, std::array<bool, 3> &keys) {
    if (digits.size() != 3 || digits.find_first_not_of("01") != std::string::npos) return false;
    for (std::size_t i = 0; i < 3; ++i) keys[i] = digits[i] == '1';
    return true;
}

}  // namespace

std::string give_way_event_words(const give_way_event &e) {
    using k = give_way_event_kind;
    const std::string ok = e.ok ? "1" : "0";
    const std::string found = e.ok ? e.text : "none";
    switch (e.kind) {
    case k::started: return "start " + key_digits(e.grabbed) + " " + key_digits(e.held);
    case k::bus_ready: return "bus " + ok;
    case k::custom_read: return "custom " + found;
    case k::stock_read: return "stock " + found;
    case k::daemon_asked: return "daemon " + ok;
    case k::shortcut_removed: return "removed " + ok;
    case k::grab_tried: return "grab " + ok;
    case k::keys_changed: return "keys " + key_digits(e.grabbed);
    case k::stop: return "stop";
    }
    return "?";
}

bool give_way_event_from_words(const std::string &words, give_way_event &e) {
    using k = give_way_event_kind;
    std::istringstream in(words);
    std::string word, a, b, more;
    in >> word >> a >> b >> more;
    e = give_way_event{k::stop, false, {}, {}, {}};
    if (word == "custom" || word == "stock") {
        // The rest of the line is the shortcut's command, spaces and all.
        const std::string rest = words.size() > word.size() + 1 ? words.substr(word.size() + 1) : "";
        e.kind = word == "custom" ? k::custom_read : k::stock_read;
        e.ok = rest != "none";
        if (e.ok) e.text = rest;
        return !rest.empty();
    }
    if (!more.empty()) return false;
    if (word == "start") {
        e.kind = k::started;
        return digits_keys(a, e.grabbed) && digits_keys(b, e.held);
    }
    if (word == "keys") {
        e.kind = k::keys_changed;
        return b.empty() && digits_keys(a, e.grabbed);
    }
    if (word == "stop") return a.empty();
    const std::pair<const char *, k> flagged[] = {{"bus", k::bus_ready},
                                                  {"daemon", k::daemon_asked},
                                                  {"removed", k::shortcut_removed},
                                                  {"grab", k::grab_tried}};
    for (const auto &[name, kind] : flagged) {
        if (word != name) continue;
        e.kind = kind;
        e.ok = a == "1";
        return b.empty() && (a == "1" || a == "0");
    }
    return false;
}

std::string give_way_action_words(const give_way_action &a) {
    using k = give_way_action_kind;
    const std::string b = std::to_string(a.button);
    switch (a.kind) {
    case k::ask_custom: return "ask custom " + b;
    case k::ask_stock: return "ask stock " + b;
    case k::ask_daemon: return "ask daemon";
    case k::remove_shortcut: return "remove " + b;
    case k::arm_try: return "try " + b + " in " + std::to_string(a.number);
    case k::cancel_try: return "no try";
    case k::put_back: return "put back " + b + ": " + a.text;
    case k::say_taken: return "taken " + b;
    case k::say_took: return "took " + b + " from: " + a.text;
    case k::say_stands_down: return "stands down " + b + " for: " + a.text;
    case k::say_none: return "none grabbed";
    case k::say_waiting: return "waiting " + b;
    case k::notify_stands_down: return "notify " + b + ": " + a.text;
    case k::quit: return "quit " + std::to_string(a.number);
    }
    return "?";
}
