// The touch-button performer's pure side: action lines and hotkey texts,
// without an X server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/XF86keysym.h>

#include <string>
#include <vector>

#include "kmabuttonslib.h"

namespace {

// The kind must match exactly, with its colon: capitals, a leading space or a missing colon make
// the line unusable. Only the first colon separates, so "cmd:echo a:b; date" keeps its second one.
// Text after "non:" is dropped, while an empty key or command keeps its kind and is no problem at
// this stage.
TEST(interpret_button_action, line_table) {
    struct action_case {
        const char *line;
        button_action_kind kind;
        std::string text;
        std::string problem;
    };
    // A null line and an empty one are both unusable but are told apart by their message; the
    // empty one is quoted as an unknown action.
    const std::vector<action_case> cases = {
        {"non:", button_action_kind::nothing, "", ""},
        {"non:left over", button_action_kind::nothing, "", ""},
        {"key:ctrl+alt+t", button_action_kind::hotkey, "ctrl+alt+t", ""},
        {"key:", button_action_kind::hotkey, "", ""},
        {"cmd:/usr/bin/xterm", button_action_kind::command, "/usr/bin/xterm", ""},
        {"cmd:echo a:b; date", button_action_kind::command, "echo a:b; date", ""},
        {"cmd:", button_action_kind::command, "", ""},
        {"KEY:x", button_action_kind::unusable, "", "unknown action \"KEY:x\""},
        {" key:x", button_action_kind::unusable, "", "unknown action \" key:x\""},
        {"non", button_action_kind::unusable, "", "unknown action \"non\""},
        {"", button_action_kind::unusable, "", "unknown action \"\""},
        {nullptr, button_action_kind::unusable, "", "no action stored for it"},
    };
    for (const action_case &c : cases) {
        SCOPED_TRACE(c.line != nullptr ? c.line : "(no line)");
        const button_action a = interpret_button_action(c.line);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.problem, c.problem);
    }
}

// Plus signs separate the names, so the plus key itself has to be spelled "plus", and an empty
// piece anywhere spoils the whole hotkey. Blanks and a trailing carriage return around a name are
// ignored. Modifier words such as "CTRL" match in capitals and give the left-hand key, but other
// names keep their case: "Return" works, "return" does not. A repeated modifier is kept twice.
TEST(parse_hotkey, text_table) {
    struct hotkey_case {
        const char *text;
        std::vector<KeySym> keysyms;  // empty: cannot be sent
        // Holds the sequence for a row with keysyms and the problem message for a row without.
        std::string sequence_or_problem;
    };
    const std::vector<hotkey_case> cases = {
        {"ctrl+alt+t", {XK_Control_L, XK_Alt_L, XK_t}, "Control_L+Alt_L+t"},
        {"ctrl+c", {XK_Control_L, XK_c}, "Control_L+c"},
        {"super", {XK_Super_L}, "Super_L"},
        {"meta+x", {XK_Meta_L, XK_x}, "Meta_L+x"},
        {"shift+Tab", {XK_Shift_L, XK_Tab}, "Shift_L+Tab"},
        {"CTRL+Control+SHIFT+F5", {XK_Control_L, XK_Control_L, XK_Shift_L, XK_F5}, "Control_L+Control_L+Shift_L+F5"},
        {"XF86AudioMute", {XF86XK_AudioMute}, "XF86AudioMute"},
        {" ctrl + plus\r", {XK_Control_L, XK_plus}, "Control_L+plus"},
        {"Return", {XK_Return}, "Return"},
        {"", {}, "no hotkey given"},
        {"  ", {}, "no hotkey given"},
        {nullptr, {}, "no hotkey given"},
        {"ctrl+", {}, "empty key name in hotkey \"ctrl+\""},
        {"+", {}, "empty key name in hotkey \"+\""},
        {"ctrl++c", {}, "empty key name in hotkey \"ctrl++c\""},
        {"ctrl+nosuchkey", {}, "unknown key name \"nosuchkey\" in hotkey \"ctrl+nosuchkey\""},
        {"return", {}, "unknown key name \"return\" in hotkey \"return\""},
    };
    for (const hotkey_case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        const hotkey_keys k = parse_hotkey(c.text);
        EXPECT_EQ(k.ok, !c.keysyms.empty());
        // For a failing row this also demands an empty list: "ctrl+nosuchkey" must not leave
        // Control_L behind from its valid first part.
        EXPECT_EQ(k.keysyms, c.keysyms);
        EXPECT_EQ(k.ok ? k.sequence : k.problem, c.sequence_or_problem);
    }
}

// Names known to X are taken as they are, and a modifier word such as "Alt" gives its left-hand
// key. An unknown or empty name gives NoSymbol. The casts give both sides of each comparison the
// type KeySym, since the constants are plain integer macros.
TEST(keysym_from_name, names_and_aliases) {
    EXPECT_EQ(keysym_from_name("Menu"), static_cast<KeySym>(XK_Menu));
    EXPECT_EQ(keysym_from_name("XF86HomePage"), static_cast<KeySym>(XF86XK_HomePage));
    EXPECT_EQ(keysym_from_name("XF86Back"), static_cast<KeySym>(XF86XK_Back));
    EXPECT_EQ(keysym_from_name("Alt"), static_cast<KeySym>(XK_Alt_L));
    EXPECT_EQ(keysym_from_name("Bogus"), static_cast<KeySym>(NoSymbol));
    EXPECT_EQ(keysym_from_name(""), static_cast<KeySym>(NoSymbol));
}

}  // namespace
