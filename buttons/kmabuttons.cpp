// kma-buttons: carries out what the three touch buttons are set to do in
// /etc/kma/button_actions.cfg. An X client of the user's session: it grabs
// the three touch-button keys on the root window and, at each press, reads
// the button's line afresh: a hotkey is sent to the focused window once the
// touch key is released, a command starts at the press, detached.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern "C" {
#include <xdo.h>
}

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gi18n.h>


#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "action_line.h"
#include "desktoplib.h"
#include "handle.h"
#include "machine_driver.h"
#include "give_way.h"
#include "press_path.h"
#include "kmabuttonslib.h"

namespace {

constexpr const char *program = "kma-buttons";
constexpr const char *text_domain = "kma";
constexpr const char *default_keys[3] = {"Menu", "XF86HomePage", "XF86Back"};
// Microseconds between the key events of a hotkey with a key the keyboard
// map lacks.
constexpr useconds_t hotkey_key_delay = 8000;


struct touch_button {
    int number;  // 1, 2 or 3: the line of the actions file
    std::string key_name;
    KeySym keysym = NoSymbol;
    KeyCode keycode = 0;
    bool grabbed = false;
    bool taken_by_other = false;             // the last grab met another client's
    hotkey_keys hotkey{false, {}, "", ""};   // read at the press, sent at the release
};

// What the presses decide (press_path.h); the keyboard's auto-repeat rate is
// told to it at start and at every change.
press_state presses;

// X errors of our own grab requests are collected, not fatal.
int last_x_error = 0;
int note_x_error(Display *, XErrorEvent *event) {
    last_x_error = event->error_code;
    return 0;
}

// The session ended under us: nothing to report, nothing to save.
// The X server gone (the session's end), perhaps in the middle of a step:
// Xlib ends the program on return, so what the give-way took (a stock
// shortcut removed while its key waits) is put back at once; the message
// is sent before the end, its answer not waited for.
void put_back_at_end();
int connection_lost(Display *) {
    put_back_at_end();
    std::_Exit(0);
}

constexpr const char *about = "Carries out the touch-button actions of /etc/kma/button_actions.cfg.";

void usage(FILE *to) {
    std::fprintf(to,
                 "Usage: %s [--verbose] [--keys KEYSYM,KEYSYM,KEYSYM]\n"
                 "       %s --identify\n"
                 "%s\n",
                 program, program, about);
}

bool split_keys(const char *list, std::vector<std::string> &names) {
    names.clear();
    std::string s = list;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = s.find(',', start);
        names.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names.size() == 3;
}

// The command line: the keys, or --identify.
bool read_command_line(int &argc, char **&argv, std::vector<std::string> &key_names, bool &identify_mode) {
    g_autofree gchar *keys = nullptr;
    gboolean identify = FALSE;
    const GOptionEntry entries[] = {
        {"keys", 0, 0, G_OPTION_ARG_STRING, &keys, "The keys of touch buttons 1, 2 and 3 (Menu,XF86HomePage,XF86Back)",
         "KEYSYM,KEYSYM,KEYSYM"},
        {"identify", 0, 0, G_OPTION_ARG_NONE, &identify, "Print the keysym name of the next key pressed, and end",
         nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    if (!desktop_read_options(argc, argv, about, entries, usage)) return false;
    if (keys != nullptr && !split_keys(keys, key_names)) {
        std::fprintf(stderr, "%s: --keys needs three key names separated by commas\n", program);
        return false;
    }
    identify_mode = identify;
    return true;
}

// The lock modifiers that must not matter to a grab: Caps Lock and the
// modifier that Num Lock sets on this keyboard.
std::vector<unsigned> lock_combinations(Display *display) {
    unsigned num_lock = 0;
    handle<XModifierKeymap, XFreeModifiermap> map(XGetModifierMapping(display));
    const KeyCode num = XKeysymToKeycode(display, XK_Num_Lock);
    if (map && num != 0) {
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == num) num_lock = 1u << mod;
            }
        }
    }
    std::vector<unsigned> combos = {0, LockMask};
    if (num_lock != 0 && num_lock != LockMask) {
        combos.push_back(num_lock);
        combos.push_back(num_lock | LockMask);
    }
    return combos;
}

