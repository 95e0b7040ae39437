// The screen assistant window, built by the program's own main in this
// process on the simulated device (see tests/CMakeLists.txt): the sandbox's
// private X server with xfwm4, a backlight under /sys/class, the rotation
// file, the touch-button files, and stand-ins for sudo and the display setup
// script that log their calls (the real xfconf-query behind its logging
// stand-in). Each test writes the device files it needs first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "input_events.h"
#include "kmaw_harness.h"

#include "handle.h"

namespace fs = std::filesystem;
using namespace harness;

namespace {

// The folder that holds max_brightness and brightness. Tests replace either file, or the whole
// folder, before they start the program, because the scale takes its range and value from them at
// start-up.
const std::string backlight = "/sys/class/backlight/backlight";
const std::string logs = "/var/log/qv";
const std::string actions = "/etc/kma/button_actions.cfg";
const std::string known_keys = "/etc/kma/known_keys.cfg";
// One line for each editor, in the order left, center, right, written as kind, colon, text.
// Several tests count on this exact text: the first line "non:\n" is five bytes long, so
// default_actions.substr(5) is the second and third lines.
const std::string default_actions = "non:\nkey:ctrl+alt+t\ncmd:/usr/bin/xterm\n";

// While a colour is shown, the program gives the test window its style rule as the widget name.
// Comparing gtk_widget_get_name(test_window) with one of these strings therefore tells which
// colour is up, without reading a pixel.
const char *const white_rule = "window { background-color: #fff; }";
const char *const black_rule = "window { background-color: #000; }";
const char *const red_rule = "window { background-color: #f00; }";
const char *const green_rule = "window { background-color: #0f0; }";
const char *const blue_rule = "window { background-color: #00f; }";

std::string setup_call(const std::string &name) {
    return "argc=1 [" + name + "] DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0\n";
}

class kma_window : public ::testing::Test {
protected:
    void SetUp() override {
        // Everything the window reads at start has to be in place before run_kma, so the files are
        // written here and a test then overwrites only what it is about.
        fs::create_directories(backlight);
        put(backlight + "/max_brightness", "255\n");
        put(backlight + "/brightness", "128\n");
        put("/etc/qv/rotation", "normal\n");
        put(actions, default_actions);
        // Set explicitly, because writing to a file that already exists leaves its mode alone, and
        // the saving tests change the mode to 0640.
        chmod(actions.c_str(), 0664);
        // The last line has no line break on purpose and must still give an item: the menu test
        // expects both "Copy" and "Terminal" from this text.
        put(known_keys, "Copy:ctrl+c\nTerminal:ctrl+alt+t");
        fs::create_directories(logs);
        for (const char *f : {"sudo.log", "setup.log", "xfconf-query.log"}) fs::remove(logs + "/" + f);
    }

    static std::string setup_log() { return slurp(logs + "/setup.log"); }
    static std::string sudo_log() { return slurp(logs + "/sudo.log"); }
};

// Searches the whole widget tree again at each call and returns the first match, or null. GTK
// reports the class name for a widget whose name was not set, so only names the program gave are
// useful to look for. Call it while the window is up, inside the function given to run_kma.
GtkWidget *named(const char *name) {
    for (GtkWidget *w : all_widgets(window)) {
        if (std::strcmp(gtk_widget_get_name(w), name) == 0) return w;
    }
    return nullptr;
}

// Works for the editors' radio buttons as well as for the orientation toggles, since
// GtkRadioButton derives from GtkToggleButton.
bool active(GtkWidget *toggle) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)); }

// Which of the four toggles are pressed, as "right normal left inverted" flags.
std::string pressed() {
    std::string s;
    // All four are read instead of looking for the one that is down, so that a state with two
    // pressed, such as "0110", or with none, "0000", shows up in a comparison. The order here must
    // match the flag strings in the tests.
    for (GtkWidget *t : {rotate_right_button, rotate_normal_button, rotate_left_button, rotate_inverted_button}) {
        s += active(t) ? '1' : '0';
    }
    return s;
}

// Climbs from the widget itself towards the top level and stops at the nearest notebook. Notebooks
// are nested here: from a rotation toggle this gives the outer one with "Screen" and "Touch
// Buttons", from an editor's radio button the inner one with a tab for each button. Returns null
// when no ancestor is a notebook.
GtkNotebook *notebook_of(GtkWidget *page_child) {
    for (GtkWidget *w = page_child; w != nullptr; w = gtk_widget_get_parent(w)) {
        if (GTK_IS_NOTEBOOK(w)) return GTK_NOTEBOOK(w);
    }
    return nullptr;
}

// Every tab must have a plain text label: for another kind of tab widget GTK returns null, from
// which no std::string can be made.
std::vector<std::string> tab_labels(GtkNotebook *notebook) {
    std::vector<std::string> labels;
    for (int i = 0; i < gtk_notebook_get_n_pages(notebook); ++i) {
        labels.emplace_back(gtk_notebook_get_tab_label_text(notebook, gtk_notebook_get_nth_page(notebook, i)));
    }
    return labels;
}

// How a widget is packed in its box: "expand fill padding".
std::string packing(GtkWidget *widget) {
    // expand, fill and padding belong to the child's place in its box, not to the widget, so they
    // are asked of the parent, which must be a GtkBox. The padding starts at 99 so that a value
    // that was not filled in cannot pass for the expected 0.
    gboolean expand = FALSE, fill = FALSE;
    guint padding = 99;
    gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget, "expand", &expand, "fill", &fill,
                            "padding", &padding, nullptr);
    return std::to_string(expand) + " " + std::to_string(fill) + " " + std::to_string(padding);
}

// The "Auto" button has no widget name of its own, so it is found by its label. g_strcmp0 is
// needed because buttons without a label, such as the image toggles, return null there. This finds
// the button only where its label reads "Auto"; the language test reaches it through its place in
// the row instead.
GtkWidget *auto_button() {
    for (GtkWidget *w : all_widgets(window)) {
        if (GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Auto") == 0) return w;
    }
    return nullptr;
}

// ---- start-up ----------------------------------------------------------------

TEST(kma_style, is_the_six_rules_byte_for_byte) {
    // No window is needed for this, hence a plain TEST. The five colour rules take 60, 60, 58, 60
    // and 59 bytes with their blank lines, together 297, and the scale's rule takes 49, which
    // gives the 346 checked below.
    const std::string expected =
        "#white\n{\n  color: #fff;\n  text-shadow: 0px 0px 1px #333;\n}\n\n"
        "#black\n{\n  color: #000;\n  text-shadow: 0px 0px 1px #333;\n}\n\n"
        "#red\n{\n  color: #f00;\n  text-shadow: 0px 0px 1px #333;\n}\n\n"
        "#green\n{\n  color: #0f0;\n  text-shadow: 0px 0px 1px #333;\n}\n\n"
        "#blue\n{\n  color: #00f;\n  text-shadow: 0px 0px 1px #333;\n}\n\n"
        "#brightness_scale value\n{\n  margin-left: 15px;\n}\n";
    EXPECT_EQ(std::string(style_css), expected);
    EXPECT_EQ(style_css_len, 346);
    // The length is checked twice: against the program's own constant, and by strlen, which shows
    // that the constant leaves out the terminating zero and that no zero byte stands inside the
    // text.
    EXPECT_EQ(std::strlen(style_css), 346u);
}

TEST_F(kma_window, start_up_builds_the_specified_window) {
    // The function runs while the program's window is up. A failed ASSERT in it returns from this
    // function only, so the checks after run_kma still run.
    run_kma([] {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Kelmora (V2.0.5)");
        EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
        EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(window)), 10u);
        int w = 0, h = 0;
        gtk_widget_get_size_request(window, &w, &h);
        EXPECT_EQ(w, 400);
        EXPECT_EQ(h, 200);
        EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(window)), nullptr) << "the icon file is on the device";
        GtkWindowPosition position;
        g_object_get(window, "window-position", &position, nullptr);
        EXPECT_EQ(position, GTK_WIN_POS_CENTER);

        // Every named widget, in the order of the window.
        std::vector<std::string> names;
        // A widget without a name of its own reports its class name, which begins with "Gtk" for
        // GTK's own widgets. Leaving those out keeps just the names set by the program, and the
        // comparison then fixes both the set of names and the order of the controls.
        for (GtkWidget *widget : all_widgets(window)) {
            const char *name = gtk_widget_get_name(widget);
            if (std::strncmp(name, "Gtk", 3) != 0) names.emplace_back(name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"right", "normal", "left", "inverted", "brightness_scale", "p20",
                                                   "p40", "p60", "p80", "p100", "white", "black", "red", "green",
                                                   "blue"}));
        for (const char *p : {"20", "40", "60", "80", "100"}) {
            // Name and label come from the same number: "p20" must read "20%". The ASSERT stops
            // here on a missing button, because the next line would use the null pointer.
            GtkWidget *b = named((std::string("p") + p).c_str());
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(b))), std::string(p) + "%");
        }
        // The step buttons share the spare width of their row; the colour
        // buttons and the toggles keep their natural size.
        for (const char *n : {"p20", "p40", "p60", "p80", "p100"}) EXPECT_EQ(packing(named(n)), "1 1 0") << n;
        for (const char *n : {"right", "normal", "left", "inverted", "white", "black", "red", "green", "blue"}) {
            EXPECT_EQ(packing(named(n)), "0 0 0") << n;
        }
        EXPECT_EQ(packing(auto_button()), "0 0 0");
        EXPECT_EQ(packing(brightness_slider), "0 0 0");
        EXPECT_TRUE(gtk_widget_get_hexpand(brightness_slider));
        for (const char *c : {"white", "black", "red", "green", "blue"}) {
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(named(c))), "\u2588\u2588\u2588\u2588");
        }
        GtkWidget *toggles[] = {rotate_right_button, rotate_normal_button, rotate_left_button, rotate_inverted_button};
        for (GtkWidget *t : toggles) {
            gtk_widget_get_size_request(t, &w, &h);
            EXPECT_EQ(w, 150);
            EXPECT_EQ(h, 150);
            // The toggles show only a picture. Their words therefore have to come from the tooltip
            // and the accessible name, which the tooltip, keyboard and language tests look at.
            EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(t)), nullptr);
            EXPECT_TRUE(GTK_IS_IMAGE(gtk_button_get_image(GTK_BUTTON(t))));
        }

        GtkNotebook *outer = notebook_of(rotate_normal_button);
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(tab_labels(outer), (std::vector<std::string>{"Screen", "Touch Buttons"}));
        EXPECT_EQ(gtk_notebook_get_tab_pos(outer), GTK_POS_TOP);
        // Starting from a control inside an editor gives the inner notebook, since that is the
        // nearest one above it.
        GtkNotebook *buttons = notebook_of(left_button_action_editor.none_radio);
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(tab_labels(buttons), (std::vector<std::string>{"Button \u2630", "Button \u25cb", "Button \u1438"}));
        EXPECT_EQ(gtk_notebook_get_tab_pos(buttons), GTK_POS_LEFT);

        // The frames, with their labels centred.
        std::vector<std::string> frames;
        for (GtkWidget *widget : all_widgets(window)) {
            if (!GTK_IS_FRAME(widget)) continue;
            frames.emplace_back(gtk_frame_get_label(GTK_FRAME(widget)));
            float x = 0, y = 0;
            gtk_frame_get_label_align(GTK_FRAME(widget), &x, &y);
            EXPECT_FLOAT_EQ(x, 0.5f);
            EXPECT_FLOAT_EQ(y, 0.5f);
        }
        EXPECT_EQ(frames, (std::vector<std::string>{"Orientation", "Brightness", "Test"}));

        // The style sheet reaches the colour buttons' labels.
        GtkWidget *red_label = gtk_bin_get_child(GTK_BIN(named("red")));
        GdkRGBA colour;
        gtk_style_context_get_color(gtk_widget_get_style_context(red_label), GTK_STATE_FLAG_NORMAL, &colour);
        EXPECT_DOUBLE_EQ(colour.red, 1.0);
        EXPECT_DOUBLE_EQ(colour.green, 0.0);
    });
    // Checked after the run has ended, so the empty logs cover start-up, the whole time the window
    // was up, and its closing.
    EXPECT_EQ(setup_log(), "") << "nothing rotated at start";
    EXPECT_EQ(sudo_log(), "") << "nothing written at start";
    EXPECT_EQ(slurp(actions), default_actions);
}

