// kma-autorotate: the panel follows the device's accelerometer (through the
// sensor service on the system bus) unless the rotation is locked, and every
// touch screen and pen stays mapped to the panel whether it follows or not.
// A program of the user's session, one per display. It turns the panel
// itself, through XRandR, against the screen configuration it last saw (so
// it never overwrites a newer turn of anyone else's) and with every touch
// device mapped in the same step; the X server's time of each configuration
// tells its own changes from anyone else's. It stores the same Xfce display
// profile as kma, and asks the display setup script, through sudo, only to
// keep the rotation for the next start.
#include "autorotate-bus.h"
#include "autorotatelib.h"
#include "handle.h"
#include "desktoplib.h"
#include "machine_driver.h"
#include "display_profile.h"
#include "panelturn.h"
#include "rotation_policy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gi18n.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr const char *program = "kma-autorotate";
constexpr const char *text_domain = "kma";
constexpr const char *sensor_name = "net.hadess.SensorProxy";
constexpr const char *sensor_path = "/net/hadess/SensorProxy";
constexpr const char *sensor_interface = "net.hadess.SensorProxy";
constexpr const char *settings_channel = "kma";
constexpr const char *locked_property = "/autorotate/locked";
constexpr const char *offset_property = "/autorotate/offset";
constexpr int bus_timeout_ms = 3000;
constexpr const char *instance_prefix = "_KMA_AUTOROTATE";
// Its name and object on the session bus (org.quorvel.Autorotate.xml).
constexpr const char *bus_name = "org.quorvel.Autorotate";
constexpr const char *bus_path = "/org/quorvel/Autorotate";
constexpr const char *no_answer_error = "org.quorvel.Autorotate.Error.NoAnswer";
// How long --lock and --unlock wait for the running instance to follow.
constexpr gint64 instance_answer_ms = 10000;

// ---- the program's state ------------------------------------------------------
// What it knows and decides is the policy's record; what is here are the
// handles the adapters need to carry its actions out.
Display *display = nullptr;
Window root = None;
int randr_event_base = 0;
int xi_opcode = 0;
GMainLoop *loop = nullptr;
GDBusConnection *session_bus = nullptr;
GDBusProxy *sensor = nullptr;
rotation_state policy;
guint hold_timer = 0;
guint retry_timer = 0;
guint keep_retry_timer = 0;
guint x_drain = 0;
// Each appearance of the sensor service is a generation: an answer meant for
// an earlier one is dropped.
unsigned sensor_generation = 0;

// ---- the settings store (Xfce's xfconfd, on the session bus) -------------------
bool as_bool(GVariant *value, bool fallback) {
    return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(value)
                                                                                  : fallback;
}

int as_int(GVariant *value, int fallback) {
    return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value)
                                                                                : fallback;
}

// ---- the panel, through XRandR --------------------------------------------------
// The configuration this program last read (what the policy decided on), and
// the one its own last turn set: a change whose time is that one is ours.
Time seen_time = CurrentTime;
Time own_time = CurrentTime;

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// ---- the program on the session bus ---------------------------------------------------------
// Its object: the lock, the state in --status's words, the device's
// orientation and the panel's rotation, set after every step of the policy
// (the object announces each change); Lock and Unlock answered once the
// state follows them.
QvAutorotate *bus_object = nullptr;

struct waiting_call {
    GDBusMethodInvocation *invocation;
    bool locked;  // what the state must agree with
    guint timer;
};
std::vector<waiting_call> waiting_calls;

const char *bus_rotation_name(int angle) { return angle < 0 ? "" : rotation_name(((angle % 360) + 360) % 360); }

// Answers each call whose wish the state now agrees with: known, and
// locked or not as asked.
void answer_waiting_calls() {
    const std::string &now = policy.published;
    for (auto call = waiting_calls.begin(); call != waiting_calls.end();) {
        if (!now.empty() && (now == "locked") == call->locked) {
            g_source_remove(call->timer);
            g_dbus_method_invocation_return_value(call->invocation, g_variant_new("(s)", now.c_str()));
            call = waiting_calls.erase(call);
        } else {
            ++call;
        }
    }
}

void publish_properties() {
    if (bus_object == nullptr) return;
    qv_autorotate_set_locked(bus_object, policy.locked);
    qv_autorotate_set_locked_by(bus_object, !policy.locked                              ? ""
                                            : policy.locked_by == lock_origin::turn_by_hand ? "turn-by-hand"
                                                                                           : "user");
    qv_autorotate_set_state(bus_object, policy.published.c_str());
    const int device = rotation_device_angle(policy);
    qv_autorotate_set_device_orientation(bus_object, device == -2 ? "" : device < 0 ? "flat" : bus_rotation_name(device));
    qv_autorotate_set_panel_rotation(bus_object, bus_rotation_name(policy.panel));
    answer_waiting_calls();
}