// Takes the touch key with no modifier and with the lock modifiers (which
// must not matter), then with every other combination of held modifiers,
// so a button works while the user holds Shift or Ctrl; those extra
// combinations are left to another program that already holds one.
// Says why not on standard error, unless asked to keep quiet (a first try
// that may be followed by another); taken_by_other tells BadAccess apart.
bool grab(Display *display, Window root, touch_button &b, const std::vector<unsigned> &combos,
          bool report = true) {
    b.taken_by_other = false;
    b.keycode = XKeysymToKeycode(display, b.keysym);
    if (b.keycode == 0) {
        if (report) {
            std::fprintf(stderr, "%s: button %d: key %s is not on this keyboard\n", program, b.number,
                         b.key_name.c_str());
        }
        return false;
    }
    last_x_error = 0;
    for (unsigned mods : combos) XGrabKey(display, b.keycode, mods, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (last_x_error == 0) {
        // One grab for every combination where no other program holds any:
        // the server looks through a window's grabs at every key event, so
        // 256 of them for each key would slow down every key typed.
        XGrabKey(display, b.keycode, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        if (last_x_error == 0) return true;
        last_x_error = 0;
        for (unsigned mods = 1; mods < 256; ++mods) {
            bool base = false;
            for (unsigned c : combos) base = base || c == mods;
            if (!base) XGrabKey(display, b.keycode, mods, root, False, GrabModeAsync, GrabModeAsync);
        }
        XSync(display, False);
        last_x_error = 0;
        return true;
    }
    for (unsigned mods : combos) XUngrabKey(display, b.keycode, mods, root);
    XSync(display, False);
    b.taken_by_other = last_x_error == BadAccess;
    if (!report) return false;
    if (last_x_error == BadAccess) {
        std::fprintf(stderr, "%s: button %d: key %s is already taken by another program\n", program, b.number,
                     b.key_name.c_str());
    } else {
        std::fprintf(stderr, "%s: button %d: key %s cannot be grabbed (X error %d)\n", program, b.number,
                     b.key_name.c_str(), last_x_error);
    }
    return false;
}

// The keyboard map changed (a new layout, xmodmap): a touch key may sit on
// another key code now, and Num Lock on another modifier. Grabs that still
// fit are kept.
// The buttons whose key moved to another key code are returned.
std::vector<int> follow_keyboard_map(Display *display, Window root, std::vector<touch_button> &buttons,
                                     std::vector<unsigned> &combos) {
    std::vector<int> moved;
    const std::vector<unsigned> now = lock_combinations(display);
    for (touch_button &b : buttons) {
        const KeyCode code = XKeysymToKeycode(display, b.keysym);
        // A key another program holds (or a button that stood down) stays so
        // while it sits where it was: libxdo's brief key bindings change the
        // map at every such hotkey, and must not repeat the message.
        if (code == b.keycode && (!b.grabbed || now == combos)) continue;
        if (b.grabbed) {
            XUngrabKey(display, b.keycode, AnyModifier, root);
            XSync(display, False);
        }
        if (code != b.keycode) moved.push_back(b.number);
        b.grabbed = grab(display, root, b, now);
    }
    combos = now;
    return moved;
}

// In the command's own process, before it runs: a session of its own (a
// signal to this program's group never reaches it) and no signal blocked
// (the loop's stop signals are blocked here for GLib's handlers). GLib
// makes a broken pipe fatal again in it, as a shell pipeline expects.
void command_setup(gpointer) {
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs the command as this user through /bin/sh -c, in its own session,
// reading nothing, in the home folder, and never waits for it: GLib starts
// it through a middle process that ends at once, so the command belongs to
// init and leaves no zombie; no descriptor of this program but the standard
// output and error goes with it. The text follows "--", so one starting
// with "-" or "+" is a command, not an option of the shell.
void start_command(int button, const std::string &command) {
    const char *argv[] = {"/bin/sh", "-c", "--", command.c_str(), nullptr};
    const char *home = g_getenv("HOME");
    const bool home_usable = home != nullptr && home[0] == '/' && g_file_test(home, G_FILE_TEST_IS_DIR);
    g_autoptr(GError) error = nullptr;
    bool started = g_spawn_async(home_usable ? home : "/", const_cast<char **>(argv), nullptr,
                                 G_SPAWN_STDIN_FROM_DEV_NULL, command_setup, nullptr, nullptr, &error);
    if (!started && home_usable && g_error_matches(error, G_SPAWN_ERROR, G_SPAWN_ERROR_CHDIR)) {
        // A home folder this user may not enter: the command runs from "/".
        g_clear_error(&error);
        started = g_spawn_async("/", const_cast<char **>(argv), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, command_setup,
                                nullptr, nullptr, &error);
    }
    if (!started) {
        std::fprintf(stderr, "%s: button %d: cannot start the command: %s\n", program, button, error->message);
    }
}

bool uses_touch_key(const hotkey_keys &keys, const std::vector<touch_button> &buttons, std::string &which) {
    for (KeySym sym : keys.keysyms) {
        for (const touch_button &b : buttons) {
            if (sym == b.keysym) {
                which = b.key_name;
                return true;
            }
        }
    }
    return false;
}

// What a press read, kept for the next press of the same button while
// nothing it rests on can have changed: every folder walked and the file
// are watched (inotify) from the moment they were opened, and so are the
// user and group database where a command's judgement rests on them; a
// mount (which inotify does not see) is seen in the mount table. Any change
// at all, or a watch that could not be set, and it is read afresh.
struct remembered_line {
    bool kept = false;  // valid while the watches report nothing
    action_file_line read{false, "", "", {}, 0, "", false};
    button_action action{button_action_kind::unusable, "", ""};
    hotkey_keys keys{false, {}, "", ""};
    bool judged = false;     // untrusted holds the command's judgement
    std::string untrusted;
};
std::array<remembered_line, 3> remembered;
int watch_fd = -1;
bool database_watched = false;  // a membership cannot change unseen
// The mount table, which the kernel marks changed (POLLPRI) after any mount
// or unmount since it was opened: a file mounted over the actions file or
// a folder above it.
int mounts_fd = -1;

// A new set of watches, with none of what was read: the user and group
// database watched where the system keeps it in files.
void watch_afresh() {
    if (watch_fd >= 0) close(watch_fd);
    if (mounts_fd >= 0) close(mounts_fd);
    for (remembered_line &r : remembered) r = remembered_line{};
    mounts_fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    database_watched = false;
    if (watch_fd < 0) return;
    std::string nsswitch;
    if (FILE *f = std::fopen("/etc/nsswitch.conf", "re")) {
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && nsswitch.size() < 65536) nsswitch.append(chunk, got);
        std::fclose(f);
    }
    constexpr uint32_t changes = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    database_watched = user_database_in_files(nsswitch);
    for (const char *file : {"/etc/nsswitch.conf", "/etc/passwd", "/etc/group"}) {
        if (inotify_add_watch(watch_fd, file, changes) < 0) database_watched = false;
    }
}

// Whether anything watched has changed since it was read (what was read is
// then forgotten, and watched afresh).
bool what_was_read_changed() {
    if (watch_fd < 0) {
        watch_afresh();
        return true;
    }
    pollfd mounts{mounts_fd, POLLPRI, 0};
    const bool remounted = mounts_fd < 0 || poll(&mounts, 1, 0) != 0;
    char events[4096];
    const ssize_t got = read(watch_fd, events, sizeof events);
    if (got < 0 && errno == EAGAIN && !remounted) return false;
    watch_afresh();
    return true;
}

// The line a press reads: anew, or as read before where nothing it rests
// on has changed. What makes it unusable is said here; the outcome goes to
// the press path.
press_outcome read_for_press(touch_button &b, const std::vector<touch_button> &buttons, bool afresh, bool &lasting) {
    remembered_line &r = remembered[static_cast<std::size_t>(b.number - 1)];
    if (afresh || !r.kept) {
        r = remembered_line{};
        r.read = read_action_line(button_actions_path, b.number, watch_fd);
        if (r.read.found) {
            r.action = interpret_button_action(r.read.line.c_str());
            if (r.action.kind == button_action_kind::hotkey) r.keys = parse_hotkey(r.action.text.c_str());
        }
        r.kept = r.read.watched;
    }
    lasting = r.kept;
    const action_file_line &read = r.read;
    if (!read.found) {
        std::fprintf(stderr, "%s: button %d: %s\n", program, b.number, read.problem.c_str());
        return press_outcome::problem;
    }
    const button_action &action = r.action;
    switch (action.kind) {
    case button_action_kind::nothing: return press_outcome::nothing;
    case button_action_kind::unusable:
        std::fprintf(stderr, "%s: button %d: %s\n", program, b.number, action.problem.c_str());
        return press_outcome::problem;
    case button_action_kind::command:
        if (geteuid() == 0 || getuid() == 0) {
            std::fprintf(stderr, "%s: button %d: commands are never run as root\n", program, b.number);
            return press_outcome::problem;
        }
        if (action.text.find_first_not_of(" \t") == std::string::npos) {
            std::fprintf(stderr, "%s: button %d: no command given\n", program, b.number);
            return press_outcome::problem;
        }
        return press_outcome::command;
    case button_action_kind::hotkey: {
        const hotkey_keys &keys = r.keys;
        std::string which;
        if (!keys.ok) {
            std::fprintf(stderr, "%s: button %d: %s\n", program, b.number, keys.problem.c_str());
            return press_outcome::problem;
        }
        if (uses_touch_key(keys, buttons, which)) {
            std::fprintf(stderr, "%s: button %d: hotkey \"%s\" uses the touch-button key %s; not sent\n", program,
                         b.number, action.text.c_str(), which.c_str());
            return press_outcome::problem;
        }
        b.hotkey = keys;
        return press_outcome::hotkey;
    }
    }
    return press_outcome::problem;
}

// Whoever may write the file chooses what runs in this session: the
// command's judgement, anew or as it stands. true when it may run.
bool judge_for_press(const touch_button &b, bool afresh) {
    remembered_line &r = remembered[static_cast<std::size_t>(b.number - 1)];
    if (afresh || !r.judged) {
        r.untrusted = command_trust_problem_for(r.read);
        r.judged = r.kept && database_watched;
    }
    if (!r.untrusted.empty()) {
        std::fprintf(stderr, "%s: button %d: command not run: %s\n", program, b.number, r.untrusted.c_str());
        return false;
    }
    return true;
}

// The modifiers the user holds or has locked while a chord is sent: they
// are lifted for the chord, so it arrives with exactly its own modifiers
// (key:a as "a" with Shift held or Caps Lock on), and put back afterwards.
struct user_modifiers {
    std::vector<KeyCode> held;  // modifier keys down, released for the chord
    unsigned locked = 0;
    unsigned latched = 0;
};

// The keyboard's modifier state, followed through XKB's state events in the
// order the key events come, so a chord needs no question to the server
// while nothing is held or locked.
struct modifier_state {
    bool followed = false;  // state events arrive; otherwise ask each time
    unsigned base = 0, locked = 0, latched = 0;
};
modifier_state keyboard_mods;
int xkb_event_base = -1;

void follow_modifier_state(Display *display) {
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &xkb_event_base, &error_base, &major, &minor)) return;
    if (!XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask,
                               XkbModifierStateMask)) {
        return;
    }
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return;
    keyboard_mods = {true, state.base_mods, state.locked_mods, state.latched_mods};
}

