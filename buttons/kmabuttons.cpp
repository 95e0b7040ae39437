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

#include <clocale>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "action_line.h"
#include "desktoplib.h"
#include "kmabuttonslib.h"

namespace {

constexpr const char *program = "kma-buttons";
constexpr const char *text_domain = "kma";
constexpr const char *default_keys[3] = {"Menu", "XF86HomePage", "XF86Back"};
// Microseconds between the key events of a hotkey with a key the keyboard
// map lacks.
constexpr useconds_t hotkey_key_delay = 8000;

struct display_closer {
    void operator()(Display *d) const { XCloseDisplay(d); }
};
struct xdo_deleter {
    void operator()(xdo_t *x) const { xdo_free(x); }
};

struct touch_button {
    int number;  // 1, 2 or 3: the line of the actions file
    std::string key_name;
    KeySym keysym = NoSymbol;
    KeyCode keycode = 0;
    bool grabbed = false;
    bool down = false;
    Time last_press = 0;                     // of the press or its last repeat
    bool taken_by_other = false;             // the last grab met another client's
    hotkey_keys pending{false, {}, "", ""};  // the hotkey sent at the release
};

// The keyboard's auto-repeat, in milliseconds: a press of a key that is
// down counts as a repeat only while it comes within these times.
unsigned repeat_delay = 660;
unsigned repeat_interval = 40;

// A system error's text in English, whatever the session's language.
const char *english_error(int error) {
    const char *text = strerrordesc_np(error);
    return text != nullptr ? text : "unknown error";
}

// X errors of our own grab requests are collected, not fatal.
int last_x_error = 0;
int note_x_error(Display *, XErrorEvent *event) {
    last_x_error = event->error_code;
    return 0;
}

// The session ended under us: nothing to report, nothing to save.
int connection_lost(Display *) { std::_Exit(0); }

void usage(FILE *to) {
    std::fprintf(to,
                 "Usage: %s [--keys KEYSYM,KEYSYM,KEYSYM]\n"
                 "       %s --identify\n"
                 "Carries out the touch-button actions of /etc/kma/button_actions.cfg.\n",
                 program, program);
}

// The lock modifiers that must not matter to a grab: Caps Lock and the
// modifier that Num Lock sets on this keyboard.
std::vector<unsigned> lock_combinations(Display *display) {
    unsigned num_lock = 0;
    std::unique_ptr<XModifierKeymap, int (*)(XModifierKeymap *)> map(XGetModifierMapping(display),
                                                                      XFreeModifiermap);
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
void follow_keyboard_map(Display *display, Window root, std::vector<touch_button> &buttons,
                         std::vector<unsigned> &combos) {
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
        b.down = false;
        b.grabbed = grab(display, root, b, now);
    }
    combos = now;
}

// Closes every descriptor from 3 up in the child about to run a command:
// the X connection and whatever else this process was given or opened are
// none of the command's business.
void close_inherited_descriptors() {
    if (close_range(3, ~0U, 0) == 0) return;
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        for (int fd = 3; fd < 65536; ++fd) close(fd);
        return;
    }
    const int own = dirfd(fds);
    std::vector<int> open_fds;
    while (dirent *entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) open_fds.push_back(fd);
    }
    closedir(fds);
    for (int fd : open_fds) close(fd);
}