TEST_F(kma_window, the_toggle_of_the_current_rotation_is_pressed_at_start) {
    struct rotation_case {
        const char *file;
        const char *pressed;  // right normal left inverted
    };
    // The file may hold a word or a number of degrees: "left" and "90" press the same toggle, as
    // do "right" and "270". A text that is neither is taken as 270, so "sideways" gives "1000".
    const rotation_case cases[] = {
        {"normal\n", "0100"}, {"0\n", "0100"},      {"left\n", "0010"},
        {"90\n", "0010"},     {"inverted\n", "0001"}, {"right\n", "1000"},
        {"270\n", "1000"},    {"sideways\n", "1000"}, // unreadable: 270
    };
    for (const rotation_case &c : cases) {
        put("/etc/qv/rotation", c.file);
        // Pressing a toggle from code can emit the same signal as a user's press. If start-up were
        // taken for one, a question would open and the setup script would run, so the test looks
        // for any dialog here and for an empty script log at the end.
        bool dialog = false;
        run_kma([&] {
            EXPECT_EQ(pressed(), c.pressed) << c.file;
            dialog = shown_popup_menu() != nullptr;
            GList *tops = gtk_window_list_toplevels();
            for (GList *l = tops; l != nullptr; l = l->next) dialog = dialog || GTK_IS_DIALOG(l->data);
            // Frees the list only; the windows in it belong to GTK.
            g_list_free(tops);
        });
        EXPECT_FALSE(dialog) << c.file;
    }
    EXPECT_EQ(setup_log(), "");
}

// On X a touch leaves the pointer where the finger was lifted, and the next
// crossing there (the window turned under it) would show that control's
// tooltip over the panel. After a touch kma's controls give none, whatever
// the server then reports of the resting pointer; a mouse's move gives
// them back; a screen reader keeps their words throughout.
TEST_F(kma_window, the_toggles_tooltips_are_for_a_mouse_or_a_pen_only) {
    put("/etc/qv/rotation", "normal\n");
    run_kma([&] {
        const input_devices &in = test_input_devices();
        // Collects every widget that has a tooltip, not only the toggles, so a control given one
        // later is covered without changing this test.
        std::vector<GtkWidget *> tipped;
        for (GtkWidget *w : all_widgets(window))
            if (gtk_widget_get_has_tooltip(w)) tipped.push_back(w);
        // Without this check the test could pass on nothing: with no tooltips at all, the answers
        // and both expected strings would be equal empty strings.
        for (GtkWidget *w : {rotate_right_button, rotate_normal_button, rotate_left_button, rotate_inverted_button,
                             left_button_action_editor.send_key_button})
            ASSERT_NE(std::find(tipped.begin(), tipped.end(), w), tipped.end());
        // One flag for each widget in tipped, in the same order. Comparing with a string of all
        // ones or all zeros shows that every control changes together, whichever of them received
        // the event.
        const auto given = [&] {
            std::string answers;
            for (GtkWidget *w : tipped) answers += tooltip_given(w) ? '1' : '0';
            return answers;
        };
        const std::string all(tipped.size(), '1'), none(tipped.size(), '0');
        // The order of the events is the test: a mouse turns the tooltips on, a touch turns them
        // off, movement reported by the master device must not turn them back on, and a pen does.
        // Each step starts from the state left by the one before.
        give_input(rotate_normal_button, GDK_MOTION_NOTIFY, in.mouse);
        EXPECT_EQ(given(), all) << "a mouse's hover";
        give_input(rotate_left_button, GDK_TOUCH_BEGIN, in.touch_screen);
        give_input(rotate_left_button, GDK_TOUCH_END, in.touch_screen);
        EXPECT_EQ(given(), none) << "after a touch";
        give_input(rotate_normal_button, GDK_ENTER_NOTIFY, in.master);
        give_input(rotate_normal_button, GDK_MOTION_NOTIFY, in.master);
        EXPECT_EQ(given(), none) << "after a touch, the window turned under the resting pointer";
        // Asked while the tooltips are held back, which is the moment when a screen reader could
        // lose the words.
        EXPECT_STREQ(atk_object_get_description(gtk_widget_get_accessible(rotate_normal_button)), "Normal");
        give_input(rotate_normal_button, GDK_MOTION_NOTIFY, in.pen);
        EXPECT_EQ(given(), all) << "a pen's hover";
    });
    EXPECT_EQ(setup_log(), "") << "the touches, given to the window, turned nothing";
}

TEST_F(kma_window, the_scale_follows_the_backlight) {
    struct scale_case {
        const char *maximum;  // null: no backlight at all
        const char *level;
        double low, high, value;
    };
    // The scale begins at a fifth of the maximum, in whole numbers: 255 / 5 = 51, and 1023 / 5 =
    // 204 with the rest dropped. A maximum that is zero or no number falls back to 100, giving 20
    // to 100. A level below the lower end is shown at that end, so 10 of 255 reads 51.
    const scale_case cases[] = {
        {"255\n", "128\n", 51, 255, 128},
        {"255\n", "10\n", 51, 255, 51},   // below a fifth: the scale's minimum
        {"1023\n", "800\n", 204, 1023, 800},
        {"0\n", "50\n", 20, 100, 50},     // no range: as an unreadable backlight
        {"abc\n", "50\n", 20, 100, 50},
        {nullptr, nullptr, 20, 100, 20},  // unreadable: level 0, shown as 20
    };
    for (const scale_case &c : cases) {
        // The whole folder goes, so that in the last case neither file exists. SetUp builds it
        // again for the next test.
        fs::remove_all(backlight);
        if (c.maximum != nullptr) {
            put(backlight + "/max_brightness", c.maximum);
            put(backlight + "/brightness", c.level);
        }
        run_kma([&] {
            GtkAdjustment *adj = gtk_range_get_adjustment(GTK_RANGE(brightness_slider));
            const std::string what = c.maximum != nullptr ? c.maximum : "none";
            EXPECT_DOUBLE_EQ(gtk_adjustment_get_lower(adj), c.low) << what;
            EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(adj), c.high) << what;
            EXPECT_DOUBLE_EQ(gtk_adjustment_get_step_increment(adj), 5) << what;
            EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(brightness_slider)), c.value) << what;
            EXPECT_EQ(gtk_scale_get_value_pos(GTK_SCALE(brightness_slider)), GTK_POS_RIGHT);
            EXPECT_STREQ(gtk_widget_get_name(brightness_slider), "brightness_scale");
        });
        if (c.maximum != nullptr) {
            // The scale may show another value than the device has: in the second case it stands
            // at 51 while the file says 10. Start-up must not write that raised value back.
            EXPECT_EQ(slurp(backlight + "/brightness"), c.level) << "the level is kept";
        }
    }
    EXPECT_EQ(sudo_log(), "");
}

// ---- orientation -------------------------------------------------------------

void click_keep(GtkDialog *d) { gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_OK))); }
// The button is looked up by its response and not by its label, so such a helper works in any
// language; click_keep is also used in the German and Japanese runs.
void click_revert(GtkDialog *d) {
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_CANCEL)));
}
// The keyboard's Enter, through the X server to the focused window.
void press_enter(GtkDialog *d) {
    // xdotool sends the key to whichever window has the focus, so the dialog is brought forward
    // first and the event loop gets 200 ms to let the window manager give it the focus. The key
    // then acts on the dialog's default button, which the "Enter" case expects to be Keep.
    gtk_window_present(GTK_WINDOW(d));
    pump(200);
    EXPECT_EQ(std::system("xdotool key Return"), 0);
}
// Asks the window to close as its title bar would, without pressing any button. The program must
// treat this like Revert.
void close_window(GtkDialog *d) { gtk_window_close(GTK_WINDOW(d)); }

TEST_F(kma_window, orientation_answers) {
    struct answer_case {
        const char *what;
        void (*answer)(GtkDialog *);
        std::vector<const char *> calls;  // setup-script rotation names, in order
        const char *pressed_after;        // right normal left inverted
    };
    // Every case starts from "normal" and presses Left. Keeping it costs one call of the setup
    // script, "left"; taking it back costs a second one, "normal". The flags after the click
    // follow: "0010" for kept, "0100" for reverted.
    const answer_case cases[] = {
        {"Keep", click_keep, {"left"}, "0010"},
        {"Enter", press_enter, {"left"}, "0010"},
        {"Revert", click_revert, {"left", "normal"}, "0100"},
        {"closing the question", close_window, {"left", "normal"}, "0100"},
    };
    for (const answer_case &c : cases) {
        // The rotation file and the log are reset for each case, since a kept "left" would
        // otherwise be the starting point of the next one and the calls would add up.
        put("/etc/qv/rotation", "normal\n");
        fs::remove(logs + "/setup.log");
        dialog_seen seen;
        std::string pressed_while_asking;
        run_kma([&] {
            // The answer has to be prepared before the click. The click returns only when the
            // question has been answered, as the check of the final flags right after it relies
            // on.
            answer_next_dialog(GTK_TYPE_MESSAGE_DIALOG, &seen, [&](GtkDialog *d) {
                // Taken while the question is open, because by the time the click returns a revert
                // has already changed the flags again.
                pressed_while_asking = pressed();
                c.answer(d);
            });
            gtk_button_clicked(GTK_BUTTON(rotate_left_button));
            EXPECT_EQ(pressed(), c.pressed_after) << c.what;
            // Gives work still waiting in the event loop time to run, so that a call made too late
            // also ends up in the log that is compared below.
            pump(100);
        });
        std::string expected;
        for (const char *name : c.calls) expected += setup_call(name);
        EXPECT_EQ(setup_log(), expected) << c.what;
        ASSERT_TRUE(seen.appeared) << c.what;
        EXPECT_EQ(pressed_while_asking, "0010") << "rotated at once, the others released";
        EXPECT_EQ(seen.text, "Keep this orientation?\n\nIt will revert in 10 seconds if not confirmed.");
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Revert", "Keep"}));
        EXPECT_EQ(seen.responses, (std::vector<int>{GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}));
    }
}

// Keep, then a second change left unanswered: only that one's timer answers,
// after ten seconds, and the revert goes back to the kept rotation.
TEST_F(kma_window, orientation_reverts_after_ten_seconds_without_an_answer) {
    // These stand outside the function given to run_kma because both the dialog's handlers and the
    // checks after the run use them.
    dialog_seen kept, unanswered;
    gint64 asked = 0, answered = 0;
    run_kma([&] {
        answer_next_dialog(GTK_TYPE_MESSAGE_DIALOG, &kept, click_keep);
        gtk_button_clicked(GTK_BUTTON(rotate_left_button));
        EXPECT_EQ(pressed(), "0010");
        // This answer does not press anything. It notes when the question appeared and connects a
        // handler that notes when the response comes, which here can only be the program's own
        // timer.
        answer_next_dialog(GTK_TYPE_MESSAGE_DIALOG, &unanswered, [&](GtkDialog *d) {
            asked = g_get_monotonic_time();
            // G_CALLBACK casts a function pointer, so the plus sign turns the lambda, which
            // captures nothing, into one. The place to store the time travels as the user data.
            g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog *, gint, gpointer at) {
                                 *static_cast<gint64 *>(at) = g_get_monotonic_time();
                             }),
                             &answered);
        });
        // Returns only after the timer has answered, so this one click takes about ten seconds.
        gtk_button_clicked(GTK_BUTTON(rotate_inverted_button));
        EXPECT_EQ(pressed(), "0010");
    });
    ASSERT_TRUE(kept.appeared);
    ASSERT_TRUE(unanswered.appeared);
    // The timer has whole-second resolution: it answers 10 to 11 seconds
    // after it was started, just before the question was shown.
    const double waited = static_cast<double>(answered - asked) / 1e6;
    EXPECT_GT(waited, 9.0);
    EXPECT_LT(waited, 12.0);
    // The third call is the revert. It names "left", the rotation kept a moment earlier, and not
    // "normal", with which the program started.
    EXPECT_EQ(setup_log(), setup_call("left") + setup_call("inverted") + setup_call("left"));
    // SetUp wrote "normal\n", so this shows that the rotation in effect at the end has also
    // reached the file.
    EXPECT_EQ(slurp("/etc/qv/rotation"), "left\n");
}