// The keyboard's auto-repeat delay and rate, told to the press path at
// start and whenever the server says they changed (Xfce's keyboard
// settings, xset r rate): a held key is one press only while its repeats
// are known for what they are.
void feed_press(press_event event);

void tell_repeat_rate(Display *display) {
    press_event rate{press_event_kind::rate};
    unsigned delay = 0, interval = 0;
    if (!XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval)) return;
    rate.delay = delay;
    rate.interval = interval;
    feed_press(rate);
}

void follow_repeat_rate(Display *display) {
    if (xkb_event_base >= 0) {
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbControlsNotify, XkbRepeatKeysMask, XkbRepeatKeysMask);
    }
    tell_repeat_rate(display);
}

void modifier_state_changed(const XkbStateNotifyEvent &event) {
    keyboard_mods.base = event.base_mods;
    keyboard_mods.locked = event.locked_mods;
    keyboard_mods.latched = event.latched_mods;
}

user_modifiers lift_user_modifiers(Display *display) {
    user_modifiers saved;
    XkbStateRec state{};
    if (keyboard_mods.followed) {
        state.base_mods = static_cast<unsigned char>(keyboard_mods.base);
        state.locked_mods = static_cast<unsigned char>(keyboard_mods.locked);
        state.latched_mods = static_cast<unsigned char>(keyboard_mods.latched);
    } else if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
        return saved;
    }
    // The usual case: nothing held or locked, nothing to lift.
    if (state.base_mods == 0 && state.locked_mods == 0 && state.latched_mods == 0) return saved;
    saved.locked = state.locked_mods;
    saved.latched = state.latched_mods;
    if (state.base_mods != 0) {
        char keys[32];
        XQueryKeymap(display, keys);
        handle<XModifierKeymap, XFreeModifiermap> map(XGetModifierMapping(display));
        if (map) {
            for (int i = 0; i < 8 * map->max_keypermod; ++i) {
                const KeyCode code = map->modifiermap[i];
                if (code == 0 || (keys[code / 8] & (1 << (code % 8))) == 0) continue;
                bool seen = false;
                for (KeyCode c : saved.held) seen = seen || c == code;
                if (!seen) saved.held.push_back(code);
            }
        }
    }
    for (KeyCode code : saved.held) XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (saved.locked != 0) XkbLockModifiers(display, XkbUseCoreKbd, saved.locked, 0);
    if (saved.latched != 0) XkbLatchModifiers(display, XkbUseCoreKbd, saved.latched, 0);
    return saved;
}

