// A pointer's tooltip against the input that came last: after a touch none
// is given and one showing goes; a mouse or a pen moving gives them back;
// what the server does to a resting pointer (a crossing, a warp) changes
// nothing. Run on an X server (the tests' Xvfb).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "input_events.h"
#include "touch_tooltips.h"

namespace {

// Set once for the suite and shared by all its cases, so what one case does to the button or to
// the last input is still there for the next.
GtkWidget *window = nullptr;
GtkWidget *button = nullptr;
GdkDevice *touch_screen = nullptr;
GdkDevice *pen = nullptr;
GdkDevice *mouse = nullptr;
GdkDevice *master = nullptr;

// Handles what is queued now and returns; it does not wait for events still on their way. Use
// pump_until for those.
void pump() {
    while (gtk_events_pending()) gtk_main_iteration();
}

// Runs the main loop until done() holds, or returns false after ms milliseconds. The condition is
// tested before the deadline, so one that already holds returns true at once.
template <typename Done>
bool pump_until(Done done, int ms = 5000) {
    // The monotonic clock counts microseconds: the default 5000 ms becomes 5,000,000.
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        // Must not block: with no event arriving, a blocking call would keep the deadline from
        // being looked at.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// The process's events all seen (as in kma), or only the button's own (as in
// a panel's plugin, whose process is the panel's).
bool own_events_only = false;

void give(GdkEventType type, GdkDevice *source) { give_input(button, type, source, own_events_only); }
// This overload hides the two-argument function from ordinary lookup inside the namespace; the
// call still finds it through the type of its button argument.
bool tooltip_given(bool keyboard_mode = false) { return tooltip_given(button, keyboard_mode); }

// GTK's tooltip window, mapped on the screen.
bool tooltip_showing() {
    bool showing = false;
    GList *all = gtk_window_list_toplevels();
    for (GList *l = all; l != nullptr; l = l->next) {
        GtkWindow *w = GTK_WINDOW(l->data);
        // The list also holds toplevels that are hidden, so the type hint alone would not prove
        // that a tooltip is on the screen.
        if (gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_TOOLTIP && gtk_widget_get_mapped(GTK_WIDGET(w)))
            showing = true;
    }
    // Frees the list only; the windows in it are not owned here.
    g_list_free(all);
    return showing;
}

class touch_tooltips : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X server";
        // CTest runs the cases once each way.
        own_events_only = g_getenv("QV_OWN_EVENTS_ONLY") != nullptr;
        // The presence of the variable decides, whatever its value. The flag has to be set before
        // this line, which uses it to choose the way the suite runs.
        if (!own_events_only) tooltips_follow_input();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_set_border_width(GTK_CONTAINER(window), 20);
        button = gtk_toggle_button_new_with_label("\u2195");
        atk_object_set_name(gtk_widget_get_accessible(button), "Normal");
        set_pointer_tooltip(button, "Normal");
        gtk_container_add(GTK_CONTAINER(window), button);
        gtk_window_move(GTK_WINDOW(window), 100, 100);
        gtk_widget_show_all(window);
        // The position and allocation read below mean something only once the button is on the
        // screen.
        ASSERT_TRUE(pump_until([] { return gtk_widget_get_mapped(button) != FALSE; }));
        // The pointer where a finger would leave it: on the button.
        int x = 0, y = 0;
        // A button has no visible window of its own, so this is the origin of its parent's window
        // and the allocation is an offset within it. With the origin at 100, 100 and an allocation
        // of 60 by 30 at 20, 20, the pointer is warped to 150, 135.
        gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
        GtkAllocation at;
        gtk_widget_get_allocation(button, &at);
        const input_devices &devices = test_input_devices();
        touch_screen = devices.touch_screen, pen = devices.pen, mouse = devices.mouse, master = devices.master;
        ASSERT_NE(mouse, nullptr) << "the server has no pointer device";
        ASSERT_EQ(gdk_device_get_source(mouse), GDK_SOURCE_MOUSE);
        gdk_device_warp(master, gdk_screen_get_default(), x + at.x + at.width / 2, y + at.y + at.height / 2);
        // Takes the crossing events of the warp that are already queued, so that they do not turn
        // up inside a case.
        pump();
    }

    void SetUp() override {
        // Every case starts from a mouse's move.
        give(GDK_MOTION_NOTIFY, mouse);
        // A failed assertion here skips the body of the case, which would otherwise start from a
        // leftover touch.
        ASSERT_FALSE(last_input_was_touch());
    }
};

// The source is the address of one of the device variables above, read when the step is given.
struct input_step {
    GdkEventType type;
    GdkDevice **source;
};

