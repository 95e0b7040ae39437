// Runs kma's own main in this process, under the sandbox's private X server
// and window manager, and drives its widgets from inside its main loop the
// way a person would: clicks, keys, answers to its dialogs.
#ifndef KMAW_HARNESS_H
#define KMAW_HARNESS_H

#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "file_text.h"
#include "kmaw_access.h"

namespace harness {

// Runs the program's main; the scenario runs inside its main loop once the
// window is mapped. The window is closed afterwards, and main must return 0.
void run_kma(const std::function<void()> &scenario);

// Lets the main loop run for the given time.
void pump(int ms);

// Runs the main loop until the condition holds; false after the timeout.
bool wait_until(const std::function<bool()> &condition, int timeout_ms);

// What the program's next modal dialog looked like when it came up.
struct dialog_seen {
    bool appeared = false;
    std::string text;
    std::string title;
    bool modal = false;
    GtkWindow *parent = nullptr;
    std::vector<std::string> buttons;  // labels, in order
    std::vector<int> responses;        // their response ids
};

// Watches for the next dialog of the given type and, once it is shown,
// records it and hands it to the answer (which may do nothing).
void answer_next_dialog(GType type, dialog_seen *seen, std::function<void(GtkDialog *)> answer);

// Every widget under the root, depth first, in creation order.
std::vector<GtkWidget *> all_widgets(GtkWidget *root);

// Runs the action with standard error captured.
std::string capture_stderr(const std::function<void()> &action);

// Shows the notebook pages that hold the widget and raises its window.
void bring_into_view(GtkWidget *widget);

// Types the text into the widget (which gets the focus) as key presses.
void type_text(GtkWidget *widget, const std::string &text);

// A click of the primary mouse button in the middle of the widget.
void click(GtkWidget *widget);

// Presses the primary mouse button at one point of the widget, moves the
// pointer to another and releases it there (the same point: a click).
void drag(GtkWidget *widget, int x0, int y0, int x1, int y1);

// The colour of the screen at a point, as 0xRRGGBB.
unsigned screen_pixel(int x, int y);

}  // namespace harness

#endif
