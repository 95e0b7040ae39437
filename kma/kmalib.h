// The device control library of the screen assistant: everything that
// touches the system (shell commands, the backlight, the panel rotation, the
// Xfce display settings, the touch-button actions file) and a few drawing
// and network helpers for other programs. It holds no widgets.
#ifndef KMALIB_H
#define KMALIB_H

#include <cairo.h>

#include "action_line.h"

// Commands are formatted into command_buffer; run_command leaves the first
// output line of the last command that printed anything in output_buffer.
// One thread, one call after another: a caller finishes with output_buffer
// before its next library call.
extern char command_buffer[512];
extern char output_buffer[1024];

// Runs a shell command and reads its first output line into output_buffer.
// Returns that line's length (0 when the command printed nothing), -1 when
// no pipe could be opened, -2 when the command ended with a non-zero status.
int run_command(const char *command);

// Backlight of /sys/class/backlight/backlight/: the maximum (100 when it
// cannot be read), the level (0 when it cannot be read), and a write of a
// new level (run_command's result for the write).
int get_max_brightness();
int get_current_brightness();
int set_brightness(int level);

// Rotation angles: 0 normal, 90 left, 180 inverted, 270 right.
// The rotation /etc/qv/rotation names, or 270.
int get_expected_rotation();
// The rotation of the connected DSI panel as the X server reports it, or else
// get_expected_rotation().
int get_display_rotation();

// Turns the panel through the display setup script (as root, through sudo)
// and records the angle in the Xfce "displays" settings and displays.xml.
// The rotation is "normal", "left", "inverted", "right" or a decimal angle.
// Always returns 0.
int rotate_screen(const char *rotation);

// Line n (from 1) of /etc/kma/button_actions.cfg without its line feed, in
// malloc'ed memory the caller frees; null when the file cannot be opened or
// is not a regular file (with a message on standard error), or has fewer
// than n lines.
char *get_nth_button_action(int n);

// split_button_action: see action_line.h, which this header includes.

// Fills up to maximum 16-byte slots with the dotted-quad IPv4 addresses of
// interfaces that are up and not loopback. Returns the count, or -1 when the
// interface list cannot be read.
int get_all_ipv4_up_nonloopback(char slots[][16], int maximum);

// Adds a closed rounded-rectangle sub-path (corners clockwise from the top
// right) to the context's path.
void draw_rounded_rectangle(cairo_t *cr, double x, double y, double width, double height, double radius);

// Shows one line of text with its ink centred in the box.
void draw_text_centered(cairo_t *cr, const char *text, double x, double y, double width, double height,
                        const char *family, cairo_font_slant_t slant, cairo_font_weight_t weight, double size,
                        double r, double g, double b, double a);

// Shows the text's non-empty lines as a block centred down the box; across,
// each line is centred (alignment 0), right-aligned (1) or left-aligned (any
// other value). A null context or text draws nothing.
void draw_text_multiline_centered(cairo_t *cr, const char *text, double x, double y, double width,
                                  double height, const char *family, cairo_font_slant_t slant,
                                  cairo_font_weight_t weight, int alignment, double size, double r, double g,
                                  double b, double a);

#endif
