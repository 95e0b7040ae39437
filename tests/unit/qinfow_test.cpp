// The About window, built by the program's own main in this process under a
// private X server, inspected widget by widget, then closed. Each test is run
// in a sandbox whose device files it names (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <sys/utsname.h>

#include "qinfolib.h"

int qinfow_main(int argc, char *argv[]);

namespace {

struct row_texts {
    std::string key;
    std::string value;
};

struct inspection {
    bool done = false;
    int waited_for_icon = 0;  // ticks of 50 ms
    std::vector<row_texts> rows;
};

// The window's title in the language of the run.
std::string about_title = "About Quorvel OS";

GtkWindow *find_about_window() {
    GtkWindow *found = nullptr;
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l != nullptr; l = l->next) {
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), about_title.c_str()) == 0) {
            found = GTK_WINDOW(l->data);
        }
    }
    g_list_free(tops);
    return found;
}

GtkWidget *first_child(GtkWidget *container, GType type) {
    GtkWidget *found = nullptr;
    GList *children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList *l = children; l != nullptr && found == nullptr; l = l->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type)) found = GTK_WIDGET(l->data);
    }
    g_list_free(children);
    return found;
}

void check_window(GtkWindow *window, inspection *seen) {
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 300);
    gtk_window_get_size(window, &width, &height);
    EXPECT_GE(width, 600);
    EXPECT_GE(height, 300);
    GtkWindowPosition position;
    g_object_get(window, "window-position", &position, nullptr);
    EXPECT_EQ(position, GTK_WIN_POS_CENTER);
    EXPECT_TRUE(gtk_window_get_resizable(window));
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(window)), 0u);
    // The icon theme's, as the desktop entry names it.
    EXPECT_STREQ(gtk_window_get_icon_name(window), "qinfo");

    GtkWidget *box = gtk_bin_get_child(GTK_BIN(window));
    ASSERT_TRUE(GTK_IS_BOX(box));
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 14);
    EXPECT_EQ(gtk_widget_get_margin_top(box), 18);
    EXPECT_EQ(gtk_widget_get_margin_bottom(box), 18);
    EXPECT_EQ(gtk_widget_get_margin_start(box), 22);
    EXPECT_EQ(gtk_widget_get_margin_end(box), 22);

    GtkWidget *grid = first_child(box, GTK_TYPE_GRID);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(gtk_grid_get_row_spacing(GTK_GRID(grid)), 10u);
    EXPECT_EQ(gtk_grid_get_column_spacing(GTK_GRID(grid)), 18u);
    GtkWidget *buttons = first_child(box, GTK_TYPE_BUTTON_BOX);
    ASSERT_NE(buttons, nullptr);
    GList *no_buttons = gtk_container_get_children(GTK_CONTAINER(buttons));
    EXPECT_EQ(no_buttons, nullptr) << "the button box holds no button";
    g_list_free(no_buttons);

    for (int row = 0; row < 8; ++row) {
        GtkWidget *key = gtk_grid_get_child_at(GTK_GRID(grid), 0, row);
        GtkWidget *value = gtk_grid_get_child_at(GTK_GRID(grid), 1, row);
        if (row == 7) {
            EXPECT_EQ(key, nullptr) << "only seven rows";
            break;
        }
        ASSERT_TRUE(GTK_IS_LABEL(key)) << "row " << row;
        ASSERT_TRUE(GTK_IS_LABEL(value)) << "row " << row;
        seen->rows.push_back({gtk_label_get_text(GTK_LABEL(key)), gtk_label_get_text(GTK_LABEL(value))});

        EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(key), "key"));
        EXPECT_FALSE(gtk_style_context_has_class(gtk_widget_get_style_context(key), "value"));
        EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(value), "value"));
        EXPECT_FALSE(gtk_label_get_selectable(GTK_LABEL(key)));
        EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(value)));
        for (GtkWidget *label : {key, value}) {
            EXPECT_FALSE(gtk_widget_get_can_focus(label));
            EXPECT_FALSE(gtk_widget_has_focus(label));
            EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(label)));
            EXPECT_FLOAT_EQ(gtk_label_get_xalign(GTK_LABEL(label)), 0.0f);
            EXPECT_TRUE(gtk_widget_get_hexpand(label));
        }
        // What a mouse drag does: a range of the value becomes the selection.
        gtk_label_select_region(GTK_LABEL(value), 0, 2);
        int start = -1, end = -1;
        EXPECT_TRUE(gtk_label_get_selection_bounds(GTK_LABEL(value), &start, &end));
        EXPECT_EQ(end - start, std::min<glong>(2, g_utf8_strlen(gtk_label_get_text(GTK_LABEL(value)), -1)));
    }
}

