// kma-autorotate: the panel follows the device's accelerometer (through the
// sensor service on the system bus) unless the rotation is locked, and every
// touch screen and pen stays mapped to the panel whether it follows or not.
// A program of the user's session, one per display; it turns the panel the
// way kma does, through the display setup script and sudo, and stores the
// same Xfce display profile.
#include "autorotatelib.h"
#include "desktoplib.h"
#include "display_profile.h"

#include <array>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gi18n.h>

#include <fcntl.h>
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
constexpr guint hold_ms = 500;
constexpr int bus_timeout_ms = 3000;
constexpr const char *instance_prefix = "_KMA_AUTOROTATE";

// ---- the program's state ------------------------------------------------------
Display *display = nullptr;
Window root = None;
int randr_event_base = 0;
int xi_opcode = 0;
GMainLoop *loop = nullptr;
GDBusConnection *session_bus = nullptr;
GDBusProxy *sensor = nullptr;
bool locked = false;
int offset = 0;
// The lock and the offset are read from the store at start; until both
// answers are in, the sensor is not followed.
bool settings_known = false;
bool claimed = false;
bool claiming = false;  // a claim is on its way
bool claim_refusal_said = false;
guint hold_timer = 0;
int pending_angle = -1;  // the orientation waiting out its hold
int turned_to = -1;      // the rotation this program last turned the panel to
int panel_seen = -1;     // the panel's rotation as last seen from the X server
// Since the claim no orientation has been known: the sensor service says
// "undefined" until its first reading, and that first one counts as the
// orientation at start (at once, and only if the panel lies otherwise).
bool first_orientation = false;
guint x_drain = 0;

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
struct panel_place {
    bool found = false;
    int x = 0, y = 0, width = 0, height = 0, angle = 0;
};

int angle_of(Rotation rotation) {
    if (rotation & RR_Rotate_90) return 90;
    if (rotation & RR_Rotate_180) return 180;
    if (rotation & RR_Rotate_270) return 270;
    return 0;
}

struct resources_free {
    void operator()(XRRScreenResources *r) const { XRRFreeScreenResources(r); }
};
struct output_free {
    void operator()(XRROutputInfo *o) const { XRRFreeOutputInfo(o); }
};
struct crtc_free {
    void operator()(XRRCrtcInfo *c) const { XRRFreeCrtcInfo(c); }
};

// The first connected output whose name starts with "DSI-"; where there is
// none (a desktop, a virtual test server), the first connected output.
panel_place find_panel() {
    panel_place place;
    std::unique_ptr<XRRScreenResources, resources_free> resources(XRRGetScreenResourcesCurrent(display, root));
    if (!resources) return place;
    RRCrtc chosen = None;
    bool chosen_is_dsi = false;
    for (int i = 0; i < resources->noutput; ++i) {
        std::unique_ptr<XRROutputInfo, output_free> output(XRRGetOutputInfo(display, resources.get(), resources->outputs[i]));
        if (!output || output->connection != RR_Connected || output->crtc == None) continue;
        const bool dsi = std::strncmp(output->name, "DSI-", 4) == 0;
        if (chosen == None || (dsi && !chosen_is_dsi)) {
            chosen = output->crtc;
            chosen_is_dsi = dsi;
        }
        if (chosen_is_dsi) break;
    }
    if (chosen == None) return place;
    std::unique_ptr<XRRCrtcInfo, crtc_free> crtc(XRRGetCrtcInfo(display, resources.get(), chosen));
    if (!crtc) return place;
    place.found = true;
    place.x = crtc->x;
    place.y = crtc->y;
    place.width = static_cast<int>(crtc->width);
    place.height = static_cast<int>(crtc->height);
    place.angle = angle_of(crtc->rotation);
    return place;
}

