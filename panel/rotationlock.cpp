// The rotation lock in the Xfce panel: a button that shows whether the
// panel turns with the device, and locks or unlocks it at a click. It is a
// client of kma-autorotate on the session bus: the state is its properties,
// followed through their PropertiesChanged signal (no polling), and every
// change is asked of it by a call; nothing is stored here. The panel runs it
// in its wrapper process, so a fault here cannot take the panel down.
//
// The plugin is an object of the panel's plugin class, its state in its
// instance: a panel may hold several buttons, each its own.
#include <glib/gi18n-lib.h>

#include <cstdio>
#include <string>

#include "rotationlock.h"
#include "rotationlocklib.h"
#include "touch_tooltips.h"

namespace {

constexpr const char *bus_name = "org.quorvel.Autorotate";
constexpr const char *object_path = "/org/quorvel/Autorotate";
constexpr const char *interface_name = "org.quorvel.Autorotate";
// kma-autorotate answers a lock or an unlock within 10 s, or says why not.
constexpr int call_timeout_ms = 15000;

std::string text_of(const char *text) { return text != nullptr ? text : ""; }

rotation_lock_properties read_properties(const RotationLockPlugin &b) {
    rotation_lock_properties p;
    if (b.proxy == nullptr) return p;
    g_autofree gchar *owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(b.proxy));
    p.running = owner != nullptr;
    if (!p.running) return p;
    p.locked = qv_autorotate_get_locked(b.proxy);
    p.locked_by = text_of(qv_autorotate_get_locked_by(b.proxy));
    p.state = text_of(qv_autorotate_get_state(b.proxy));
    p.device_orientation = text_of(qv_autorotate_get_device_orientation(b.proxy));
    p.panel_rotation = text_of(qv_autorotate_get_panel_rotation(b.proxy));
    return p;
}

// Shows what the program says now: icon, tooltip and accessible name, the
// toggles, and the menu's items that can work.
void show_state(RotationLockPlugin &b) {
    const rotation_lock_view view = rotation_lock_view_of(read_properties(b));
    g_autofree gchar *words =
        view.look == rotation_lock_look::refused
            ? g_strdup_printf(_("The sensor service refused the accelerometer: %s"), view.detail.c_str())
            : g_strdup(_(view.words));
    gtk_image_set_from_icon_name(GTK_IMAGE(b.image), view.icon, GTK_ICON_SIZE_BUTTON);
    set_pointer_tooltip(b.button, words);
    atk_object_set_name(gtk_widget_get_accessible(b.button), words);
    b.showing = TRUE;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b.button), view.locked);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(b.lock_item), view.locked);
    b.showing = FALSE;
    // The button itself stays sensitive, so that its menu (the panel's,
    // to move or remove it) still opens; a click that cannot work changes
    // nothing.
    b.can_toggle = view.can_toggle;
    gtk_widget_set_sensitive(b.lock_item, view.can_toggle);
    gtk_widget_set_visible(b.turn_item, view.can_turn);
    g_debug("shown: %s: %s: %s", rotation_lock_look_name(view.look), view.icon, words);
}

// ---- the calls ------------------------------------------------------------------------
// A call that failed is said in the session's log; the button goes back to
// what the program says. A call cancelled because its button went reaches
// nothing of it.
void call_answered(GObject *source, GAsyncResult *result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) answer = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
    if (answer == nullptr) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        g_autofree gchar *remote = g_dbus_error_get_remote_error(error);
        g_dbus_error_strip_remote_error(error);
        g_warning("kma-autorotate did not do it: %s%s%s", remote != nullptr ? remote : "",
                  remote != nullptr ? ": " : "", error->message);
    }
    show_state(*static_cast<RotationLockPlugin *>(data));
}

void ask(RotationLockPlugin &b, const char *method) {
    if (b.proxy == nullptr) return;
    g_dbus_proxy_call(G_DBUS_PROXY(b.proxy), method, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms,
                      b.ending, call_answered, &b);
}