TEST_F(kma_window, releasing_the_pressed_toggle_does_nothing_and_pressing_it_again_asks) {
    dialog_seen seen;
    run_kma([&] {
        // A toggle button changes state at each click, so clicking the pressed one lets it up, and
        // no other toggle is pressed in its place. That release must neither rotate nor ask.
        gtk_button_clicked(GTK_BUTTON(rotate_normal_button));
        pump(100);
        EXPECT_EQ(pressed(), "0000") << "all four up";
        EXPECT_EQ(setup_log(), "");
        // The rotation already in effect is applied again and asked about;
        // a revert applies it once more.
        answer_next_dialog(GTK_TYPE_MESSAGE_DIALOG, &seen, click_revert);
        // The two "normal" entries expected in the log come from this one click: one when the
        // toggle goes down, one when the question is answered with Revert.
        gtk_button_clicked(GTK_BUTTON(rotate_normal_button));
        EXPECT_EQ(pressed(), "0100");
        // The question's parent is the main window.
        EXPECT_EQ(seen.parent, GTK_WINDOW(window));
    });
    EXPECT_TRUE(seen.appeared);
    EXPECT_EQ(setup_log(), setup_call("normal") + setup_call("normal"));
}

// The X server reports no panel rotation here: the expected-rotation file
// decides what a revert goes back to.
TEST_F(kma_window, a_revert_applies_the_rotation_file_and_starts_nothing_more) {
    // Starting from "inverted" rather than "normal" tells a revert that reads the file apart from
    // one that simply goes back to the default.
    put("/etc/qv/rotation", "inverted\n");
    int questions = 0;
    dialog_seen seen;
    run_kma([&] {
        EXPECT_EQ(pressed(), "0001");
        answer_next_dialog(GTK_TYPE_MESSAGE_DIALOG, &seen, [&](GtkDialog *d) {
            ++questions;
            click_revert(d);
        });
        gtk_button_clicked(GTK_BUTTON(rotate_right_button));
        // The revert presses another toggle from code. Were this taken for a user's press, a new
        // question would follow, so the test waits, then puts a second watcher in place and waits
        // again to see that none appears.
        pump(300);
        dialog_seen further;
        answer_next_dialog(GTK_TYPE_MESSAGE_DIALOG, &further, click_revert);
        pump(500);
        EXPECT_FALSE(further.appeared) << "a revert asks nothing";
        EXPECT_EQ(pressed(), "0001");
    });
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(setup_log(), setup_call("right") + setup_call("inverted"));
}

// ---- brightness --------------------------------------------------------------

TEST_F(kma_window, step_buttons_move_the_scale_and_write_the_level) {
    struct step_case {
        const char *maximum;
        const char *button;
        double shown;
        const char *written;
    };
    // The buttons write a share of 255 whatever the device's maximum is: 60% is 153, and 100% is
    // 255 even where the maximum is 1023. The scale can only show what lies in its range, so with
    // the fallback maximum of 100 the button p60 shows 100 while 153 is written.
    const step_case cases[] = {
        {"255\n", "p20", 51, "51"},   {"255\n", "p40", 102, "102"}, {"255\n", "p60", 153, "153"},
        {"255\n", "p80", 204, "204"}, {"255\n", "p100", 255, "255"},
        {nullptr, "p20", 51, "51"},   {nullptr, "p60", 100, "153"},  {nullptr, "p80", 100, "204"},
        {"1023\n", "p100", 255, "255"},
    };
    const char *current_maximum = "";
    for (const step_case &c : cases) {
        if (c.maximum == nullptr) {
            // The file is kept but made unreadable as a number. Removing the folder would give the
            // same fallback, but then there would be no brightness file to write the level to.
            put(backlight + "/max_brightness", "\n");  // unreadable: fallback 100
        } else {
            put(backlight + "/max_brightness", c.maximum);
        }
        put(backlight + "/brightness", "128\n");
        fs::remove(logs + "/sudo.log");
        // Used in the failure messages only; a null pointer cannot be printed there.
        current_maximum = c.maximum != nullptr ? c.maximum : "fallback";
        run_kma([&] {
            gtk_button_clicked(GTK_BUTTON(named(c.button)));
            EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(brightness_slider)), c.shown)
                << current_maximum << " " << c.button;
        });
        EXPECT_EQ(slurp(backlight + "/brightness"), std::string(c.written) + "\n") << current_maximum << c.button;
        // Compared whole, so it also says that one click makes one write: the log has a single
        // line for it.
        EXPECT_EQ(sudo_log(), "sudo chmod 666 /sys/class/backlight/backlight/brightness\n");
    }
}

// The scale writes its value at the release of a mouse button on it, once
// per press and release however far it was dragged; moving it otherwise
// writes nothing.
TEST_F(kma_window, the_scale_writes_on_button_release) {
    std::vector<std::string> writes;
    run_kma([&] {
        // Moves the scale from code, without any button release. The file must still hold the 128
        // from SetUp afterwards.
        gtk_range_set_value(GTK_RANGE(brightness_slider), 200);
        pump(100);
        EXPECT_EQ(slurp(backlight + "/brightness"), "128\n") << "a change alone writes nothing";

        // A click on the knob does not move it and writes the value again.
        GtkAllocation a;
        gtk_widget_get_allocation(brightness_slider, &a);
        int start = 0, end = 0;
        // Gives the two ends of the knob along the trough, in the widget's own coordinates. Their
        // middle is where the pointer has to press to take hold of the knob; a press beside it
        // would act on the trough instead.
        gtk_range_get_slider_range(GTK_RANGE(brightness_slider), &start, &end);
        // Press and release at the same point make a click, which must not move the knob but still
        // counts as a release.
        drag(brightness_slider, (start + end) / 2, a.height / 2, (start + end) / 2, a.height / 2);
        EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(brightness_slider)), 200);
        writes.push_back(slurp(backlight + "/brightness"));

        // From one end to the other: one write, at the release.
        gtk_range_set_value(GTK_RANGE(brightness_slider), 51);
        pump(100);
        // The knob has moved from 200 to 51, so its place is asked for again before the next drag.
        gtk_range_get_slider_range(GTK_RANGE(brightness_slider), &start, &end);
        drag(brightness_slider, (start + end) / 2, a.height / 2, a.width - 1, a.height / 2);
        EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(brightness_slider)), 255);
        writes.push_back(slurp(backlight + "/brightness"));
    });
    // The contents show what was written, and the two sudo lines show how often. A write at every
    // step of the long drag would leave the same "255\n" in the file but more lines in the log.
    EXPECT_EQ(writes, (std::vector<std::string>{"200\n", "255\n"}));
    EXPECT_EQ(sudo_log(), "sudo chmod 666 /sys/class/backlight/backlight/brightness\n"
                          "sudo chmod 666 /sys/class/backlight/backlight/brightness\n");
}

// A release whose write fails (the backlight gone, or refusing the level)
// is handled like one that succeeds: the handler lets GTK finish the drag,
// so the scale ends where the pointer let go and the next drag works alike.
TEST_F(kma_window, a_release_whose_write_fails_leaves_the_scale_working) {
    fs::remove(backlight + "/brightness");
    // A folder in place of the file makes every write fail, even for root, whom file permissions
    // alone would not stop.
    fs::create_directories(backlight + "/brightness");  // no level can be written to it
    run_kma([&] {
        GtkAllocation a;
        gtk_widget_get_allocation(brightness_slider, &a);
        int start = 0, end = 0;
        gtk_range_set_value(GTK_RANGE(brightness_slider), 128);
        pump(100);
        gtk_range_get_slider_range(GTK_RANGE(brightness_slider), &start, &end);
        // Two drags in a row, to the right end and back to the left, check that GTK let go of the
        // knob after the first failed write. If the drag were still open, the second could not
        // bring the scale to 51.
        drag(brightness_slider, (start + end) / 2, a.height / 2, a.width - 1, a.height / 2);
        EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(brightness_slider)), 255);
        gtk_range_get_slider_range(GTK_RANGE(brightness_slider), &start, &end);
        drag(brightness_slider, (start + end) / 2, a.height / 2, 0, a.height / 2);
        EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(brightness_slider)), 51) << "the scale's low end";

        // Calls the handler directly to see its return value. FALSE lets GTK's own release
        // handling run after it, while TRUE would end the event there and leave the drag
        // unfinished.
        GdkEvent *release = gdk_event_new(GDK_BUTTON_RELEASE);
        release->button.button = 1;
        // gdk_event_free drops a reference on the event's window, so the event must own one.
        // Without g_object_ref the free would take away a reference that belongs to the widget.
        release->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(brightness_slider)));
        EXPECT_FALSE(adjust_brightness(brightness_slider, &release->button, nullptr));
        gdk_event_free(release);
    });
    EXPECT_TRUE(fs::is_directory(backlight + "/brightness"));
    // Two drags and the direct call make three releases, and each reaches the sudo step before its
    // write fails.
    EXPECT_EQ(lines_of(sudo_log()).size(), 3u) << "each release tried to write";
}

// ---- colour test -------------------------------------------------------------

GdkCursorType root_cursor() {
    // Reads the cursor this program set on the root window through GDK. Where none is set GDK
    // returns null, which is reported as the pixmap kind; the tests expect the blank or the arrow
    // cursor, so it cannot be mistaken for either.
    GdkCursor *cursor = gdk_window_get_cursor(gdk_get_default_root_window());
    return cursor != nullptr ? gdk_cursor_get_cursor_type(cursor) : GDK_CURSOR_IS_PIXMAP;
}

// A point of the screen well above the main window, which is centred: it
// shows the test window's colour only when that covers the whole screen.
unsigned screen_top_pixel() {
    GdkScreen *screen = gdk_screen_get_default();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const int w = gdk_screen_get_width(screen), h = gdk_screen_get_height(screen);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return screen_pixel(w / 2, h / 16);
}

bool test_window_full_screen() {
    // The mapped check comes first because the window has a usable GDK window and state only once
    // it is shown. The window manager sets the full-screen state a little later, so callers wait
    // for this function to turn true.
    if (test_window == nullptr || !gtk_widget_get_mapped(test_window)) return false;
    GdkWindow *w = gtk_widget_get_window(test_window);
    return (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

gboolean note_press_time(GtkWidget *, GdkEvent *, gpointer at) {
    *static_cast<gint64 *>(at) = g_get_monotonic_time();
    // FALSE passes the press on to the button. TRUE would stop it here, and the click under test
    // would not take place.
    return FALSE;
}

// Handlers of a signal run in the order they were connected. The tests connect this one while the
// program is already running, so it runs after the program's own handler and notes the time when
// that is done.
void note_click_time(GtkButton *, gpointer at) { *static_cast<gint64 *>(at) = g_get_monotonic_time(); }

TEST_F(kma_window, a_colour_button_shows_its_colour_full_screen_for_three_seconds) {
    run_kma([] {
        bring_into_view(named("red"));
        // The test screen's time is bounded from the pointer's press (before
        // the program's timer starts) and from the end of the program's
        // click handler (after it started), so that a slow machine's event
        // handling counts on neither side.
        gint64 pressed_at = 0, clicked_at = 0;
        g_signal_connect(named("red"), "button-press-event", G_CALLBACK(note_press_time), &pressed_at);
        g_signal_connect(named("red"), "clicked", G_CALLBACK(note_click_time), &clicked_at);
        // Uses the pointer and not gtk_button_clicked, since only a real press gives the
        // button-press-event that sets pressed_at.
        click(named("red"));
        ASSERT_NE(test_window, nullptr);
        EXPECT_STREQ(gtk_widget_get_name(test_window), red_rule);
        EXPECT_FALSE(auto_test);
        EXPECT_EQ(root_cursor(), GDK_BLANK_CURSOR);
        // The ASSERT also guards the next lines, which read properties of test_window and need it
        // to exist.
        ASSERT_TRUE(wait_until(test_window_full_screen, 2000)) << "full screen";
        EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(test_window)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(test_window)), nullptr);
        EXPECT_TRUE(wait_until([] { return screen_top_pixel() == 0xff0000; }, 2500)) << std::hex << screen_top_pixel();
        ASSERT_TRUE(wait_until([] { return test_window == nullptr; }, 4000));
        const gint64 gone_at = g_get_monotonic_time();
        ASSERT_GT(pressed_at, 0);
        ASSERT_GE(clicked_at, pressed_at);
        // The two bounds use different starting points. The lower one counts from the press, which
        // comes before the timer starts, and the upper one from the end of the click handler,
        // after it started. Both therefore leave room around the three seconds on the side where a
        // delay would otherwise fail the test.
        EXPECT_GT(static_cast<double>(gone_at - pressed_at) / 1e6, 2.9);
        EXPECT_LT(static_cast<double>(gone_at - clicked_at) / 1e6, 3.6);
        EXPECT_EQ(root_cursor(), GDK_LEFT_PTR);
    });
}

