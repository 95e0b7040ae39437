/*
 * Runs the program's main inside a test and acts on its widgets from within its own main loop.
 * run_kma queues a timer and enters kmaw_main; the timer waits for the global window to be mapped,
 * runs the scenario and then closes the window so that main can return. The scenario blocks the
 * callback it runs in, so events are handled only while pump or wait_until iterate the loop. A
 * dialog's answer must be registered before the action that opens it, because a modal dialog may
 * not return until answered.
 */
#include "kmaw_harness.h"

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace harness {

namespace {

struct scenario_run {
    const std::function<void()> *scenario;
    bool ran = false;
};

// Polled until the window is mapped. GLib does not re-enter a source that is being dispatched, so
// the scenario can pump the loop without starting itself again.
gboolean start_scenario(gpointer data) {
    auto *run = static_cast<scenario_run *>(data);
    if (window == nullptr || !gtk_widget_get_mapped(window)) return G_SOURCE_CONTINUE;
    // Let the window manager place it and the first frames be drawn.
    pump(200);
    (*run->scenario)();
    run->ran = true;
    // The scenario may have closed the window itself, so the pointer is tested again.
    if (window != nullptr) gtk_widget_destroy(window);  // as closing it does
    return G_SOURCE_REMOVE;
}

// Lives on the heap from answer_next_dialog until the dialog has been found, since the caller has
// moved on by then.
struct dialog_watch {
    GType type;
    dialog_seen *seen;
    std::function<void(GtkDialog *)> answer;
};

void collect_buttons(GtkWidget *widget, gpointer data) {
    auto *found = static_cast<std::vector<GtkWidget *> *>(data);
    if (GTK_IS_BUTTON(widget)) found->push_back(widget);
    // forall also visits a container's internal children, which gtk_container_get_children leaves
    // out.
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect_buttons, data);
}

gboolean watch_for_dialog(gpointer data) {
    auto *watch = static_cast<dialog_watch *>(data);
    GtkWidget *dialog = nullptr;
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l != nullptr; l = l->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, watch->type) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
            dialog = GTK_WIDGET(l->data);
        }
    }
    g_list_free(tops);
    if (dialog == nullptr) return G_SOURCE_CONTINUE;

    dialog_seen *seen = watch->seen;
    seen->appeared = true;
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
        gchar *text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        seen->text = text != nullptr ? text : "";
        g_free(text);
    }
    const char *title = gtk_window_get_title(GTK_WINDOW(dialog));
    seen->title = title != nullptr ? title : "";
    seen->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    seen->parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    std::vector<GtkWidget *> buttons;
    gtk_container_forall(GTK_CONTAINER(dialog), collect_buttons, &buttons);
    for (GtkWidget *b : buttons) {
        const int response = gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), b);
        // Buttons that carry no response id, such as ones in the dialog's content, are skipped, so
        // labels and responses stay matched by index.
        if (response == GTK_RESPONSE_NONE) continue;
        const char *label = gtk_button_get_label(GTK_BUTTON(b));
        seen->buttons.push_back(label != nullptr ? label : "");
        seen->responses.push_back(response);
    }
    // Everything is recorded before this point because the answer may destroy the dialog.
    std::unique_ptr<dialog_watch> done(watch);
    done->answer(GTK_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

}  // namespace

void run_kma(const std::function<void()> &scenario) {
    scenario_run run{&scenario};
    g_timeout_add(20, start_scenario, &run);
    char name[] = "kma";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(kmaw_main(1, argv), 0);
    EXPECT_TRUE(run.ran) << "the window never appeared";
    // Keeps the next run from testing a pointer to this run's destroyed window.
    window = nullptr;
}

void pump(int ms) {
    // Milliseconds to microseconds, widened first so that the product cannot overflow an int: 200
    // becomes 200000.
    const gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
    while (g_get_monotonic_time() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(2000);
    }
}

bool wait_until(const std::function<bool()> &condition, int timeout_ms) {
    const gint64 end = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    for (;;) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        // Tested before the deadline, so even a timeout of 0 checks the condition once.
        if (condition()) return true;
        if (g_get_monotonic_time() >= end) return false;
        g_usleep(2000);
    }
}

