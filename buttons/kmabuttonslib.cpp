// The touch-button performer's pure side: action lines and hotkey texts.
#include "kmabuttonslib.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <strings.h>

namespace {

struct alias {
    const char *name;
    const char *keysym;
};

// The modifier names of the known hotkeys file, pressed as their left keys.
constexpr alias aliases[] = {
    {"ctrl", "Control_L"}, {"control", "Control_L"}, {"alt", "Alt_L"},
    {"shift", "Shift_L"},  {"super", "Super_L"},     {"meta", "Meta_L"},
};

std::string trimmed(const std::string &s) {
    const char *space = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool starts_with(const char *line, const char *prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

}  // namespace

button_action interpret_button_action(const char *line) {
    if (line == nullptr) return {button_action_kind::unusable, "", "no action stored for it"};
    if (starts_with(line, "non:")) return {button_action_kind::nothing, "", ""};
    if (starts_with(line, "key:")) return {button_action_kind::hotkey, line + 4, ""};
    if (starts_with(line, "cmd:")) return {button_action_kind::command, line + 4, ""};
    return {button_action_kind::unusable, "", std::string("unknown action \"") + line + "\""};
}

KeySym keysym_from_name(const std::string &name) {
    for (const alias &a : aliases) {
        if (strcasecmp(name.c_str(), a.name) == 0) return XStringToKeysym(a.keysym);
    }
    if (name.empty()) return NoSymbol;
    return XStringToKeysym(name.c_str());
}

hotkey_keys parse_hotkey(const char *text) {
    hotkey_keys keys{false, {}, "", ""};
    const std::string whole = text != nullptr ? text : "";
    if (trimmed(whole).empty()) {
        keys.problem = "no hotkey given";
        return keys;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = whole.find('+', start);
        const std::string name = trimmed(whole.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (name.empty()) {
            keys.problem = "empty key name in hotkey \"" + whole + "\"";
            keys.keysyms.clear();
            return keys;
        }
        const KeySym sym = keysym_from_name(name);
        if (sym == NoSymbol) {
            keys.problem = "unknown key name \"" + name + "\" in hotkey \"" + whole + "\"";
            keys.keysyms.clear();
            return keys;
        }
        keys.keysyms.push_back(sym);
        if (!keys.sequence.empty()) keys.sequence += '+';
        keys.sequence += XKeysymToString(sym);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    keys.ok = true;
    return keys;
}