// ---- the user's acts --------------------------------------------------------------------
void button_toggled(GtkToggleButton *toggle, gpointer data) {
    RotationLockPlugin &b = *static_cast<RotationLockPlugin *>(data);
    if (b.showing) return;
    if (!b.can_toggle) {
        show_state(b);
        return;
    }
    ask(b, gtk_toggle_button_get_active(toggle) ? "Lock" : "Unlock");
}

void lock_item_toggled(GtkCheckMenuItem *item, gpointer data) {
    RotationLockPlugin &b = *static_cast<RotationLockPlugin *>(data);
    if (b.showing) return;
    ask(b, gtk_check_menu_item_get_active(item) ? "Lock" : "Unlock");
}

void turn_item_activated(GtkMenuItem *, gpointer data) {
    ask(*static_cast<RotationLockPlugin *>(data), "TurnToDevice");
}

// ---- the program on the bus --------------------------------------------------------------
void properties_changed(GDBusProxy *, GVariant *, GStrv, gpointer data) {
    show_state(*static_cast<RotationLockPlugin *>(data));
}

// The object's PropertiesChanged, taken from whoever sends it on its path
// and kept only where the sender owns the program's name now: on the
// device, the proxy's own subscription by the well-known name heard none
// of them. The changes go into the proxy's cache, as its own would.
void object_changed(GDBusConnection *, const gchar *sender, const gchar *, const gchar *, const gchar *,
                    GVariant *parameters, gpointer data) {
    RotationLockPlugin &b = *static_cast<RotationLockPlugin *>(data);
    if (b.proxy == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    g_autofree gchar *owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(b.proxy));
    if (owner == nullptr || g_strcmp0(sender, owner) != 0) return;
    const gchar *changed_interface = nullptr;
    g_autoptr(GVariant) changed = nullptr;
    g_autofree const gchar **invalidated = nullptr;
    g_variant_get(parameters, "(&s@a{sv}^a&s)", &changed_interface, &changed, &invalidated);
    if (g_strcmp0(changed_interface, interface_name) != 0) return;
    GVariantIter iter;
    const gchar *name = nullptr;
    GVariant *value = nullptr;
    g_variant_iter_init(&iter, changed);
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
        g_dbus_proxy_set_cached_property(G_DBUS_PROXY(b.proxy), name, value);
        g_variant_unref(value);
    }
    for (const gchar **gone = invalidated; gone != nullptr && *gone != nullptr; ++gone) {
        g_dbus_proxy_set_cached_property(G_DBUS_PROXY(b.proxy), *gone, nullptr);
    }
    show_state(b);
}

// kma-autorotate started (its properties are loaded by then) or gone.
void owner_changed(GObject *, GParamSpec *, gpointer data) { show_state(*static_cast<RotationLockPlugin *>(data)); }

// The proxy is made; a button freed before that cancelled it, and so is not
// reached.
void proxy_made(GObject *, GAsyncResult *result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    QvAutorotate *made = qv_autorotate_proxy_new_for_bus_finish(result, &error);
    if (made == nullptr) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_warning("the session bus cannot be reached: %s", error->message);
        }
        return;
    }
    RotationLockPlugin &b = *static_cast<RotationLockPlugin *>(data);
    b.proxy = made;
    g_signal_connect(b.proxy, "g-properties-changed", G_CALLBACK(properties_changed), &b);
    g_signal_connect(b.proxy, "notify::g-name-owner", G_CALLBACK(owner_changed), &b);
    b.changes = g_dbus_connection_signal_subscribe(g_dbus_proxy_get_connection(G_DBUS_PROXY(b.proxy)), nullptr,
                                                   "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                                   object_path, interface_name, G_DBUS_SIGNAL_FLAGS_NONE,
                                                   object_changed, &b, nullptr);
    show_state(b);
}

}  // namespace

