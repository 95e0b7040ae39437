// The desktop side of the session's daemons (kma-buttons, kma-autorotate):
// Xfce's settings store, the desktop notification service and the claim of
// one instance per display. Every call to the desktop is asynchronous: it
// returns at once and its answer comes back through the caller's main loop,
// so a service that is slow, still starting or never answers holds up no
// key, no sensor reading and no stop signal. No GTK here.
#ifndef DESKTOPLIB_H
#define DESKTOPLIB_H

#include <gio/gio.h>

#include <cstdio>
#include <functional>
#include <string>

// The name the unit's own messages on standard error start with (the
// program's); set once at start.
void desktop_set_program(const char *program);

// ---- a daemon's start ------------------------------------------------------------
// The first step of a daemon's main: its name for every message on standard
// error (as desktop_set_program), and the session's language for what it
// shows the person (its notifications, in text_domain); what it writes on
// standard error stays in English.
void desktop_start(const char *program, const char *text_domain);

// The stop signals (SIGTERM as a logout sends it, SIGINT, SIGHUP), each a
// call of stop in the main loop, through GLib.
void desktop_stop_on_signals(GSourceFunc stop);

// ---- the daemon's log of what it decided -------------------------------------
// GLib's debug messages in the program's name as their domain, on standard
// error with their times: wanted through G_MESSAGES_DEBUG, or for all of
// them by desktop_log_everything() (the daemons' --verbose).
void desktop_log_everything();
bool desktop_logging();
// One line: the machine's name, the event and, after "=>", the actions it
// gave, all in the machine's words.
void desktop_log_step(const char *machine, const std::string &event, const std::string &actions);

// ---- the command line ----------------------------------------------------------
// A daemon's options through GLib's option parsing, with -v/--verbose beside
// them (which asks for the log above). "--help" is GLib's and ends the
// program with 0; so does "--version", which prints the program's name and
// the project's version on standard output. An unknown option, or a word
// left that is no option, is named on standard error, usage(stderr)
// follows, and the answer is false (the program then ends with 2).
bool desktop_read_options(int &argc, char **&argv, const char *summary, const GOptionEntry *entries,
                          void (*usage)(FILE *));

// ---- the settings store (Xfce's xfconfd, on the session bus) ---------------
// What a store call may do when no store runs: start one through the bus,
// as xfconf-query does (kma-autorotate, which stores the lock and the display
// profile the way kma stores them, and its commands), or never (kma-buttons,
// which changes the user's keyboard shortcuts only inside an Xfce session,
// whose store runs).
enum class store_start { allowed, never };

// A property's value, or nullptr when it is unset or the store cannot be
// reached (the value is valid only during the call).
using setting_reply = std::function<void(GVariant *value)>;
// Whether the store took the change.
using store_reply = std::function<void(bool ok)>;

void settings_get(GDBusConnection *bus, const char *channel, const char *property, store_start start,
                  setting_reply done);
// value: a floating reference or one the caller owns; taken either way.
void settings_set(GDBusConnection *bus, const char *channel, const char *property, GVariant *value,
                  store_start start, store_reply done);
// Puts the property back to its default (removes the user's value).
void settings_reset(GDBusConnection *bus, const char *channel, const char *property, store_start start,
                    store_reply done);

// ---- desktop notifications ---------------------------------------------------
// Shows a notification through the session's notification service, started
// through the bus where the session has not started it yet. A service owns
// its name a moment before it answers (two started at once at login race
// for it): a call it could not take is made again, never one it took. Where
// the service reads the body as markup, the body is escaped, so it shows as
// it is. A service that does not answer costs one line on standard error.
// done, when given, learns whether it was shown.
void desktop_notify(GDBusConnection *bus, const char *icon, const std::string &summary, const std::string &body,
                    std::function<void(bool shown)> done = nullptr);

// Whether a name has an owner on the bus, asked without waiting.
void bus_name_has_owner(GDBusConnection *bus, const char *name, std::function<void(bool owned)> done);

// ---- one instance per display --------------------------------------------------
// Xlib's display, named without its header (and its macros).
typedef struct _XDisplay Display;

// Claims the display for this program (selection_prefix, e.g. "_KMA_BUTTONS",
// followed by "_S" and the screen number): false when another instance holds
// it. The claim lasts as long as the connection.
bool claim_instance(Display *display, const char *selection_prefix);

// The session's display, once a broken pipe's signal is ignored: an X
// server that goes away while a request is being written ends the daemon
// through its lost connection's handler (which puts back what it holds),
// not by the signal. Null after saying which display could not be opened
// (the daemon then ends with 1).
Display *desktop_open_display();

// claim_instance, saying "already running on this display" where another
// instance holds the claim (the daemon then ends with 0).
bool desktop_claim_display(Display *display, const char *selection_prefix);

// Whether an instance holds the display's claim.
bool instance_running(Display *display, const char *selection_prefix);

// The window through which the instance holds the claim (0 for none): a
// place for what the instance tells other programs about its state.
unsigned long instance_window(Display *display, const char *selection_prefix);

#endif