void restore_user_modifiers(Display *display, const user_modifiers &saved) {
    if (saved.locked != 0) XkbLockModifiers(display, XkbUseCoreKbd, saved.locked, saved.locked);
    for (KeyCode code : saved.held) XTestFakeKeyEvent(display, code, True, CurrentTime);
    if (saved.latched != 0) XkbLatchModifiers(display, XkbUseCoreKbd, saved.latched, saved.latched);
    XFlush(display);
}

// Pressed in order and released in reverse, as a person plays a chord.
// Keys that sit on the first level of a key of the keyboard map go straight
// to XTest, in one flush. Others go through libxdo: it adds the modifiers a
// key's level needs, and binds a key the map lacks to a spare key code for
// the moment it is sent; those key events then need a pause between them,
// so that the focused window reads each with its binding in place.
void send_hotkey(Display *display, const xdo_t *xdo, const hotkey_keys &keys) {
    std::vector<KeyCode> codes;
    bool direct = true;
    bool on_map = true;
    for (KeySym sym : keys.keysyms) {
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (code == 0) on_map = false;
        if (code == 0 || XkbKeycodeToKeysym(display, code, 0, 0) != sym) direct = false;
        codes.push_back(code);
    }
    const user_modifiers saved = lift_user_modifiers(display);
    if (direct) {
        for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    } else {
        XFlush(display);
        std::string reversed;
        for (auto it = keys.keysyms.rbegin(); it != keys.keysyms.rend(); ++it) {
            if (!reversed.empty()) reversed += '+';
            reversed += keysym_name(*it);
        }
        const useconds_t delay = on_map ? 0 : hotkey_key_delay;
        xdo_send_keysequence_window_down(xdo, CURRENTWINDOW, keys.sequence.c_str(), delay);
        xdo_send_keysequence_window_up(xdo, CURRENTWINDOW, reversed.c_str(), delay);
    }
    restore_user_modifiers(display, saved);
}

