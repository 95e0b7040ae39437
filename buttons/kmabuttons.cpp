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

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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

#include "kmabuttonslib.h"
#include "kmalib.h"

namespace {

constexpr const char *program = "kma-buttons";
constexpr const char *actions_path = "/etc/kma/button_actions.cfg";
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

// Only one performer per display: the first one owns this selection.
bool claim_display(Display *display) {
    char name[64];
    std::snprintf(name, sizeof name, "_KMA_BUTTONS_S%d", DefaultScreen(display));
    const Atom selection = XInternAtom(display, name, False);
    XGrabServer(display);
    const bool taken = XGetSelectionOwner(display, selection) != None;
    if (!taken) {
        const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, selection, owner, CurrentTime);
    }
    XUngrabServer(display);
    XSync(display, False);
    return !taken;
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
        std::fprintf(stderr, "%s: button %d: cannot start the command: %s\n", program, button, std::strerror(errno));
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
    const action_file_line read = read_action_line(actions_path, b.number);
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
// under Xfce's stock default is taken from it, the way the Keyboard settings
// remove a shortcut; one the user bound there stays the user's.

constexpr const char *shortcuts_channel = "xfce4-keyboard-shortcuts";
constexpr int bus_timeout_ms = 2000;

struct bus_unref {
    void operator()(GDBusConnection *bus) const { g_object_unref(bus); }
};

// A string setting of Xfce's settings store (never started for us: no
// running store means no Xfce session).
bool xfconf_string(GDBusConnection *bus, const std::string &property, std::string &value) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "GetProperty",
        g_variant_new("(ss)", shortcuts_channel, property.c_str()), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_timeout_ms, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_autoptr(GVariant) inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) return false;
    value = g_variant_get_string(inner, nullptr);
    return true;
}

bool xfconf_remove(GDBusConnection *bus, const std::string &property) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "ResetProperty",
        g_variant_new("(ssb)", shortcuts_channel, property.c_str(), FALSE), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_timeout_ms, nullptr, &error);
    return reply != nullptr;
}

// A stop signal that came while the loop was not yet listening.
bool stop_requested() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

constexpr const char *notifications_name = "org.freedesktop.Notifications";
// Starting a service on demand can take seconds on a slow device.
constexpr int service_start_timeout_ms = 25000;

// The notification service has its name on the bus: the session's own, or
// one started now through the bus where the session has not started it yet.
bool notification_service_named(GDBusConnection *bus) {
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", notifications_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms,
        nullptr, nullptr);
    gboolean has_owner = FALSE;
    if (owned != nullptr) g_variant_get(owned, "(b)", &has_owner);
    if (has_owner) return true;
    g_autoptr(GVariant) started = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
        g_variant_new("(su)", notifications_name, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        service_start_timeout_ms, nullptr, nullptr);
    return started != nullptr;
}

// The service owns its name but has not put up its interface yet.
bool service_not_ready(const GError *error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

GVariant *call_notifications(GDBusConnection *bus, const char *method, GVariant *parameters,
                             const GVariantType *reply_type, GError **error) {
    return g_dbus_connection_call_sync(bus, notifications_name, "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", method, parameters, reply_type,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, service_start_timeout_ms, nullptr, error);
}

// A desktop notification through the session's notification service; only
// standard error has the message where there is none. At login the service
// may own its name a moment before it answers (two of them started at once,
// by the session and by the bus, race for it): a call it could not take is
// made again, never one it took. The body quotes the user's own command:
// where the service reads the body as markup, it is escaped, so that the
// command shows as it is.
void notify(GDBusConnection *bus, const std::string &summary, const std::string &body) {
    if (bus == nullptr || !notification_service_named(bus)) return;
    for (int tries = 0; tries < 100; ++tries) {
        if (tries > 0) {
            if (stop_requested()) return;
            usleep(100000);
        }
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) capabilities =
            call_notifications(bus, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), &error);
        if (capabilities == nullptr) {
            if (service_not_ready(error)) continue;
            return;
        }
        g_autofree const gchar **names = nullptr;
        g_variant_get(capabilities, "(^a&s)", &names);
        g_autofree gchar *shown = g_strv_contains(names, "body-markup") ? g_markup_escape_text(body.c_str(), -1)
                                                                        : g_strdup(body.c_str());
        g_autoptr(GVariant) reply = call_notifications(
            bus, "Notify",
            g_variant_new("(susssasa{sv}i)", program, 0u, "input-keyboard", summary.c_str(), shown, nullptr, nullptr,
                          -1),
            G_VARIANT_TYPE("(u)"), &error);
        if (reply != nullptr || !service_not_ready(error)) return;
    }
}

