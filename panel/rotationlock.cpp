// The rotation lock in the Xfce panel: a button that shows whether the
// panel turns with the device, and locks or unlocks it at a click. It is a
// client of kma-autorotate on the session bus: the state is its properties,
// followed through their PropertiesChanged signal (no polling), and every
// change is asked of it by a call; nothing is stored here. The panel runs it
// in its wrapper process, so a fault here cannot take the panel down.
#include <libxfce4panel/libxfce4panel.h>

#include <glib/gi18n-lib.h>

#include <cstdio>
#include <string>

#include "autorotate-bus.h"
#include "rotationlocklib.h"
#include "touch_tooltips.h"

namespace {

constexpr const char *bus_name = "org.quorvel.Autorotate";
constexpr const char *object_path = "/org/quorvel/Autorotate";
constexpr const char *interface_name = "org.quorvel.Autorotate";
// kma-autorotate answers a lock or an unlock within 10 s, or says why not.
constexpr int call_timeout_ms = 15000;

XfcePanelPlugin *plugin = nullptr;
GtkWidget *button = nullptr;     // a toggle: pressed while locked
GtkWidget *image = nullptr;
GtkWidget *lock_item = nullptr;  // the menu's "Lock rotation"
GtkWidget *turn_item = nullptr;  // the menu's "Turn to the device now"
QvAutorotate *proxy = nullptr;   // until it is made, nothing is running as far as shown
GCancellable *ending = nullptr;  // the calls still on their way when the plugin goes
guint changes = 0;               // the subscription to the object's PropertiesChanged
// While the toggles are set to what the program says, their signals are
// ours, not the user's.
bool showing = false;
bool can_toggle = false;  // what is shown now can be locked or unlocked

std::string text_of(const char *text) { return text != nullptr ? text : ""; }

rotation_lock_properties read_properties() {
    rotation_lock_properties p;
    if (proxy == nullptr) return p;
    g_autofree gchar *owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy));
    p.running = owner != nullptr;
    if (!p.running) return p;
    p.locked = qv_autorotate_get_locked(proxy);
    p.locked_by = text_of(qv_autorotate_get_locked_by(proxy));
    p.state = text_of(qv_autorotate_get_state(proxy));
    p.device_orientation = text_of(qv_autorotate_get_device_orientation(proxy));
    p.panel_rotation = text_of(qv_autorotate_get_panel_rotation(proxy));
    return p;
}

// Shows what the program says now: icon, tooltip and accessible name, the
// toggles, and the menu's items that can work.
void show_state() {
    const rotation_lock_view view = rotation_lock_view_of(read_properties());
    g_autofree gchar *words =
        view.look == rotation_lock_look::refused
            ? g_strdup_printf(_("The sensor service refused the accelerometer: %s"), view.detail.c_str())
            : g_strdup(_(view.words));
    gtk_image_set_from_icon_name(GTK_IMAGE(image), view.icon, GTK_ICON_SIZE_BUTTON);
    set_pointer_tooltip(button, words);
    atk_object_set_name(gtk_widget_get_accessible(button), words);
    showing = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), view.locked);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(lock_item), view.locked);
    showing = false;
    // The button itself stays sensitive, so that its menu (the panel's,
    // to move or remove it) still opens; a click that cannot work changes
    // nothing.
    can_toggle = view.can_toggle;
    gtk_widget_set_sensitive(lock_item, view.can_toggle);
    gtk_widget_set_visible(turn_item, view.can_turn);
    g_debug("shown: %s: %s: %s", rotation_lock_look_name(view.look), view.icon, words);
}

// ---- the calls ------------------------------------------------------------------------
// A call that failed is said in the session's log; the button goes back to
// what the program says.
void call_answered(GObject *source, GAsyncResult *result, gpointer) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) answer = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
    if (answer == nullptr) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        g_autofree gchar *remote = g_dbus_error_get_remote_error(error);
        g_dbus_error_strip_remote_error(error);
        g_warning("kma-autorotate did not do it: %s%s%s", remote != nullptr ? remote : "",
                  remote != nullptr ? ": " : "", error->message);
    }
    show_state();
}

void ask(const char *method) {
    if (proxy == nullptr) return;
    g_dbus_proxy_call(G_DBUS_PROXY(proxy), method, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, ending,
                      call_answered, nullptr);
}

// ---- the user's acts --------------------------------------------------------------------
void button_toggled(GtkToggleButton *toggle, gpointer) {
    if (showing) return;
    if (!can_toggle) {
        show_state();
        return;
    }
    ask(gtk_toggle_button_get_active(toggle) ? "Lock" : "Unlock");
}

void lock_item_toggled(GtkCheckMenuItem *item, gpointer) {
    if (showing) return;
    ask(gtk_check_menu_item_get_active(item) ? "Lock" : "Unlock");
}