// ---- the desktop's own shortcuts ----------------------------------------------
// Which key gives way to whom is the give-way policy's to decide; here its
// questions go to the settings store and the bus, and its answers come
// back as events. Nothing waits: the buttons already taken work meanwhile,
// and a stop ends the program at once.

constexpr const char *shortcuts_channel = "xfce4-keyboard-shortcuts";
constexpr const char *settings_daemon_name = "org.xfce.SettingsDaemon";

// The program's state, for the loop's handlers.
Display *display = nullptr;
Window root = None;
std::vector<touch_button> buttons;
std::vector<unsigned> combos;
GMainLoop *loop = nullptr;
int exit_status = 0;
bool quitting = false;
GDBusConnection *session_bus = nullptr;
give_way_state give_way;
guint try_timer = 0;
// Asked for and not yet answered: the program's end waits for them (a stop
// for the shortcuts put back alone, to end promptly).
int notifications_out = 0;
int shortcuts_out = 0;
bool quit_when_told = false;

touch_button &button(int number) { return buttons[static_cast<std::size_t>(number - 1)]; }

void quit_now() {
    quitting = true;
    g_main_loop_quit(loop);
}

void perform(const give_way_action &action);

machine_driver<give_way_state, give_way_event, give_way_action> give_way_driver{
    "give-way", give_way, give_way_feed, give_way_event_words, give_way_action_words, perform};

void feed(give_way_event event) { give_way_driver.feed(std::move(event)); }

