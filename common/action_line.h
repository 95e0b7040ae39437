// A line of the touch-button actions file as every program reads it: the
// editor (kma), the performer (kma-buttons). Small and pure, so that the
// performer needs nothing else of kma's library.
#ifndef ACTION_LINE_H
#define ACTION_LINE_H

// The actions file: one line per touch button.
constexpr const char *button_actions_path = "/etc/kma/button_actions.cfg";

// Splits a line of the actions file in place, as both the editor and the
// performer of the touch-button actions read it: one carriage return at the
// end is dropped (a file edited on another system), leading colons are
// skipped, the kind word runs to the next colon, further colons are skipped
// and the text runs to the colon after it or the end. Each of kind and text
// is null when the line has none. rest is null when the text ran to the end
// of the line; otherwise it points just past the colon that ended the text
// (what follows that colon is not read). A null line has nothing.
void split_button_action(char *line, const char **kind, const char **text, const char **rest);

#endif