gboolean call_unanswered(gpointer invocation) {
    for (auto call = waiting_calls.begin(); call != waiting_calls.end(); ++call) {
        if (call->invocation != invocation) continue;
        g_dbus_method_invocation_return_dbus_error(call->invocation, no_answer_error,
                                                   "the state did not follow within 10 seconds");
        waiting_calls.erase(call);
        break;
    }
    return G_SOURCE_REMOVE;
}

// The user locks or unlocks: through the settings store, as the settings
// dialog or a command does; where the lock is stored already (by a turn by
// hand), the lock is made the user's.
void lock_by_user(bool locked);

gboolean handle_lock_call(QvAutorotate *, GDBusMethodInvocation *invocation, gpointer wish) {
    const bool locked = GPOINTER_TO_INT(wish) != 0;
    waiting_calls.push_back({invocation, locked, 0});
    waiting_calls.back().timer =
        g_timeout_add(static_cast<guint>(instance_answer_ms), call_unanswered, invocation);
    lock_by_user(locked);
    answer_waiting_calls();
    return TRUE;
}

// ---- the policy's events in, its actions out -----------------------------------------
void perform(const rotation_action &action);

machine_driver<rotation_state, rotation_event, rotation_action> driver{
    "policy", policy, rotation_step, rotation_event_words, rotation_action_words, perform};

void feed(rotation_event event) { driver.feed(std::move(event)); }

rotation_event event_of(rotation_event_kind kind, int number = 0, bool value = false, std::string text = {}) {
    return {kind, number, value, std::move(text)};
}


// ---- notifications --------------------------------------------------------------
// summary and body: English texts of kma's catalogue, said in the session's
// language.
void notify(const char *summary, const char *body) {
    desktop_notify(session_bus, "object-rotate-right", _(summary), body != nullptr ? _(body) : "");
}

// The words the policy says an unlock with, marked for the catalogue.
[[maybe_unused]] constexpr const char *unlock_words[] = {N_("following the accelerometer"), N_("no accelerometer")};

void notify_refused(const std::string &why, bool unlocking) {
    g_autofree gchar *body = g_strdup_printf(_("The sensor service refused the accelerometer: %s"), why.c_str());
    desktop_notify(session_bus, "object-rotate-right",
                   unlocking ? _("Rotation unlocked") : _("Rotation does not follow the device"), body);
}

// ---- turning the panel ------------------------------------------------------------
// A turn of ours, against the configuration last seen; the time of the
// configuration it set is kept as our own.
bool turn_own(int angle, std::string &why) {
    Time set_time = CurrentTime;
    if (!turn_panel(display, angle, seen_time, set_time, why)) return false;
    own_time = set_time;
    return true;
}

void store_profile(int angle) {
    auto failed = std::make_shared<bool>(false);
    for (const display_profile_property &p : display_profile()) {
        GVariant *value = nullptr;
        switch (p.type) {
        case profile_value::string: value = g_variant_new_string(p.text); break;
        case profile_value::integer: value = g_variant_new_int32(static_cast<gint32>(p.number)); break;
        case profile_value::boolean: value = g_variant_new_boolean(p.number != 0); break;
        case profile_value::real: value = g_variant_new_double(p.number); break;
        case profile_value::angle: value = g_variant_new_int32(angle); break;
        }
        settings_set(session_bus, "displays", p.path.c_str(), value, store_start::allowed, [failed](bool ok) {
            if (ok || *failed) return;
            *failed = true;
            std::fprintf(stderr, "%s: the display profile could not be stored\n", program);
        });
    }
}

void drain_x_now();

std::string last_turn_said;  // why the last turn failed

// The turn, then its change read (ours by its time) before its end is told.
void run_turn(int angle) {
    last_turn_said.clear();
    const bool turned = turn_own(angle, last_turn_said);
    drain_x_now();
    feed(event_of(rotation_event_kind::turn_finished, angle, turned));
}