// ---- touch follows the panel ------------------------------------------------------
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// Each touch screen and pen gets the matrix that maps it onto the panel as
// it lies in the screen now.
void map_touch_devices() {
    const panel_place panel = find_panel();
    if (!panel.found) return;
    // The screen's size as the server has it now: Xlib's own copy changes
    // only when the screen-change event is read, which may still lie unread
    // in the queue after a turn made by another program.
    Window ignored_root = None;
    int ignored_x = 0, ignored_y = 0;
    unsigned screen_width = 0, screen_height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, root, &ignored_root, &ignored_x, &ignored_y, &screen_width, &screen_height, &border,
                      &depth)) {
        return;
    }
    const std::array<float, 9> matrix =
        touch_matrix(panel.angle, panel.x, panel.y, panel.width, panel.height, static_cast<int>(screen_width),
                     static_cast<int>(screen_height));
    // XInput 2 takes format 32 items as 32-bit words (not Xlib's longs).
    std::uint32_t data[9];
    static_assert(sizeof(float) == sizeof(std::uint32_t), "a 32-bit float");
    std::memcpy(data, matrix.data(), sizeof data);
    const Atom property = XInternAtom(display, "Coordinate Transformation Matrix", False);
    const Atom float_type = XInternAtom(display, "FLOAT", False);
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo &device = devices[i];
        if (device.use != XISlavePointer) continue;
        bool direct = false;
        for (int c = 0; c < device.num_classes; ++c) {
            if (device.classes[c]->type == XITouchClass &&
                reinterpret_cast<const XITouchClassInfo *>(device.classes[c])->mode == XIDirectTouch) {
                direct = true;
            }
        }
        if (!is_touch_device(device.name, direct)) continue;
        // A device may go between the query and the change: its error is
        // nobody's concern.
        XIChangeProperty(display, device.deviceid, property, float_type, 32, PropModeReplace,
                         reinterpret_cast<unsigned char *>(data), 9);
    }
    XIFreeDeviceInfo(devices);
    XSync(display, False);
}

// ---- notifications --------------------------------------------------------------
// summary and body: English texts of kma's catalogue, said in the session's
// language.
void notify(const char *summary, const char *body) {
    desktop_notify(session_bus, "object-rotate-right", _(summary), body != nullptr ? _(body) : "");
}

// ---- turning the panel ------------------------------------------------------------
// The display setup script through sudo, as kma runs it, then the display
// profile through the settings store, on this program's one connection.
// Nothing waits for either: sudo never asks for a password (-n), and what
// it or the script says goes into one line of ours. One turn at a time; a
// turn asked for meanwhile follows it.
struct turn_job {
    int angle = -1;
    GPid pid = 0;
    int error_fd = -1;
    std::string said;  // the script's standard error, its start
    bool exited = false;
    bool read_all = false;
    gint status = 0;
};
std::unique_ptr<turn_job> turning;
int next_turn = -1;

void turn_panel(int angle);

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

void turn_done() {
    const std::unique_ptr<turn_job> job = std::move(turning);
    const char *name = rotation_name(job->angle);
    if (g_spawn_check_wait_status(job->status, nullptr)) {
        store_profile(job->angle);
    } else {
        std::string why = job->said.substr(0, job->said.find('\n'));
        std::fprintf(stderr, "%s: the display setup script did not turn the panel %s%s%s\n", program, name,
                     why.empty() ? "" : ": ", why.c_str());
    }
    if (next_turn >= 0) {
        const int angle = next_turn;
        next_turn = -1;
        if (angle != job->angle) turn_panel(angle);
    }
}

void turn_exited(GPid pid, gint status, gpointer) {
    g_spawn_close_pid(pid);
    turning->exited = true;
    turning->status = status;
    if (turning->read_all) turn_done();
}

gboolean turn_said(gint fd, GIOCondition, gpointer) {
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        if (turning->said.size() < 1024) turning->said.append(buffer, static_cast<std::size_t>(got));
        return G_SOURCE_CONTINUE;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    close(fd);
    turning->read_all = true;
    if (turning->exited) turn_done();
    return G_SOURCE_REMOVE;
}

void turn_panel(int angle) {
    const char *name = rotation_name(angle);
    if (name == nullptr) return;
    turned_to = angle;
    if (turning) {
        next_turn = angle;
        return;
    }
    const char *argv[] = {"sudo",    "-n", setup_script_display, setup_script_xauthority, setup_script_path,
                          name,      nullptr};
    auto job = std::make_unique<turn_job>();
    job->angle = angle;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char **>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &job->pid, nullptr, nullptr, &job->error_fd, &error)) {
        std::fprintf(stderr, "%s: the display setup script did not turn the panel %s: %s\n", program, name,
                     error->message);
        return;
    }
    fcntl(job->error_fd, F_SETFL, fcntl(job->error_fd, F_GETFL) | O_NONBLOCK);
    turning = std::move(job);
    g_unix_fd_add(turning->error_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), turn_said, nullptr);
    g_child_watch_add(turning->pid, turn_exited, nullptr);
}

void schedule_x_drain();

// The sensor's orientation now, or -1.
int sensor_angle() {
    if (sensor == nullptr) return -1;
    g_autoptr(GVariant) value = g_dbus_proxy_get_cached_property(sensor, "AccelerometerOrientation");
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return -1;
    const int angle = orientation_angle(g_variant_get_string(value, nullptr));
    return angle < 0 ? -1 : offset_angle(angle, offset);
}

