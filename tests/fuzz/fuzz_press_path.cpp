// kma-buttons' press path against a world of its own: three touch keys a
// person presses, holds (the keyboard repeating) and releases, a release the
// server loses (a VT switch), the keyboard map grabbing a key afresh, and an
// actions file whose lines change (written, or a file mounted over it) with
// the program told, or read where no watch could be set.
// (The keyboard map moving a key while it is held ends that key's events
// for the program: the old key code is no longer its.) The world answers
// every reading with the line as it is and every judgement with the line's
// trust, and checks what the person gets: one reading per press and none
// per repeat; a reading kept only while its line and its watch stand; a
// command run once per press, only when judged trustworthy, judged anew
// once its line or the user database may have changed; a hotkey sent once,
// at the release of the press that read it, never at a repeat.
// The X server repeats a held key as presses alone (detectable repeat) or
// as release and press pairs at one time, by the delay and interval in
// force, which the person changes at any moment (the program is told, as
// its adapter tells it from XKB's controls notify), a hold included: the
// next repeat then comes by the old times or the new. X times are 32-bit
// milliseconds, and a run may start just before they wrap. However the
// server repeats, a hold is one press.
#include "press_path.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A broken promise names itself.
#define require(ok) check_that((ok), __LINE__, #ok)
void check_that(bool ok, int line, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "broken: %s (line %d)\n", what, line);
    std::abort();
}

// The delays and intervals a person may set (Xfce's keyboard settings,
// xset r rate), in milliseconds.
constexpr unsigned delays[] = {100, 250, 500, 660, 1000, 1500, 2000, 3000};
constexpr unsigned intervals[] = {10, 20, 25, 33, 40, 50, 100, 200, 500, 1000};
// How late a busy server or a slow client may be with a repeat.
constexpr unsigned late_by[] = {0, 0, 50, 199};
// Longer than any repeat's gap: a press after a lost release comes later.
constexpr unsigned long after_any_repeat = 10000;

unsigned long x_time(unsigned long t) { return t & 0xffffffffUL; }

// A button's line as the world holds it.
enum class line_kind : uint8_t { problem, nothing, trusted_command, untrusted_command, hotkey };

press_outcome outcome_of(line_kind k) {
    switch (k) {
    case line_kind::problem: return press_outcome::problem;
    case line_kind::nothing: return press_outcome::nothing;
    case line_kind::trusted_command:
    case line_kind::untrusted_command: return press_outcome::command;
    case line_kind::hotkey: return press_outcome::hotkey;
    }
    return press_outcome::problem;
}

struct key_world {
    bool held = false;           // the person holds the key
    unsigned long last_x = 0;    // the X time of the press or its last repeat the program was told
    bool repeated = false;       // the keyboard has repeated since the press
    // The server's times for the next repeat, and those before a change
    // made during the hold (the next repeat may still come by them).
    unsigned delay = 0, interval = 0;
    bool rate_changed = false;
    unsigned old_delay = 0, old_interval = 0;
    bool release_lost = false;   // the server lost the last release
    line_kind line = line_kind::nothing;
    unsigned version = 0;        // changes of the line
    // what the program last read: its version, and whether a watch held it
    bool read_once = false;
    unsigned read_version = 0;
    bool read_watched = false;
    bool judged_once = false;    // a judgement of the version read, on a watched database
    unsigned judged_version = 0;
    unsigned database_at_judgement = 0;
    // this press: read, run, sent
    int reads = 0, runs = 0, sends = 0;
    bool press_read_hotkey = false;
};

struct world {
    press_state machine;
    std::array<key_world, 3> keys{};
    unsigned long now = 100000;
    // The X server's auto-repeat: presses alone, or release-press pairs.
    bool presses_alone = true;
    unsigned delay = 660, interval = 40;
    bool watches_work = true;     // the actions file's watch could be set
    bool database_watched = true; // the user database's
    unsigned database_version = 0;
    std::vector<press_event> answers;  // what the adapter feeds back at once

