// How kma-buttons gives way to the desktop over a touch key that another
// program holds, decided without X or a bus: one record fed one event at a
// time (an answer of the settings store, of the bus, a grab tried again),
// giving back the actions to carry out. Xfce's settings daemon grabs the
// keys of its keyboard shortcuts before the autostart entries run, and its
// stock defaults bind a touch key (HomePage opens the web browser): a key
// held under Xfce's stock default is taken from it, the way the Keyboard
// settings remove a shortcut; a key the user bound there stays the user's
// and its button stands down, said in a notification; a key held by
// anything else is left alone. The keys are looked at one after the other.
#ifndef GIVE_WAY_H
#define GIVE_WAY_H

#include <array>
#include <string>
#include <vector>

// The tries to take a key the settings daemon lets go once its shortcut
// went: how many, and the pause before each. The first come quickly (the
// daemon lets go at once where it can); a daemon that reloads every grab on
// a slow device is waited for half a minute in all before the key counts as
// another program's.
constexpr int give_way_quick_tries = 50;
constexpr unsigned give_way_quick_ms = 100;
constexpr int give_way_tries = 75;
constexpr unsigned give_way_slow_ms = 1000;
// The pause before try number tries + 1 (tries made so far).
constexpr unsigned give_way_pause_ms(int tries) {
    return tries < give_way_quick_tries ? give_way_quick_ms : give_way_slow_ms;
}

enum class give_way_step { starting, bus, custom, stock, daemon, removing, releasing, finished };

struct give_way_state {
    std::array<bool, 3> grabbed{};          // buttons 1 to 3 whose key is ours
    std::vector<int> waiting;               // buttons still to look at; the first is looked at now
    give_way_step step = give_way_step::starting;
    bool bus = false;                       // the session bus can be asked
    std::string custom;                     // the shortcut bound to the key looked at now
    int tries = 0;                          // tries to take the key after its shortcut went
    bool stopped = false;
};

enum class give_way_event_kind {
    started,         // grabbed: the keys taken at start; held: those another client holds
    bus_ready,       // ok: the session bus can be asked
    custom_read,     // found, text: the user's shortcut on the key (/commands/custom/KEY)
    stock_read,      // found, text: Xfce's stock shortcut there (/commands/default/KEY)
    daemon_asked,    // ok: the settings daemon runs
    shortcut_removed,// ok: the store took the removal
    grab_tried,      // ok: the key is ours now
    keys_changed,    // grabbed: the keys ours after the keyboard map changed
    stop,
};

struct give_way_event {
    give_way_event_kind kind;
    bool ok = false;
    std::string text;
    std::array<bool, 3> grabbed{};
    std::array<bool, 3> held{};
};

enum class give_way_action_kind {
    ask_custom,     // button: read its key's /commands/custom shortcut
    ask_stock,      // button: read its key's /commands/default shortcut
    ask_daemon,     // whether the settings daemon runs
    remove_shortcut,// button: reset its key's custom shortcut to the default
    arm_try,        // number ms, then try to grab button's key and feed grab_tried
    cancel_try,
    put_back,       // button: set the custom shortcut back to text
    say_taken,      // button: its key is another program's (standard error)
    say_took,       // button: its key was Xfce's stock shortcut text, now ours (standard error)
    say_stands_down,// button: the user's shortcut text keeps its key (standard error)
    say_none,       // no key could be grabbed (standard error)
    say_waiting,    // button: its key waits for the settings daemon to let it go (standard error)
    notify_stands_down,  // button: a desktop notification naming the shortcut text
    quit,           // number: the exit status, once every notification and shortcut put back has been answered
};

struct give_way_action {
    give_way_action_kind kind;
    int button = 0;
    int number = 0;
    std::string text;
    bool operator==(const give_way_action &o) const {
        return kind == o.kind && button == o.button && number == o.number && text == o.text;
    }
};

// Feeds one event to the state; returns what to do, in order. Nothing is
// done after a stop, nor once every key has been looked at.
std::vector<give_way_action> give_way_feed(give_way_state &state, const give_way_event &event);

// Events and actions in the words of the give-way's tables (and of
// kma-buttons --verbose): "start GRABBED HELD" (three digits each, 1 or 0 per
// button), "bus 0|1", "custom TEXT" or "custom none", "stock TEXT" or
// "stock none", "daemon 0|1", "removed 0|1", "grab 0|1", "keys GRABBED"
// (the keyboard map changed), "stop".
std::string give_way_event_words(const give_way_event &event);
std::string give_way_action_words(const give_way_action &action);
// The event such words name; false where they name none.
bool give_way_event_from_words(const std::string &words, give_way_event &event);

#endif
