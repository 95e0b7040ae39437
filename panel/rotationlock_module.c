/* The module's entry for the panel's wrapper: the panel's own registration
   macro, which is C (and casts a function to a data pointer, as GLib's
   signal calls do). */
#include <libxfce4panel/libxfce4panel.h>

void rotation_lock_construct(XfcePanelPlugin *plugin);

#pragma GCC diagnostic ignored "-Wpedantic"
XFCE_PANEL_PLUGIN_REGISTER(rotation_lock_construct)