// Runs the command as this user through /bin/sh -c, in its own session,
// reading nothing, in the home folder, and never waits for it: the middle
// process ends at once, so the command belongs to init and leaves no zombie.
// The text follows "--", so one starting with "-" or "+" is a command, not
// an option of the shell.
void start_command(int button, const std::string &command) {
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "%s: button %d: cannot start the command: %s\n", program, button, english_error(errno));
        return;
    }
    if (child == 0) {
        close_inherited_descriptors();
        setsid();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fork() != 0) _exit(0);
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            if (null_fd != STDIN_FILENO) close(null_fd);
        }
        const char *home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0' || chdir(home) != 0) (void)!chdir("/");
        execl("/bin/sh", "sh", "-c", "--", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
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

void pressed(touch_button &b, const std::vector<touch_button> &buttons) {
    b.pending = hotkey_keys{false, {}, "", ""};
    const action_file_line read = read_action_line(button_actions_path, b.number);
    if (!read.found) {
        std::fprintf(stderr, "%s: button %d: %s\n", program, b.number, read.problem.c_str());
        return;
    }
    const button_action action = interpret_button_action(read.line.c_str());
    switch (action.kind) {
    case button_action_kind::nothing: return;
    case button_action_kind::unusable:
        std::fprintf(stderr, "%s: button %d: %s\n", program, b.number, action.problem.c_str());
        return;
    case button_action_kind::command:
        if (geteuid() == 0 || getuid() == 0) {
            std::fprintf(stderr, "%s: button %d: commands are never run as root\n", program, b.number);
            return;
        }
        if (action.text.find_first_not_of(" \t") == std::string::npos) {
            std::fprintf(stderr, "%s: button %d: no command given\n", program, b.number);
            return;
        }
        // Whoever may write the file chooses what runs in this session.
        {
            const std::string untrusted = command_trust_problem_for(read);
            if (!untrusted.empty()) {
                std::fprintf(stderr, "%s: button %d: command not run: %s\n", program, b.number, untrusted.c_str());
                return;
            }
        }
        start_command(b.number, action.text);
        return;
    case button_action_kind::hotkey: {
        const hotkey_keys keys = parse_hotkey(action.text.c_str());
        std::string which;
        if (!keys.ok) {
            std::fprintf(stderr, "%s: button %d: %s\n", program, b.number, keys.problem.c_str());
        } else if (uses_touch_key(keys, buttons, which)) {
            std::fprintf(stderr, "%s: button %d: hotkey \"%s\" uses the touch-button key %s; not sent\n", program,
                         b.number, action.text.c_str(), which.c_str());
        } else {
            // Sent at the release: until then the touch key's grab is active
            // and the keys would come back to us.
            b.pending = keys;
        }
        return;
    }
    }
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
        std::unique_ptr<XModifierKeymap, int (*)(XModifierKeymap *)> map(XGetModifierMapping(display),
                                                                          XFreeModifiermap);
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
// Xfce's settings daemon grabs the keys of its keyboard shortcuts when the
// session starts, before the autostart entries run. Its stock defaults bind
// one of the touch-button keys (HomePage opens the web browser), which
// would leave that button dead on every fresh account: a touch key held
// under Xfce's stock default, by the settings daemon, is taken from it, the
// way the Keyboard settings remove a shortcut; one the user bound there
// stays the user's. All of it is asked without waiting: the buttons already
// taken work meanwhile, and a stop ends the program at once.

constexpr const char *shortcuts_channel = "xfce4-keyboard-shortcuts";
constexpr const char *settings_daemon_name = "org.xfce.SettingsDaemon";
// How long the settings daemon may take to let a key go: tries 100 ms apart.
constexpr int release_tries = 50;

// The program's state, for the loop's handlers.
Display *display = nullptr;
Window root = None;
std::vector<touch_button> buttons;
std::vector<unsigned> combos;
GMainLoop *loop = nullptr;
int exit_status = 0;
GDBusConnection *session_bus = nullptr;
// The buttons whose key another client holds, each looked at in turn.
std::vector<touch_button *> held_keys;
struct notice {
    std::string summary, body;
};
std::vector<notice> notices;

void report_taken(const touch_button &b) {
    std::fprintf(stderr, "%s: button %d: key %s is already taken by another program\n", program, b.number,
                 b.key_name.c_str());
}

void give_way_next();

// Every touch key has been looked at: a button that stands down says so
// now, once the others are taken; without any key there is nothing to do.
void all_keys_looked_at() {
    int grabbed = 0;
    for (const touch_button &b : buttons) grabbed += b.grabbed ? 1 : 0;
    if (grabbed == 0) {
        std::fprintf(stderr, "%s: none of the touch-button keys could be grabbed\n", program);
        exit_status = 1;
        g_main_loop_quit(loop);
        return;
    }
    for (const notice &n : notices) desktop_notify(session_bus, "input-keyboard", n.summary, n.body);
    notices.clear();
}

void next_held_key() {
    held_keys.erase(held_keys.begin());
    give_way_next();
}

struct release_wait {
    touch_button *button;
    std::string stock;  // the shortcut's command, put back if the key stays held
    int tries = 0;
};

// The stock shortcut removed: the key is taken once the settings daemon has
// let it go. A key still held after that is another program's: the
// shortcut goes back as it was.
gboolean try_released_key(gpointer data) {
    auto *wait = static_cast<release_wait *>(data);
    touch_button &b = *wait->button;
    b.grabbed = grab(display, root, b, combos, false);
    if (b.grabbed) {
        std::fprintf(stderr,
                     "%s: button %d: key %s was Xfce's stock shortcut for \"%s\"; removed from the keyboard "
                     "shortcuts, the touch button takes it\n",
                     program, b.number, b.key_name.c_str(), wait->stock.c_str());
    } else if (++wait->tries < release_tries) {
        return G_SOURCE_CONTINUE;
    } else {
        const std::string path = "/commands/custom/" + xfce_shortcut_name(b.keysym);
        settings_set(session_bus, shortcuts_channel, path.c_str(), g_variant_new_string(wait->stock.c_str()),
                     store_start::never, nullptr);
        report_taken(b);
    }
    next_held_key();
    return G_SOURCE_REMOVE;
}

void free_release_wait(gpointer data) { std::unique_ptr<release_wait> gone(static_cast<release_wait *>(data)); }

void the_users_own(touch_button &b, const std::string &custom) {
    std::fprintf(stderr,
                 "%s: button %d: key %s is bound to \"%s\" in the keyboard shortcuts; the touch button stands down\n",
                 program, b.number, b.key_name.c_str(), custom.c_str());
    // In the session's language, from kma's catalogue.
    g_autofree gchar *summary = g_strdup_printf(_("Touch button %d is off"), b.number);
    g_autofree gchar *body = g_strdup_printf(
        _("Its key %s runs \"%s\", a shortcut set in the keyboard settings. Remove that shortcut there and log in "
          "again to use the touch button."),
        b.key_name.c_str(), custom.c_str());
    notices.push_back({summary, body});
}

// What Xfce's keyboard shortcuts hold on the next held key's plain key:
// nothing known (another program holds it), its stock default held by the
// settings daemon (removed, then the key is taken), or the user's own
// binding (the button stands down).
void give_way_next() {
    if (held_keys.empty()) {
        all_keys_looked_at();
        return;
    }
    touch_button &b = *held_keys.front();
    if (session_bus == nullptr) {
        report_taken(b);
        next_held_key();
        return;
    }
    const std::string name = xfce_shortcut_name(b.keysym);
    const std::string custom_path = "/commands/custom/" + name;
    settings_get(session_bus, shortcuts_channel, custom_path.c_str(), store_start::never, [&b, name](GVariant *value) {
        if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            report_taken(b);
            next_held_key();
            return;
        }
        const std::string custom = g_variant_get_string(value, nullptr);
        const std::string stock_path = "/commands/default/" + name;
        settings_get(session_bus, shortcuts_channel, stock_path.c_str(), store_start::never,
                     [&b, custom, name](GVariant *stock) {
                         if (stock == nullptr || !g_variant_is_of_type(stock, G_VARIANT_TYPE_STRING) ||
                             custom != g_variant_get_string(stock, nullptr)) {
                             the_users_own(b, custom);
                             next_held_key();
                             return;
                         }
                         // Only the settings daemon gives a key up when its
                         // shortcut goes.
                         bus_name_has_owner(session_bus, settings_daemon_name, [&b, custom, name](bool running) {
                             if (!running) {
                                 report_taken(b);
                                 next_held_key();
                                 return;
                             }
                             const std::string path = "/commands/custom/" + name;
                             settings_reset(session_bus, shortcuts_channel, path.c_str(), store_start::never,
                                            [&b, custom](bool removed) {
                                                if (!removed) {
                                                    report_taken(b);
                                                    next_held_key();
                                                    return;
                                                }
                                                auto wait = std::make_unique<release_wait>();
                                                wait->button = &b;
                                                wait->stock = custom;
                                                g_timeout_add_full(G_PRIORITY_DEFAULT, 100, try_released_key,
                                                                   wait.release(), free_release_wait);
                                            });
                         });
                     });
    });
}

// Takes each touch key; the ones another client holds are looked at in turn
// (give_way_next), while the others already work.
void grab_touch_keys() {
    for (touch_button &b : buttons) {
        b.grabbed = grab(display, root, b, combos, false);
        if (b.grabbed) continue;
        if (b.taken_by_other) {
            held_keys.push_back(&b);
        } else {
            b.grabbed = grab(display, root, b, combos);
        }
    }
}

void bus_ready(GObject *, GAsyncResult *result, gpointer) {
    session_bus = g_bus_get_finish(result, nullptr);
    give_way_next();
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

// The X events queued or waiting: presses and releases of the touch keys,
// the keyboard map and the modifier state.
void handle_x_events(xdo_t *xdo, bool detectable) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (xkb_event_base >= 0 && event.type == xkb_event_base) {
            const auto &xkb = reinterpret_cast<const XkbAnyEvent &>(event);
            if (xkb.xkb_type == XkbStateNotify) {
                modifier_state_changed(reinterpret_cast<const XkbStateNotifyEvent &>(event));
            }
            continue;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request != MappingPointer) follow_keyboard_map(display, root, buttons, combos);
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        for (touch_button &b : buttons) {
            if (!b.grabbed || event.xkey.keycode != b.keycode) continue;
            if (event.type == KeyPress) {
                // A press after a longer silence than the repeat's is a new
                // one whose release never reached us.
                const bool repeat = is_key_repeat(b.down, b.last_press, event.xkey.time, repeat_delay, repeat_interval);
                b.last_press = event.xkey.time;
                if (repeat) break;
                b.down = true;
                pressed(b, buttons);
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
                        b.last_press = next.xkey.time;
                        break;
                    }
                }
                b.down = false;
                if (b.pending.ok) {
                    // The release has ended the grab: what is sent now
                    // reaches the focused window.
                    send_hotkey(display, xdo, b.pending);
                    b.pending = hotkey_keys{false, {}, "", ""};
                }
            }
            break;
        }
    }
}