void put_back_at_end() {
    give_way_driver.feed_last(give_way_event{give_way_event_kind::stop, false, {}, {}, {}});
    if (session_bus != nullptr) g_dbus_connection_flush_sync(session_bus, nullptr, nullptr);
}

give_way_event answer(give_way_event_kind kind, bool ok, std::string text = {}) {
    give_way_event e{kind, ok, std::move(text), {}, {}};
    return e;
}

std::string shortcut_path(const char *folder, int number) {
    return std::string("/commands/") + folder + "/" + xfce_shortcut_name(button(number).keysym);
}

void ask_shortcut(const char *folder, int number, give_way_event_kind kind) {
    settings_get(session_bus, shortcuts_channel, shortcut_path(folder, number).c_str(), store_start::never,
                 [kind](GVariant *value) {
                     const bool found = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING);
                     feed(answer(kind, found, found ? g_variant_get_string(value, nullptr) : ""));
                 });
}

gboolean try_fired(gpointer data) {
    try_timer = 0;
    touch_button &b = button(GPOINTER_TO_INT(data));
    b.grabbed = grab(display, root, b, combos, false);
    feed(answer(give_way_event_kind::grab_tried, b.grabbed));
    return G_SOURCE_REMOVE;
}

// Whether the end waits for nothing more.
bool nothing_out() { return shortcuts_out == 0 && (give_way.stopped || notifications_out == 0); }

void notification_answered(bool) {
    --notifications_out;
    if (quit_when_told && nothing_out()) quit_now();
}

void shortcut_answered(bool) {
    --shortcuts_out;
    if (quit_when_told && nothing_out()) quit_now();
}

void perform(const give_way_action &action) {
    using k = give_way_action_kind;
    switch (action.kind) {
    case k::ask_custom: ask_shortcut("custom", action.button, give_way_event_kind::custom_read); break;
    case k::ask_stock: ask_shortcut("default", action.button, give_way_event_kind::stock_read); break;
    case k::ask_daemon:
        bus_name_has_owner(session_bus, settings_daemon_name,
                           [](bool running) { feed(answer(give_way_event_kind::daemon_asked, running)); });
        break;
    case k::remove_shortcut:
        settings_reset(session_bus, shortcuts_channel, shortcut_path("custom", action.button).c_str(),
                       store_start::never,
                       [](bool removed) { feed(answer(give_way_event_kind::shortcut_removed, removed)); });
        break;
    case k::arm_try:
        if (try_timer != 0) g_source_remove(try_timer);
        try_timer = g_timeout_add(static_cast<guint>(action.number), try_fired, GINT_TO_POINTER(action.button));
        break;
    case k::cancel_try:
        if (try_timer != 0) g_source_remove(try_timer);
        try_timer = 0;
        break;
    case k::put_back:
        ++shortcuts_out;
        settings_set(session_bus, shortcuts_channel, shortcut_path("custom", action.button).c_str(),
                     g_variant_new_string(action.text.c_str()), store_start::never, shortcut_answered);
        break;
    case k::say_waiting:
        std::fprintf(stderr, "%s: button %d: key %s waits for Xfce's settings daemon to let it go\n", program,
                     action.button, button(action.button).key_name.c_str());
        break;
    case k::say_taken:
        std::fprintf(stderr, "%s: button %d: key %s is already taken by another program\n", program, action.button,
                     button(action.button).key_name.c_str());
        break;
    case k::say_took:
        std::fprintf(stderr,
                     "%s: button %d: key %s was Xfce's stock shortcut for \"%s\"; removed from the keyboard "
                     "shortcuts, the touch button takes it\n",
                     program, action.button, button(action.button).key_name.c_str(), action.text.c_str());
        break;
    case k::say_stands_down:
        std::fprintf(stderr,
                     "%s: button %d: key %s is bound to \"%s\" in the keyboard shortcuts; the touch button stands "
                     "down\n",
                     program, action.button, button(action.button).key_name.c_str(), action.text.c_str());
        break;
    case k::say_none:
        std::fprintf(stderr, "%s: none of the touch-button keys could be grabbed\n", program);
        break;
    case k::notify_stands_down: {
        if (session_bus == nullptr) break;
        // In the session's language, from kma's catalogue.
        g_autofree gchar *summary = g_strdup_printf(_("Touch button %d is off"), action.button);
        g_autofree gchar *body = g_strdup_printf(
            _("Its key %s runs \"%s\", a shortcut set in the keyboard settings. Remove that shortcut there and log "
              "in again to use the touch button."),
            button(action.button).key_name.c_str(), action.text.c_str());
        ++notifications_out;
        desktop_notify(session_bus, "input-keyboard", summary, body, notification_answered);
        break;
    }
    case k::quit:
        // A stop after the end was decided keeps the end's status.
        if (exit_status == 0) exit_status = action.number;
        if (nothing_out()) {
            quit_now();
        } else {
            quit_when_told = true;
        }
        break;
    }
}