// A turn is made within the step that asks for it (the X requests wait for
// their answers), so the call is answered once the step is over: with the
// panel's rotation, or why not.
gboolean handle_turn_to_device(QvAutorotate *, GDBusMethodInvocation *invocation, gpointer) {
    const int device = rotation_device_angle(policy);
    if (!policy.locked) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.quorvel.Autorotate.Error.NotLocked",
                                                   "the rotation is not locked: the panel follows the device");
        return TRUE;
    }
    if (device < 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.quorvel.Autorotate.Error.NoOrientation",
                                                   device == -1 ? "the device lies flat"
                                                                : "how the device is held is not known");
        return TRUE;
    }
    if (rotation_can_turn_to_device(policy)) {
        feed(event_of(rotation_event_kind::turn_to_device));
        if (policy.applied != device) {
            const std::string why = "the panel could not be turned: " + last_turn_said;
            g_dbus_method_invocation_return_dbus_error(invocation, "org.quorvel.Autorotate.Error.TurnFailed",
                                                       why.c_str());
            return TRUE;
        }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", bus_rotation_name(policy.applied)));
    return TRUE;
}

// ---- keeping the rotation for the next start -----------------------------------------
// The display setup script through sudo keeps the rotation the panel has
// when it runs. Nothing waits for it: sudo never asks for a password (-n),
// and what it or the script says goes into one line of ours.
struct keep_job {
    GPid pid = 0;
    std::string said;  // the script's standard error, its start
    bool exited = false;
    bool read_all = false;
    gint status = 0;
};
std::unique_ptr<keep_job> keeping;
std::string last_keep_said;  // what the last keep's script said

void keep_done() {
    const std::unique_ptr<keep_job> job = std::move(keeping);
    last_keep_said = job->said.substr(0, job->said.find('\n'));
    feed(event_of(rotation_event_kind::keep_finished, 0, g_spawn_check_wait_status(job->status, nullptr)));
}

void keep_exited(GPid pid, gint status, gpointer) {
    g_spawn_close_pid(pid);
    keeping->exited = true;
    keeping->status = status;
    if (keeping->read_all) keep_done();
}

gboolean keep_said(gint fd, GIOCondition, gpointer) {
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        if (keeping->said.size() < 1024) keeping->said.append(buffer, static_cast<std::size_t>(got));
        return G_SOURCE_CONTINUE;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    close(fd);
    keeping->read_all = true;
    if (keeping->exited) keep_done();
    return G_SOURCE_REMOVE;
}

void run_keep() {
    const char *argv[] = {"sudo", "-n", setup_script_display, setup_script_xauthority, setup_script_path, "--keep",
                          nullptr};
    auto job = std::make_unique<keep_job>();
    int error_fd = -1;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char **>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &job->pid, nullptr, nullptr, &error_fd, &error)) {
        last_keep_said = error->message;
        feed(event_of(rotation_event_kind::keep_finished, 0, false));
        return;
    }
    fcntl(error_fd, F_SETFL, fcntl(error_fd, F_GETFL) | O_NONBLOCK);
    keeping = std::move(job);
    g_unix_fd_add(error_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), keep_said, nullptr);
    g_child_watch_add(keeping->pid, keep_exited, nullptr);
}

// ---- timers ---------------------------------------------------------------------------
gboolean hold_fired(gpointer) {
    hold_timer = 0;
    feed(event_of(rotation_event_kind::hold_over));
    return G_SOURCE_REMOVE;
}

gboolean retry_fired(gpointer) {
    retry_timer = 0;
    feed(event_of(rotation_event_kind::retry_due));
    return G_SOURCE_REMOVE;
}

gboolean keep_retry_fired(gpointer) {
    keep_retry_timer = 0;
    feed(event_of(rotation_event_kind::keep_retry_due));
    return G_SOURCE_REMOVE;
}

void arm(guint &timer, unsigned ms, GSourceFunc fired) {
    if (timer != 0) g_source_remove(timer);
    timer = g_timeout_add(ms, fired, nullptr);
}

void disarm(guint &timer) {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
}

// ---- the sensor service -------------------------------------------------------------
bool has_accelerometer() {
    if (sensor == nullptr) return false;
    g_autoptr(GVariant) value = g_dbus_proxy_get_cached_property(sensor, "HasAccelerometer");
    return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

// The sensor's orientation in a property value, as an angle (no offset), or -1.
int orientation_of(GVariant *value) {
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return -1;
    return orientation_angle(g_variant_get_string(value, nullptr));
}

void release_sensor() {
    if (sensor == nullptr) return;
    g_dbus_proxy_call(sensor, "ReleaseAccelerometer", nullptr, G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr,
                      nullptr, nullptr);
}

// The orientation read afresh (not what the proxy kept from before the
// claim), into the proxy's cache too.
void orientation_read(GObject *source, GAsyncResult *result, gpointer data) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (GPOINTER_TO_UINT(data) != sensor_generation) return;
    g_autoptr(GVariant) value = nullptr;
    if (reply != nullptr) {
        g_variant_get(reply, "(v)", &value);
        g_dbus_proxy_set_cached_property(sensor, "AccelerometerOrientation", value);
    } else {
        value = g_dbus_proxy_get_cached_property(sensor, "AccelerometerOrientation");
    }
    feed(event_of(rotation_event_kind::orientation_read, orientation_of(value)));
}