struct tooltip_case {
    const char *name;
    std::vector<input_step> steps;
    bool given;
};

// Moves, clicks and scrolls count for the device that made them, while crossings and the master's
// moves leave the last input as it was. After a touch, GDK_ENTER_NOTIFY from the mouse still gives
// no tooltip, but GDK_MOTION_NOTIFY from it does.
TEST_F(touch_tooltips, the_last_input_decides) {
    const std::vector<tooltip_case> cases = {
        {"a mouse's move", {{GDK_MOTION_NOTIFY, &mouse}}, true},
        {"a mouse's click", {{GDK_BUTTON_PRESS, &mouse}, {GDK_BUTTON_RELEASE, &mouse}}, true},
        {"a touch", {{GDK_TOUCH_BEGIN, &touch_screen}, {GDK_TOUCH_END, &touch_screen}}, false},
        {"a touch as the server gives it to a window that takes no touches",
         {{GDK_BUTTON_PRESS, &touch_screen}, {GDK_BUTTON_RELEASE, &touch_screen}},
         false},
        {"a touch, then the window turned under the resting pointer",
         {{GDK_TOUCH_BEGIN, &touch_screen},
          {GDK_TOUCH_END, &touch_screen},
          {GDK_LEAVE_NOTIFY, &master},
          {GDK_ENTER_NOTIFY, &master},
          {GDK_MOTION_NOTIFY, &master}},
         false},
        {"a touch, then the crossing reported as the touch screen's",
         {{GDK_TOUCH_END, &touch_screen}, {GDK_ENTER_NOTIFY, &touch_screen}},
         false},
        {"a touch, then a crossing a mouse's move made", {{GDK_TOUCH_END, &touch_screen}, {GDK_ENTER_NOTIFY, &mouse}},
         false},
        {"a touch, then a mouse's move", {{GDK_TOUCH_END, &touch_screen}, {GDK_MOTION_NOTIFY, &mouse}}, true},
        {"a touch, then a pen's move", {{GDK_TOUCH_END, &touch_screen}, {GDK_MOTION_NOTIFY, &pen}}, true},
        {"a touch, then a mouse's wheel", {{GDK_TOUCH_END, &touch_screen}, {GDK_SCROLL, &mouse}}, true},
        {"a touch, then a scroll by touch", {{GDK_TOUCH_END, &touch_screen}, {GDK_SCROLL, &touch_screen}}, false},
        {"a mouse's move, then a touch", {{GDK_MOTION_NOTIFY, &mouse}, {GDK_TOUCH_BEGIN, &touch_screen}}, false},
    };
    for (const tooltip_case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each row needs its own reset or it would inherit
        // the touch of the row before.
        give(GDK_MOTION_NOTIFY, mouse);
        for (const input_step &step : c.steps) give(step.type, *step.source);
        EXPECT_EQ(tooltip_given(), c.given);
        EXPECT_EQ(last_input_was_touch(), !c.given);
    }
}

TEST_F(touch_tooltips, the_keyboard_and_screen_readers_keep_theirs) {
    give(GDK_TOUCH_BEGIN, touch_screen);
    give(GDK_TOUCH_END, touch_screen);
    // Shows that the pointer's tooltip is withheld at this moment; without that, the keyboard
    // check below would prove nothing.
    ASSERT_FALSE(tooltip_given());
    EXPECT_TRUE(tooltip_given(true)) << "the tooltip of the focus, asked for from the keyboard";
    g_autofree char *tip = gtk_widget_get_tooltip_text(button);
    // Withholding the tooltip must leave its text on the widget.
    EXPECT_STREQ(tip, "Normal");
    EXPECT_STREQ(atk_object_get_description(gtk_widget_get_accessible(button)), "Normal");
}

TEST_F(touch_tooltips, a_tooltip_showing_goes_at_a_touch_and_a_mouse_brings_it_back) {
    give(GDK_MOTION_NOTIFY, mouse);
    // The tooltip has to be up first, or its absence after the touch would pass for nothing. It
    // appears after a delay, so it is waited for.
    ASSERT_TRUE(pump_until(tooltip_showing)) << "a mouse resting on the button shows its tooltip";
    give(GDK_TOUCH_BEGIN, touch_screen);
    give(GDK_TOUCH_END, touch_screen);
    EXPECT_TRUE(pump_until([] { return !tooltip_showing(); })) << "the tooltip stays after a touch";
    give(GDK_MOTION_NOTIFY, mouse);
    EXPECT_TRUE(pump_until(tooltip_showing)) << "a mouse's move does not bring the tooltip back";
}

}  // namespace