// Takes each touch key; the ones another client holds go to the give-way
// policy, while the others already work.
void grab_touch_keys() {
    give_way_event start{give_way_event_kind::started, false, {}, {}, {}};
    for (touch_button &b : buttons) {
        b.grabbed = grab(display, root, b, combos, false);
        if (!b.grabbed && !b.taken_by_other) b.grabbed = grab(display, root, b, combos);
        start.grabbed[static_cast<std::size_t>(b.number - 1)] = b.grabbed;
        start.held[static_cast<std::size_t>(b.number - 1)] = b.taken_by_other;
    }
    feed(start);
}

void bus_ready(GObject *, GAsyncResult *result, gpointer) {
    session_bus = g_bus_get_finish(result, nullptr);
    feed(answer(give_way_event_kind::bus_ready, session_bus != nullptr));
}

int identify(Display *d) {
    const Window window = DefaultRootWindow(d);
    int status = GrabNotViewable;
    for (int tries = 0; tries < 50; ++tries) {
        status = XGrabKeyboard(d, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) break;
        usleep(100000);
    }
    if (status != GrabSuccess) {
        std::fprintf(stderr, "%s: the keyboard is held by another program\n", program);
        return 1;
    }
    std::fprintf(stderr, "%s: press the key to identify\n", program);
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != KeyPress) continue;
        const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
        const char *name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
        if (name != nullptr) {
            std::printf("%s\n", name);
        } else {
            std::printf("keycode %u (no keysym)\n", event.xkey.keycode);
        }
        XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        return 0;
    }
}

// libxdo's handle, for the hotkeys a release sends.
xdo_t *sender = nullptr;

void perform_press(const press_action &action);

machine_driver<press_state, press_event, press_action> press_driver{
    "press", presses, press_feed, press_event_words, press_action_words, perform_press};

void feed_press(press_event event) { press_driver.feed(event); }

void perform_press(const press_action &action) {
    touch_button &b = button(action.button);
    switch (action.kind) {
    case press_action_kind::read: {
        press_event read{press_event_kind::read, action.button};
        read.outcome = read_for_press(b, buttons, action.afresh, read.lasting);
        feed_press(read);
        return;
    }
    case press_action_kind::judge: {
        press_event judged{press_event_kind::judged, action.button};
        judged.ok = judge_for_press(b, action.afresh);
        judged.lasting = database_watched;
        feed_press(judged);
        return;
    }
    case press_action_kind::run:
        start_command(b.number, remembered[static_cast<std::size_t>(b.number - 1)].action.text);
        return;
    case press_action_kind::send:
        send_hotkey(display, sender, b.hotkey);
        return;
    }
}

// The X events queued or waiting: presses and releases of the touch keys,
// the keyboard map and the modifier state.
void handle_x_events(bool detectable) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (xkb_event_base >= 0 && event.type == xkb_event_base) {
            const auto &xkb = reinterpret_cast<const XkbAnyEvent &>(event);
            if (xkb.xkb_type == XkbStateNotify) {
                modifier_state_changed(reinterpret_cast<const XkbStateNotifyEvent &>(event));
            } else if (xkb.xkb_type == XkbControlsNotify &&
                       (reinterpret_cast<const XkbControlsNotifyEvent &>(event).changed_ctrls & XkbRepeatKeysMask) != 0) {
                tell_repeat_rate(display);
            }
            continue;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request != MappingPointer) {
                for (int moved : follow_keyboard_map(display, root, buttons, combos)) {
                    feed_press({press_event_kind::key_moved, moved});
                }
                give_way_event changed{give_way_event_kind::keys_changed, false, {}, {}, {}};
                for (const touch_button &b : buttons) changed.grabbed[static_cast<std::size_t>(b.number - 1)] = b.grabbed;
                feed(changed);
            }
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        for (touch_button &b : buttons) {
            if (!b.grabbed || event.xkey.keycode != b.keycode) continue;
            if (event.type == KeyPress) {
                // What the last reading rests on is looked at first: a
                // change makes the press read and judge anew.
                if (what_was_read_changed()) feed_press({press_event_kind::files_changed});
                feed_press({press_event_kind::key_down, b.number, event.xkey.time});
            } else {
                // The press of a repeat is made with its release: a round
                // trip brings it in when it is not here yet.
                if (!detectable && XPending(display) == 0) XSync(display, False);
                if (!detectable && XPending(display) > 0) {
                    XEvent next;
                    XPeekEvent(display, &next);
                    if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                        next.xkey.time == event.xkey.time) {
                        // The release half of a repeat: the key is still held.
                        XNextEvent(display, &next);
                        feed_press({press_event_kind::repeat_up, b.number, next.xkey.time});
                        break;
                    }
                }
                feed_press({press_event_kind::key_up, b.number, event.xkey.time});
            }
            break;
        }
    }
}

