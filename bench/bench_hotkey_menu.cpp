// The hotkey menu with a long known-keys file: the time from a click on
// "..." to the menu on screen, against a baseline in the same run that pops
// up a menu of as many items built from text already in memory (so the
// ratio is what reading and splitting the file costs on top of GTK), and the
// memory the program holds after many openings, against after the first.
// Runs kma's own main in this process, on the simulated device.
//   bench_hotkey_menu [LINES] [OPENINGS]
#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kmaw_access.h"

#include "handle.h"

namespace {

int lines = 1000;
int openings = 200;

void drain() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

double now_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

// Resident memory, after handing freed heap pages back to the system so that
// only memory still in use counts.
long rss_kib() {
    malloc_trim(0);
    handle<FILE, std::fclose> f(std::fopen("/proc/self/status", "r"));
    char line[256];
    long kib = -1;
    while (f && std::fgets(line, sizeof line, f.get()) != nullptr) std::sscanf(line, "VmRSS: %ld kB", &kib);
    return kib;
}

// Opens one menu, waits until it is on screen, closes it and lets the
// program release it; the milliseconds until it was shown.
template <typename Open> double one_opening(Open open) {
    const double start = now_ms();
    open();
    GtkMenu *menu = nullptr;
    while ((menu = shown_popup_menu()) == nullptr) {
        gtk_main_iteration_do(TRUE);
    }
    const double shown = now_ms() - start;
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    drain();
    return shown;
}

std::vector<std::string> labels, keys;

void popup_from_memory() {
    GtkWidget *menu = gtk_menu_new();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        GtkWidget *item = gtk_menu_item_new_with_label(labels[i].c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        g_object_set_data_full(G_OBJECT(item), "key", g_strdup(keys[i].c_str()), g_free);
    }
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell *m, gpointer) {
                         g_idle_add([](gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); return G_SOURCE_REMOVE; }, m);
                     }),
                     nullptr);
    gtk_widget_show_all(menu);
    gtk_menu_popup_at_widget(GTK_MENU(menu), center_button_action_editor.send_key_button, GDK_GRAVITY_NORTH_EAST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

gboolean measure(gpointer) {
    if (window == nullptr || !gtk_widget_get_mapped(window)) return G_SOURCE_CONTINUE;
    GtkWidget *button = center_button_action_editor.send_key_button;
    GtkNotebook *outer = GTK_NOTEBOOK(gtk_bin_get_child(GTK_BIN(window)));
    gtk_notebook_set_current_page(outer, 1);
    drain();

    const auto from_file = [&] { send_key_button_clicked(GTK_BUTTON(button), &center_button_action_editor); };
    std::vector<double> file_ms, memory_ms;
    // Timing, alternating so both see the same conditions.
    one_opening(from_file);
    one_opening(popup_from_memory);
    for (int i = 0; i < openings; ++i) {
        file_ms.push_back(one_opening(from_file));
        memory_ms.push_back(one_opening(popup_from_memory));
    }
    // Memory: what each kind of opening leaves behind, one after the other.
    const long before_file = rss_kib();
    for (int i = 0; i < openings; ++i) one_opening(from_file);
    const long after_file = rss_kib();
    for (int i = 0; i < openings; ++i) one_opening(popup_from_memory);
    const long after_memory = rss_kib();

    std::printf("hotkey menu of %d lines, read from the file\tmedian %.2f ms\n", lines, median(file_ms));
    std::printf("baseline: the same menu from memory\tmedian %.2f ms\n", median(memory_ms));
    std::printf("ratio file / memory: %.2f\n", median(file_ms) / median(memory_ms));
    std::printf("resident memory %ld KiB; %d more openings from the file: %+ld KiB (ratio %.3f); "
                "%d of the baseline: %+ld KiB (ratio %.3f)\n",
                before_file, openings, after_file - before_file,
                static_cast<double>(after_file) / static_cast<double>(before_file), openings,
                after_memory - after_file, static_cast<double>(after_memory) / static_cast<double>(after_file));
    gtk_widget_destroy(window);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc > 1) lines = std::max(1, std::atoi(argv[1]));
    if (argc > 2) openings = std::max(1, std::atoi(argv[2]));
    std::ofstream out("/etc/kma/known_keys.cfg", std::ios::trunc);
    for (int i = 0; i < lines; ++i) {
        labels.push_back("Hotkey number " + std::to_string(i));
        keys.push_back("ctrl+alt+shift+F" + std::to_string(i % 12 + 1));
        out << labels.back() << ':' << keys.back() << '\n';
    }
    out.close();
    g_timeout_add(20, measure, nullptr);
    char name[] = "kma";
    char *args[] = {name, nullptr};
    return kmaw_main(1, args);
}
