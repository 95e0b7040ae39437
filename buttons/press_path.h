// What kma-buttons does with a touch key's presses, decided without X or
// files: one record fed one event at a time (the key down or up, what the
// press read, the command's judgement, a change of what the reading rests
// on), giving back the actions to carry out. A press reads its button's line
// of the actions file, afresh unless nothing it rests on has changed since
// the last reading; a command runs at the press once judged trustworthy, by
// a judgement made afresh unless the last one still stands; a hotkey is sent
// at the release, when the touch key's grab has ended. The keyboard's
// auto-repeat makes no press of its own, whatever its delay and rate (they
// are followed as they change, and a hold allows the widest in force since
// its press).
#ifndef PRESS_PATH_H
#define PRESS_PATH_H

#include <array>
#include <string>
#include <vector>

struct press_button {
    bool down = false;             // the key is held: its repeats are not presses
    unsigned long last_press = 0;  // X time of the press or its last repeat
    // The auto-repeat's delay and interval a repeat of this hold may come
    // after: those at the press, widened by any change during the hold (a
    // repeat already timed by the server comes after the old ones).
    unsigned hold_delay = 0;
    unsigned hold_interval = 0;
    bool pending = false;          // a hotkey waits for the release
    bool read_kept = false;        // the last reading stands: nothing it rests on has changed
    bool judged = false;           // the last judgement of its command stands too
};

struct press_state {
    std::array<press_button, 3> buttons{};
    // The keyboard's auto-repeat, in milliseconds: a press of a key that is
    // down is a repeat only while it comes within these times.
    unsigned repeat_delay = 660;
    unsigned repeat_interval = 40;
};

// What a press's reading found.
enum class press_outcome {
    problem,  // no usable action (said by the reader)
    nothing,  // "non:"
    command,  // a command to run
    hotkey,   // a hotkey that can be sent
};

enum class press_event_kind {
    key_down,       // button, time: its key pressed, as X reports it
    key_up,         // button, time: released (not the release half of a repeat)
    repeat_up,      // button, time: the release half of an auto-repeat; the key is still held
    read,           // button, outcome, lasting: what the press read; lasting: watched, so it may stand
    judged,         // button, ok: the command may run; lasting: the judgement may stand
    files_changed,  // a watched file or folder, the mount table or the user database changed
    key_moved,      // button: the keyboard map moved its key to another key code
    rate,           // delay, interval: the keyboard's auto-repeat, read at start and at every change
};

struct press_event {
    press_event_kind kind;
    int button = 0;  // 1 to 3
    unsigned long time = 0;
    press_outcome outcome = press_outcome::problem;
    bool ok = false;
    bool lasting = false;
    unsigned delay = 0;     // rate: milliseconds before the first repeat
    unsigned interval = 0;  // rate: milliseconds between repeats
};

enum class press_action_kind {
    read,   // button; afresh: read the line anew, else what was read stands; feed read
    judge,  // button; afresh: judge the command anew, else the standing judgement; feed judged
    run,    // button: start the command read
    send,   // button: send the hotkey read at the press
};

struct press_action {
    press_action_kind kind;
    int button = 0;
    bool afresh = false;
    bool operator==(const press_action &o) const {
        return kind == o.kind && button == o.button && afresh == o.afresh;
    }
};

// Feeds one event to the state; returns what to do, in order.
std::vector<press_action> press_feed(press_state &state, const press_event &event);

// Events and actions in the words of the press path's tables (and of
// kma-buttons --verbose): "down B T", "up B T", "repeat B T" (the release
// half of an auto-repeat), "read B problem|nothing|command|hotkey [kept]",
// "judged B 0|1 [kept]", "changed" (what a reading rests on changed),
// "moved B" (the keyboard map moved its key), "rate DELAY INTERVAL" (the
// auto-repeat's, in milliseconds); B the button, T the X time, "kept":
// watched, so it may stand.
std::string press_event_words(const press_event &event);
std::string press_action_words(const press_action &action);
// The event such words name; false where they name none.
bool press_event_from_words(const std::string &words, press_event &event);

#endif
