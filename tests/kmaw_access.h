// What tests and benchmarks reach of kma's window unit: its globals and
// handlers, declared as the unit defines them, and its main renamed (the
// unit is compiled with main=kmaw_main for them).
#ifndef KMAW_ACCESS_H
#define KMAW_ACCESS_H

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdio>

int kmaw_main(int argc, char *argv[]);

extern GtkWidget *window;
extern GtkWidget *rotate_right_button;
extern GtkWidget *rotate_normal_button;
extern GtkWidget *rotate_left_button;
extern GtkWidget *rotate_inverted_button;
extern GtkWidget *brightness_slider;
extern GtkWidget *test_window;
extern gboolean auto_test;
extern gboolean loading_button_action;
extern const char style_css[];
extern const int style_css_len;

struct button_action_editor {
    GtkWidget *none_radio;
    GtkWidget *key_radio;
    GtkWidget *command_radio;
    GtkWidget *key_entry;
    GtkWidget *send_key_button;
    GtkWidget *command_entry;
    GtkWidget *run_command_button;
};
extern button_action_editor left_button_action_editor;
extern button_action_editor center_button_action_editor;
extern button_action_editor right_button_action_editor;

void save_button_actions();
void write_button_action(FILE *file, button_action_editor *editor);
void send_key_button_clicked(GtkButton *button, gpointer user_data);
gboolean adjust_brightness(GtkWidget *widget, GdkEventButton *event, gpointer user_data);

namespace kmaw_internal {
bool split_known_keys_line(char *line, const char **label, const char **key);
extern FILE *(*open_text_stream)(char **data, std::size_t *size);
}  // namespace kmaw_internal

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