enum class desktop_shortcut { none, stock_removed, users_own };

struct notice {
    std::string summary, body;
};

// What Xfce's keyboard shortcuts hold on the button's plain key: nothing
// known, its stock default (removed now), or the user's own binding (the
// user is told so in NOTICES).
desktop_shortcut give_way(GDBusConnection *bus, const touch_button &b, std::vector<notice> &notices) {
    const std::string name = xfce_shortcut_name(b.keysym);
    const std::string custom_path = "/commands/custom/" + name;
    std::string custom;
    if (bus == nullptr || !xfconf_string(bus, custom_path, custom)) return desktop_shortcut::none;
    std::string stock;
    if (xfconf_string(bus, "/commands/default/" + name, stock) && stock == custom) {
        if (!xfconf_remove(bus, custom_path)) return desktop_shortcut::none;
        std::fprintf(stderr,
                     "%s: button %d: key %s was Xfce's stock shortcut for \"%s\"; removed from the keyboard "
                     "shortcuts, the touch button takes it\n",
                     program, b.number, b.key_name.c_str(), custom.c_str());
        return desktop_shortcut::stock_removed;
    }
    std::fprintf(stderr,
                 "%s: button %d: key %s is bound to \"%s\" in the keyboard shortcuts; the touch button stands down\n",
                 program, b.number, b.key_name.c_str(), custom.c_str());
    char summary[64];
    std::snprintf(summary, sizeof summary, "Touch button %d is off", b.number);
    notices.push_back({summary, "Its key " + b.key_name + " runs \"" + custom +
                                    "\", a shortcut set in the keyboard settings. Remove that shortcut there and "
                                    "log in again to use the touch button."});
    return desktop_shortcut::users_own;
}

// Takes each touch key; one held under a stock Xfce shortcut is taken once
// the settings daemon has let it go. A button that stands down says so once
// the others are taken (the notification service may need a moment).
int grab_touch_keys(Display *display, Window root, std::vector<touch_button> &buttons,
                    const std::vector<unsigned> &combos) {
    std::unique_ptr<GDBusConnection, bus_unref> bus;
    std::vector<notice> notices;
    int grabbed = 0;
    for (touch_button &b : buttons) {
        b.grabbed = grab(display, root, b, combos, false);
        // Only a session that has a bus: never one started for us.
        if (!b.grabbed && b.taken_by_other && !bus && g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
            bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        }
        if (!b.grabbed && b.taken_by_other) {
            const desktop_shortcut held = give_way(bus.get(), b, notices);
            if (held == desktop_shortcut::users_own) continue;
            // The settings daemon lets the key go when it sees the change.
            for (int tries = 0; held == desktop_shortcut::stock_removed && !b.grabbed && tries < 50; ++tries) {
                if (stop_requested()) std::exit(0);
                usleep(100000);
                b.grabbed = grab(display, root, b, combos, false);
            }
        }
        if (!b.grabbed) b.grabbed = grab(display, root, b, combos);
        if (b.grabbed) ++grabbed;
    }
    for (const notice &n : notices) notify(bus.get(), n.summary, n.body);
    return grabbed;
}

