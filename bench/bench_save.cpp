// What one keystroke in a touch-button entry costs now that every save is
// durable: the new file written and synced, renamed over the old one, the
// folder synced. Against baselines in the same run on the same folder: the
// same three lines rewritten in place with no sync at all (what a save that a
// power cut may lose costs), and written in place with one sync.
// Runs on the simulated device (/etc/kma is the sandbox's).
//   bench_save [KEYSTROKES]
#include <gtk/gtk.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kmaw_access.h"

GtkWidget *create_button_action_editor_widget(button_action_editor *editor);

namespace {

double now_us() { return static_cast<double>(g_get_monotonic_time()); }

double median_us(int rounds, const std::function<void(int)> &step) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        const double start = now_us();
        step(i);
        t.push_back(now_us() - start);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void write_plain(const char *path, const std::string &text, bool sync) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(1);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
    if (sync) fsync(fd);
    close(fd);
}

}  // namespace

int main(int argc, char *argv[]) {
    const int keystrokes = argc > 1 ? std::atoi(argv[1]) : 200;
    gtk_init(&argc, &argv);
    for (button_action_editor *e : {&left_button_action_editor, &center_button_action_editor,
                                    &right_button_action_editor}) {
        g_object_ref_sink(create_button_action_editor_widget(e));
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(left_button_action_editor.command_radio), TRUE);

    std::string typed;
    const double save = median_us(keystrokes, [&](int i) {
        typed.push_back(static_cast<char>('a' + i % 26));
        gtk_entry_set_text(GTK_ENTRY(left_button_action_editor.command_entry), typed.c_str());
    });
    const std::string text = "cmd:" + typed + "\nnon:\nnon:\n";
    const double plain = median_us(keystrokes, [&](int) { write_plain("/etc/kma/bench-plain.cfg", text, false); });
    const double synced = median_us(keystrokes, [&](int) { write_plain("/etc/kma/bench-plain.cfg", text, true); });
    unlink("/etc/kma/bench-plain.cfg");

    std::printf("durable save per keystroke (median of %d): %10.1f us\n", keystrokes, save);
    std::printf("baseline, rewrite in place without sync:      %10.1f us\n", plain);
    std::printf("baseline, rewrite in place with one fsync:    %10.1f us\n", synced);
    std::printf("ratio save / unsynced rewrite: %.1f; save / synced rewrite: %.2f\n", save / plain, save / synced);
    return 0;
}