void cancel_hold() {
    if (hold_timer != 0) g_source_remove(hold_timer);
    hold_timer = 0;
    pending_angle = -1;
}

// At start, at unlock, when the sensor comes and when the offset changes:
// the orientation now, at once, unless the panel already lies so.
void apply_at_once() {
    cancel_hold();
    const int angle = sensor_angle();
    if (angle < 0 || locked) return;
    first_orientation = false;
    const panel_place panel = find_panel();
    if (panel.found && panel.angle == angle) {
        turned_to = angle;
        panel_seen = angle;
        return;
    }
    turn_panel(angle);
    schedule_x_drain();
}

gboolean hold_over(gpointer) {
    hold_timer = 0;
    const int angle = pending_angle;
    pending_angle = -1;
    if (!locked && claimed && angle >= 0 && angle != turned_to) {
        turn_panel(angle);
        schedule_x_drain();
    }
    return G_SOURCE_REMOVE;
}

// A new orientation turns the panel once it has held for the hold time; a
// device waved through several turns once, to the last. Lying flat turns
// nothing and ends a hold.
void orientation_changed() {
    if (first_orientation) {
        apply_at_once();
        return;
    }
    const int angle = sensor_angle();
    cancel_hold();
    if (angle < 0 || locked || !claimed) return;
    pending_angle = angle;
    hold_timer = g_timeout_add(hold_ms, hold_over, nullptr);
}

// ---- the sensor service -------------------------------------------------------------
bool has_accelerometer() {
    if (sensor == nullptr) return false;
    g_autoptr(GVariant) value = g_dbus_proxy_get_cached_property(sensor, "HasAccelerometer");
    return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

// Why the sensor service refused the claim, for --status: a property of the
// window that holds this instance's claim of the display (none while it
// follows or has not been refused).
constexpr const char *refusal_property = "_KMA_AUTOROTATE_REFUSAL";

void tell_refusal(const char *why) {
    const Window owner = instance_window(display, instance_prefix);
    if (owner == None) return;
    const Atom property = XInternAtom(display, refusal_property, False);
    if (why == nullptr) {
        XDeleteProperty(display, owner, property);
    } else {
        XChangeProperty(display, owner, property, XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(why), static_cast<int>(std::strlen(why)));
    }
    XFlush(display);
}

// What the running instance was told by the sensor service, or "".
std::string told_refusal(Display *d) {
    const Window owner = instance_window(d, instance_prefix);
    if (owner == None) return "";
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, owner, XInternAtom(d, refusal_property, False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &left, &data) != Success) {
        return "";
    }
    std::string text = data != nullptr && format == 8 ? std::string(reinterpret_cast<char *>(data), count) : "";
    if (data != nullptr) XFree(data);
    return text;
}

// Each appearance of the sensor service is a generation: an answer meant for
// an earlier one is dropped.
unsigned sensor_generation = 0;

void release_sensor() {
    if (sensor == nullptr) return;
    g_dbus_proxy_call(sensor, "ReleaseAccelerometer", nullptr, G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr,
                      nullptr, nullptr);
}

void follow_or_release();

// Reads the orientation afresh (not what the proxy kept from before the
// claim) into the proxy's cache, then turns to it.
void orientation_read(GObject *source, GAsyncResult *result, gpointer data) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (GPOINTER_TO_UINT(data) != sensor_generation || !claimed) return;
    if (reply != nullptr) {
        g_autoptr(GVariant) value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_dbus_proxy_set_cached_property(sensor, "AccelerometerOrientation", value);
    }
    apply_at_once();
}

void claim_answered(GObject *source, GAsyncResult *result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
    if (GPOINTER_TO_UINT(data) != sensor_generation) return;
    claiming = false;
    if (reply == nullptr) {
        // Said once, plainly (a service that asks polkit refuses a session
        // it does not count as active, or any where polkit is missing): the
        // service stays as it is until it goes or comes back.
        if (!claim_refusal_said) {
            g_dbus_error_strip_remote_error(error);
            std::fprintf(stderr, "%s: the sensor service refused the accelerometer: %s\n", program, error->message);
            tell_refusal(error->message);
            g_autofree gchar *body = g_strdup_printf(_("The sensor service refused the accelerometer: %s"),
                                                     error->message);
            desktop_notify(session_bus, "object-rotate-right", _("Rotation does not follow the device"), body);
            claim_refusal_said = true;
        }
        return;
    }
    claimed = true;
    tell_refusal(nullptr);
    first_orientation = true;
    // Unlocked meanwhile, or the accelerometer gone: let go again.
    follow_or_release();
    if (!claimed) return;
    g_autofree gchar *owner = g_dbus_proxy_get_name_owner(sensor);
    if (owner == nullptr) return;
    g_dbus_connection_call(g_dbus_proxy_get_connection(sensor), owner, sensor_path, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", sensor_interface, "AccelerometerOrientation"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, orientation_read,
                           GUINT_TO_POINTER(sensor_generation));
}

