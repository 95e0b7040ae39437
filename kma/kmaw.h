// What the window unit shares beyond itself: its global handles and flags,
// the touch-button editor's record, and the handlers its tests and
// benchmarks drive. The unit includes it too, so each definition there is
// checked against what is declared here.
#ifndef KMAW_H
#define KMAW_H

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdio>

extern GtkWidget *window;
extern GtkWidget *rotate_right_button;
extern GtkWidget *rotate_normal_button;
extern GtkWidget *rotate_left_button;
extern GtkWidget *rotate_inverted_button;
extern GtkWidget *brightness_slider;
extern GtkWidget *test_window;
extern gboolean auto_test;
extern gboolean loading_button_action;

// The colour-test buttons' labels show their colour; the scale's value keeps
// clear of its trough.
extern const char style_css[];
extern const int style_css_len;

// The seven widgets of one touch-button editor.
struct button_action_editor {
    GtkWidget *none_radio;
    GtkWidget *key_radio;
    GtkWidget *command_radio;
    GtkWidget *key_entry;
    GtkWidget *send_key_button;
    GtkWidget *command_entry;
    GtkWidget *run_command_button;
};
// Touch buttons 1, 2 and 3: lines 1, 2 and 3 of the actions file.
extern button_action_editor left_button_action_editor;
extern button_action_editor center_button_action_editor;
extern button_action_editor right_button_action_editor;

void save_button_actions();
void write_button_action(FILE *file, button_action_editor *editor);
void send_key_button_clicked(GtkButton *button, gpointer user_data);
gboolean adjust_brightness(GtkWidget *widget, GdkEventButton *event, gpointer user_data);

namespace kmaw_internal {
// The split of a known-keys line ("label:key"), a pure function of the text
// so it can be fuzzed alone.
bool split_known_keys_line(char *line, const char **label, const char **key);
// Where the save builds its text: open_memstream, replaced by tests that
// make it fail.
extern FILE *(*open_text_stream)(char **data, std::size_t *size);
}  // namespace kmaw_internal

#endif
