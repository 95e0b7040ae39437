#include "touch_tooltips.h"

namespace {

// The last input a person gave was a touch.
bool touched = false;
// Every event of the process is seen (tooltips_follow_input); a widget's
// own events then tell nothing more.
bool watching = false;

enum class input { touch, pointer, none };

input input_of(const GdkEvent *event) {
    switch (event->type) {
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
        return input::touch;
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_SCROLL:
        break;
    default:
        // Crossings above all: the server reports one when a window turns,
        // moves or closes under a pointer nobody moved.
        return input::none;
    }
    GdkDevice *source = gdk_event_get_source_device(event);
    if (source == nullptr) return input::none;
    if (gdk_device_get_source(source) == GDK_SOURCE_TOUCHSCREEN) return input::touch;
    // A button or motion the server emulates comes from a touch; a scroll it
    // emulates comes from a wheel's smooth scrolling.
    if (event->type != GDK_SCROLL && gdk_event_get_pointer_emulated(const_cast<GdkEvent *>(event)))
        return input::touch;
    // A motion the server made itself (a warp, the pointer kept on a turned
    // screen) comes from the seat's pointer, not from a device in a hand.
    if (gdk_device_get_device_type(source) == GDK_DEVICE_TYPE_MASTER) return input::none;
    return input::pointer;
}

// Takes the event into account; true when it made the last input a touch.
bool note(const GdkEvent *event) {
    switch (input_of(event)) {
    case input::touch:
        if (touched) return false;
        touched = true;
        return true;
    case input::pointer:
        touched = false;
        return false;
    case input::none:
        break;
    }
    return false;
}

void watch(GdkEvent *event, gpointer) {
    const bool became_touch = note(event);
    gtk_main_do_event(event);
    // Asked again where the pointer is, a tooltip a mouse left showing is
    // refused, and goes.
    if (became_touch && event->any.window != nullptr)
        gtk_tooltip_trigger_tooltip_query(gdk_window_get_display(event->any.window));
}

gboolean refuse_after_touch(GtkWidget *widget, gint, gint, gboolean keyboard_mode, GtkTooltip *, gpointer) {
    // A tooltip asked for from the keyboard (its focus) is no finger's.
    if (touched && !keyboard_mode) g_signal_stop_emission_by_name(widget, "query-tooltip");
    return FALSE;
}

gboolean follow_own_events(GtkWidget *widget, GdkEvent *event, gpointer) {
    if (!watching && note(event)) gtk_widget_trigger_tooltip_query(widget);
    return FALSE;
}

}  // namespace

void tooltips_follow_input() {
    watching = true;
    gdk_event_handler_set(watch, nullptr, nullptr);
}

void set_pointer_tooltip(GtkWidget *widget, const char *text) {
    gtk_widget_set_tooltip_text(widget, text);
    static const GQuark followed = g_quark_from_static_string("quorvel-pointer-tooltip");
    if (g_object_get_qdata(G_OBJECT(widget), followed) != nullptr) return;
    g_object_set_qdata(G_OBJECT(widget), followed, widget);
    g_signal_connect(widget, "query-tooltip", G_CALLBACK(refuse_after_touch), nullptr);
    g_signal_connect(widget, "event", G_CALLBACK(follow_own_events), nullptr);
}

bool last_input_was_touch() { return touched; }
