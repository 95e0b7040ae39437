// The baselines for start-up timing: a bare GTK 3 window built the way the
// programs build theirs (title, default size, centred, shown), with nothing
// read and nothing in it; with --label, one line of text in it, so that the
// first text's cost (Pango's fonts, loaded once) is in the baseline too.
//   bare_window [--label]
#include <gtk/gtk.h>

#include <cstring>

int main(int argc, char *argv[]) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
        gtk_container_add(GTK_CONTAINER(window), gtk_label_new("OS Name: Quorvel OS"));
    }
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