struct colour_step {
    std::string rule;
    double at;  // seconds after the start
};

// Watches the test window until it closes, noting each colour as it starts.
std::vector<colour_step> watch_test(gint64 start, int timeout_ms, std::set<GtkWidget *> *windows) {
    // The window is sampled from inside wait_until's condition, which returns false until the
    // window is gone. A step is added only when the rule differs from the last one, so a colour
    // seen in many samples gives one entry with the time it was first seen.
    std::vector<colour_step> steps;
    wait_until(
        [&] {
            if (test_window == nullptr) return true;
            // Collects the window pointers, so that a sequence that opened a new window for a
            // colour would leave more than one in the set.
            windows->insert(test_window);
            const std::string rule = gtk_widget_get_name(test_window);
            if (steps.empty() || steps.back().rule != rule) {
                steps.push_back({rule, static_cast<double>(g_get_monotonic_time() - start) / 1e6});
            }
            return false;
        },
        timeout_ms);
    // The end is noted as a step of its own, so five colours give six entries, and the last
    // colour's duration can be measured like the others.
    steps.push_back({"closed", static_cast<double>(g_get_monotonic_time() - start) / 1e6});
    return steps;
}

// Clicks "Auto" and returns the moment its handler finished: the sequence's
// first timer started just before, so a slow machine's event handling does
// not count in the times measured from here.
gint64 click_auto() {
    gint64 clicked_at = 0;
    const gulong id = g_signal_connect(auto_button(), "clicked", G_CALLBACK(note_click_time), &clicked_at);
    click(auto_button());
    // The handler writes to a local variable of this function. It has to be removed before
    // returning, or a later click on "Auto" would write to memory that no longer belongs to it.
    g_signal_handler_disconnect(auto_button(), id);
    EXPECT_GT(clicked_at, 0) << "the click reached Auto";
    return clicked_at;
}

TEST_F(kma_window, auto_runs_the_five_colours_in_one_window_then_closes) {
    run_kma([] {
        bring_into_view(auto_button());
        const gint64 start = click_auto();
        // Set while a sequence runs and false for a single colour, as the test of the red button
        // checks; it must be false again when the sequence ends.
        EXPECT_TRUE(auto_test);
        EXPECT_EQ(root_cursor(), GDK_BLANK_CURSOR);
        EXPECT_TRUE(wait_until([] { return screen_top_pixel() == 0xffffff; }, 2000)) << "white on the screen";
        std::set<GtkWidget *> windows;
        const std::vector<colour_step> steps = watch_test(start, 20000, &windows);
        const std::vector<std::string> order = {white_rule, black_rule, red_rule, green_rule, blue_rule, "closed"};
        // An ASSERT, because the loops below index steps with positions taken from order.
        ASSERT_EQ(steps.size(), order.size());
        // Each colour stays 3000 ms from the call that showed it; the next
        // timer is armed only then, so the n-th step comes no sooner than
        // 3n seconds after the click (timers never fire early). A loaded
        // machine runs them late, never in another order: the upper bound
        // only says the sequence goes on by itself.
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(steps[i].rule, order[i]);
        for (std::size_t i = 1; i < order.size(); ++i) {
            // For i = 1, black may come no sooner than 2.95 s after the click, and for i = 5 the
            // window may close no sooner than 14.95 s. The 0.05 s allows for the small delay
            // between the timer's start and the end of the click handler.
            EXPECT_GE(steps[i].at, 3.0 * static_cast<double>(i) - 0.05) << order[i - 1] << " ended early";
            // The lower bound from the click alone would allow a late step to be followed at once
            // by the next. This one asks that each colour is really visible for a while.
            EXPECT_GE(steps[i].at - steps[i - 1].at, 1.0) << order[i - 1] << " hardly shown";
        }
        EXPECT_LT(steps.back().at, 25.0);
        EXPECT_EQ(windows.size(), 1u) << "one window for the whole sequence";
        EXPECT_FALSE(auto_test);
        EXPECT_EQ(root_cursor(), GDK_LEFT_PTR);
    });
}

// A colour pressed during the sequence stops it; the timer still pending
// from the sequence closes the window, the colour's own timer then only sets
// the pointer. Told by the order of the two timers, not by how late a
// loaded machine runs them: the window closes no sooner than the
// sequence's three seconds and before the colour's own would end it.
void note_destroy_time(GtkWidget *, gpointer at) { *static_cast<gint64 *>(at) = g_get_monotonic_time(); }

// The timings behind the checks: the sequence's timer is due three seconds after the click on
// "Auto", and green is pressed after about one. The window therefore closes about two seconds
// after the press, while the timer started by green is due a second later.
TEST_F(kma_window, a_colour_pressed_during_auto_stops_the_sequence) {
    run_kma([] {
        bring_into_view(auto_button());
        // Before the click: the sequence's timer is armed after this.
        const gint64 before = g_get_monotonic_time();
        const gint64 start = click_auto();
        pump(1000);
        const gint64 pressed = g_get_monotonic_time();
        // The case needs the press to fall within the first colour. On a machine so slow that it
        // does not, the later checks would mean nothing, so the test stops with a message that
        // says why.
        ASSERT_LT(pressed - start, 3 * G_TIME_SPAN_SECOND) << "the sequence's first colour ended before the press";
        ASSERT_NE(test_window, nullptr);
        // Kept aside because the program clears test_window when the window closes, and the test
        // has to compare the window before and after the press.
        GtkWidget *shown = test_window;
        gint64 closed_at = 0;
        g_signal_connect(shown, "destroy", G_CALLBACK(note_destroy_time), &closed_at);
        gtk_button_clicked(GTK_BUTTON(named("green")));
        EXPECT_FALSE(auto_test);
        EXPECT_EQ(test_window, shown) << "the same window shows the colour";
        EXPECT_STREQ(gtk_widget_get_name(test_window), green_rule);
        // Also stops when the window has already closed: on a loaded machine the pixel may not be
        // seen green before the sequence's timer ends it, and that is no failure.
        EXPECT_TRUE(wait_until([&] { return closed_at != 0 || screen_top_pixel() == 0x00ff00; }, 6000));
        EXPECT_TRUE(closed_at != 0 || screen_top_pixel() == 0x00ff00) << "green on the screen";
        ASSERT_TRUE(wait_until([&] { return closed_at != 0; }, 10000)) << "the window closed";
        EXPECT_GE(closed_at - before, 3 * G_TIME_SPAN_SECOND) << "not before the sequence's timer";
        EXPECT_LT(closed_at - pressed, 3 * G_TIME_SPAN_SECOND) << "by the sequence's timer, not the colour's own";
        // The root cursor is put back to the pixmap kind GDK reports for
        // none, so the last timer's arrow shows.
        gdk_window_set_cursor(gdk_get_default_root_window(), nullptr);
        EXPECT_TRUE(wait_until([] { return root_cursor() == GDK_LEFT_PTR; }, 6000));
        EXPECT_EQ(test_window, nullptr);
    });
}

// The test window closed from outside (the window manager's close): the test
// ends there, pending timers find no window.
TEST_F(kma_window, the_test_window_closed_from_outside_ends_the_test) {
    // Run once for a single colour and once for the sequence, as the timer left behind differs:
    // the first would close the window, the second would show the next colour.
    for (const bool automatic : {false, true}) {
        run_kma([&] {
            click(automatic ? auto_button() : named("blue"));
            ASSERT_TRUE(wait_until(test_window_full_screen, 2000));
            gtk_window_close(GTK_WINDOW(test_window));
            ASSERT_TRUE(wait_until([] { return test_window == nullptr; }, 2000)) << automatic;
            EXPECT_FALSE(auto_test);
            EXPECT_EQ(root_cursor(), GDK_LEFT_PTR);
            // Longer than the timer's 3000 ms, so the timer fires while there is no window. It
            // must neither open a new one nor change the cursor.
            pump(3500);  // the pending timer fires
            EXPECT_EQ(test_window, nullptr);
            EXPECT_EQ(root_cursor(), GDK_LEFT_PTR);
            // A new test starts afresh.
            gtk_button_clicked(GTK_BUTTON(named("black")));
            ASSERT_NE(test_window, nullptr);
            EXPECT_EQ(root_cursor(), GDK_BLANK_CURSOR);
            ASSERT_TRUE(wait_until([] { return test_window == nullptr; }, 4000));
        });
    }
}

// ---- touch-button editors ----------------------------------------------------

struct editor_look {
    const char *selected;  // "none", "key" or "cmd"
    const char *key_text;
    bool key_sensitive;
    const char *command_text;
    bool command_sensitive;
};

// Each of the two sensitivity flags covers an entry and the button beside it, which must agree.
// "none" comes in two looks: as loaded, both rows are usable ("none", "", true, "", true), and
// after the user chose "Do nothing", both are greyed out ("none", "", false, "", false).
void expect_look(const button_action_editor &e, const editor_look &look, const char *which) {
    const char *selected = active(e.key_radio) ? "key" : active(e.command_radio) ? "cmd" : "none";
    EXPECT_STREQ(selected, look.selected) << which;
    // selected falls to "none" when neither of the other two is active. This line checks that the
    // radio button itself agrees, so that a group with nothing chosen does not pass.
    EXPECT_TRUE(active(e.none_radio) == (std::strcmp(look.selected, "none") == 0)) << which;
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e.key_entry)), look.key_text) << which;
    EXPECT_EQ(gtk_widget_get_sensitive(e.key_entry), look.key_sensitive) << which;
    EXPECT_EQ(gtk_widget_get_sensitive(e.send_key_button), look.key_sensitive) << which;
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e.command_entry)), look.command_text) << which;
    EXPECT_EQ(gtk_widget_get_sensitive(e.command_entry), look.command_sensitive) << which;
    EXPECT_EQ(gtk_widget_get_sensitive(e.run_command_button), look.command_sensitive) << which;
}

std::vector<std::string> radio_labels(const button_action_editor &e) {
    std::vector<std::string> labels;
    for (GtkWidget *r : {e.none_radio, e.key_radio, e.command_radio}) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(r)));
    return labels;
}

