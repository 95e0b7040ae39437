#include "give_way.h"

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
