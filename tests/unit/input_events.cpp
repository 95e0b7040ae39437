/*
 * Builds the GDK devices the window tests need and feeds single events from them through GTK's
 * event queue. The devices are made on the first use and shared from then on, so the default
 * display must be open before that. An event is aimed at the middle of a widget, queued together
 * with an empty one behind it, and the main loop runs until nothing is pending. The widget must be
 * realized by then, since its windows are used as targets.
 */
#include "input_events.h"

#include <gdk/gdkx.h>

namespace {

GdkDevice *made_device(const char *name, GdkInputSource source, int id) {
    GdkDisplay *display = gdk_display_get_default();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkDeviceManager *manager = gdk_display_get_device_manager(display);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return GDK_DEVICE(g_object_new(GDK_TYPE_X11_DEVICE_XI2, "name", name, "type", GDK_DEVICE_TYPE_SLAVE,
                                   "input-source", source, "input-mode", GDK_MODE_SCREEN, "has-cursor", FALSE,
                                   "display", display, "device-manager", manager, "device-id", id, nullptr));
}

}  // namespace

const input_devices &test_input_devices() {
    static const input_devices devices = [] {
        GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
        GList *slaves = gdk_seat_get_slaves(seat, GDK_SEAT_CAPABILITY_POINTER);
        // The list holds borrowed devices and only the list itself is freed, so the mouse takes a
        // reference of its own. It is null when the seat has no slave pointer.
        GdkDevice *mouse = slaves != nullptr ? GDK_DEVICE(g_object_ref(slaves->data)) : nullptr;
        g_list_free(slaves);
        return input_devices{made_device("test touch screen", GDK_SOURCE_TOUCHSCREEN, 90),
                             made_device("test pen", GDK_SOURCE_PEN, 91), mouse, gdk_seat_get_pointer(seat)};
    }();
    return devices;
}

void give_input(GtkWidget *widget, GdkEventType type, GdkDevice *source, bool own_window) {
    GtkWidget *toplevel = gtk_widget_get_toplevel(widget);
    GtkAllocation at;
    gtk_widget_get_allocation(widget, &at);
    // Coordinates are relative to the window that gets the event. For a button of 80 by 30 placed
    // at 10, 20 the middle is 40, 15 in its own window and 50, 35 in the toplevel's.
    int x = at.width / 2, y = at.height / 2;
    GdkWindow *target = own_window && GTK_IS_BUTTON(widget) ? gtk_button_get_event_window(GTK_BUTTON(widget))
                                                            : gtk_widget_get_window(toplevel);
    if (target == gtk_widget_get_window(toplevel))
        gtk_widget_translate_coordinates(widget, toplevel, at.width / 2, at.height / 2, &x, &y);
    GdkEvent *event = gdk_event_new(type);
    // gdk_event_free drops the event's window, so the event must hold a reference of its own.
    event->any.window = GDK_WINDOW(g_object_ref(target));
    switch (type) {
    case GDK_MOTION_NOTIFY:
        event->motion.x = x, event->motion.y = y, event->motion.time = GDK_CURRENT_TIME;
        break;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
        event->button.x = x, event->button.y = y, event->button.button = 1;
        break;
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
        event->crossing.x = x, event->crossing.y = y, event->crossing.mode = GDK_CROSSING_NORMAL;
        event->crossing.detail = GDK_NOTIFY_INFERIOR;
        break;
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_END:
        event->touch.x = x, event->touch.y = y;
        // The sequence is only a token to tell touches apart. Begin and end carry the same one, so
        // they make up one touch.
        event->touch.sequence = reinterpret_cast<GdkEventSequence *>(1);
        break;
    default:
        break;
    }
    // Slave events reach GTK under the master pointer; only the source device tells touch, pen and
    // mouse apart.
    gdk_event_set_device(event, test_input_devices().master);
    gdk_event_set_source_device(event, source);
    // The queue gets a copy, so the event made here is still ours to free.
    gdk_event_put(event);
    gdk_event_free(event);
    // GDK holds the last motion of its queue back until the next frame;
    // any event after it lets it through.
    GdkEvent *after = gdk_event_new(GDK_NOTHING);
    after->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    gdk_event_put(after);
    gdk_event_free(after);
    while (gtk_events_pending()) gtk_main_iteration();
}

bool tooltip_given(GtkWidget *widget, bool keyboard_mode) {
    GtkTooltip *tooltip = GTK_TOOLTIP(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
    gboolean shown = FALSE;
    // The answer stays FALSE when no handler of the signal gives one.
    g_signal_emit_by_name(widget, "query-tooltip", 5, 5, keyboard_mode ? TRUE : FALSE, tooltip, &shown);
    g_object_unref(tooltip);
    return shown != FALSE;
}