// Runs inside the program's main loop until the window is up.
// The icon comes after the first frame: it is waited for, 10 s at most.
gboolean inspect_window(gpointer data) {
    auto *seen = static_cast<inspection *>(data);
    GtkWindow *window = find_about_window();
    if (window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return G_SOURCE_CONTINUE;
    if (gtk_window_get_icon_name(window) == nullptr && ++seen->waited_for_icon < 200) return G_SOURCE_CONTINUE;
    check_window(window, seen);
    seen->done = true;
    gtk_widget_destroy(GTK_WIDGET(window));  // as the close control does: main returns
    return G_SOURCE_REMOVE;
}

inspection run_about_window() {
    inspection seen;
    g_timeout_add(50, inspect_window, &seen);
    char name[] = "qinfo";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(qinfow_main(1, argv), 0);
    EXPECT_TRUE(seen.done) << "the window never appeared";
    return seen;
}

std::string kernel_release() {
    struct utsname u {};
    uname(&u);
    return u.release;
}

void expect_rows(const inspection &seen, const std::vector<row_texts> &expected) {
    ASSERT_EQ(seen.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen.rows[i].key, expected[i].key);
        EXPECT_EQ(seen.rows[i].value, expected[i].value);
    }
}

// The simulated RK3399 device, with a release file whose texts look like
// markup: they must show literally.
TEST(about_window, sample_device_with_markup_in_the_release_file) {
    inspection seen = run_about_window();
    expect_rows(seen, {
                          {"OS Name:", "Quorvel OS (Debian <b>GNU</b>/Linux & friends)"},
                          {"OS Type:", "64-bit"},
                          {"OS Version:", "12 <i>(bookworm)</i> &amp;"},
                          {"Kernel Version:", kernel_release()},
                          {"SoC:", "Rockchip RK3399"},
                          {"CPU:", "6 cores (2x Cortex-A72 + 4x Cortex-A53)"},
                          {"GPU:", "Mali-T860"},
                      });
}

// No release file and no device tree: the window still shows every row.
TEST(about_window, bare_system_shows_the_fallbacks) {
    inspection seen = run_about_window();
    expect_rows(seen, {
                          {"OS Name:", "Quorvel OS"},
                          {"OS Type:", "64-bit"},
                          {"OS Version:", "unknown"},
                          {"Kernel Version:", kernel_release()},
                          {"SoC:", "unknown"},
                          {"CPU:", "unknown"},
                          {"GPU:", "unknown"},
                      });
}

// Run with LANG set to a German or Japanese locale and the catalogues laid
// over the system: the title and the row keys in that language, the values
// as the system gives them.
TEST(about_window_in_language, title_and_keys) {
    struct language_case {
        const char *lang;
        const char *title;
        std::vector<std::string> keys;
    };
    const language_case cases[] = {
        {"de", "Über Quorvel OS",
         {"OS-Name:", "OS-Typ:", "OS-Version:", "Kernel-Version:", "SoC:", "CPU:", "GPU:"}},
        {"ja", "Quorvel OS について",
         {"OS 名:", "OS の種類:", "OS のバージョン:", "カーネルのバージョン:", "SoC:", "CPU:", "GPU:"}},
    };
    const std::string lang = std::getenv("LANG") != nullptr ? std::getenv("LANG") : "";
    const language_case *c = nullptr;
    for (const language_case &candidate : cases) {
        if (lang.rfind(candidate.lang, 0) == 0) c = &candidate;
    }
    ASSERT_NE(c, nullptr) << "run with LANG=de_DE.UTF-8 or ja_JP.UTF-8, not '" << lang << "'";
    about_title = c->title;
    inspection seen = run_about_window();
    about_title = "About Quorvel OS";
    ASSERT_EQ(seen.rows.size(), c->keys.size());
    for (std::size_t i = 0; i < c->keys.size(); ++i) EXPECT_EQ(seen.rows[i].key, c->keys[i]);
    EXPECT_EQ(seen.rows[4].value, "Rockchip RK3399") << "values are not translated";
}

// The public collector on the fixed system paths of the simulated device.
TEST(qinfo_collect_on_device, sample_device) {
    qinfo_record r;
    qinfo_collect(&r);
    EXPECT_STREQ(r.os_name, "Quorvel OS (Debian 12 bookworm)");
    EXPECT_STREQ(r.os_version, "12 (bookworm)");
    EXPECT_EQ(std::string(r.kernel_version), kernel_release());
    EXPECT_STREQ(r.soc, "Rockchip RK3399");
    EXPECT_STREQ(r.cpu, "6 cores (2x Cortex-A72 + 4x Cortex-A53)");
    EXPECT_STREQ(r.gpu, "Mali-T860");
}

}  // namespace