void turn_item_activated(GtkMenuItem *, gpointer) { ask("TurnToDevice"); }

// ---- the program on the bus --------------------------------------------------------------
void properties_changed(GDBusProxy *, GVariant *, GStrv, gpointer) { show_state(); }

// The object's PropertiesChanged, taken from whoever sends it on its path
// and kept only where the sender owns the program's name now: on the
// device, the proxy's own subscription by the well-known name heard none
// of them. The changes go into the proxy's cache, as its own would.
void object_changed(GDBusConnection *, const gchar *sender, const gchar *, const gchar *, const gchar *,
                    GVariant *parameters, gpointer) {
    if (proxy == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    g_autofree gchar *owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy));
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
        g_dbus_proxy_set_cached_property(G_DBUS_PROXY(proxy), name, value);
        g_variant_unref(value);
    }
    for (const gchar **gone = invalidated; gone != nullptr && *gone != nullptr; ++gone) {
        g_dbus_proxy_set_cached_property(G_DBUS_PROXY(proxy), *gone, nullptr);
    }
    show_state();
}

// kma-autorotate started (its properties are loaded by then) or gone.
void owner_changed(GObject *, GParamSpec *, gpointer) { show_state(); }

void proxy_made(GObject *, GAsyncResult *result, gpointer) {
    g_autoptr(GError) error = nullptr;
    QvAutorotate *made = qv_autorotate_proxy_new_for_bus_finish(result, &error);
    if (made == nullptr) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_warning("the session bus cannot be reached: %s", error->message);
        }
        return;
    }
    proxy = made;
    g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(properties_changed), nullptr);
    g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(owner_changed), nullptr);
    changes = g_dbus_connection_signal_subscribe(g_dbus_proxy_get_connection(G_DBUS_PROXY(proxy)), nullptr,
                                                 "org.freedesktop.DBus.Properties", "PropertiesChanged", object_path,
                                                 interface_name, G_DBUS_SIGNAL_FLAGS_NONE, object_changed, nullptr,
                                                 nullptr);
    show_state();
}

// ---- the panel ---------------------------------------------------------------------------
gboolean size_changed(XfcePanelPlugin *, gint size, gpointer) {
    const gint side = size / xfce_panel_plugin_get_nrows(plugin);
    gtk_widget_set_size_request(button, side, side);
    gtk_image_set_pixel_size(GTK_IMAGE(image), xfce_panel_plugin_get_icon_size(plugin));
    return TRUE;
}

void plugin_freed(XfcePanelPlugin *, gpointer) {
    g_cancellable_cancel(ending);
    g_clear_object(&ending);
    if (proxy != nullptr && changes != 0) {
        g_dbus_connection_signal_unsubscribe(g_dbus_proxy_get_connection(G_DBUS_PROXY(proxy)), changes);
    }
    g_clear_object(&proxy);
}

void construct(XfcePanelPlugin *panel_plugin) {
    plugin = panel_plugin;
    bindtextdomain(GETTEXT_PACKAGE, QUORVEL_LOCALEDIR);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");

    button = xfce_panel_create_toggle_button();
    image = gtk_image_new();
    gtk_container_add(GTK_CONTAINER(button), image);
    gtk_container_add(GTK_CONTAINER(plugin), button);
    xfce_panel_plugin_add_action_widget(plugin, button);
    xfce_panel_plugin_set_small(plugin, TRUE);
    g_signal_connect(button, "toggled", G_CALLBACK(button_toggled), nullptr);

    lock_item = gtk_check_menu_item_new_with_label(_("Lock rotation"));
    g_signal_connect(lock_item, "toggled", G_CALLBACK(lock_item_toggled), nullptr);
    xfce_panel_plugin_menu_insert_item(plugin, GTK_MENU_ITEM(lock_item));
    gtk_widget_show(lock_item);
    turn_item = gtk_menu_item_new_with_label(_("Turn to the device now"));
    g_signal_connect(turn_item, "activate", G_CALLBACK(turn_item_activated), nullptr);
    xfce_panel_plugin_menu_insert_item(plugin, GTK_MENU_ITEM(turn_item));

    g_signal_connect(plugin, "size-changed", G_CALLBACK(size_changed), nullptr);
    g_signal_connect(plugin, "free-data", G_CALLBACK(plugin_freed), nullptr);
    show_state();
    gtk_widget_show_all(button);

    ending = g_cancellable_new();
    qv_autorotate_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, bus_name, object_path,
                                    ending, proxy_made, nullptr);
}

}  // namespace

// Called by the panel's registration (rotationlock_module.c: its macro is C).
extern "C" void rotation_lock_construct(XfcePanelPlugin *panel_plugin) { construct(panel_plugin); }
