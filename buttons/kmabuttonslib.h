// The touch-button performer's pure side: what a stored action line asks
// for, and a hotkey text as the keys to press. No X connection is needed:
// key names are looked up in Xlib's keysym table.
#ifndef KMABUTTONSLIB_H
#define KMABUTTONSLIB_H

#include <X11/X.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

// What one line of the actions file asks for.
enum class button_action_kind { nothing, hotkey, command, unusable };

struct button_action {
    button_action_kind kind;
    std::string text;     // the hotkey or the command, as stored
    std::string problem;  // why the line is unusable
};

// Reads a line exactly as kma's editor shows it (the library's
// split_button_action): "non", "key" or "cmd" and the text up to the next
// colon. A line whose text goes on after a colon is unusable: kma shows and
// keeps only the part before it, and a cut command or hotkey must not run.
// A null line (no line, no file) is unusable.
button_action interpret_button_action(const char *line);

// The longest line read from the actions file, its line end not counted.
constexpr std::size_t action_line_limit = 4096;

// One line of the actions file as read at a press.
struct action_file_line {
    bool found;            // the file was read and holds line n
    std::string line;      // line n without its line feed
    std::string problem;   // why nothing can be done, when not found
    struct stat file;      // the file as it was read, when found
    std::string acl;       // its access ACL's bytes (empty: none)
};

// Line n (1 to 3) of the file at path, read without ever waiting or reading
// without end: only a regular file, opened without blocking, only as far as
// line n, each line at most action_line_limit bytes. A line past the limit
// or holding a NUL byte is refused, not cut.
action_file_line read_action_line(const char *path, int n);

// What is known of a file or folder when deciding whether its commands may
// run.
struct trust_facts {
    std::string name;       // the path, for the message
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool acl_grants_write;  // an ACL entry lets a named user or another group write
};

// Why the commands of the actions file must not run, or "" when they may: the
// file and its folders must not be writable by other users (no write bit for
// others, no ACL granting it), and the file must belong to root or to a
// member of its own group. owner_in_group says whether the file's owner is a
// member of the file's group.
std::string command_trust_problem(const trust_facts &file, const std::vector<trust_facts> &folders,
                                  bool owner_in_group);

// Whether a POSIX access ACL (the system.posix_acl_access extended
// attribute's bytes) grants write to a named user, or to a named group other
// than owner_group, after its mask.
bool acl_grants_write(const unsigned char *acl, std::size_t size, gid_t owner_group);

// command_trust_problem for the file read from path (its fstat and ACL as
// read_action_line found them), the folder that holds path, and the folder
// of the file a link there leads to; the owner's membership and the folders'
// ACLs read from the system.
std::string command_trust_problem_for(const char *path, const action_file_line &read);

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

// Whether a press of a touch key that is already down is the keyboard's
// auto-repeat (the key still held) rather than a new press whose release
// never arrived (the server's keyboard taken over by a VT switch, a suspend):
// a repeat comes within the repeat delay and interval of the last press
// seen (times in milliseconds, the X server's clock, which wraps).
bool is_key_repeat(bool down, unsigned long last_press, unsigned long now, unsigned delay, unsigned interval);

// A keysym's name as XStringToKeysym reads it back: Xlib's name, "U" and
// the hex code for a Unicode keysym (Xlib makes that name in memory it
// never frees, at every call), or the number for a keysym without a name.
std::string keysym_name(KeySym sym);

// The name Xfce's keyboard shortcuts give the plain key of this keysym (as
// GTK names keys: "XF86HomePage" is "HomePage").
std::string xfce_shortcut_name(KeySym sym);

// The keysym a name stands for in --keys and in hotkeys, or NoSymbol.
KeySym keysym_from_name(const std::string &name);

#endif