// ---- the plugin object ----------------------------------------------------------------------
namespace {

RotationLockPlugin *self_of(XfcePanelPlugin *plugin) { return reinterpret_cast<RotationLockPlugin *>(plugin); }

// The button is square, a row's width on a horizontal panel and a column's
// on a vertical one or a deskbar (the panel's size is its thickness), its
// icon at the size the panel asks of its plugins.
void measure(XfcePanelPlugin *plugin) {
    RotationLockPlugin &b = *self_of(plugin);
    const gint size = xfce_panel_plugin_get_size(plugin);
    // Before the panel has placed it the plugin has no size yet.
    if (b.button == nullptr || size <= 0) return;
    const guint rows = MAX(xfce_panel_plugin_get_nrows(plugin), 1u);
    const gint side = size / static_cast<gint>(rows);
    const gint icon = xfce_panel_plugin_get_icon_size(plugin);
    gtk_widget_set_size_request(b.button, side, side);
    gtk_image_set_pixel_size(GTK_IMAGE(b.image), icon);
    g_debug("measured: %d px square, its icon %d px (the panel %d px, %u rows)", side, icon, size, rows);
}

// The panel tells its size again after each change of its direction
// (horizontal, vertical, a deskbar) or of its rows, so this one answer
// follows them all.
gboolean size_changed(XfcePanelPlugin *plugin, gint) {
    measure(plugin);
    return TRUE;
}

// The plugin goes: the calls still on their way end, cancelled, so that
// their answers reach nothing of it; the client goes with it.
void free_data(XfcePanelPlugin *plugin) {
    RotationLockPlugin &b = *self_of(plugin);
    g_cancellable_cancel(b.ending);
    g_clear_object(&b.ending);
    if (b.proxy != nullptr) {
        if (b.changes != 0) {
            g_dbus_connection_signal_unsubscribe(g_dbus_proxy_get_connection(G_DBUS_PROXY(b.proxy)), b.changes);
            b.changes = 0;
        }
        g_signal_handlers_disconnect_by_data(b.proxy, &b);
    }
    g_clear_object(&b.proxy);
}

void construct(XfcePanelPlugin *plugin) {
    RotationLockPlugin &b = *self_of(plugin);
    bindtextdomain(GETTEXT_PACKAGE, QUORVEL_LOCALEDIR);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");

    b.button = xfce_panel_create_toggle_button();
    b.image = gtk_image_new();
    gtk_container_add(GTK_CONTAINER(b.button), b.image);
    gtk_container_add(GTK_CONTAINER(plugin), b.button);
    xfce_panel_plugin_add_action_widget(plugin, b.button);
    xfce_panel_plugin_set_small(plugin, TRUE);
    g_signal_connect(b.button, "toggled", G_CALLBACK(button_toggled), &b);

    b.lock_item = gtk_check_menu_item_new_with_label(_("Lock rotation"));
    g_signal_connect(b.lock_item, "toggled", G_CALLBACK(lock_item_toggled), &b);
    xfce_panel_plugin_menu_insert_item(plugin, GTK_MENU_ITEM(b.lock_item));
    gtk_widget_show(b.lock_item);
    b.turn_item = gtk_menu_item_new_with_label(_("Turn to the device now"));
    g_signal_connect(b.turn_item, "activate", G_CALLBACK(turn_item_activated), &b);
    xfce_panel_plugin_menu_insert_item(plugin, GTK_MENU_ITEM(b.turn_item));

    show_state(b);
    measure(plugin);
    gtk_widget_show_all(b.button);

    b.ending = g_cancellable_new();
    qv_autorotate_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, bus_name, object_path,
                                    b.ending, proxy_made, &b);
}

}  // namespace

// Called by the class's own set-up (rotationlock_module.c: the panel's
// macro that defines the class is C).
extern "C" void rotation_lock_plugin_class_setup(XfcePanelPluginClass *plugin_class) {
    plugin_class->construct = construct;
    plugin_class->free_data = free_data;
    plugin_class->size_changed = size_changed;
}
