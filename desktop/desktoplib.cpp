// The desktop side of the session's daemons: settings store, notifications,
// one instance per display; every bus call asynchronous. Not libxfconf nor
// libnotify: their calls wait for the service's answer, and a daemon's loop
// that waits holds up every key press, sensor reading and stop signal
// behind a service that is slow, still starting or gone.
#include "desktoplib.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <libintl.h>
#include <locale.h>

#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// Names the program in its messages, as GLib's log domain and as the sender of notifications.
// Until desktop_set_program is called they carry "kma".
std::string program_name = "kma";

constexpr const char *store_name = "org.xfce.Xfconf";
constexpr const char *store_path = "/org/xfce/Xfconf";
constexpr const char *store_interface = "org.xfce.Xfconf";
constexpr const char *notifications_name = "org.freedesktop.Notifications";
constexpr const char *notifications_path = "/org/freedesktop/Notifications";
// An answer from a running store or bus daemon comes at once; a service the
// bus starts may take seconds on the device.
constexpr int store_timeout_ms = 5000;
constexpr int service_start_timeout_ms = 25000;
constexpr int bus_timeout_ms = 2000;
// While a notification service owns its name but has not put up its
// interface: a try every 100 ms, for ten seconds.
constexpr int not_ready_tries = 100;
constexpr guint not_ready_pause_ms = 100;

// A callback handed to GLib as user data: owned by the call until it answers.
template <typename F>
gpointer hand_over(F f) {
    // GLib's user data is a bare pointer, so the callable moves to the heap and its type is lost:
    // take_back must name the same F, and exactly once, or the memory leaks or is freed twice.
    return std::make_unique<F>(std::move(f)).release();
}
template <typename F>
std::unique_ptr<F> take_back(gpointer data) {
    return std::unique_ptr<F>(static_cast<F *>(data));
}

using call_done = std::function<void(GVariant *reply, const GError *error)>;

// Exactly one of reply and error is set. Both are freed when this returns, as is the callback with
// all it captured, so a callback that keeps a value must take its own reference.
void bus_call_returned(GObject *source, GAsyncResult *result, gpointer data) {
    const auto done = take_back<call_done>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    (*done)(reply, error);
}

// With a reply_type, GLib turns an answer of another type into an error, so the callbacks can
// unpack a non-null reply without checking its type. A floating parameters value is consumed by
// the call.
void call_bus_method(GDBusConnection *bus, const char *name, const char *path, const char *interface, const char *method,
          GVariant *parameters, const GVariantType *reply_type, GDBusCallFlags flags, int timeout_ms, call_done done) {
    g_dbus_connection_call(bus, name, path, interface, method, parameters, reply_type, flags, timeout_ms, nullptr,
                           bus_call_returned, hand_over(std::move(done)));
}

GDBusCallFlags store_flags(store_start start) {
    // Under never, a call to a store that is not running fails with an error instead of having the
    // bus start it.
    return start == store_start::never ? G_DBUS_CALL_FLAGS_NO_AUTO_START : G_DBUS_CALL_FLAGS_NONE;
}

// ---- notifications ---------------------------------------------------------------
// The service owns its name but has not put up its interface yet.
bool service_not_ready(const GError *error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

// Shared by the callbacks of one notification and freed with the last of them. It holds its own
// reference to the bus because between two tries only a timer is pending and no call keeps the
// connection.
struct notification {
    GDBusConnection *bus;  // held
    std::string icon, summary, body;
    std::function<void(bool)> done;
    int tries = 0;
    ~notification() { g_object_unref(bus); }
};
using notification_ptr = std::shared_ptr<notification>;

// Both ways out, shown or given up, end here, so the caller's done is told the result in one
// place. It may be empty.
void notification_done(const notification_ptr &n, bool shown, const GError *error) {
    if (!shown && error != nullptr) {
        std::fprintf(stderr, "%s: the notification \"%s\" was not shown: %s\n", program_name.c_str(),
                     n->summary.c_str(), error->message);
    }
    if (n->done) n->done(shown);
}

// Declared ahead because the retry is a circle: ask_capabilities leads to again_later, whose timer
// runs try_again, which asks again.
void ask_capabilities(const notification_ptr &n);

gboolean try_again(gpointer data) {
    const auto n = take_back<notification_ptr>(data);
    ask_capabilities(*n);
    // The timer must not fire twice: take_back has already taken the data, which is freed on
    // return.
    return G_SOURCE_REMOVE;
}

// A call the service could not take yet: made again after a pause.
bool again_later(const notification_ptr &n, const GError *error) {
    // Any other error gives up at once. The count is shared by GetCapabilities and Notify, and the
    // hundredth not-ready answer ends it, after 99 pauses. A Notify that came too early starts
    // over from the capabilities.
    if (!service_not_ready(error) || ++n->tries >= not_ready_tries) return false;
    g_timeout_add(not_ready_pause_ms, try_again, hand_over(n));
    return true;
}

void send_notification(const notification_ptr &n, bool markup) {
    // A service with body markup would read an ampersand or angle bracket in the body as markup;
    // escaped, they show as written. Without that capability the escapes themselves would show, so
    // the body goes unchanged.
    g_autofree gchar *shown = markup ? g_markup_escape_text(n->body.c_str(), -1) : g_strdup(n->body.c_str());
    call_bus_method(n->bus, notifications_name, notifications_path, notifications_name, "Notify",
         g_variant_new("(susssasa{sv}i)", program_name.c_str(), 0u, n->icon.c_str(), n->summary.c_str(), shown,
                       nullptr, nullptr, -1),
         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, service_start_timeout_ms,
         [n](GVariant *reply, const GError *error) {
             if (reply == nullptr && again_later(n, error)) return;
             notification_done(n, reply != nullptr, error);
         });
}

void ask_capabilities(const notification_ptr &n) {
    call_bus_method(n->bus, notifications_name, notifications_path, notifications_name, "GetCapabilities", nullptr,
         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, service_start_timeout_ms,
         [n](GVariant *reply, const GError *error) {
             if (reply == nullptr) {
                 if (!again_later(n, error)) notification_done(n, false, error);
                 return;
             }
             // The names point into reply and only the array holding them is ours, hence
             // g_autofree and not a function that frees each string too.
             g_autofree const gchar **names = nullptr;
             g_variant_get(reply, "(^a&s)", &names);
             send_notification(n, g_strv_contains(names, "body-markup"));
         });
}

}  // namespace