TEST_F(kma_window, the_editors_load_the_actions_file_without_writing_it) {
    // The content alone would not show a save of the same text. A replaced file has another inode
    // and a rewritten one a new modification time, so both are compared after the run.
    struct stat before {};
    stat(actions.c_str(), &before);
    run_kma([] {
        expect_look(left_button_action_editor, {"none", "", true, "", true}, "fresh look");
        expect_look(center_button_action_editor, {"key", "ctrl+alt+t", true, "", false}, "hotkey");
        expect_look(right_button_action_editor, {"cmd", "", false, "/usr/bin/xterm", true}, "command");
        EXPECT_EQ(radio_labels(left_button_action_editor),
                  (std::vector<std::string>{"Do nothing", "Send a hotkey", "Run a command"}));
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(left_button_action_editor.send_key_button)), "...");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(left_button_action_editor.run_command_button)), "...");
        EXPECT_FALSE(loading_button_action);
    });
    struct stat after {};
    stat(actions.c_str(), &after);
    EXPECT_EQ(slurp(actions), default_actions);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(kma_window, lines_the_loader_cannot_show_whole_are_replaced_at_the_first_save) {
    struct load_case {
        const char *file;
        editor_look first, second, third;
        const char *after_save;  // after selecting "Do nothing" in the first editor
    };
    // The kind is what stands before the first colon and the text ends at the next one, so
    // "cmd:/opt/tool:arg" shows "/opt/tool". An unknown kind or a missing line leaves the editor
    // in its fresh look. A save writes the three lines from what the editors show, so whatever was
    // not shown is gone: "foo:bar" becomes "non:".
    const load_case cases[] = {
        {"non:\nnon:\ncmd:/opt/tool:arg\n", {"none", "", true, "", true}, {"none", "", true, "", true},
         {"cmd", "", false, "/opt/tool", true}, "non:\nnon:\ncmd:/opt/tool\n"},
        {"key:a\nfoo:bar\n", {"key", "a", true, "", false}, {"none", "", true, "", true},
         {"none", "", true, "", true}, "non:\nnon:\nnon:\n"},
        {"", {"none", "", true, "", true}, {"none", "", true, "", true}, {"none", "", true, "", true},
         "non:\nnon:\nnon:\n"},
        {"key:\ncmd:\n:\n", {"key", "", true, "", false}, {"cmd", "", false, "", true},
         {"none", "", true, "", true}, "non:\ncmd:\nnon:\n"},
        // Kind words are exact and start the line; one without a colon
        // still counts; an empty line leaves its editor as it was.
        {"NON:\n key:x\nnon\n", {"none", "", true, "", true}, {"none", "", true, "", true},
         {"none", "", true, "", true}, "non:\nnon:\nnon:\n"},
        {"KEY:a\nCmd:b\ncmd\n", {"none", "", true, "", true}, {"none", "", true, "", true},
         {"cmd", "", false, "", true}, "non:\nnon:\ncmd:\n"},
        {"key:a\n\ncmd:b\n", {"key", "a", true, "", false}, {"none", "", true, "", true},
         {"cmd", "", false, "b", true}, "non:\nnon:\ncmd:b\n"},
        // Edited on another system: the carriage return before each line
        // end is dropped for hotkeys and commands alike, and not written
        // back; leading colons are skipped.
        {"key:ctrl+c\r\ncmd:\r\ncmd:/usr/bin/xterm\r\n", {"key", "ctrl+c", true, "", false},
         {"cmd", "", false, "", true}, {"cmd", "", false, "/usr/bin/xterm", true},
         "non:\ncmd:\ncmd:/usr/bin/xterm\n"},
        {":key:a\nnon:\r\n::cmd::b\n", {"key", "a", true, "", false}, {"none", "", true, "", true},
         {"cmd", "", false, "b", true}, "non:\nnon:\ncmd:b\n"},
    };
    for (const load_case &c : cases) {
        put(actions, c.file);
        run_kma([&] {
            expect_look(left_button_action_editor, c.first, c.file);
            expect_look(center_button_action_editor, c.second, c.file);
            expect_look(right_button_action_editor, c.third, c.file);
            EXPECT_EQ(slurp(actions), c.file) << "loading writes nothing";
            // Two clicks, because several cases begin with "Do nothing" already selected, and
            // clicking a selected radio button changes nothing and so saves nothing. Going through
            // the hotkey kind makes a change in every case and leaves the first line as "non:".
            gtk_button_clicked(GTK_BUTTON(left_button_action_editor.key_radio));
            gtk_button_clicked(GTK_BUTTON(left_button_action_editor.none_radio));
        });
        EXPECT_EQ(slurp(actions), c.after_save) << c.file;
    }
}

TEST_F(kma_window, a_missing_actions_file_is_reported_and_created_at_the_first_change) {
    fs::remove(actions);
    // The capture is around the whole run, since the messages come while the window is being
    // built.
    const std::string said = capture_stderr([] {
        run_kma([] {
            expect_look(left_button_action_editor, {"none", "", true, "", true}, "fresh");
            expect_look(center_button_action_editor, {"none", "", true, "", true}, "fresh");
            expect_look(right_button_action_editor, {"none", "", true, "", true}, "fresh");
            EXPECT_FALSE(fs::exists(actions)) << "loading creates nothing";
            gtk_button_clicked(GTK_BUTTON(right_button_action_editor.command_radio));
        });
    });
    // One message for each of the three editors, which each try to read their own line. The save
    // that follows adds none, as creating the file works.
    EXPECT_EQ(said, "Error opening file /etc/kma/button_actions.cfg\n"
                    "Error opening file /etc/kma/button_actions.cfg\n"
                    "Error opening file /etc/kma/button_actions.cfg\n");
    EXPECT_EQ(slurp(actions), "non:\nnon:\ncmd:\n");
}

TEST_F(kma_window, changing_the_selection_empties_both_entries_and_saves) {
    struct select_case {
        button_action_editor *editor;
        // A pointer to a member picks the radio button, so that one table can name any button of
        // any editor; c.editor->*c.radio below puts the two together.
        GtkWidget *button_action_editor::*radio;
        editor_look look;
        const char *file;
    };
    const select_case cases[] = {
        {&center_button_action_editor, &button_action_editor::command_radio, {"cmd", "", false, "", true},
         "non:\ncmd:\ncmd:/usr/bin/xterm\n"},
        {&center_button_action_editor, &button_action_editor::none_radio, {"none", "", false, "", false},
         "non:\nnon:\ncmd:/usr/bin/xterm\n"},
        {&right_button_action_editor, &button_action_editor::key_radio, {"key", "", true, "", false},
         "non:\nkey:ctrl+alt+t\nkey:\n"},
        {&left_button_action_editor, &button_action_editor::key_radio, {"key", "", true, "", false},
         "key:\nkey:ctrl+alt+t\ncmd:/usr/bin/xterm\n"},
    };
    for (const select_case &c : cases) {
        put(actions, default_actions);
        run_kma([&] {
            gtk_button_clicked(GTK_BUTTON(c.editor->*c.radio));
            expect_look(*c.editor, c.look, c.file);
        });
        EXPECT_EQ(slurp(actions), c.file);
    }
}

TEST_F(kma_window, typing_saves_the_selected_kind_only) {
    run_kma([] {
        // Fresh look: the text stays in the entry, the line stays "non:".
        type_text(left_button_action_editor.key_entry, "abc");
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(left_button_action_editor.key_entry)), "abc");
        EXPECT_EQ(slurp(actions), default_actions);
        // Every keystroke saves the hotkey editor's line.
        type_text(center_button_action_editor.key_entry, "+x");
        EXPECT_EQ(slurp(actions), "non:\nkey:ctrl+alt+t+x\ncmd:/usr/bin/xterm\n");
        // Setting the text from code saves just as typing does, which is also how a choice from
        // the hotkey menu or the command chooser gets into the file.
        gtk_entry_set_text(GTK_ENTRY(right_button_action_editor.command_entry), "/usr/bin/foot --server");
        EXPECT_EQ(slurp(actions), "non:\nkey:ctrl+alt+t+x\ncmd:/usr/bin/foot --server\n");
    });
}

// A pasted text with line breaks keeps its first line; the writer cuts any
// text at its first line break as well, so the file always has three lines.
TEST_F(kma_window, a_line_break_never_reaches_the_actions_file) {
    run_kma([] {
        GtkWidget *entry = center_button_action_editor.key_entry;
        gtk_entry_set_text(GTK_ENTRY(entry), "");
        // The pasted lines are shaped like lines of the actions file. If the breaks got through,
        // "cmd:/bin/rm" would become the line of the next editor.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "ctrl+q\ncmd:/bin/rm\nkey:x", -1);
        pump(100);
        gtk_widget_grab_focus(entry);
        g_signal_emit_by_name(entry, "paste-clipboard");
        // The clipboard is delivered through the event loop after the signal has returned, so the
        // text is waited for.
        EXPECT_TRUE(wait_until([&] { return gtk_entry_get_text_length(GTK_ENTRY(entry)) > 0; }, 2000));
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "ctrl+q");
        EXPECT_EQ(slurp(actions), "non:\nkey:ctrl+q\ncmd:/usr/bin/xterm\n");

        // An entry that would keep the break: the writer still cuts it.
        GtkWidget *command = right_button_action_editor.command_entry;
        // By default the entry cuts a multi-line text itself. Switching that off lets the whole
        // text in, so that the cut seen in the file can only be the writer's.
        g_object_set(command, "truncate-multiline", FALSE, nullptr);
        gtk_entry_set_text(GTK_ENTRY(command), "/usr/bin/xterm\nkey:alt+F4");
        EXPECT_EQ(slurp(actions), "non:\nkey:ctrl+q\ncmd:/usr/bin/xterm\n");
    });
}

// ---- hotkey menu -------------------------------------------------------------

struct menu_item_seen {
    std::string label;
    GtkWidget *item;
};

// The item pointers are borrowed from the menu and hold only until it is released. To use one
// longer, take a reference, as the test that activates an item twice does; otherwise open the menu
// again.
std::vector<menu_item_seen> items_of(GtkMenu *menu) {
    std::vector<menu_item_seen> items;
    GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList *l = children; l != nullptr; l = l->next) {
        items.push_back({gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)), GTK_WIDGET(l->data)});
    }
    g_list_free(children);
    return items;
}

// Clicks with the pointer and waits for the popup, which appears through the event loop. Returns
// null if none is shown within two seconds, so callers check before they use it.
GtkMenu *open_hotkey_menu(button_action_editor &e) {
    click(e.send_key_button);
    GtkMenu *menu = nullptr;
    wait_until([&] { return (menu = shown_popup_menu()) != nullptr; }, 2000);
    return menu;
}

void choose(GtkMenu *menu, GtkWidget *item) {
    // TRUE closes the menu along with the activation, as a user's choice would. The short pump
    // lets the work that follows the closing run.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), item, TRUE);
    pump(50);
}

void close_menu(GtkMenu *menu) {
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    pump(50);
}

TEST_F(kma_window, the_hotkey_menu_opens_right_of_its_button_and_sets_the_entry) {
    run_kma([] {
        button_action_editor &e = left_button_action_editor;
        // The hotkey kind is selected first because a key chosen under "Do nothing" is not saved,
        // and this test ends by reading the saved line.
        gtk_button_clicked(GTK_BUTTON(e.key_radio));
        GtkMenu *menu = open_hotkey_menu(e);
        ASSERT_NE(menu, nullptr);
        const std::vector<menu_item_seen> items = items_of(menu);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].label, "Copy");
        EXPECT_EQ(items[1].label, "Terminal");
        // Labels come from a file, so an underscore in one must be shown as it is and not taken as
        // the mark of a shortcut letter.
        EXPECT_FALSE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(items[0].item)));

        int bx = 0, by = 0, mx = 0, my = 0;
        GtkAllocation b;
        // A GtkButton has no visible window of its own: its GDK window is the parent's, and the
        // allocation gives its place in there. Window origin plus allocation is therefore the
        // button's position on the screen, and adding the width gives its right edge.
        gtk_widget_get_allocation(e.send_key_button, &b);
        gdk_window_get_origin(gtk_widget_get_window(e.send_key_button), &bx, &by);
        gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(menu))), &mx, &my);
        EXPECT_NEAR(mx, bx + b.x + b.width, 2) << "the menu's left edge at the button's right edge";
        EXPECT_NEAR(my, by + b.y, 2) << "level with the button's top";

        choose(menu, items[1].item);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e.key_entry)), "ctrl+alt+t");
        EXPECT_EQ(shown_popup_menu(), nullptr);
    });
    EXPECT_EQ(slurp(actions), "key:ctrl+alt+t\nkey:ctrl+alt+t\ncmd:/usr/bin/xterm\n");
}

// An item activated again before its menu is released (an accessibility
// action can do that) still sets its own key.
TEST_F(kma_window, an_item_activated_twice_sets_its_key_both_times) {
    run_kma([] {
        button_action_editor &e = center_button_action_editor;
        GtkMenu *menu = open_hotkey_menu(e);
        ASSERT_NE(menu, nullptr);
        GtkWidget *terminal = items_of(menu)[1].item;
        // Keeps the item alive for the rest of the test, even if its menu is released after the
        // first activation.
        g_object_ref(terminal);
        gtk_menu_item_activate(GTK_MENU_ITEM(terminal));
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e.key_entry)), "ctrl+alt+t");
        // Another text in between, so that the second activation has something visible to change.
        gtk_entry_set_text(GTK_ENTRY(e.key_entry), "other");
        gtk_menu_item_activate(GTK_MENU_ITEM(terminal));
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e.key_entry)), "ctrl+alt+t");
        close_menu(menu);
        g_object_unref(terminal);
    });
    EXPECT_EQ(lines_of(slurp(actions))[1], "key:ctrl+alt+t");
}

