/* The rotation lock's plugin object: an object of the panel's plugin class,
   its state in the instance. Shared by the class's definition (the panel's
   macro, which is C) and its code (C++). */
#ifndef ROTATIONLOCK_H
#define ROTATIONLOCK_H

#include <libxfce4panel/libxfce4panel.h>

#include "autorotate-bus.h"

G_BEGIN_DECLS

/* GLib allocates the instance zeroed and runs no constructor, so it holds
   only what zero starts right: nothing made, nothing shown. */
typedef struct {
    XfcePanelPlugin parent;
    GtkWidget *button;     /* a toggle: pressed while locked */
    GtkWidget *image;
    GtkWidget *lock_item;  /* the menu's "Lock rotation" */
    GtkWidget *turn_item;  /* the menu's "Turn to the device now" */
    QvAutorotate *proxy;   /* until it is made, nothing is running as far as shown */
    GCancellable *ending;  /* the calls still on their way when the plugin goes */
    guint changes;         /* the subscription to the object's PropertiesChanged */
    /* While the toggles are set to what the program says, their signals are
       ours, not the user's. */
    gboolean showing;
    gboolean can_toggle; /* what is shown now can be locked or unlocked */
} RotationLockPlugin;

typedef struct {
    XfcePanelPluginClass parent_class;
} RotationLockPluginClass;

/* The class's handlers: its construct, free_data and size_changed. */
void rotation_lock_plugin_class_setup(XfcePanelPluginClass *plugin_class);

G_END_DECLS

#endif
