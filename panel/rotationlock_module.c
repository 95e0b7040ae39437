/* The plugin's class for the panel's wrapper, defined by the panel's own
   macro, which is C (and names its variadic arguments, a GNU form): a
   dynamic type of the module, XfceRotationLockPlugin. */
#include "rotationlock.h"

#pragma GCC diagnostic ignored "-Wpedantic"
XFCE_PANEL_DEFINE_PLUGIN(RotationLockPlugin, rotation_lock_plugin)

static void rotation_lock_plugin_class_init(RotationLockPluginClass *klass) {
    rotation_lock_plugin_class_setup(XFCE_PANEL_PLUGIN_CLASS(klass));
}

static void rotation_lock_plugin_init(RotationLockPlugin *self) { (void)self; }