// Follows the sensor while unlocked and while it has an accelerometer.
void follow_or_release() {
    if (!settings_known || sensor == nullptr) return;
    const bool want = !locked && has_accelerometer();
    if (want && !claimed && !claiming) {
        claiming = true;
        g_dbus_proxy_call(sensor, "ClaimAccelerometer", nullptr, G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr,
                          claim_answered, GUINT_TO_POINTER(sensor_generation));
    } else if (!want && claimed) {
        cancel_hold();
        release_sensor();
        claimed = false;
    }
}

void sensor_properties_changed(GDBusProxy *, GVariant *changed, GStrv, gpointer) {
    g_autoptr(GVariant) has = g_variant_lookup_value(changed, "HasAccelerometer", nullptr);
    if (has != nullptr) follow_or_release();
    g_autoptr(GVariant) orientation = g_variant_lookup_value(changed, "AccelerometerOrientation", nullptr);
    if (orientation != nullptr) orientation_changed();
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
    follow_or_release();
}

void sensor_appeared(GDBusConnection *bus, const gchar *name, const gchar *, gpointer) {
    ++sensor_generation;
    g_clear_object(&sensor);
    claimed = false;
    claiming = false;
    claim_refusal_said = false;
    g_dbus_proxy_new(bus, G_DBUS_PROXY_FLAGS_NONE, nullptr, name, sensor_path, sensor_interface, nullptr, sensor_ready,
                     GUINT_TO_POINTER(sensor_generation));
}

// The service went away (or never came): wait for it quietly.
void sensor_vanished(GDBusConnection *, const gchar *, gpointer) {
    ++sensor_generation;
    cancel_hold();
    claimed = false;
    claiming = false;
    g_clear_object(&sensor);
}

// ---- the lock and the offset ---------------------------------------------------------
// The state in words: printed in English by --status (for scripts), said in
// the session's language in a notification.
const char *status_words(bool is_locked, bool sensor_present) {
    if (is_locked) return "locked";
    return sensor_present ? N_("following the accelerometer") : N_("no accelerometer");
}

void lock_changed(bool now_locked) {
    if (now_locked == locked) return;
    locked = now_locked;
    follow_or_release();
    if (locked) {
        notify(N_("Rotation locked"), nullptr);
    } else {
        notify(N_("Rotation unlocked"), status_words(false, has_accelerometer()));
    }
}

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
        lock_changed(value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                     g_variant_get_boolean(value));
    } else if (std::strcmp(property, offset_property) == 0) {
        offset = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value) : 0;
        if (claimed) apply_at_once();
    }
}

// ---- X events -------------------------------------------------------------------------
// A change of the panel's rotation that this program did not make is a turn
// by hand: the rotation locks, so the sensor never fights the user's choice.
void screen_changed() {
    const panel_place panel = find_panel();
    if (panel.found) {
        // Only while the panel follows the sensor: otherwise there is nothing
        // for the lock to hold back, and a lock stored now would keep the
        // panel still when the sensor comes later.
        if (!locked && claimed && is_turn_by_hand(panel_seen, panel.angle, turned_to)) {
            settings_set(session_bus, settings_channel, locked_property, g_variant_new_boolean(TRUE),
                         store_start::allowed, nullptr);
            lock_changed(true);
        }
        panel_seen = panel.angle;
    }
    map_touch_devices();
}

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
        if (screen) {
            screen_changed();
        } else {
            map_touch_devices();
        }
    }
}

// Replies read by other requests may have queued events that the socket no
// longer announces.
gboolean drain_x(gpointer) {
    x_drain = 0;
    x_events(0, G_IO_IN, nullptr);
    return G_SOURCE_REMOVE;
}

void schedule_x_drain() {
    if (x_drain == 0) x_drain = g_idle_add(drain_x, nullptr);
}

