// What tests and benchmarks reach of kma's window unit: its globals and
// handlers (kmaw.h, which the unit itself includes), and its main renamed
// (the unit is compiled with main=kmaw_main for them).
#ifndef KMAW_ACCESS_H
#define KMAW_ACCESS_H

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdio>

#include "kmaw.h"

int kmaw_main(int argc, char *argv[]);

// The popup menu on screen, or null.
inline GtkMenu *shown_popup_menu() {
    GtkMenu *menu = nullptr;
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l != nullptr; l = l->next) {
        GtkWidget *child = gtk_bin_get_child(GTK_BIN(l->data));
        if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) && GTK_IS_MENU(child)) menu = GTK_MENU(child);
    }
    g_list_free(tops);
    return menu;
}

#endif
