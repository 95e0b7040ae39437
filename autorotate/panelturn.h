// The panel's turn on the X server, shared by kma-autorotate and the display
// setup script's helper program (so a turn from kma, which goes through the
// script, and one from the sensor are the same step): the panel found by one
// rule, turned through XRandR with the server grabbed, and every touch
// screen and pen mapped to it inside the same grab, so no touch lands on the
// old mapping between the two.
#ifndef PANELTURN_H
#define PANELTURN_H

#include <string>

#include <X11/Xlib.h>

// Where the panel lies in the screen, and how it is turned.
struct panel_place {
    bool found = false;  // a connected output shows a picture
    std::string output;  // its name, when there is a connected output
    int x = 0, y = 0, width = 0, height = 0, angle = 0;
    Time set_time = CurrentTime;  // when the screen's configuration was last set
};

// The panel as the X server has it now: the first connected "DSI-" output,
// or where there is none the first connected output.
panel_place find_panel(Display *display);

// Maps each touch screen and pen onto the panel as it lies in the screen
// now (the matrix xinput's map-to-output gives). Devices that go meanwhile
// are passed over.
void map_touch_devices(Display *display, const panel_place &panel);

// Turns the panel to angle (0, 90, 180, 270) and maps every touch device to
// it, with the server grabbed throughout. With expected other than
// CurrentTime the turn is made only while the screen's configuration is
// still the one set at that time: a newer one is another program's turn,
// which is left alone. Where the panel's new extent does not fit the screen,
// the panel is switched off, the screen resized and the panel switched on
// turned, as xrandr does; a refused step puts the panel back. true when
// turned, with the time of the configuration the turn set in set_time; why
// not in why.
bool turn_panel(Display *display, int angle, Time expected, Time &set_time, std::string &why);

#endif
