// libFuzzer target: random answers of the desktop, in and out of turn, fed
// to kma-buttons' give-way chain. Whatever they are, the promises hold:
// - only a key another program held is asked about, one key at a time;
// - each such key ends one way only: taken from the stock default, left to
//   another program, or its button standing down;
// - every button that stands down is said in a notification before the
//   end, and the program ends (status 1) only when no key is its own;
// - nothing is done after a stop or after the end, but what the stop itself
//   asks: the shortcut of a key not yet taken put back, and the end;
// - a shortcut removed comes back unless its key was taken, whatever the end
//   (a stop during any wait included);
// - the wait for the settings daemon is said at most once a key;
// - a shortcut is removed only once the settings daemon is known to run;
// - a stop leaves no try armed;
// - the tries to take a key let go are bounded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "give_way.h"

namespace {

// A broken promise names itself.
#define require(ok) check_that((ok), __LINE__, #ok)
void check_that(bool ok, int line, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "broken: %s (line %d)\n", what, line);
    std::abort();
}

using ek = give_way_event_kind;
using ak = give_way_action_kind;

struct run {
    give_way_state state;
    std::array<bool, 3> held{};
    std::array<bool, 3> ours{};     // the keys this program holds, as the world has them
    std::array<int, 3> outcomes{};  // per button: how many ways it ended
    std::array<bool, 3> stood_down{}, notified{};
    // per button: its shortcut's removal asked (and not refused), its key
    // taken, its shortcut put back, its wait said
    std::array<bool, 3> removed{}, took{}, put_back{}, waiting_said{};
    bool ended = false, stopped = false, quit = false;
    int asked = 0;  // the button asked about now
    int tries = 0;
    bool daemon_runs = false;  // the settings daemon said to run, for the key asked about
    // The shortcuts read for the key asked about: the user's, and Xfce's
    // stock one (found or not).
    std::string custom, stock;
    bool stock_found = false;
    bool try_armed = false;

