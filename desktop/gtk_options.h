// GTK's start for a window program that takes no options of its own: GTK's
// standard options the GTK way, through GLib's option parsing. "--help"
// (and "--help-gtk", "--help-all") prints them and ends the program with 0;
// an unknown option is refused with GLib's words and status 1; where no
// display can be opened, one line says which.
#pragma once

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>

// True once GTK is up on a display; false after the reason is printed on
// standard error (the program then ends with 1).
inline bool gtk_start(int *argc, char ***argv, const char *program) {
    GError *error = nullptr;
    if (gtk_init_with_args(argc, argv, nullptr, nullptr, nullptr, &error))
        return true;
    // GTK says a display it cannot open as a failure of its option group;
    // any other error is about the command line itself.
    if (error != nullptr && !g_error_matches(error, G_OPTION_ERROR, G_OPTION_ERROR_FAILED)) {
        std::fprintf(stderr, "%s: %s\nTry \"%s --help\" for GTK's options.\n", program, error->message, program);
        g_error_free(error);
        return false;
    }
    g_clear_error(&error);
    const char *name = gdk_get_display_arg_name();
    if (name == nullptr)
        name = g_getenv("DISPLAY");
    if (name != nullptr && *name != '\0')
        std::fprintf(stderr, "%s: cannot open display %s\n", program, name);
    else
        std::fprintf(stderr, "%s: cannot open display: DISPLAY is not set\n", program);
    return false;
}