TEST_F(kma_window, known_keys_lines_give_these_items) {
    struct keys_case {
        std::string file;
        std::vector<std::pair<std::string, std::string>> items;  // label, key text
    };
    // With "L:" in front this makes 1023 characters, the most that is read as one line. The rest,
    // "M:z", is then taken as a line of its own, which is why the case expects two items.
    const std::string long_key(1021, 'k');
    // A label needs a key field behind it: "no colon" and ":ctrl+c" have a single field and give
    // nothing, while "Empty:" gives an item with an empty key only when a line break follows.
    // Colons in a row count as one, a third field is dropped, and a carriage return stays in the
    // key, unlike in the actions file.
    const std::vector<keys_case> cases = {
        {"Mute:XF86AudioMute:extra\n", {{"Mute", "XF86AudioMute"}}},
        {"Empty:\n", {{"Empty", ""}}},
        {"Empty:", {}},
        {"no colon\n:ctrl+c\nLabel with spaces:x\n", {{"Label with spaces", "x"}}},
        {"::A::b\nCR:a\r\n", {{"A", "b"}, {"CR", "a\r"}}},
        {"L:" + long_key + "M:z\n", {{"L", long_key}, {"M", "z"}}},
        {"Twice:a\nTwice:a\n", {{"Twice", "a"}, {"Twice", "a"}}},
        {"", {}},
    };
    for (const keys_case &c : cases) {
        put(known_keys, c.file);
        run_kma([&] {
            button_action_editor &e = center_button_action_editor;
            GtkMenu *menu = open_hotkey_menu(e);
            ASSERT_NE(menu, nullptr) << c.file << ": a menu, empty or not";
            const std::vector<menu_item_seen> items = items_of(menu);
            ASSERT_EQ(items.size(), c.items.size()) << c.file;
            // Closed before the loop because the menu is released then. The loop uses just the
            // labels from this list and opens a new menu for each item it chooses.
            close_menu(menu);
            for (std::size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(items[i].label, c.items[i].first) << c.file;
                // A known text to start from, so that an item with an empty key also has to make a
                // change.
                gtk_entry_set_text(GTK_ENTRY(e.key_entry), "before");
                GtkMenu *again = open_hotkey_menu(e);
                ASSERT_NE(again, nullptr);
                choose(again, items_of(again)[i].item);
                EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(e.key_entry)), c.items[i].second) << c.file << " item " << i;
            }
        });
    }
}

TEST_F(kma_window, a_hotkey_chosen_while_do_nothing_is_selected_is_not_saved) {
    run_kma([] {
        // The left editor is in its fresh look, where the menu button can be used although "Do
        // nothing" is selected. The key lands in the entry, but the line stays "non:".
        GtkMenu *menu = open_hotkey_menu(left_button_action_editor);
        ASSERT_NE(menu, nullptr);
        choose(menu, items_of(menu)[0].item);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(left_button_action_editor.key_entry)), "ctrl+c");
    });
    EXPECT_EQ(lines_of(slurp(actions))[0], "non:");
}

TEST_F(kma_window, a_missing_known_keys_file_is_reported_and_read_again_next_time) {
    fs::remove(known_keys);
    run_kma([] {
        const std::string said = capture_stderr([] {
            gtk_button_clicked(GTK_BUTTON(center_button_action_editor.send_key_button));
            pump(200);
        });
        EXPECT_EQ(said, "Error opening known_keys.cfg file: No such file or directory\n");
        EXPECT_EQ(shown_popup_menu(), nullptr);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(center_button_action_editor.key_entry)), "ctrl+alt+t");
        // The file appears while the window is still open. That the next click gives one item
        // shows that the file is read at each opening and that the earlier failure is not
        // remembered.
        put(known_keys, "Undo:ctrl+z\n");
        GtkMenu *menu = open_hotkey_menu(center_button_action_editor);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(items_of(menu).size(), 1u);
        close_menu(menu);
    });
}

// A FIFO or a device put where the known hotkeys are (the folder is shared)
// is refused like a missing file: the window never waits on it or reads it
// without end.
TEST_F(kma_window, known_keys_fifo_or_device_is_refused_at_once) {
    for (const std::string &what : {std::string("fifo"), std::string("/dev/zero")}) {
        SCOPED_TRACE(what);
        // Needed in each round, since neither mkfifo nor create_symlink replaces a path that
        // exists.
        fs::remove(known_keys);
        if (what == "fifo") {
            // Opening a FIFO for reading normally waits until someone opens it for writing, and
            // /dev/zero has no end. Either would hang the window if it were simply opened and
            // read.
            ASSERT_EQ(mkfifo(known_keys.c_str(), 0666), 0);
        } else {
            fs::create_symlink(what, known_keys);
        }
        run_kma([] {
            const std::string said = capture_stderr([] {
                gtk_button_clicked(GTK_BUTTON(center_button_action_editor.send_key_button));
                pump(200);
            });
            EXPECT_EQ(said, "Error opening known_keys.cfg file: Invalid argument\n");
            EXPECT_EQ(shown_popup_menu(), nullptr);
        });
    }
    // Removed here because the next SetUp writes to this path, and the write would go to the
    // device behind the link instead of making a file.
    fs::remove(known_keys);
}

// Every menu is released once closed, with its items and their key copies;
// a chosen item's copy is still intact when its handler runs.
TEST_F(kma_window, hotkey_menus_are_released_after_closing) {
    std::string keys;
    for (int i = 0; i < 50; ++i) keys += "Key " + std::to_string(i) + ":ctrl+" + std::to_string(i) + "\n";
    put(known_keys, keys);
    run_kma([] {
        int alive = 0;
        // Counts an object up now and down when GObject lets it go. The weak reference does not
        // keep the object alive, so the count does not disturb what it measures. For each menu it
        // rises to 51: the menu and its 50 items.
        const auto watch = [&alive](GObject *object) {
            ++alive;
            g_object_weak_ref(object, [](gpointer data, GObject *) { --*static_cast<int *>(data); }, &alive);
        };
        button_action_editor &e = center_button_action_editor;
        for (int round = 0; round < 100; ++round) {
            GtkMenu *menu = open_hotkey_menu(e);
            ASSERT_NE(menu, nullptr);
            watch(G_OBJECT(menu));
            const std::vector<menu_item_seen> items = items_of(menu);
            for (const menu_item_seen &item : items) watch(G_OBJECT(item.item));
            // Even rounds choose an item and odd rounds only close the menu, since the release has
            // to work both ways. Over 100 rounds the choice runs twice through the even items, 0
            // to 48.
            if (round % 2 == 0) {
                choose(menu, items[static_cast<std::size_t>(round % 50)].item);
                EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(e.key_entry))), "ctrl+" + std::to_string(round % 50));
            } else {
                close_menu(menu);
            }
            // Waited for, because the release happens after the menu has closed, and asserted in
            // every round, so that the count starts the next one at zero.
            ASSERT_TRUE(wait_until([&] { return alive == 0; }, 2000)) << "round " << round << ": " << alive << " alive";
        }
    });
}

// ---- command chooser ---------------------------------------------------------

TEST_F(kma_window, the_command_chooser_lists_executables_and_sets_the_command) {
    put("/tmp/tools/runme", "#!/bin/sh\n");
    // The two files differ in their execute permission, which is what the filter has to tell
    // apart.
    chmod("/tmp/tools/runme", 0755);
    put("/tmp/tools/readme", "text\n");
    chmod("/tmp/tools/readme", 0644);
    struct chooser_case {
        bool accept;
        const char *command_after;
    };
    // Cancel first: the entry and the saved line must keep "/usr/bin/xterm". SetUp runs once for
    // both cases, so the accepted one, which changes the file, comes second.
    for (const chooser_case c : {chooser_case{false, "/usr/bin/xterm"}, chooser_case{true, "/tmp/tools/runme"}}) {
        dialog_seen seen;
        // Each starts with the opposite of the expected answer, so the test fails if the dialog
        // has no filter and these are left untouched.
        bool passes_exec = false, passes_plain = true;
        run_kma([&] {
            answer_next_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG, &seen, [&](GtkDialog *d) {
                GtkFileChooser *chooser = GTK_FILE_CHOOSER(d);
                EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
                GSList *filters = gtk_file_chooser_list_filters(chooser);
                EXPECT_EQ(g_slist_length(filters), 1u);
                GtkFileFilter *filter = gtk_file_chooser_get_filter(chooser);
                if (filter != nullptr) {
                    EXPECT_EQ(gtk_file_filter_get_name(filter), nullptr);
                    // The filter asks for the file name only, so the info passed to it fills in
                    // that one field and says so in contains.
                    EXPECT_EQ(gtk_file_filter_get_needed(filter), GTK_FILE_FILTER_FILENAME);
                    GtkFileFilterInfo info{};
                    info.contains = GTK_FILE_FILTER_FILENAME;
                    info.filename = "/tmp/tools/runme";
                    passes_exec = gtk_file_filter_filter(filter, &info);
                    info.filename = "/tmp/tools/readme";
                    passes_plain = gtk_file_filter_filter(filter, &info);
                }
                g_slist_free(filters);
                if (c.accept) {
                    gtk_file_chooser_select_filename(chooser, "/tmp/tools/runme");
                    // The chooser loads the folder in the background, and the selection counts
                    // only after that. Answering at once could return no file, so the test waits
                    // until the chooser itself reports the path.
                    wait_until([&] {
                        g_autofree char *f = gtk_file_chooser_get_filename(chooser);
                        return g_strcmp0(f, "/tmp/tools/runme") == 0;
                    }, 3000);
                    gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
                } else {
                    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_CANCEL)));
                }
            });
            gtk_button_clicked(GTK_BUTTON(right_button_action_editor.run_command_button));
            EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(right_button_action_editor.command_entry)), c.command_after);
            // The chooser must be gone when the click returns, whether it was cancelled or
            // accepted, and not just hidden: a hidden one would still be in this list.
            GList *tops = gtk_window_list_toplevels();
            for (GList *l = tops; l != nullptr; l = l->next) EXPECT_FALSE(GTK_IS_FILE_CHOOSER_DIALOG(l->data));
            g_list_free(tops);
            EXPECT_EQ(seen.parent, GTK_WINDOW(window));
        });
        ASSERT_TRUE(seen.appeared);
        EXPECT_EQ(seen.title, "Choose a command");
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"_Cancel", "_Select"}));
        EXPECT_EQ(seen.responses, (std::vector<int>{GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}));
        EXPECT_TRUE(passes_exec);
        EXPECT_FALSE(passes_plain);
        EXPECT_EQ(lines_of(slurp(actions))[2], std::string("cmd:") + c.command_after);
    }
}

// ---- keyboard ----------------------------------------------------------------

std::string control_name(GtkWidget *w) {
    // A notebook is given by its widget name, which is the class name when none was set. Other
    // controls are given by type and accessible name, so the keyboard test also checks the words a
    // screen reader would say.
    if (GTK_IS_NOTEBOOK(w)) return std::string("notebook ") + gtk_widget_get_name(w);
    const char *accessible = atk_object_get_name(gtk_widget_get_accessible(w));
    return std::string(G_OBJECT_TYPE_NAME(w)) + " " + (accessible != nullptr ? accessible : "");
}