    void feed(const give_way_event &e) {
        const give_way_step step_before = state.step;
        if (e.kind == ek::grab_tried) try_armed = false;  // it fired
        if (e.kind == ek::daemon_asked && step_before == give_way_step::daemon) daemon_runs = e.ok;
        if (e.kind == ek::custom_read && step_before == give_way_step::custom && e.ok) custom = e.text;
        if (e.kind == ek::stock_read && step_before == give_way_step::stock) {
            stock_found = e.ok;
            stock = e.text;
        }
        const int asked_before = asked;
        if (e.kind == ek::keys_changed) ours = e.grabbed;
        const std::vector<give_way_action> actions = give_way_feed(state, e);
        if (stopped || (ended && e.kind != ek::stop)) require(actions.empty());
        if (e.kind == ek::shortcut_removed && !e.ok && step_before == give_way_step::removing && !stopped) {
            removed[static_cast<std::size_t>(asked_before - 1)] = false;  // refused: nothing was removed
        }
        bool said_none = false;
        for (const give_way_action &a : actions) {
            require(!quit || e.kind == ek::stop);
            const std::size_t i = static_cast<std::size_t>(a.button - 1);
            switch (a.kind) {
            case ak::ask_custom:
                require(a.button >= 1 && a.button <= 3 && held[i] && outcomes[i] == 0);
                require(asked == 0);
                asked = a.button;
                tries = 0;
                daemon_runs = false;
                stock_found = false;
                break;
            case ak::ask_stock: require(a.button == asked); break;
            case ak::remove_shortcut:
                // Only Xfce's stock shortcut is taken, never the user's own.
                require(a.button == asked && daemon_runs);
                require(stock_found && stock == custom);
                removed[i] = true;
                break;
            case ak::cancel_try: try_armed = false; break;
            case ak::put_back:
                require(a.button == asked_before && removed[i] && !took[i] && !put_back[i]);
                put_back[i] = true;
                break;
            case ak::say_waiting:
                require(a.button == asked && !waiting_said[i]);
                waiting_said[i] = true;
                break;
            case ak::arm_try:
                try_armed = true;
                require(a.button == asked);
                require(++tries <= give_way_tries);
                require(static_cast<unsigned>(a.number) == give_way_pause_ms(tries - 1));
                break;
            case ak::say_taken:
            case ak::say_took:
            case ak::say_stands_down:
                require(a.button >= 1 && a.button <= 3 && held[i]);
                require(++outcomes[i] == 1);
                if (a.kind == ak::say_stands_down) stood_down[i] = true;
                if (a.kind == ak::say_took) {
                    took[i] = true;
                    ours[i] = true;
                }
                if (a.button == asked) asked = 0;
                break;
            case ak::notify_stands_down:
                require(stood_down[i] && !notified[i]);
                notified[i] = true;
                break;
            case ak::say_none:
                for (bool g : ours) require(!g);
                said_none = true;
                break;
            case ak::quit:
                if (e.kind == ek::stop) {
                    require(a.number == 0);
                } else {
                    // No key at all: said before it ends.
                    require(a.number == 1 && said_none);
                    for (bool g : ours) require(!g);
                }
                quit = true;
                break;
            default: break;
            }
        }
        if (state.step == give_way_step::finished && !ended) {
            ended = true;
            bool any = false;
            for (std::size_t b = 0; b < 3; ++b) {
                if (held[b]) require(outcomes[b] == 1);
                require(stood_down[b] == notified[b]);
                any = any || ours[b];
            }
            // With no key left, the end says so and quits.
            require(any || quit);
        }
        if (e.kind == ek::stop && !stopped) {
            stopped = true;
            require(quit && !try_armed);
        }
        // Every end, a stop's included: what was removed is back, or its key
        // is ours.
        if (stopped || ended) {
            for (std::size_t b = 0; b < 3; ++b) {
                if (removed[b]) require(took[b] || put_back[b]);
            }
        }
        require(state.waiting.size() <= 3 && state.tries <= give_way_tries);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    run r;
    give_way_event start{ek::started, false, {}, {}, {}};
    for (std::size_t b = 0; b < 3; ++b) {
        start.grabbed[b] = (data[0] >> b & 1) != 0;
        start.held[b] = !start.grabbed[b] && (data[0] >> (b + 3) & 1) != 0;
        r.held[b] = start.held[b];
        r.ours[b] = start.grabbed[b];
    }
    r.feed(start);
    static const char *const texts[] = {"exo-open --launch WebBrowser", "xterm", ""};
    for (size_t i = 1; i + 1 < size; i += 2) {
        const uint8_t what = data[i] % 9, arg = data[i + 1];
        const bool ok = (arg & 1) != 0;
        const std::string text = texts[(arg >> 1) % 3];
        switch (what) {
        case 0: r.feed({ek::bus_ready, ok, {}, {}, {}}); break;
        case 1: r.feed({ek::custom_read, ok, text, {}, {}}); break;
        case 2: r.feed({ek::stock_read, ok, text, {}, {}}); break;
        case 3: r.feed({ek::daemon_asked, ok, {}, {}, {}}); break;
        case 4: r.feed({ek::shortcut_removed, ok, {}, {}, {}}); break;
        case 5:
        case 6: r.feed({ek::grab_tried, ok, {}, {}, {}}); break;
        case 7:
            if (arg % 8 == 0) r.feed({ek::stop, false, {}, {}, {}});
            break;
        case 8: {
            // The keyboard map changed: some keys are ours now, others not.
            give_way_event changed{ek::keys_changed, false, {}, {}, {}};
            for (std::size_t b = 0; b < 3; ++b) changed.grabbed[b] = (arg >> b & 1) != 0;
            r.feed(changed);
            break;
        }
        }
    }
    // The desktop answers whatever is still asked, plainly, until the end.
    for (int round = 0; round < 16 + give_way_tries && !r.ended && !r.stopped; ++round) {
        switch (r.state.step) {
        case give_way_step::bus: r.feed({ek::bus_ready, true, {}, {}, {}}); break;
        case give_way_step::custom: r.feed({ek::custom_read, false, {}, {}, {}}); break;
        case give_way_step::stock: r.feed({ek::stock_read, false, {}, {}, {}}); break;
        case give_way_step::daemon: r.feed({ek::daemon_asked, false, {}, {}, {}}); break;
        case give_way_step::removing: r.feed({ek::shortcut_removed, false, {}, {}, {}}); break;
        case give_way_step::releasing: r.feed({ek::grab_tried, false, {}, {}, {}}); break;
        default: break;
        }
    }
    require(r.ended || r.stopped);
    return 0;
}
