/* Preloaded into kma-buttons by its test: an X server that refuses
 * detectable key repeat, as some servers do, so that held keys repeat as a
 * release and a press at the same moment. */
#include <X11/XKBlib.h>

Bool XkbSetDetectableAutoRepeat(Display *display, Bool detectable, Bool *supported) {
    (void)display;
    (void)detectable;
    if (supported != NULL) *supported = False;
    return False;
}