// Tab goes through every control of the page that is shown, in the order
// they stand, and comes back round.
TEST_F(kma_window, tab_reaches_every_control_in_order) {
    std::vector<std::string> screen, touch;
    run_kma([&] {
        const auto walk = [](std::vector<std::string> &seen) {
            // Without a focus the first Tab starts from the beginning of the window, so the walk
            // does not depend on what had the focus before.
            gtk_window_set_focus(GTK_WINDOW(window), nullptr);
            GtkWidget *first = nullptr;
            // The walk ends when the focus comes back to the first control or is lost. The limit
            // of 40 is well above the number of controls and only stops a walk that does not come
            // round.
            for (int i = 0; i < 40; ++i) {
                gtk_widget_child_focus(window, GTK_DIR_TAB_FORWARD);
                GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(window));
                if (focus == nullptr || focus == first) break;
                if (first == nullptr) first = focus;
                seen.push_back(control_name(focus));
            }
        };
        walk(screen);
        // The arrow keys move between the orientation toggles (GTK's own
        // directional focus).
        gtk_widget_grab_focus(rotate_right_button);
        gtk_widget_child_focus(window, GTK_DIR_RIGHT);
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), rotate_normal_button);
        gtk_widget_child_focus(window, GTK_DIR_RIGHT);
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), rotate_left_button);
        gtk_widget_child_focus(window, GTK_DIR_LEFT);
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), rotate_normal_button);
        // Only the page that is shown takes part in the walk, so the second one is opened first.
        // Of the radio buttons GTK lets Tab stop at the selected one only, which is why the list
        // has "Do nothing" but not the other two.
        gtk_notebook_set_current_page(notebook_of(rotate_right_button), 1);
        pump(50);
        walk(touch);
    });
    EXPECT_EQ(screen, (std::vector<std::string>{
                          "notebook GtkNotebook", "GtkToggleButton Right", "GtkToggleButton Normal",
                          "GtkToggleButton Left", "GtkToggleButton Inverted", "GtkScale Brightness",
                          "GtkButton 20%", "GtkButton 40%", "GtkButton 60%", "GtkButton 80%", "GtkButton 100%",
                          "GtkButton White", "GtkButton Black", "GtkButton Red", "GtkButton Green", "GtkButton Blue",
                          "GtkButton Auto"}));
    // The first button's page as loaded ("Do nothing"): its radio group,
    // then the hotkey and command rows.
    EXPECT_EQ(touch, (std::vector<std::string>{"notebook GtkNotebook", "notebook GtkNotebook",
                                               "GtkRadioButton Do nothing", "GtkEntry Send a hotkey",
                                               "GtkButton Choose a hotkey", "GtkEntry Run a command",
                                               "GtkButton Choose a command"}));
}

// ---- in the user's language ----------------------------------------------------

// Run with LANG set to a German or Japanese locale and the catalogues laid
// over the system: every text of the window, the question and the chooser
// in that language, every name a screen reader reads too, and every text
// fits (the window is not resizable, so nothing may be cut off).
class kma_in_language : public kma_window {};

struct language_texts {
    const char *lang;
    std::vector<std::string> tabs, button_tabs, frames, radios;
    std::string auto_label;
    std::vector<std::string> toggles, colours;
    std::string question;
    std::vector<std::string> answers;
    std::string chooser, choose_hotkey;
};

const language_texts &texts_of_this_run() {
    // Static, because the function returns a reference to an entry.
    static const language_texts cases[] = {
        {"de",
         {"Bildschirm", "Touch-Tasten"},
         {"Taste \u2630", "Taste \u25cb", "Taste \u1438"},
         {"Ausrichtung", "Helligkeit", "Test"},
         {"Nichts tun", "Tastenkürzel senden", "Befehl ausführen"},
         "Auto",
         {"Rechts", "Normal", "Links", "Umgedreht"},
         {"Weiß", "Schwarz", "Rot", "Grün", "Blau"},
         "Diese Ausrichtung beibehalten?\n\nOhne Bestätigung wird sie in 10 Sekunden zurückgesetzt.",
         {"Zurücksetzen", "Beibehalten"},
         "Befehl auswählen",
         "Tastenkürzel auswählen"},
        {"ja",
         {"画面", "タッチボタン"},
         {"ボタン \u2630", "ボタン \u25cb", "ボタン \u1438"},
         {"向き", "明るさ", "テスト"},
         {"何もしない", "ホットキーを送信", "コマンドを実行"},
         "自動",
         {"右", "標準", "左", "上下反転"},
         {"白", "黒", "赤", "緑", "青"},
         "この向きを維持しますか？\n\n確認しない場合、10 秒後に元の向きに戻ります。",
         {"元に戻す", "維持する"},
         "コマンドを選択",
         "ホットキーを選択"},
    };
    const std::string lang = std::getenv("LANG") != nullptr ? std::getenv("LANG") : "";
    for (const language_texts &c : cases) {
        // Compares just the beginning, so "de" matches "de_DE.UTF-8". With any other language the
        // test is marked as failed, and the German texts are returned so that the caller still has
        // something valid to read.
        if (lang.rfind(c.lang, 0) == 0) return c;
    }
    ADD_FAILURE() << "run with LANG=de_DE.UTF-8 or ja_JP.UTF-8, not '" << lang << "'";
    return cases[0];
}

// Labels whose allocation is smaller than they need: cut off.
std::vector<std::string> cut_labels(GtkWidget *root) {
    std::vector<std::string> cut;
    for (GtkWidget *w : all_widgets(root)) {
        // A page that is not shown has no current layout to judge, so its labels are skipped. The
        // test therefore calls this once for each page.
        if (!GTK_IS_LABEL(w) || !gtk_widget_get_mapped(w)) continue;
        int min_w = 0, nat_w = 0, min_h = 0, nat_h = 0;
        gtk_widget_get_preferred_width(w, &min_w, &nat_w);
        // The height a label needs depends on its width, since text may wrap, so it is asked for
        // at the width the label really has. The width is compared with the natural one, at which
        // nothing has to be shortened.
        gtk_widget_get_preferred_height_for_width(w, gtk_widget_get_allocated_width(w), &min_h, &nat_h);
        if (gtk_widget_get_allocated_width(w) < nat_w || gtk_widget_get_allocated_height(w) < min_h) {
            cut.push_back(gtk_label_get_text(GTK_LABEL(w)));
        }
    }
    return cut;
}

std::vector<std::string> notebook_tabs(GtkNotebook *notebook) { return tab_labels(notebook); }

TEST_F(kma_in_language, every_text_and_name_is_translated_and_fits) {
    const language_texts &want = texts_of_this_run();
    dialog_seen question, chooser;
    run_kma([&] {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Kelmora (V2.0.5)") << "the product's name stays";
        GtkNotebook *main_tabs = notebook_of(rotate_right_button);
        GtkNotebook *button_tabs = notebook_of(left_button_action_editor.none_radio);
        EXPECT_EQ(notebook_tabs(main_tabs), want.tabs);
        EXPECT_EQ(notebook_tabs(button_tabs), want.button_tabs);
        std::vector<std::string> frames;
        for (GtkWidget *w : all_widgets(window)) {
            if (GTK_IS_FRAME(w)) frames.emplace_back(gtk_frame_get_label(GTK_FRAME(w)));
        }
        EXPECT_EQ(frames, want.frames);
        EXPECT_EQ(radio_labels(center_button_action_editor), want.radios);
        // The toggles have no visible text, so the same word is expected in two places: as the
        // accessible name and as the tooltip.
        std::vector<std::string> toggles, tips;
        for (GtkWidget *t : {rotate_right_button, rotate_normal_button, rotate_left_button, rotate_inverted_button}) {
            toggles.emplace_back(atk_object_get_name(gtk_widget_get_accessible(t)));
            g_autofree char *tip = gtk_widget_get_tooltip_text(t);
            tips.emplace_back(tip != nullptr ? tip : "");
        }
        EXPECT_EQ(toggles, want.toggles);
        EXPECT_EQ(tips, want.toggles);
        std::vector<std::string> colours;
        for (const char *name : {"white", "black", "red", "green", "blue"}) {
            colours.emplace_back(atk_object_get_name(gtk_widget_get_accessible(named(name))));
        }
        EXPECT_EQ(colours, want.colours);
        // "Auto" has no widget name and its label changes with the language, so it is taken as the
        // last child of the row that holds the colour buttons.
        GList *tests = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(named("blue"))));
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(g_list_last(tests)->data)), want.auto_label.c_str());
        g_list_free(tests);
        // The slider is announced with the same word as the title of its frame, the second one in
        // the list.
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(brightness_slider)), want.frames[1].c_str());
        g_autofree char *hotkey_tip = gtk_widget_get_tooltip_text(left_button_action_editor.send_key_button);
        EXPECT_STREQ(hotkey_tip, want.choose_hotkey.c_str());

        // Everything fits, on both pages and with the longest tab shown.
        EXPECT_EQ(cut_labels(window), std::vector<std::string>{});
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
        EXPECT_LE(width, 720) << "the window fits the panel's width";
        gtk_notebook_set_current_page(main_tabs, 1);
        // The new page gets its sizes from the event loop, so the labels are measured only after
        // it has run.
        pump(100);
        EXPECT_EQ(cut_labels(window), std::vector<std::string>{});
        gtk_notebook_set_current_page(main_tabs, 0);

        answer_next_dialog(GTK_TYPE_MESSAGE_DIALOG, &question, click_keep);
        gtk_button_clicked(GTK_BUTTON(rotate_left_button));
        answer_next_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG, &chooser,
                           [](GtkDialog *d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); });
        gtk_button_clicked(GTK_BUTTON(right_button_action_editor.run_command_button));
    });
    ASSERT_TRUE(question.appeared);
    EXPECT_EQ(question.text, want.question);
    EXPECT_EQ(question.buttons, want.answers);
    ASSERT_TRUE(chooser.appeared);
    EXPECT_EQ(chooser.title, want.chooser);
    // What the program writes stays as it is.
    EXPECT_EQ(setup_log(), setup_call("left"));
}

// ---- saving where the file system says no ------------------------------------

// Mounts over /etc/kma inside the sandbox's own mount namespace.
class kma_saving : public kma_window {
protected:
    void TearDown() override {
        // File first, then folder, since the file's mount lies inside the folder's. Each umount
        // takes away only the topmost mount, so this is repeated for mounts stacked on each other.
        // It also runs after a failed test, so a read-only folder does not stay behind for the
        // next SetUp.
        for (int i = 0; i < 4; ++i) {
            sh("umount -l /etc/kma/button_actions.cfg 2>/dev/null; umount -l /etc/kma 2>/dev/null");
        }
    }
    // Runs a command whose own failure is expected (it stops at a full disk,
    // or finds nothing to unmount).
    static void sh(const std::string &command) { ASSERT_NE(std::system(command.c_str()), -1) << command; }
    // For commands a test depends on, such as its mounts: anything but exit status 0 is a failure,
    // while sh only asks that the command could be started.
    static void must(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // Changes the first editor's kind, which saves, and returns what was said.
    static std::string change_and_listen() {
        std::string said;
        run_kma([&] {
            // The capture covers the click alone. Messages from loading the file at start are left
            // out, so tests with a missing file see just what the save says.
            said = capture_stderr([] { gtk_button_clicked(GTK_BUTTON(left_button_action_editor.command_radio)); });
        });
        return said;
    }

    // Lists the hidden files in the folder whose names begin with the actions file's name. A save
    // that replaces the file must leave none of them, whether it worked or not.
    static std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator("/etc/kma")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".button_actions", 0) == 0) names.push_back(name);
        }
        return names;
    }
};

TEST_F(kma_saving, a_save_replaces_the_file_and_keeps_its_mode) {
    chmod(actions.c_str(), 0640);
    struct stat before {};
    stat(actions.c_str(), &before);
    // The old file, held open: a save that replaces it leaves it whole and
    // unlinked.
    handle<FILE, std::fclose> old(std::fopen(actions.c_str(), "r"));
    ASSERT_TRUE(old);
    EXPECT_EQ(change_and_listen(), "");
    struct stat after {};
    ASSERT_EQ(stat(actions.c_str(), &after), 0);
    EXPECT_EQ(slurp(actions), "cmd:\nkey:ctrl+alt+t\ncmd:/usr/bin/xterm\n");
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_gid, before.st_gid);
    struct stat held {};
    fstat(fileno(old.get()), &held);
    // No name leads to the old file any more. After a rewrite in place the count would still be 1,
    // as it would be the same file.
    EXPECT_EQ(held.st_nlink, 0u) << "a new file was renamed over the old one";
    char text[128] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, old.get()), default_actions.size());
    EXPECT_EQ(std::string(text), default_actions) << "the old file was never truncated";
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(kma_saving, a_read_only_file_keeps_its_content) {
    // Binding the file onto itself gives it a mount of its own, which can then be made read-only
    // while the folder around it stays writable.
    must("mount --bind " + actions + " " + actions + " && mount -o remount,bind,ro " + actions);
    // The message comes twice because a change of the kind saves twice. The other failing saves
    // below show the same pair.
    EXPECT_EQ(change_and_listen(), "Can not open file button_actions.cfg for writing\n"
                                   "Can not open file button_actions.cfg for writing\n");
    EXPECT_EQ(slurp(actions), default_actions);
}