gboolean x_ready(gint, GIOCondition condition, gpointer data) {
    handle_x_events(*static_cast<const bool *>(data));
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 && XPending(display) == 0) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// The first stop puts back what the give-way took and ends once that is
// answered; a second one ends at once.
gboolean stop_signal(gpointer) {
    if (give_way.stopped) {
        quit_now();
    } else {
        feed(answer(give_way_event_kind::stop, false));
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char *argv[]) {
    desktop_start(program, text_domain);
    std::vector<std::string> key_names(default_keys, default_keys + 3);
    bool identify_mode = false;
    if (!read_command_line(argc, argv, key_names, identify_mode)) return 2;

    buttons.resize(3);
    for (int i = 0; i < 3; ++i) {
        buttons[i].number = i + 1;
        buttons[i].key_name = key_names[i];
        buttons[i].keysym = keysym_from_name(key_names[i]);
        if (buttons[i].keysym == NoSymbol) {
            std::fprintf(stderr, "%s: unknown key name \"%s\" for button %d\n", program, key_names[i].c_str(), i + 1);
            return 2;
        }
        for (int j = 0; j < i; ++j) {
            if (buttons[j].keysym == buttons[i].keysym) {
                std::fprintf(stderr, "%s: key %s is given for buttons %d and %d\n", program, key_names[i].c_str(),
                             j + 1, i + 1);
                return 2;
            }
        }
    }

    // The loop and its stop signals first: their wakeup descriptors are the
    // things it cannot do without.
    loop = g_main_loop_new(nullptr, FALSE);
    desktop_stop_on_signals(stop_signal);
    // The lost connection's handler puts the keys back.
    handle<Display, XCloseDisplay> connection(desktop_open_display());
    if (!connection) return 1;
    display = connection.get();
    XSetIOErrorHandler(connection_lost);
    if (identify_mode) return identify(display);

    if (!desktop_claim_display(display, "_KMA_BUTTONS")) return 0;

    XSetErrorHandler(note_x_error);
    root = DefaultRootWindow(display);
    combos = lock_combinations(display);
    grab_touch_keys();
    // A held key repeats as presses alone, so a repeat is told from a new
    // press. Where the server refuses, each repeat comes as a release and a
    // press at the same moment, and is told by that.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    if (!detectable) {
        std::fprintf(stderr, "%s: the X server has no detectable key repeat; repeats are told by their times\n",
                     program);
    }
    follow_modifier_state(display);
    follow_repeat_rate(display);

    handle<xdo_t, xdo_free> xdo(xdo_new_with_opened_display(display, nullptr, False));
    if (!xdo) {
        std::fprintf(stderr, "%s: cannot send keys on this display\n", program);
        return 1;
    }

    sender = xdo.get();
    bool repeats_detectable = detectable != False;
    g_unix_fd_add(ConnectionNumber(display), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), x_ready,
                  &repeats_detectable);
    // The keys another client holds: the desktop is asked about them (only
    // a session that has a bus: never one started for us).
    if (give_way.step == give_way_step::bus) {
        if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, nullptr);
        } else {
            feed(answer(give_way_event_kind::bus_ready, false));
        }
    }
    // Replies read meanwhile may have queued events the socket no longer
    // announces.
    handle_x_events(repeats_detectable);
    if (!quitting) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    if (session_bus != nullptr) g_object_unref(session_bus);
    return exit_status;
}