void desktop_set_program(const char *program) {
    program_name = program;
    // A log line goes where the program's other words go; its standard
    // output is for what a command prints.
    g_log_writer_default_set_use_stderr(TRUE);
}

void desktop_log_everything() { g_log_set_debug_enabled(TRUE); }

// Also true without --verbose when G_MESSAGES_DEBUG names this program's domain, so a caller can
// spare itself the making of words that would be dropped.
bool desktop_logging() { return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, program_name.c_str()); }

void desktop_log_step(const char *machine, const std::string &event, const std::string &actions) {
    g_log(program_name.c_str(), G_LOG_LEVEL_DEBUG, "%s: %s =>%s%s", machine, event.c_str(), actions.empty() ? "" : " ",
          actions.c_str());
}

// False means the reason and the usage text are already on standard error. argc and argv are
// changed in place: GLib takes out the options it has read.
bool desktop_read_options(int &argc, char **&argv, const char *summary, const GOptionEntry *entries,
                          void (*usage)(FILE *)) {
    gboolean verbose = FALSE, version = FALSE;
    const GOptionEntry logging[] = {
        {"verbose", 'v', 0, G_OPTION_ARG_NONE, &verbose,
         "Log every event and what was decided on it, with times, on standard error", nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and end", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_autoptr(GOptionContext) context = g_option_context_new(nullptr);
    g_option_context_set_summary(context, summary);
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_add_main_entries(context, logging, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        std::fprintf(stderr, "%s: %s\n", program_name.c_str(), error->message);
        usage(stderr);
        return false;
    }
    // An unknown option has already failed in the parse; what is left beyond the program's name is
    // a stray argument, and the first is named.
    if (argc > 1) {
        std::fprintf(stderr, "%s: %s is no option\n", program_name.c_str(), argv[1]);
        usage(stderr);
        return false;
    }
    // As "--help" does: the answer, then the end, whatever else was asked.
    if (version) {
        std::printf("%s %s\n", program_name.c_str(), QUORVEL_VERSION);
        std::exit(0);
    }
    if (verbose) desktop_log_everything();
    return true;
}

// done gets nullptr for every failed call, be it a timeout, an error from the store or no store
// running, and cannot tell them apart. It must not be empty, and the value it is given lives only
// during the call.
void settings_get(GDBusConnection *bus, const char *channel, const char *property, store_start start,
                  setting_reply done) {
    call_bus_method(bus, store_name, store_path, store_interface, "GetProperty", g_variant_new("(ss)", channel, property),
         G_VARIANT_TYPE("(v)"), store_flags(start), store_timeout_ms,
         [done = std::move(done)](GVariant *reply, const GError *) {
             if (reply == nullptr) {
                 done(nullptr);
                 return;
             }
             g_autoptr(GVariant) value = nullptr;
             // The answer is a tuple around a variant; this takes out the value inside, with a
             // reference that value releases.
             g_variant_get(reply, "(v)", &value);
             done(value);
         });
}

void settings_set(GDBusConnection *bus, const char *channel, const char *property, GVariant *value,
                  store_start start, store_reply done) {
    // Ours from here (a floating reference sunk, an owned one kept); the
    // message takes its own.
    g_autoptr(GVariant) owned = g_variant_take_ref(value);
    call_bus_method(bus, store_name, store_path, store_interface, "SetProperty", g_variant_new("(ssv)", channel, property, owned),
         nullptr, store_flags(start), store_timeout_ms,
         [done = std::move(done)](GVariant *reply, const GError *) {
             // No reply type is asked for, so a reply of any kind means success. Unlike in
             // settings_get, done may be empty.
             if (done) done(reply != nullptr);
         });
}

void settings_reset(GDBusConnection *bus, const char *channel, const char *property, store_start start,
                    store_reply done) {
    call_bus_method(bus, store_name, store_path, store_interface, "ResetProperty",
         g_variant_new("(ssb)", channel, property, FALSE), nullptr, store_flags(start), store_timeout_ms,
         [done = std::move(done)](GVariant *reply, const GError *) {
             if (done) done(reply != nullptr);
         });
}

// A bus that fails to answer in time also gives false, so false means "not known to be owned".
void bus_name_has_owner(GDBusConnection *bus, const char *name, std::function<void(bool owned)> done) {
    call_bus_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
         g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms,
         [done = std::move(done)](GVariant *reply, const GError *) {
             gboolean owned = FALSE;
             if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
             done(owned);
         });
}

// Returns at once, with the texts copied and the bus held, so the caller may let go of its own.
// The rest runs from the main loop: find or start the service, ask its capabilities, send. done
// hears of the result later.
void desktop_notify(GDBusConnection *bus, const char *icon, const std::string &summary, const std::string &body,
                    std::function<void(bool shown)> done) {
    auto n = std::make_shared<notification>();
    n->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    n->icon = icon != nullptr ? icon : "";
    n->summary = summary;
    n->body = body;
    n->done = std::move(done);
    // The session's own service, or one the bus starts now where the session
    // has not started it yet.
    bus_name_has_owner(bus, notifications_name, [n](bool owned) {
        if (owned) {
            ask_capabilities(n);
            return;
        }
        // A service that came up since the question is no trouble: the bus then answers that it is
        // already running, and the number in the reply is not looked at. The name may be owned
        // before the interface is up, which the retries cover.
        call_bus_method(n->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
             g_variant_new("(su)", notifications_name, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
             service_start_timeout_ms, [n](GVariant *reply, const GError *error) {
                 if (reply == nullptr) {
                     notification_done(n, false, error);
                     return;
                 }
                 ask_capabilities(n);
             });
    });
}

namespace {
Atom instance_selection(Display *display, const char *prefix) {
    char name[64];
    // Prefix "ABC" on screen 0 gives "ABC_S0". The name is cut at 63 characters, so a prefix must
    // be short enough to keep its screen number.
    std::snprintf(name, sizeof name, "%s_S%d", prefix, DefaultScreen(display));
    return XInternAtom(display, name, False);
}
}  // namespace

void desktop_start(const char *program, const char *text_domain) {
    desktop_set_program(program);
    // Takes the language from the environment, without which gettext would leave the messages
    // untranslated. The texts are then asked for in UTF-8 whatever the locale's own encoding.
    std::setlocale(LC_ALL, "");
    bindtextdomain(text_domain, QUORVEL_LOCALEDIR);
    bind_textdomain_codeset(text_domain, "UTF-8");
    textdomain(text_domain);
}

void desktop_stop_on_signals(GSourceFunc stop) {
    // GLib runs stop from the main loop and not inside the signal handler, so it may call
    // anything. What stop returns decides whether it stays installed for that signal.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, stop, nullptr);
}

Display *desktop_open_display() {
    // Writing to a pipe or socket whose other end has closed then fails with an error instead of
    // ending the process. This holds for the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        std::fprintf(stderr, "%s: cannot open the display \"%s\"\n", program_name.c_str(), XDisplayName(nullptr));
    return display;
}

bool desktop_claim_display(Display *display, const char *selection_prefix) {
    if (claim_instance(display, selection_prefix)) return true;
    std::fprintf(stderr, "%s: already running on this display\n", program_name.c_str());
    return false;
}

// The claim is ownership of a selection, which the server drops when the connection closes, even
// after a crash. It therefore lasts as long as display stays open, with no file left to clean up.
bool claim_instance(Display *display, const char *selection_prefix) {
    const Atom selection = instance_selection(display, selection_prefix);
    // Other clients wait while the server is grabbed, so no second instance can come between the
    // question and the claim; otherwise both could find the selection free.
    XGrabServer(display);
    const bool taken = XGetSelectionOwner(display, selection) != None;
    if (!taken) {
        // Only there to own the selection: it is never mapped, so it does not show, and it must
        // not be destroyed while the claim is to stand.
        const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, selection, owner, CurrentTime);
    }
    XUngrabServer(display);
    // Sends the release of the grab now; left in Xlib's buffer, it would keep the other clients
    // waiting.
    XSync(display, False);
    return !taken;
}

bool instance_running(Display *display, const char *selection_prefix) {
    // Asks without claiming, so the answer may be out of date at once; a program that means to be
    // the one instance has to use claim_instance.
    return XGetSelectionOwner(display, instance_selection(display, selection_prefix)) != None;
}

// The window made by claim_instance in the running instance, or None (0) when there is none. It
// belongs to another client and can vanish at any time.
unsigned long instance_window(Display *display, const char *selection_prefix) {
    return XGetSelectionOwner(display, instance_selection(display, selection_prefix));
}