void read_orientation() {
    g_autofree gchar *owner = g_dbus_proxy_get_name_owner(sensor);
    if (owner == nullptr) return;
    g_dbus_connection_call(g_dbus_proxy_get_connection(sensor), owner, sensor_path, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", sensor_interface, "AccelerometerOrientation"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, orientation_read,
                           GUINT_TO_POINTER(sensor_generation));
}

void claim_answered(GObject *source, GAsyncResult *result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
    if (GPOINTER_TO_UINT(data) != sensor_generation) return;
    if (reply == nullptr) {
        // A service that asks polkit refuses a session it does not count as
        // active, or any where polkit is missing.
        g_dbus_error_strip_remote_error(error);
        feed(event_of(rotation_event_kind::claim_refused, 0, false, error->message));
        return;
    }
    feed(event_of(rotation_event_kind::claim_granted));
}

void claim_sensor() {
    if (sensor == nullptr) return;
    g_dbus_proxy_call(sensor, "ClaimAccelerometer", nullptr, G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr,
                      claim_answered, GUINT_TO_POINTER(sensor_generation));
}

void sensor_properties_changed(GDBusProxy *, GVariant *changed, GStrv, gpointer) {
    g_autoptr(GVariant) has = g_variant_lookup_value(changed, "HasAccelerometer", nullptr);
    if (has != nullptr) feed(event_of(rotation_event_kind::accelerometer_changed, 0, has_accelerometer()));
    g_autoptr(GVariant) orientation = g_variant_lookup_value(changed, "AccelerometerOrientation", nullptr);
    if (orientation != nullptr) feed(event_of(rotation_event_kind::orientation_changed, orientation_of(orientation)));
}

void sensor_ready(GObject *, GAsyncResult *result, gpointer data) {
    GDBusProxy *proxy = g_dbus_proxy_new_finish(result, nullptr);
    if (GPOINTER_TO_UINT(data) != sensor_generation) {
        if (proxy != nullptr) g_object_unref(proxy);
        return;
    }
    sensor = proxy;
    if (sensor == nullptr) return;
    g_signal_connect(sensor, "g-properties-changed", G_CALLBACK(sensor_properties_changed), nullptr);
    feed(event_of(rotation_event_kind::service_appeared, 0, has_accelerometer()));
}

void sensor_appeared(GDBusConnection *bus, const gchar *name, const gchar *, gpointer) {
    ++sensor_generation;
    g_clear_object(&sensor);
    g_dbus_proxy_new(bus, G_DBUS_PROXY_FLAGS_NONE, nullptr, name, sensor_path, sensor_interface, nullptr, sensor_ready,
                     GUINT_TO_POINTER(sensor_generation));
}

// The service went away (or never came): wait for it quietly.
void sensor_vanished(GDBusConnection *, const gchar *, gpointer) {
    ++sensor_generation;
    g_clear_object(&sensor);
    feed(event_of(rotation_event_kind::service_vanished));
}