    void feed(const press_event &e) {
        std::vector<press_event> queue{e};
        while (!queue.empty()) {
            const press_event next = queue.front();
            queue.erase(queue.begin());
            for (const press_action &a : press_feed(machine, next)) {
                require(a.button >= 1 && a.button <= 3);
                key_world &k = keys[static_cast<std::size_t>(a.button - 1)];
                switch (a.kind) {
                case press_action_kind::read: {
                    require(next.kind == press_event_kind::key_down && next.button == a.button);
                    require(++k.reads == 1);
                    // Kept only where the line is the one read, and watched.
                    const bool may_keep = k.read_once && k.read_watched && k.read_version == k.version;
                    if (!a.afresh) require(may_keep);
                    k.read_once = true;
                    k.read_version = k.version;
                    k.read_watched = watches_work;
                    press_event answer{press_event_kind::read, a.button};
                    answer.outcome = outcome_of(k.line);
                    answer.lasting = watches_work;
                    k.press_read_hotkey = k.line == line_kind::hotkey;
                    queue.push_back(answer);
                    break;
                }
                case press_action_kind::judge: {
                    require(next.kind == press_event_kind::read && next.button == a.button);
                    require(outcome_of(k.line) == press_outcome::command);
                    const bool may_keep = k.judged_once && k.judged_version == k.version && k.read_watched &&
                                          database_watched && k.database_at_judgement == database_version;
                    if (!a.afresh) require(may_keep);
                    k.judged_once = k.read_watched && database_watched;
                    k.judged_version = k.version;
                    k.database_at_judgement = database_version;
                    press_event answer{press_event_kind::judged, a.button};
                    answer.ok = k.line == line_kind::trusted_command;
                    answer.lasting = database_watched;
                    queue.push_back(answer);
                    break;
                }
                case press_action_kind::run:
                    require(next.kind == press_event_kind::judged && next.ok);
                    require(k.line == line_kind::trusted_command);
                    require(++k.runs == 1);
                    break;
                case press_action_kind::send:
                    // At the person's release, of a press that read a hotkey.
                    require(next.kind == press_event_kind::key_up && next.button == a.button);
                    require(k.press_read_hotkey);
                    require(++k.sends == 1);
                    break;
                }
            }
        }
    }

    // Something a reading rests on changed, and the program saw it.
    void changed() {
        feed({press_event_kind::files_changed});
    }

    void press(int b) {
        key_world &k = keys[static_cast<std::size_t>(b - 1)];
        if (k.held) return;
        // After a release the server lost, the next press comes later than
        // any repeat would (else no program could tell it from one).
        if (k.release_lost) now = x_time(k.last_x + after_any_repeat);
        k.release_lost = false;
        k.held = true;
        k.repeated = false;
        k.reads = k.runs = k.sends = 0;
        k.press_read_hotkey = false;
        k.last_x = now;
        k.delay = delay;
        k.interval = interval;
        k.rate_changed = false;
        press_event down{press_event_kind::key_down, b, now};
        feed(down);
        require(k.reads == 1);
        if (k.line == line_kind::trusted_command) require(k.runs == 1);
        if (k.line != line_kind::trusted_command) require(k.runs == 0);
    }

    // The keyboard repeats a held key, by the server's times (after a
    // change during the hold, by the old ones or the new): a press alone,
    // or the release half, then the press.
    void repeat(int b, bool by_old_times, unsigned late) {
        key_world &k = keys[static_cast<std::size_t>(b - 1)];
        if (!k.held) return;
        const bool old = k.rate_changed && by_old_times;
        now = x_time(k.last_x + late +
                     (k.repeated ? (old ? k.old_interval : k.interval) : (old ? k.old_delay : k.delay)));
        k.repeated = true;
        k.rate_changed = false;
        k.last_x = now;
        const int reads = k.reads, runs = k.runs, sends = k.sends;
        if (!presses_alone) feed({press_event_kind::repeat_up, b, now});
        feed({press_event_kind::key_down, b, now});
        require(k.reads == reads && k.runs == runs && k.sends == sends);
    }