// The release is sent before the program ends, not waited for (the service
// also lets go of a client that leaves the bus).
void release_and_leave() {
    if (claimed) {
        release_sensor();
        g_dbus_connection_flush_sync(g_dbus_proxy_get_connection(sensor), nullptr, nullptr);
    }
    claimed = false;
}

int connection_lost(Display *) {
    release_and_leave();
    std::_Exit(0);
}

gboolean stop(gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

// ---- the command line ------------------------------------------------------------------
void usage(FILE *to) {
    std::fprintf(to,
                 "usage: %s [--lock | --unlock | --toggle-lock | --status]\n"
                 "Without an option: turns the panel with the device (unless locked) and keeps\n"
                 "touch screens and pens mapped to it.\n",
                 program);
}

// Whether the sensor service has an accelerometer, asked once.
bool accelerometer_present() {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (bus == nullptr) return false;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, sensor_name, sensor_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", sensor_interface, "HasAccelerometer"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        bus_timeout_ms, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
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

int command(const std::string &option) {
    bool now = stored_lock();
    const bool before = now;
    const bool changes = option != "--status";
    if (changes) {
        now = option == "--lock" ? true : option == "--unlock" ? false : !now;
        if (!store_lock(now)) {
            std::fprintf(stderr, "%s: the setting %s could not be stored\n", program, locked_property);
            return 1;
        }
    }
    // The running program says a change; without one, this does. It also
    // knows whether the sensor service refused it the accelerometer.
    Display *d = XOpenDisplay(nullptr);
    const bool running = d != nullptr && instance_running(d, instance_prefix);
    const std::string refusal = running ? told_refusal(d) : "";
    if (d != nullptr) XCloseDisplay(d);
    const char *words = status_words(now, now ? false : accelerometer_present());
    if (changes && !running && now != before) {
        if (now) {
            notify_and_wait(N_("Rotation locked"), nullptr);
        } else {
            notify_and_wait(N_("Rotation unlocked"), words);
        }
    }
    if (!now && !refusal.empty()) {
        std::printf("accelerometer refused: %s\n", refusal.c_str());
    } else {
        std::printf("%s\n", words);
    }
    return 0;
}

// The lock and the offset as stored, read at start without waiting.
void read_settings() {
    settings_get(session_bus, settings_channel, locked_property, store_start::allowed, [](GVariant *lock) {
        locked = as_bool(lock, false);
        settings_get(session_bus, settings_channel, offset_property, store_start::allowed, [](GVariant *value) {
            offset = as_int(value, 0);
            settings_known = true;
            follow_or_release();
        });
    });
}

}  // namespace

int main(int argc, char *argv[]) {
    desktop_set_program(program);
    // The notifications speak the session's language; what goes to standard
    // error and --status's words stay in English.
    std::setlocale(LC_ALL, "");
    bindtextdomain(text_domain, QUORVEL_LOCALEDIR);
    bind_textdomain_codeset(text_domain, "UTF-8");
    textdomain(text_domain);
    std::string option;
    if (argc > 2) {
        usage(stderr);
        return 2;
    }
    if (argc == 2) {
        option = argv[1];
        if (option == "--help" || option == "-h") {
            usage(stdout);
            return 0;
        }
        if (option != "--lock" && option != "--unlock" && option != "--toggle-lock" && option != "--status") {
            usage(stderr);
            return 2;
        }
    }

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

    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "%s: cannot open the display \"%s\"\n", program, XDisplayName(nullptr));
        return 1;
    }
    root = DefaultRootWindow(display);
    if (!claim_instance(display, instance_prefix)) {
        std::fprintf(stderr, "%s: already running on this display\n", program);
        XCloseDisplay(display);
        return 0;
    }
    XSetIOErrorHandler(connection_lost);
    XSetErrorHandler(ignore_x_error);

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

    panel_seen = find_panel().angle;
    map_touch_devices();

    loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(ConnectionNumber(display), G_IO_IN, x_events, nullptr);
    g_unix_signal_add(SIGTERM, stop, nullptr);
    g_unix_signal_add(SIGINT, stop, nullptr);
    g_unix_signal_add(SIGHUP, stop, nullptr);
    const guint watch = g_bus_watch_name(G_BUS_TYPE_SYSTEM, sensor_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                         sensor_appeared, sensor_vanished, nullptr, nullptr);
    schedule_x_drain();
    g_main_loop_run(loop);

    release_and_leave();
    g_bus_unwatch_name(watch);
    g_clear_object(&sensor);
    g_main_loop_unref(loop);
    g_object_unref(session_bus);
    XCloseDisplay(display);
    return 0;
}