void perform(const rotation_action &action) {
    switch (action.kind) {
    case rotation_action_kind::claim: claim_sensor(); break;
    case rotation_action_kind::release: release_sensor(); break;
    case rotation_action_kind::read_orientation: read_orientation(); break;
    case rotation_action_kind::arm_hold: arm(hold_timer, static_cast<unsigned>(action.number), hold_fired); break;
    case rotation_action_kind::cancel_hold: disarm(hold_timer); break;
    case rotation_action_kind::run_turn: run_turn(action.number); break;
    case rotation_action_kind::store_profile: store_profile(action.number); break;
    case rotation_action_kind::turn_failed:
        std::fprintf(stderr, "%s: the panel was not turned %s%s%s\n", program, rotation_name(action.number),
                     last_turn_said.empty() ? "" : ": ", last_turn_said.c_str());
        break;
    case rotation_action_kind::run_keep: run_keep(); break;
    case rotation_action_kind::keep_failed:
        std::fprintf(stderr, "%s: the display setup script did not keep the rotation for the next start%s%s\n",
                     program, last_keep_said.empty() ? "" : ": ", last_keep_said.c_str());
        break;
    case rotation_action_kind::keep_given_up:
        std::fprintf(stderr,
                     "%s: the rotation is not kept for the next start; it is tried again at the next turn, lock or "
                     "unlock\n",
                     program);
        break;
    case rotation_action_kind::arm_keep_retry:
        arm(keep_retry_timer, static_cast<unsigned>(action.number), keep_retry_fired);
        break;
    case rotation_action_kind::cancel_keep_retry: disarm(keep_retry_timer); break;
    case rotation_action_kind::arm_retry: arm(retry_timer, static_cast<unsigned>(action.number), retry_fired); break;
    case rotation_action_kind::cancel_retry: disarm(retry_timer); break;
    case rotation_action_kind::store_lock:
        settings_set(session_bus, settings_channel, locked_property, g_variant_new_boolean(action.value),
                     store_start::allowed, nullptr);
        break;
    case rotation_action_kind::notify_locked: notify(N_("Rotation locked"), nullptr); break;
    case rotation_action_kind::notify_unlocked: notify(N_("Rotation unlocked"), action.text.c_str()); break;
    case rotation_action_kind::notify_refused: notify_refused(action.text, action.value); break;
    case rotation_action_kind::say_refused:
        std::fprintf(stderr, "%s: the sensor service refused the accelerometer: %s\n", program, action.text.c_str());
        break;
    // The state itself is on the bus once the step is over.
    case rotation_action_kind::publish_status: break;
    }
}

// ---- the lock and the offset ---------------------------------------------------------
// A setting of the channel changed (PropertyChanged) or went back to its
// default (PropertyRemoved, no value).
void setting_changed(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *signal,
                     GVariant *parameters, gpointer) {
    const gchar *channel = nullptr;
    const gchar *property = nullptr;
    g_autoptr(GVariant) value = nullptr;
    if (std::strcmp(signal, "PropertyChanged") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
        g_variant_get(parameters, "(&s&sv)", &channel, &property, &value);
    } else if (std::strcmp(signal, "PropertyRemoved") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        g_variant_get(parameters, "(&s&s)", &channel, &property);
    } else {
        return;
    }
    if (std::strcmp(channel, settings_channel) != 0) return;
    if (std::strcmp(property, locked_property) == 0) {
        feed(event_of(rotation_event_kind::lock_stored, 0, as_bool(value, false)));
    } else if (std::strcmp(property, offset_property) == 0) {
        feed(event_of(rotation_event_kind::offset_stored, as_int(value, 0)));
    }
}

void fail_waiting_calls(bool locked, const char *why) {
    for (auto call = waiting_calls.begin(); call != waiting_calls.end();) {
        if (call->locked == locked) {
            g_source_remove(call->timer);
            g_dbus_method_invocation_return_dbus_error(call->invocation, "org.quorvel.Autorotate.Error.NotStored", why);
            call = waiting_calls.erase(call);
        } else {
            ++call;
        }
    }
}

void lock_by_user(bool locked) {
    if (locked && policy.locked) {
        feed(event_of(rotation_event_kind::lock_confirmed));
        return;
    }
    settings_set(session_bus, settings_channel, locked_property, g_variant_new_boolean(locked), store_start::allowed,
                 [locked](bool stored) {
                     if (!stored) fail_waiting_calls(locked, "the setting /autorotate/locked could not be stored");
                 });
}

// ---- X events -------------------------------------------------------------------------
struct x_news {
    bool screen = false;   // the screen or an output changed
    bool devices = false;  // an input device came or was enabled
};

// Everything Xlib has queued or the socket holds now.
x_news read_x_events() {
    x_news news;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == randr_event_base + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&event);
            news.screen = true;
        } else if (event.type == randr_event_base + RRNotify) {
            news.screen = true;
        } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode) {
            if (XGetEventData(display, &event.xcookie)) {
                if (event.xcookie.evtype == XI_HierarchyChanged) {
                    const auto *change = static_cast<const XIHierarchyEvent *>(event.xcookie.data);
                    if (change->flags & (XISlaveAdded | XIDeviceEnabled | XISlaveAttached)) news.devices = true;
                }
                XFreeEventData(display, &event.xcookie);
            }
        }
    }
    return news;
}

// Handling a change makes requests whose replies can bring further events
// into Xlib's queue, where the socket no longer announces them: the queue is
// read again until it is empty and nothing is left to handle.
gboolean x_events(gint, GIOCondition, gpointer) {
    for (;;) {
        const auto [screen, devices] = read_x_events();
        if (!screen && !devices) return G_SOURCE_CONTINUE;
        const panel_place panel = find_panel(display);
        if (screen) {
            // Ours only where the configuration now is the one our own turn
            // set: anything after it is someone else's.
            const bool ours = own_time != CurrentTime && panel.set_time == own_time;
            seen_time = panel.set_time;
            feed(event_of(rotation_event_kind::screen_changed, panel.found ? panel.angle : -1, ours));
        }
        map_touch_devices(display, panel);
    }
}