    // The person sets the keyboard's repeat; the program is told.
    void set_rate(unsigned new_delay, unsigned new_interval) {
        for (key_world &k : keys) {
            if (!k.held) continue;
            if (!k.rate_changed) {
                k.old_delay = k.delay;
                k.old_interval = k.interval;
            }
            k.rate_changed = true;
            k.delay = new_delay;
            k.interval = new_interval;
        }
        delay = new_delay;
        interval = new_interval;
        press_event rate{press_event_kind::rate};
        rate.delay = delay;
        rate.interval = interval;
        feed(rate);
    }

    // twice: the release heard again (a second release event, as after
    // a grab's end), which sends nothing more.
    void release(int b, bool lost, bool twice) {
        key_world &k = keys[static_cast<std::size_t>(b - 1)];
        if (!k.held) return;
        k.held = false;
        now = x_time(now + 1);
        k.release_lost = lost;
        if (lost) return;
        feed({press_event_kind::key_up, b, now});
        // The hotkey read at the press goes now, once.
        require(k.sends == (k.press_read_hotkey ? 1 : 0));
        if (twice) feed({press_event_kind::key_up, b, now});
        require(k.sends == (k.press_read_hotkey ? 1 : 0));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    world w;
    if (size < 2) return 0;
    // The server: how it repeats, its times, and whether the clock is about
    // to wrap; the program reads the times at its start.
    w.presses_alone = (data[0] & 1) != 0;
    if ((data[0] & 2) != 0) w.now = x_time(0xffffffffUL - data[1] * 64UL);
    w.set_rate(delays[data[1] % 8], intervals[(data[1] >> 3) % 10]);
    for (size_t i = 2; i + 1 < size; i += 2) {
        const uint8_t what = data[i] % 10, arg = data[i + 1];
        const int b = arg % 3 + 1;
        key_world &k = w.keys[static_cast<std::size_t>(b - 1)];
        switch (what) {
        case 0:
        case 1: w.press(b); break;
        case 2: w.repeat(b, (arg >> 2 & 1) != 0, late_by[(arg >> 3) % 4]); break;
        case 3: w.release(b, (arg >> 2) % 8 == 0, (arg >> 5 & 1) != 0); break;
        case 4:
            // The line is written anew (or a file mounted over it): the
            // program is told, unless its watch could not be set.
            k.line = static_cast<line_kind>((arg >> 2) % 5);
            ++k.version;
            if (w.watches_work) w.changed();
            break;
        case 5:
            w.watches_work = (arg >> 2 & 1) != 0;
            // A watch that cannot be set is a change too: all is read anew.
            w.changed();
            break;
        case 6:
            // The user database changes (a group membership): the program is
            // told where it watches it.
            ++w.database_version;
            if (w.database_watched) w.changed();
            break;
        case 7:
            w.database_watched = (arg >> 2 & 1) != 0;
            w.changed();
            break;
        case 8: {
            // The keyboard map moved the key to another key code, grabbed
            // there: a key held meanwhile goes on under the old code, which
            // the program no longer hears; or it is let go on the new code
            // at once, which sends nothing of the press on the old.
            const int sends = k.sends;
            w.feed({press_event_kind::key_moved, b});
            if ((arg >> 2 & 1) != 0) w.feed({press_event_kind::key_up, b, w.now});
            require(k.sends == sends);
            k.held = false;
            k.release_lost = false;
            break;
        }
        case 9: w.set_rate(delays[arg % 8], intervals[(arg >> 3) % 10]); break;
        }
        w.now = x_time(w.now + arg % 4);
    }
    return 0;
}
