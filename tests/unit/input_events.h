// Input as X's input extension gives it to GTK, for the window tests: a
// touch screen and a pen (which the tests' Xvfb lacks) made as GDK would
// describe them, the server's own XTEST pointer as the mouse, and events
// from any of them put through GTK's own queue.
#pragma once

#include <gtk/gtk.h>

struct input_devices {
    GdkDevice *touch_screen;
    GdkDevice *pen;
    GdkDevice *mouse;   // a slave, as a mouse is
    GdkDevice *master;  // the seat's pointer: what the server does itself comes from it
};

// The devices of the default display (made once).
const input_devices &test_input_devices();

// One event from source at the middle of widget, handled by GTK before this
// returns. It is given to the toplevel's window, which GTK's own handling
// of it sees, or with own_window to the widget's own input window (a
// button's), as the widget's own signals see it.
void give_input(GtkWidget *widget, GdkEventType type, GdkDevice *source, bool own_window = false);

// What GTK asks a widget before it shows its tooltip, and the answer.
bool tooltip_given(GtkWidget *widget, bool keyboard_mode = false);