// Everything the server has sent so far, handled now.
void drain_x_now() {
    XSync(display, False);
    x_events(0, G_IO_IN, nullptr);
}

// Replies read by other requests may have queued events that the socket no
// longer announces.
gboolean drain_x(gpointer) {
    x_drain = 0;
    x_events(0, G_IO_IN, nullptr);
    return G_SOURCE_REMOVE;
}

// The policy's last word: the accelerometer released, sent before the
// program ends, not waited for (the service also lets go of a client that
// leaves the bus).
void stop_following() {
    feed(event_of(rotation_event_kind::stop));
    if (sensor != nullptr) g_dbus_connection_flush_sync(g_dbus_proxy_get_connection(sensor), nullptr, nullptr);
}

// The X server gone (the session's end), perhaps in the middle of a step (a
// turn): the stop cannot wait for that step to finish, since Xlib ends the
// program on return; what it puts back (the claim) is put back at once.
int connection_lost(Display *) {
    driver.feed_last(event_of(rotation_event_kind::stop));
    if (sensor != nullptr) g_dbus_connection_flush_sync(g_dbus_proxy_get_connection(sensor), nullptr, nullptr);
    std::_Exit(0);
}

gboolean stop(gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

// ---- the command line ------------------------------------------------------------------
constexpr const char *about =
    "Without an option: turns the panel with the device (unless locked) and keeps\n"
    "touch screens and pens mapped to it.";

void usage(FILE *to) {
    std::fprintf(to, "Usage: %s [--verbose] [--lock | --unlock | --toggle-lock | --status]\n%s\n", program, about);
}

// The command line: at most one of the four commands.
bool read_command_line(int &argc, char **&argv, std::string &option) {
    gboolean lock = FALSE, unlock = FALSE, toggle = FALSE, status_wanted = FALSE;
    const GOptionEntry entries[] = {
        {"lock", 0, 0, G_OPTION_ARG_NONE, &lock, "Lock the rotation: the panel stays as it lies", nullptr},
        {"unlock", 0, 0, G_OPTION_ARG_NONE, &unlock, "Unlock the rotation: the panel follows the device", nullptr},
        {"toggle-lock", 0, 0, G_OPTION_ARG_NONE, &toggle, "Lock where unlocked, unlock where locked", nullptr},
        {"status", 0, 0, G_OPTION_ARG_NONE, &status_wanted, "Print whether the panel follows the device", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    if (!desktop_read_options(argc, argv, about, entries, usage)) return false;
    if ((lock ? 1 : 0) + (unlock ? 1 : 0) + (toggle ? 1 : 0) + (status_wanted ? 1 : 0) > 1) {
        // Which ones, in the usage's order, so that the refusal says why.
        std::vector<const char *> given;
        for (const auto &[wanted, name] : {std::pair{lock, "--lock"}, std::pair{unlock, "--unlock"},
                                           std::pair{toggle, "--toggle-lock"}, std::pair{status_wanted, "--status"}}) {
            if (wanted) given.push_back(name);
        }
        std::string said = given.front();
        for (std::size_t i = 1; i < given.size(); ++i) said += std::string(i + 1 == given.size() ? " and " : ", ") + given[i];
        std::fprintf(stderr, "%s: %s: one command at a time\n", program, said.c_str());
        usage(stderr);
        return false;
    }
    option = lock ? "--lock" : unlock ? "--unlock" : toggle ? "--toggle-lock" : status_wanted ? "--status" : "";
    return true;
}


// A command of the user's: it may wait for its answers, in its own loop.
void wait_until(const bool &done) {
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

bool stored_lock() {
    bool done = false;
    bool value = false;
    settings_get(session_bus, settings_channel, locked_property, store_start::allowed, [&](GVariant *v) {
        value = as_bool(v, false);
        done = true;
    });
    wait_until(done);
    return value;
}

bool store_lock(bool now) {
    bool done = false;
    bool ok = false;
    settings_set(session_bus, settings_channel, locked_property, g_variant_new_boolean(now), store_start::allowed,
                 [&](bool stored) {
                     ok = stored;
                     done = true;
                 });
    wait_until(done);
    return ok;
}

void notify_and_wait(const char *summary, const char *body) {
    bool done = false;
    desktop_notify(session_bus, "object-rotate-right", _(summary), body != nullptr ? _(body) : "",
                   [&](bool) { done = true; });
    wait_until(done);
}

// The running instance on the session bus, or null where none runs (nobody
// owns its name).
QvAutorotate *instance_proxy() {
    QvAutorotate *proxy = qv_autorotate_proxy_new_sync(session_bus, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, bus_name,
                                                       bus_path, nullptr, nullptr);
    if (proxy == nullptr) return nullptr;
    g_autofree gchar *owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy));
    if (owner == nullptr) {
        g_object_unref(proxy);
        return nullptr;
    }
    // Its own bound comes first: it answers within instance_answer_ms.
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(proxy), static_cast<gint>(instance_answer_ms) + 5000);
    return proxy;
}

gboolean time_up(gpointer done) {
    *static_cast<bool *>(done) = true;
    return G_SOURCE_REMOVE;
}

// The state as the running instance says it, once it knows it (a program
// just started says nothing until it has read the settings and heard the
// sensor service), within the bound; "" where it says nothing in time.
// gone: it ended meanwhile.
std::string instance_state(QvAutorotate *proxy, bool &gone) {
    gone = false;
    bool late = false;
    const guint timer = g_timeout_add(static_cast<guint>(instance_answer_ms), time_up, &late);
    std::string words;
    while (true) {
        g_autofree gchar *owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy));
        const gchar *state = qv_autorotate_get_state(proxy);
        if (owner == nullptr) {
            gone = true;
            break;
        }
        if (state != nullptr && *state != '\0') {
            words = state;
            break;
        }
        if (late) break;
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!late) g_source_remove(timer);
    return words;
}

