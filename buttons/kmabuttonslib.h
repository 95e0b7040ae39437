// The touch-button performer's pure side: what a stored action line asks
// for, and a hotkey text as the keys to press. No X connection is needed:
// key names are looked up in Xlib's keysym table.
#ifndef KMABUTTONSLIB_H
#define KMABUTTONSLIB_H

#include <X11/X.h>

#include <string>
#include <vector>

// What one line of the actions file asks for.
enum class button_action_kind { nothing, hotkey, command, unusable };

struct button_action {
    button_action_kind kind;
    std::string text;     // the hotkey or the command, as stored
    std::string problem;  // why the line is unusable
};

// Reads a line as kma writes it: "non:", "key:" or "cmd:" and the text after
// the first colon, taken whole. A null line (no line, no file) is unusable.
button_action interpret_button_action(const char *line);

// A hotkey as keys to press in order and release in reverse: the keysyms,
// and the same keys as a "+"-separated sequence of keysym names.
struct hotkey_keys {
    bool ok;
    std::vector<KeySym> keysyms;
    std::string sequence;
    std::string problem;  // why it cannot be sent
};

// Splits a hotkey text such as "ctrl+alt+t" at "+": each part is a keysym
// name, or one of the aliases ctrl, control, alt, shift, super, meta (any
// letter case); white space around a part is ignored. An empty text, an
// empty part or an unknown name cannot be sent.
hotkey_keys parse_hotkey(const char *text);

// The keysym a name stands for in --keys and in hotkeys, or NoSymbol.
KeySym keysym_from_name(const std::string &name);

#endif