void answer_next_dialog(GType type, dialog_seen *seen, std::function<void(GtkDialog *)> answer) {
    auto watch = std::make_unique<dialog_watch>(dialog_watch{type, seen, std::move(answer)});
    // The timer now owns the watch; the dialog_seen record stays the caller's and must outlive it.
    g_timeout_add(20, watch_for_dialog, watch.release());
}

std::vector<GtkWidget *> all_widgets(GtkWidget *root) {
    std::vector<GtkWidget *> found{root};
    if (GTK_IS_CONTAINER(root)) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(root));
        for (GList *l = children; l != nullptr; l = l->next) {
            for (GtkWidget *w : all_widgets(GTK_WIDGET(l->data))) found.push_back(w);
        }
        g_list_free(children);
    }
    return found;
}

std::string capture_stderr(const std::function<void()> &action) {
    // Text buffered earlier must go to the real standard error, not into the capture.
    std::fflush(stderr);
    char path[] = "/tmp/kma-stderr.XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(2);
    dup2(fd, 2);
    action();
    // Flushed again while descriptor 2 still points at the file, or the end of the text would be
    // lost from it.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::string text = slurp(path);
    unlink(path);
    return text;
}

void bring_into_view(GtkWidget *widget) {
    bool changed = false;
    GtkWidget *child = widget;
    // child trails one level behind w, because a notebook finds a page only by its direct child.
    for (GtkWidget *w = gtk_widget_get_parent(widget); w != nullptr; child = w, w = gtk_widget_get_parent(w)) {
        if (!GTK_IS_NOTEBOOK(w)) continue;
        const int page = gtk_notebook_page_num(GTK_NOTEBOOK(w), child);
        if (gtk_notebook_get_current_page(GTK_NOTEBOOK(w)) != page) {
            gtk_notebook_set_current_page(GTK_NOTEBOOK(w), page);
            changed = true;
        }
    }
    GtkWindow *top = GTK_WINDOW(gtk_widget_get_toplevel(widget));
    if (!gtk_window_is_active(top)) {
        gtk_window_present(top);
        changed = true;
    }
    if (!changed && gtk_widget_get_mapped(widget)) return;
    wait_until([widget] { return gtk_widget_get_mapped(widget); }, 2000);
    pump(100);
}

void type_text(GtkWidget *widget, const std::string &text) {
    bring_into_view(widget);
    gtk_widget_grab_focus(widget);
    // Typing goes on after the text, as after a click at its end.
    if (GTK_IS_EDITABLE(widget)) gtk_editable_set_position(GTK_EDITABLE(widget), -1);
    pump(50);
    // Real key presses, through the X server to the focused window.
    const std::string command = "xdotool type --delay 30 '" + text + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    pump(200);
}

void click(GtkWidget *widget) {
    bring_into_view(widget);
    // The origin is that of the GDK window, so the allocation's offset is added: origin 100,
    // offset 10 and width 80 give x = 150.
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    char command[128];
    std::snprintf(command, sizeof command, "xdotool mousemove %d %d click 1", x + a.x + a.width / 2,
                  y + a.y + a.height / 2);
    EXPECT_EQ(std::system(command), 0) << command;
    pump(30);
}

// Points are relative to the widget's top left corner. Nothing is brought into view here, so the
// widget must already be on screen.
void drag(GtkWidget *widget, int x0, int y0, int x1, int y1) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    ox += a.x;
    oy += a.y;
    // The real pointer, through the X server, as a hand moves it.
    char command[256];
    // The stop halfway gives the program a motion between press and release: from 0,0 to 40,20 it
    // passes 20,10.
    std::snprintf(command, sizeof command,
                  "xdotool mousemove %d %d sleep 0.1 mousedown 1 sleep 0.1 mousemove %d %d sleep 0.1 "
                  "mousemove %d %d sleep 0.1 mouseup 1",
                  ox + x0, oy + y0, ox + (x0 + x1) / 2, oy + (y0 + y1) / 2, ox + x1, oy + y1);
    EXPECT_EQ(std::system(command), 0) << command;
    pump(300);
}

unsigned screen_pixel(int x, int y) {
    GdkPixbuf *pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    // Not a possible colour, since real ones use only the low 24 bits.
    if (pixbuf == nullptr) return 0xffffffffu;
    const guchar *p = gdk_pixbuf_get_pixels(pixbuf);
    const unsigned rgb = (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | unsigned{p[2]};
    g_object_unref(pixbuf);
    return rgb;
}

}  // namespace harness