// Lock or unlock through the running instance: its state once it follows;
// "" where it did not within its bound. gone: no instance answered;
// not_stored: it could not store the setting.
std::string instance_lock(QvAutorotate *proxy, bool locked, bool &gone, bool &not_stored) {
    gone = false;
    not_stored = false;
    g_autofree gchar *state = nullptr;
    g_autoptr(GError) error = nullptr;
    const gboolean ok = locked ? qv_autorotate_call_lock_sync(proxy, &state, nullptr, &error)
                               : qv_autorotate_call_unlock_sync(proxy, &state, nullptr, &error);
    if (ok) return state;
    g_autofree gchar *remote = g_dbus_error_get_remote_error(error);
    if (remote != nullptr && std::strcmp(remote, "org.quorvel.Autorotate.Error.NotStored") == 0) {
        not_stored = true;
    } else if (remote == nullptr || std::strcmp(remote, no_answer_error) != 0) {
        gone = true;
    }
    return "";
}

int command(const std::string &option) {
    bool now = stored_lock();
    const bool before = now;
    const bool changes = option != "--status";
    if (changes) now = option == "--lock" ? true : option == "--unlock" ? false : !now;
    // The running program stores a change, says it and knows what follows it
    // (whether the sensor service granted the accelerometer); without one,
    // this program stores and says the change, and nothing follows the
    // device.
    std::string words;
    bool running = false;
    const handle<QvAutorotate, g_object_unref> proxy(instance_proxy());
    if (proxy) {
        bool gone = false, not_stored = false;
        words = changes ? instance_lock(proxy.get(), now, gone, not_stored) : instance_state(proxy.get(), gone);
        if (not_stored) {
            std::fprintf(stderr, "%s: the setting %s could not be stored\n", program, locked_property);
            return 1;
        }
        running = !gone;
    }
    if (changes && !running) {
        if (!store_lock(now)) {
            std::fprintf(stderr, "%s: the setting %s could not be stored\n", program, locked_property);
            return 1;
        }
        if (now != before) notify_and_wait(now ? N_("Rotation locked") : N_("Rotation unlocked"), nullptr);
    }
    // Only the running program knows whether the sensor service granted the
    // accelerometer: where it does not say, nothing is guessed for it.
    if (words.empty() && !now && running) {
        std::fprintf(stderr, "%s: the running instance did not say its state within %d seconds\n", program,
                     static_cast<int>(instance_answer_ms / 1000));
        return 1;
    }
    if (words.empty()) words = now ? "locked" : "not running";
    std::printf("%s\n", words.c_str());
    return 0;
}

// The lock and the offset as stored, read at start without waiting.
void read_settings() {
    settings_get(session_bus, settings_channel, locked_property, store_start::allowed, [](GVariant *lock) {
        const bool locked = as_bool(lock, false);
        settings_get(session_bus, settings_channel, offset_property, store_start::allowed, [locked](GVariant *value) {
            feed(event_of(rotation_event_kind::settings_read, as_int(value, 0), locked));
        });
    });
}

}  // namespace

