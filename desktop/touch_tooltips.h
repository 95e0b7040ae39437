// Tooltips for a mouse or a pen, never for a finger. On X a touch moves
// the pointer, which then rests where the finger was lifted; GTK ignores
// the touch itself, but the next crossing the server reports there (a
// window turned or moved under the resting pointer, a dialog closed) comes
// from the pointer, and the widget under it shows its tooltip over a panel
// nobody hovers. Here the last input a person gave decides: after a touch
// no tooltip shows, and one a mouse left showing goes, until a mouse or a
// pen moves again. What a screen reader says stays: the tooltip's words are
// still the control's description.
#pragma once

#include <gtk/gtk.h>

// For a program that owns its event loop (kma, qinfo): every event of the
// process is seen on its way to GTK. Call once, after GTK is up.
void tooltips_follow_input();

// The widget's tooltip, shown only when the last input was not a touch.
// Where the program does not own its event loop (a panel's plugin), the
// widget's own events tell what the last input was.
void set_pointer_tooltip(GtkWidget *widget, const char *text);

// Whether the last input seen was a touch (what a tooltip is refused for).
bool last_input_was_touch();