int identify(Display *display) {
    const Window root = DefaultRootWindow(display);
    int status = GrabNotViewable;
    for (int tries = 0; tries < 50; ++tries) {
        status = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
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
        XNextEvent(display, &event);
        if (event.type != KeyPress) continue;
        const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
        const char *name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
        if (name != nullptr) {
            std::printf("%s\n", name);
        } else {
            std::printf("keycode %u (no keysym)\n", event.xkey.keycode);
        }
        XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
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

}  // namespace

int main(int argc, char *argv[]) {
    // Blocked before any thread exists (the session bus has one), so that
    // no thread but the loop's ever takes a stop signal.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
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

    std::vector<touch_button> buttons(3);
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

    std::unique_ptr<Display, display_closer> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "%s: cannot open the display \"%s\"\n", program, XDisplayName(nullptr));
        return 1;
    }
    XSetIOErrorHandler(connection_lost);
    if (identify_mode) {
        sigprocmask(SIG_UNBLOCK, &stop, nullptr);
        return identify(display.get());
    }

    if (!claim_display(display.get())) {
        std::fprintf(stderr, "%s: already running on this display\n", program);
        return 0;
    }

    XSetErrorHandler(note_x_error);
    const Window root = DefaultRootWindow(display.get());
    std::vector<unsigned> combos = lock_combinations(display.get());
    if (grab_touch_keys(display.get(), root, buttons, combos) == 0) {
        std::fprintf(stderr, "%s: none of the touch-button keys could be grabbed\n", program);
        return 1;
    }
    // A held key repeats as presses alone, so a repeat is told from a new
    // press. Where the server refuses, each repeat comes as a release and a
    // press at the same moment, and is told by that.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display.get(), True, &detectable);
    if (!detectable) {
        std::fprintf(stderr, "%s: the X server has no detectable key repeat; repeats are told by their times\n",
                     program);
    }
    XkbGetAutoRepeatRate(display.get(), XkbUseCoreKbd, &repeat_delay, &repeat_interval);
    follow_modifier_state(display.get());

    std::unique_ptr<xdo_t, xdo_deleter> xdo(xdo_new_with_opened_display(display.get(), nullptr, False));
    if (!xdo) {
        std::fprintf(stderr, "%s: cannot send keys on this display\n", program);
        return 1;
    }

    // The stop signals arrive as a descriptor the loop waits on. Where that
    // descriptor cannot be made, none of them stays blocked: they end the
    // program at once (nothing is held that needs putting back).
    const int signal_fd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd < 0) {
        struct sigaction quit {};
        quit.sa_handler = [](int) { _exit(0); };
        sigemptyset(&quit.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &quit, nullptr);
        sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    }
    const int x_fd = ConnectionNumber(display.get());

    for (;;) {
        while (XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            if (xkb_event_base >= 0 && event.type == xkb_event_base) {
                const auto &xkb = reinterpret_cast<const XkbAnyEvent &>(event);
                if (xkb.xkb_type == XkbStateNotify) {
                    modifier_state_changed(reinterpret_cast<const XkbStateNotifyEvent &>(event));
                }
                continue;
            }
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request != MappingPointer) {
                    follow_keyboard_map(display.get(), root, buttons, combos);
                }
                continue;
            }
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            for (touch_button &b : buttons) {
                if (!b.grabbed || event.xkey.keycode != b.keycode) continue;
                if (event.type == KeyPress) {
                    // A press after a longer silence than the repeat's is a
                    // new one whose release never reached us.
                    const bool repeat =
                        is_key_repeat(b.down, b.last_press, event.xkey.time, repeat_delay, repeat_interval);
                    b.last_press = event.xkey.time;
                    if (repeat) break;
                    b.down = true;
                    pressed(b, buttons);
                } else {
                    // The press of a repeat is made with its release: a
                    // round trip brings it in when it is not here yet.
                    if (!detectable && XPending(display.get()) == 0) XSync(display.get(), False);
                    if (!detectable && XPending(display.get()) > 0) {
                        XEvent next;
                        XPeekEvent(display.get(), &next);
                        if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                            next.xkey.time == event.xkey.time) {
                            // The release half of a repeat: the key is still held.
                            XNextEvent(display.get(), &next);
                            b.last_press = next.xkey.time;
                            break;
                        }
                    }
                    b.down = false;
                    if (b.pending.ok) {
                        // The release has ended the grab: what is sent now
                        // reaches the focused window.
                        send_hotkey(display.get(), xdo.get(), b.pending);
                        b.pending = hotkey_keys{false, {}, "", ""};
                    }
                }
                break;
            }
        }
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (poll(fds, signal_fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return 1;
        if (signal_fd >= 0 && (fds[1].revents & POLLIN) != 0) return 0;
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && XPending(display.get()) == 0) return 0;
    }
}