int main(int argc, char *argv[]) {
    // --status's words stay in English too.
    desktop_start(program, text_domain);
    std::string option;
    if (!read_command_line(argc, argv, option)) return 2;

    g_autoptr(GError) error = nullptr;
    session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session_bus == nullptr) {
        std::fprintf(stderr, "%s: the settings store cannot be reached: %s\n", program, error->message);
        return 1;
    }
    if (!option.empty()) {
        const int status = command(option);
        g_object_unref(session_bus);
        return status;
    }

    // The lost connection's handler lets go of the accelerometer.
    display = desktop_open_display();
    if (display == nullptr) return 1;
    root = DefaultRootWindow(display);
    if (!desktop_claim_display(display, instance_prefix)) {
        XCloseDisplay(display);
        return 0;
    }
    XSetIOErrorHandler(connection_lost);
    XSetErrorHandler(ignore_x_error);

    // On the session bus: the object first, then the name that leads to
    // it, owned before anything else is done (a command started right after
    // this program finds it there), as the display is claimed above.
    bus_object = qv_autorotate_skeleton_new();
    g_signal_connect(bus_object, "handle-lock", G_CALLBACK(handle_lock_call), GINT_TO_POINTER(1));
    g_signal_connect(bus_object, "handle-unlock", G_CALLBACK(handle_lock_call), GINT_TO_POINTER(0));
    g_signal_connect(bus_object, "handle-turn-to-device", G_CALLBACK(handle_turn_to_device), nullptr);
    driver.after_each_step(publish_properties);
    if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(bus_object), session_bus, bus_path, &error)) {
        std::fprintf(stderr, "%s: not on the session bus: %s\n", program, error->message);
        g_clear_error(&error);
    }
    constexpr guint32 do_not_queue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        session_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name, do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms,
        nullptr, &error);
    guint32 answer = 0;
    if (owned != nullptr) g_variant_get(owned, "(u)", &answer);
    constexpr guint32 primary_owner = 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    if (answer != primary_owner) {
        std::fprintf(stderr, "%s: the name %s is not ours on the session bus%s%s\n", program, bus_name,
                     error != nullptr ? ": " : "", error != nullptr ? error->message : "");
        g_clear_error(&error);
    }

    int randr_error_base = 0;
    if (!XRRQueryExtension(display, &randr_event_base, &randr_error_base)) {
        std::fprintf(stderr, "%s: the X server has no XRandR\n", program);
        return 1;
    }
    XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    int xi_event = 0, xi_error = 0, major = 2, minor = 2;
    if (XQueryExtension(display, "XInputExtension", &xi_opcode, &xi_event, &xi_error) &&
        XIQueryVersion(display, &major, &minor) == Success) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_HierarchyChanged);
        XIEventMask mask = {XIAllDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display, root, &mask, 1);
    }

    for (const char *signal : {"PropertyChanged", "PropertyRemoved"}) {
        g_dbus_connection_signal_subscribe(session_bus, "org.xfce.Xfconf", "org.xfce.Xfconf", signal, "/org/xfce/Xfconf",
                                           settings_channel, G_DBUS_SIGNAL_FLAGS_NONE, setting_changed, nullptr,
                                           nullptr);
    }
    read_settings();

    const panel_place panel = find_panel(display);
    seen_time = panel.set_time;
    feed(event_of(rotation_event_kind::screen_changed, panel.found ? panel.angle : -1));
    map_touch_devices(display, panel);

    loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(ConnectionNumber(display), G_IO_IN, x_events, nullptr);
    desktop_stop_on_signals(stop);
    const guint watch = g_bus_watch_name(G_BUS_TYPE_SYSTEM, sensor_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                         sensor_appeared, sensor_vanished, nullptr, nullptr);
    x_drain = g_idle_add(drain_x, nullptr);
    g_main_loop_run(loop);

    stop_following();
    // A call still waiting is answered: the program ends.
    for (const waiting_call &call : waiting_calls) {
        g_source_remove(call.timer);
        g_dbus_method_invocation_return_dbus_error(call.invocation, no_answer_error, "kma-autorotate is ending");
    }
    waiting_calls.clear();
    g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(bus_object));
    g_clear_object(&bus_object);
    g_bus_unwatch_name(watch);
    g_clear_object(&sensor);
    g_main_loop_unref(loop);
    g_object_unref(session_bus);
    XCloseDisplay(display);
    return 0;
}
