// The "About Quorvel OS" window: collects the OS information once, then
// shows it as a two-column table of keys and selectable values.
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <locale.h>

#include "../desktop/gtk_options.h"
#include "qinfolib.h"

#ifndef QUORVEL_LOCALEDIR
#define QUORVEL_LOCALEDIR "/usr/share/locale"
#endif

namespace {

GtkWidget *make_label(const char *text, const char *style_class, float xalign, gboolean selectable) {
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), xalign);
    gtk_label_set_selectable(GTK_LABEL(label), selectable);
    // Selecting a label would otherwise give it the focus and select its
    // whole text when the window opens.
    gtk_widget_set_can_focus(label, FALSE);
    gtk_widget_set_hexpand(label, TRUE);
    if (style_class != nullptr) {
        gtk_style_context_add_class(gtk_widget_get_style_context(label), style_class);
    }
    return label;
}

void add_row(GtkWidget *grid, int row, const char *key, const char *value) {
    GtkWidget *key_label = make_label(key, "key", 0.0f, FALSE);
    GtkWidget *value_label = make_label(value, "value", 0.0f, TRUE);
    gtk_grid_attach(GTK_GRID(grid), key_label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), value_label, 1, row, 1, 1);
}

// The window's own icon, for the title bar and the task list, from the icon
// theme (the desktop entry's icon); where the theme has none, the window has
// none, and nothing is said. Looking it up reads the theme's index, which
// the first frame need not wait for: it is set once that frame is drawn.
gboolean set_about_icon(gpointer window) {
    gtk_window_set_icon_name(GTK_WINDOW(window), "qinfo");
    return G_SOURCE_REMOVE;
}

gboolean about_window_drawn(GtkWidget *window, cairo_t *, gpointer) {
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(about_window_drawn), nullptr);
    g_idle_add(set_about_icon, window);
    return FALSE;
}

}  // namespace

int main(int argc, char *argv[]) {
    // The window's own words in the user's language; the values it shows are
    // the system's.
    setlocale(LC_ALL, "");
    bindtextdomain("qinfo", QUORVEL_LOCALEDIR);
    bind_textdomain_codeset("qinfo", "UTF-8");
    textdomain("qinfo");
    if (!gtk_start(&argc, &argv, "qinfo"))
        return 1;

    // Everything is read before the first widget exists, so the window
    // appears complete.
    qinfo_record info;
    qinfo_collect(&info);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), _("About Quorvel OS"));
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // The window's own icon comes once its first frame is drawn.
    g_signal_connect_after(window, "draw", G_CALLBACK(about_window_drawn), nullptr);
    gtk_container_set_border_width(GTK_CONTAINER(window), 0);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_widget_set_margin_start(box, 22);
    gtk_widget_set_margin_end(box, 22);
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkWidget *grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 18);
    gtk_widget_set_hexpand(grid, TRUE);
    gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 4);

    int row = 0;
    add_row(grid, row++, _("OS Name:"), info.os_name);
    add_row(grid, row++, _("OS Type:"), info.os_type);
    add_row(grid, row++, _("OS Version:"), info.os_version);
    add_row(grid, row++, _("Kernel Version:"), info.kernel_version);
    add_row(grid, row++, _("SoC:"), info.soc);
    add_row(grid, row++, _("CPU:"), info.cpu);
    add_row(grid, row++, _("GPU:"), info.gpu);

    GtkWidget *buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
