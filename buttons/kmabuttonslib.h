// The touch-button performer's pure side: what a stored action line asks
// for, and a hotkey text as the keys to press. No X connection is needed:
// key names are looked up in Xlib's keysym table.
#ifndef KMABUTTONSLIB_H
#define KMABUTTONSLIB_H

#include <X11/X.h>
#include <sys/acl.h>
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

// Who may write besides the owner, after the mask, by a POSIX access ACL.
struct acl_write_entries {
    bool present = false;       // the object has an access ACL
    bool valid = false;         // ... that could be read whole
    bool owning_group = false;  // the object's own group may write
    std::vector<uid_t> users;   // named users who may write
    std::vector<gid_t> groups;  // named groups that may write
};
// The writers an ACL names (libacl's); a null ACL is none.
acl_write_entries acl_writers(acl_t acl);

// What is known of one thing whose owner or writers choose the text read:
// the file read, the folder that holds it, or the folder of a link followed
// on the way to it, as the opened descriptor showed it.
struct trust_facts {
    std::string name;  // the path as walked, for the message
    uid_t owner;
    gid_t group;
    mode_t mode;
    acl_write_entries acl;  // its access ACL's writers
};

// One line of the actions file as read at a press.
struct action_file_line {
    bool found;           // the file was read and holds line n
    std::string line;     // line n without its line feed
    std::string problem;  // why nothing can be done, when not found
    // Everything that decides who could have written the text: the file,
    // then the folder holding it and the folder of each link followed.
    std::vector<trust_facts> writers;
    gid_t trusted_group = 0;    // the group of the folder the path names it in
    std::string group_folder;   // that folder, for the message
    bool watched = false;       // every folder walked and the file are watched
};

// Line n (1 to 3) of the file at path, read without ever waiting or reading
// without end: only a regular file, opened without blocking, only as far as
// line n, each line at most action_line_limit bytes. A line past the limit
// or holding a NUL byte is refused, not cut, and a name that holds anything
// but a regular file is refused before it is opened. The path is walked one
// name at a time, each link followed by hand, so that the facts kept in
// writers (the file, the folder holding it, the folder of each link
// followed) are those of the very file and folders read, not of a path
// looked up again later.
// With watch_fd, an inotify descriptor: each folder walked and the file are
// watched from the moment they are opened, so that any later change to what
// was read, or to who could have written it, shows as an event there;
// watched says whether every watch could be set.
action_file_line read_action_line(const char *path, int n, int watch_fd = -1);


// Why the commands of the actions file must not run, or "" when they may:
// each of writers must be trusted: the file, the folder holding it and the
// folder of each link followed to it. Folders further up are not judged:
// whoever may rename them could put another file in its place, so the
// actions file belongs in folders only root and the group can change, as
// /etc/kma is. Trusted are root and the members of trusted_group (the group of
// the actions file's folder, named group_folder in the message): each must
// belong to one of them, may be writable by its group only when that group is
// trusted_group, never by every user, and no ACL entry may let anyone else
// write. is_member says whether a user belongs to trusted_group.
std::string command_trust_problem(const std::vector<trust_facts> &writers, gid_t trusted_group,
                                  const std::string &group_folder, bool (*is_member)(uid_t user, gid_t group));

// command_trust_problem for what read_action_line read, membership taken
// from the system's user and group database.
std::string command_trust_problem_for(const action_file_line &read);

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

// Whether every source nsswitch.conf (its text) names for the user and
// group databases keeps them in local files whose changes can be watched:
// "files", and systemd's, which adds no member to a group of /etc/group.
// Where another source answers (a directory service), a membership may
// change without any file changing.
bool user_database_in_files(const std::string &nsswitch);

// A system error's text in English, whatever the session's language.
const char *english_error(int error);

#endif