TEST_F(kma_saving, a_folder_that_is_not_writable_gets_the_file_rewritten_in_place) {
    put("/tmp/rw/button_actions.cfg", default_actions);
    // The order matters: the copy gives the bind mount a file to sit on, and the folder is made
    // read-only only after both are in place. The bound file is on another file system and stays
    // writable, so a new file beside it is impossible while a rewrite is not.
    must("mount -t tmpfs tmpfs /etc/kma && cp /tmp/rw/button_actions.cfg /etc/kma/ && "
         "mount --bind /tmp/rw/button_actions.cfg " + actions + " && mount -o remount,ro /etc/kma");
    EXPECT_EQ(change_and_listen(), "");
    EXPECT_EQ(slurp(actions), "cmd:\nkey:ctrl+alt+t\ncmd:/usr/bin/xterm\n");
    EXPECT_EQ(slurp("/tmp/rw/button_actions.cfg"), "cmd:\nkey:ctrl+alt+t\ncmd:/usr/bin/xterm\n");
}

TEST_F(kma_saving, a_missing_file_in_a_folder_that_is_not_writable_is_reported) {
    // The empty mount hides the files SetUp wrote, so there is no actions file here, and none can
    // be made.
    must("mount -t tmpfs -o ro tmpfs /etc/kma");
    EXPECT_EQ(change_and_listen(), "Can not open file button_actions.cfg for writing\n"
                                   "Can not open file button_actions.cfg for writing\n");
    EXPECT_FALSE(fs::exists(actions));
}

TEST_F(kma_saving, a_full_file_system_keeps_the_old_content_and_says_so) {
    must("mount -t tmpfs -o size=8k tmpfs /etc/kma");
    // Written before the filler, so that the old content has its space and only the new file of a
    // save finds none.
    put(actions, default_actions);
    // Asks for 64 KiB where 8 KiB exist, so dd is meant to stop with an error; this is why it goes
    // through sh and not must.
    sh("dd if=/dev/zero of=/etc/kma/filler bs=1k count=64 2>/dev/null");
    EXPECT_EQ(change_and_listen(), "Can not write file button_actions.cfg: No space left on device\n"
                                   "Can not write file button_actions.cfg: No space left on device\n");
    EXPECT_EQ(slurp(actions), default_actions) << "nothing lost";
    EXPECT_TRUE(leftovers().empty());
}

// A symbolic link (a read-only root whose writable data lives elsewhere)
// stays a link: the file it leads to is replaced, beside itself.
TEST_F(kma_saving, a_linked_file_is_replaced_where_the_link_leads) {
    struct link_case {
        const char *what;
        std::string link;    // what the link says
        std::string target;  // the file it leads to
        bool target_exists;
    };
    // The relative link counts from the folder it stands in: from /etc/kma,
    // "../../tmp/data/rel/actions" leads to /tmp/data/rel/actions. The last target is not created
    // beforehand; only its folder exists, and the save has to make the file there.
    const link_case cases[] = {
        {"absolute", "/tmp/data/kma/button_actions.cfg", "/tmp/data/kma/button_actions.cfg", true},
        {"relative", "../../tmp/data/rel/actions", "/tmp/data/rel/actions", true},
        {"through a second link", "/tmp/data/hop", "/tmp/data/kma/button_actions.cfg", true},
        {"dangling: the file is made there", "/tmp/data/new/button_actions.cfg", "/tmp/data/new/button_actions.cfg",
         false},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("/tmp/data");
        fs::create_directories(fs::path(c.target).parent_path());
        fs::create_symlink("/tmp/data/kma/button_actions.cfg", "/tmp/data/hop");
        // Stays empty in the dangling case, where there is no old file to hold; the checks that
        // use it are skipped there.
        handle<FILE, std::fclose> old(nullptr);
        if (c.target_exists) {
            put(c.target, default_actions);
            chmod(c.target.c_str(), 0640);
            old.reset(std::fopen(c.target.c_str(), "r"));
        }
        fs::remove(actions);
        fs::create_symlink(c.link, actions);
        const std::string said = capture_stderr([] {
            run_kma([] {
                // Two clicks again, so that every case makes a change: with the default file the
                // hotkey kind is already selected and only the second click counts, while with the
                // dangling link "Do nothing" is selected and the first is needed.
                gtk_button_clicked(GTK_BUTTON(center_button_action_editor.key_radio));
                gtk_button_clicked(GTK_BUTTON(center_button_action_editor.none_radio));
            });
        });
        // Loading through a dangling link fails like a missing file, once for each editor. In the
        // other cases nothing may be said at all.
        EXPECT_EQ(said, c.target_exists ? "" : "Error opening file /etc/kma/button_actions.cfg\n"
                                               "Error opening file /etc/kma/button_actions.cfg\n"
                                               "Error opening file /etc/kma/button_actions.cfg\n");
        ASSERT_TRUE(fs::is_symlink(actions)) << "the link stays";
        EXPECT_EQ(fs::read_symlink(actions).string(), c.link);
        const std::string expected = c.target_exists ? "non:\nnon:\ncmd:/usr/bin/xterm\n" : "non:\nnon:\nnon:\n";
        EXPECT_EQ(slurp(c.target), expected);
        EXPECT_EQ(slurp(actions), expected);
        if (c.target_exists) {
            struct stat held {};
            fstat(fileno(old.get()), &held);
            EXPECT_EQ(held.st_nlink, 0u) << "the target was replaced, not rewritten";
            struct stat now {};
            stat(c.target.c_str(), &now);
            EXPECT_EQ(now.st_mode & 07777, 0640u);
        }
        // The new file is made beside the target, not beside the link, so a forgotten hidden one
        // would be in this folder. leftovers() then looks in the link's own folder.
        for (const auto &entry : fs::directory_iterator(fs::path(c.target).parent_path())) {
            EXPECT_EQ(entry.path().filename().string().rfind(".", 0), std::string::npos) << entry.path();
        }
        EXPECT_TRUE(leftovers().empty());
    }
    // SetUp writes to this path for the next test, and through the link it would write to the
    // target instead.
    fs::remove(actions);
}

// A file bind-mounted over the actions file cannot be renamed over: it is
// rewritten where it stands, and the folder gets no leftovers.
TEST_F(kma_saving, a_bind_mounted_file_in_a_writable_folder_is_rewritten_in_place) {
    put("/tmp/rw/button_actions.cfg", default_actions);
    // The kernel refuses a rename onto a mount point, even though the folder itself is writable,
    // which leaves the rewrite as the only way.
    must("mount --bind /tmp/rw/button_actions.cfg " + actions);
    EXPECT_EQ(change_and_listen(), "");
    EXPECT_EQ(slurp("/tmp/rw/button_actions.cfg"), "cmd:\nkey:ctrl+alt+t\ncmd:/usr/bin/xterm\n");
    EXPECT_TRUE(leftovers().empty());
}

// On a full disk a file that cannot be replaced is rewritten in place over
// its own blocks, and cut to the new length.
TEST_F(kma_saving, a_full_disk_still_takes_the_rewrite_in_place) {
    must("mkdir -p /tmp/full && mount -t tmpfs -o size=8k tmpfs /tmp/full");
    put("/tmp/full/button_actions.cfg", default_actions);
    sh("dd if=/dev/zero of=/tmp/full/filler bs=1k count=64 2>/dev/null");
    must("mount --bind /tmp/full/button_actions.cfg " + actions);
    std::string said;
    run_kma([&] {
        // Chosen because the text gets shorter: the center line goes from 15 bytes to 5 and the
        // file from 39 to 29. Without the cut to the new length, the last ten old bytes would
        // remain at the end.
        said = capture_stderr([] { gtk_button_clicked(GTK_BUTTON(center_button_action_editor.none_radio)); });
    });
    EXPECT_EQ(said, "");
    EXPECT_EQ(slurp("/tmp/full/button_actions.cfg"), "non:\nnon:\ncmd:/usr/bin/xterm\n");
    EXPECT_TRUE(leftovers().empty());
    // The bind mount goes first, as it still uses the file system under /tmp/full. TearDown does
    // not know that second mount, so it is undone here.
    sh("umount -l " + actions + "; umount -l /tmp/full");
}

// A folder with no inode left takes no new file: the old file is kept whole
// (a rewrite in place could be cut by the same full disk) and the user told.
TEST_F(kma_saving, a_folder_with_no_inode_left_keeps_the_old_file) {
    must("mount -t tmpfs -o nr_inodes=4 tmpfs /etc/kma");
    put(actions, default_actions);
    // Asks for six more files where the whole file system may hold four inodes, so the loop uses
    // up what is left and its last tries fail. There is still room for data; only new files are
    // impossible.
    sh("for i in 1 2 3 4 5 6; do : >/etc/kma/f$i; done 2>/dev/null");
    EXPECT_EQ(change_and_listen(), "Can not write file button_actions.cfg: No space left on device\n"
                                   "Can not write file button_actions.cfg: No space left on device\n");
    EXPECT_EQ(slurp(actions), default_actions) << "nothing lost";
    EXPECT_TRUE(leftovers().empty());
}

// The text of a save could not be built (no memory for it): nothing is
// written, the stored actions stay, and the user is told.
TEST_F(kma_saving, a_text_that_cannot_be_built_writes_nothing) {
    chmod(actions.c_str(), 0640);
    struct stat before {};
    stat(actions.c_str(), &before);
    std::string said;
    run_kma([&] {
        // Replaces the function the program opens its text buffer with by one that fails as if
        // memory had run out. It is done after the window is up, so only the save meets it.
        kmaw_internal::open_text_stream = [](char **, std::size_t *) -> FILE * {
            errno = ENOMEM;
            return nullptr;
        };
        said = capture_stderr([] { gtk_button_clicked(GTK_BUTTON(left_button_action_editor.command_radio)); });
        // The pointer is shared by the whole process, so it is set back at once; otherwise later
        // saves would fail too.
        kmaw_internal::open_text_stream = open_memstream;
    });
    EXPECT_EQ(said, "Can not write file button_actions.cfg: Cannot allocate memory\n"
                    "Can not write file button_actions.cfg: Cannot allocate memory\n");
    EXPECT_EQ(slurp(actions), default_actions) << "nothing written";
    struct stat after {};
    stat(actions.c_str(), &after);
    // With the same inode and the old content, neither a replacement nor a rewrite took place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace

namespace {

// Run by tests/e2e/group_save.sh as an ordinary user in the group that owns
// /etc/kma (set-group-ID, group-writable) and the actions file: the user's
// change is saved, and the file that replaces the old one keeps its group
// and mode.
TEST(kma_group_member, saves_and_the_new_file_keeps_group_and_mode) {
    // A plain TEST, so the fixture's SetUp does not run and the files stay as the script prepared
    // them. Root could write them whatever the group says, so running as root would prove nothing.
    ASSERT_NE(getuid(), 0u) << "meant to run as an ordinary user";
    struct stat before {};
    ASSERT_EQ(stat(actions.c_str(), &before), 0);
    // A new file could get the user's own group by default. Only if the two groups differ does the
    // check after the save show that the group was kept.
    ASSERT_NE(before.st_gid, getgid()) << "the file's group is not the user's own";
    std::string said;
    run_kma([&] {
        said = capture_stderr([] { gtk_button_clicked(GTK_BUTTON(left_button_action_editor.key_radio)); });
    });
    EXPECT_EQ(said, "");
    struct stat after {};
    ASSERT_EQ(stat(actions.c_str(), &after), 0);
    // substr(5) drops the old first line, "non:\n", and "key:\n" takes its place.
    EXPECT_EQ(slurp(actions), "key:\n" + default_actions.substr(5));
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    // A rewrite in place would leave the owner unchanged; the user's own ID shows that the file
    // was made anew.
    EXPECT_EQ(after.st_uid, getuid()) << "a new file, written by the user";
}

}  // namespace