struct x_handling {
    xdo_t *xdo;
    bool detectable;
};

gboolean x_ready(gint, GIOCondition condition, gpointer data) {
    const auto *x = static_cast<const x_handling *>(data);
    handle_x_events(x->xdo, x->detectable);
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 && XPending(display) == 0) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean stop_signal(gint, GIOCondition, gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char *argv[]) {
    // Blocked before any thread exists (the session bus has one), so that
    // no thread but the loop's ever takes a stop signal: they arrive as a
    // descriptor the loop watches.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    desktop_set_program(program);
    // The notifications speak the session's language; what goes to standard
    // error stays in English.
    std::setlocale(LC_ALL, "");
    bindtextdomain(text_domain, QUORVEL_LOCALEDIR);
    bind_textdomain_codeset(text_domain, "UTF-8");
    textdomain(text_domain);
    std::vector<std::string> key_names(default_keys, default_keys + 3);
    bool identify_mode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--identify") {
            identify_mode = true;
        } else if ((arg == "--keys" && i + 1 < argc) || arg.rfind("--keys=", 0) == 0) {
            const char *list = arg == "--keys" ? argv[++i] : argv[i] + 7;
            if (!split_keys(list, key_names)) {
                std::fprintf(stderr, "%s: --keys needs three key names separated by commas\n", program);
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }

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

    // The loop first: its wakeup descriptor is the one thing it cannot do
    // without.
    loop = g_main_loop_new(nullptr, FALSE);
    std::unique_ptr<Display, display_closer> connection(XOpenDisplay(nullptr));
    if (!connection) {
        std::fprintf(stderr, "%s: cannot open the display \"%s\"\n", program, XDisplayName(nullptr));
        return 1;
    }
    display = connection.get();
    XSetIOErrorHandler(connection_lost);
    if (identify_mode) {
        sigprocmask(SIG_UNBLOCK, &stop, nullptr);
        return identify(display);
    }

    if (!claim_instance(display, "_KMA_BUTTONS")) {
        std::fprintf(stderr, "%s: already running on this display\n", program);
        return 0;
    }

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
    XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &repeat_delay, &repeat_interval);
    follow_modifier_state(display);

    std::unique_ptr<xdo_t, xdo_deleter> xdo(xdo_new_with_opened_display(display, nullptr, False));
    if (!xdo) {
        std::fprintf(stderr, "%s: cannot send keys on this display\n", program);
        return 1;
    }

    // Where the signal descriptor cannot be made, none of the stop signals
    // stays blocked: they end the program at once (nothing is held that
    // needs putting back).
    const int signal_fd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd < 0) {
        struct sigaction quit {};
        quit.sa_handler = [](int) { _exit(0); };
        sigemptyset(&quit.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &quit, nullptr);
        sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    }

    x_handling x{xdo.get(), detectable != False};
    g_unix_fd_add(ConnectionNumber(display), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), x_ready, &x);
    if (signal_fd >= 0) g_unix_fd_add(signal_fd, G_IO_IN, stop_signal, nullptr);
    // The keys another client holds: the desktop is asked about them (only
    // a session that has a bus: never one started for us).
    if (!held_keys.empty() && g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, nullptr);
    } else {
        give_way_next();
    }
    // Replies read meanwhile may have queued events the socket no longer
    // announces.
    handle_x_events(xdo.get(), x.detectable);
    if (exit_status == 0) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    if (session_bus != nullptr) g_object_unref(session_bus);
    return exit_status;
}
