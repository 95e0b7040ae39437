// The touch-button performer's pure side: action lines and hotkey texts.
#include "kmabuttonslib.h"
#include "handle.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "action_line.h"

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

// Text of nothing but blanks gives an empty string, which parse_hotkey relies on to notice a
// missing key name. Once a first non-blank is found, the search for the last one cannot fail.
std::string trimmed(const std::string &s) {
    const char *space = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The writers of an open descriptor's access ACL, also of one opened with
// O_PATH (read through its /proc entry, which leads to the very object).
// False when they cannot be told; a file system without ACLs has none.
bool descriptor_acl(int fd, acl_write_entries &writers) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    handle<std::remove_pointer_t<acl_t>, acl_free> acl(acl_get_file(proc, ACL_TYPE_ACCESS));
    if (!acl) {
        writers = {};
        return errno == ENOTSUP || errno == ENODATA;
    }
    writers = acl_writers(acl.get());
    return true;
}

// What changes the text read or who could have written it: the entries of
// a folder, and any object's content, owner, mode or ACL.
constexpr uint32_t watched_changes = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Watches the very object a descriptor holds (its /proc entry leads to it,
// not to whatever its name holds now).
bool watch_descriptor(int watch_fd, int fd) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return inotify_add_watch(watch_fd, proc, watched_changes) >= 0;
}

bool describe(int fd, const std::string &name, trust_facts &facts) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    facts = {name, st.st_uid, st.st_gid, st.st_mode, {}};
    return descriptor_acl(fd, facts.acl);
}

// The root gets no second slash: "/" and "etc" give "/etc", while "." and "a" give "./a".
std::string joined(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Works on the text alone: "/a/b" gives "/a", and both "/a" and "/" give "/". The walk moves by
// descriptor and does not open the name made here.
std::string parent_name(const std::string &folder) {
    const std::size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return folder == "." ? ".." : ".";
    return slash == 0 ? "/" : folder.substr(0, slash);
}

// The named path opened for reading, walked a name at a time without ever
// following a link unseen: each link's folder and the folder holding the
// file are described into writers as they were opened. Returns the open
// file, or -1 with problem said.
int open_walked(const char *path, action_file_line &result, int watch_fd) {
    // Each folder and the file watched as soon as it is open, before
    // anything is read through it: a change from then on is seen.
    result.watched = watch_fd >= 0;
    auto watch = [&result, watch_fd](int fd) {
        if (watch_fd >= 0 && !watch_descriptor(watch_fd, fd)) result.watched = false;
    };
    struct step {
        std::string name;
        bool named_last;  // the path's own last name, before any link
    };
    std::vector<step> pending;  // the names still to walk, the next at the back
    auto push_path = [&pending](const std::string &text, bool original) {
        std::vector<step> names;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t slash = text.find('/', start);
            const std::string name = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (!name.empty() && name != ".") names.push_back({name, false});
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        if (original && !names.empty()) names.back().named_last = true;
        pending.insert(pending.end(), names.rbegin(), names.rend());
    };
    const std::string text = path;
    auto fail = [&result, &text](const std::string &why) {
        result.problem = "cannot open " + text + ": " + why;
        return -1;
    };
    if (text.empty()) return fail(english_error(ENOENT));
    std::string folder = text[0] == '/' ? "/" : ".";
    unique_fd dir{open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return fail(english_error(errno));
    watch(dir.fd);
    push_path(text, true);
    if (pending.empty()) return fail(english_error(EISDIR));
    int links = 0;
    bool group_known = false;
    while (!pending.empty()) {
        const step next = pending.back();
        pending.pop_back();
        if (next.named_last) {
            trust_facts facts;
            if (!describe(dir.fd, folder, facts)) return fail(english_error(errno));
            result.trusted_group = facts.group;
            result.group_folder = folder;
            group_known = true;
        }
        if (next.name == "..") {
            const int up = openat(dir.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) return fail(english_error(errno));
            close(dir.fd);
            dir.fd = up;
            watch(dir.fd);
            folder = parent_name(folder);
            continue;
        }
        unique_fd entry{openat(dir.fd, next.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        if (entry.fd < 0) return fail(english_error(errno));
        struct stat st {};
        if (fstat(entry.fd, &st) != 0) return fail(english_error(errno));
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) return fail(english_error(ELOOP));
            // Whoever may write the link's folder may point the link elsewhere.
            trust_facts facts;
            if (!describe(dir.fd, folder, facts)) return fail(english_error(errno));
            result.writers.push_back(facts);
            char target[PATH_MAX];
            const ssize_t length = readlinkat(entry.fd, "", target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
                return fail(english_error(length < 0 ? errno : ENAMETOOLONG));
            }
            const std::string to(target, static_cast<std::size_t>(length));
            if (to[0] == '/') {
                const int top = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (top < 0) return fail(english_error(errno));
                close(dir.fd);
                dir.fd = top;
                watch(dir.fd);
                folder = "/";
            }
            push_path(to, false);
            continue;
        }
        if (!pending.empty()) {
            if (!S_ISDIR(st.st_mode)) return fail(english_error(ENOTDIR));
            close(dir.fd);
            dir.fd = entry.fd;
            entry.fd = -1;
            watch(dir.fd);
            folder = joined(folder, next.name);
            continue;
        }
        // Only a regular file is opened for reading: opening a device node
        // or a FIFO can act (rewind a tape, wait for a writer), so what the
        // name holds is refused from its status alone.
        if (!S_ISREG(st.st_mode)) {
            result.problem = text + " is not a regular file; nothing done";
            return -1;
        }
        // The file itself, opened from the folder just described: a link put
        // there meanwhile is refused, not followed, and anything else put
        // there since its status was read is refused too.
        trust_facts holder;
        if (!describe(dir.fd, folder, holder)) return fail(english_error(errno));
        const int file = openat(dir.fd, next.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (file < 0) return fail(english_error(errno));
        struct stat opened {};
        if (fstat(file, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            close(file);
            return fail("it was replaced while it was read");
        }
        watch(file);
        if (!group_known) {
            result.trusted_group = holder.group;
            result.group_folder = folder;
        }
        trust_facts facts;
        facts.name = joined(folder, next.name);
        result.writers.insert(result.writers.begin(), facts);
        result.writers.push_back(holder);
        return file;
    }
    return fail(english_error(EISDIR));
}

// The primary group is compared first, because it stands in the user's own entry and the group's
// member list often leaves such users out. A user or group that cannot be looked up counts as no
// member, so a failed lookup leads to refusal.
bool is_member(uid_t user, gid_t gid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(user, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    if (pw.pw_gid == gid) return true;
    size = sysconf(_SC_GETGR_R_SIZE_MAX);
    // A second buffer is needed, since pw.pw_name points into the first and is still compared
    // below.
    std::vector<char> group_buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct group gr {};
    struct group *found_group = nullptr;
    // A group with many members may not fit, so the buffer grows fourfold on ERANGE: 16384, 65536,
    // 262144 and so on. Any other result ends the loop, and a null found_group then tells failure.
    for (int tries = 0; tries < 8; ++tries) {
        const int error = getgrgid_r(gid, &gr, group_buffer.data(), group_buffer.size(), &found_group);
        if (error != ERANGE) break;
        group_buffer.resize(group_buffer.size() * 4);
    }
    if (found_group == nullptr) return false;
    for (char **member = gr.gr_mem; *member != nullptr; ++member) {
        if (std::strcmp(*member, pw.pw_name) == 0) return true;
    }
    return false;
}

}  // namespace

// Turns a stored line into a kind and its text, or into unusable with the reason. Only "non",
// "key" and "cmd" are known kinds, compared exactly and in lower case.
button_action interpret_button_action(const char *line) {
    if (line == nullptr) return {button_action_kind::unusable, "", "no action stored for it"};
    // The split works on a copy, so the line stays whole for the messages. The pointers it hands
    // back are turned into strings before the copy goes away.
    std::string copy = line;
    const char *kind = nullptr;
    const char *text = nullptr;
    const char *rest = nullptr;
    split_button_action(copy.data(), &kind, &text, &rest);
    const std::string unknown = std::string("unknown action \"") + line + "\"";
    if (kind == nullptr) return {button_action_kind::unusable, "", unknown};
    // Tested before anything else about the line, so a "non" line does nothing even if more text
    // follows it.
    if (std::strcmp(kind, "non") == 0) return {button_action_kind::nothing, "", ""};
    button_action_kind what;
    if (std::strcmp(kind, "key") == 0) {
        what = button_action_kind::hotkey;
    } else if (std::strcmp(kind, "cmd") == 0) {
        what = button_action_kind::command;
    } else {
        return {button_action_kind::unusable, "", unknown};
    }
    if (rest != nullptr) {
        return {button_action_kind::unusable, "",
                std::string("\"") + line + "\" goes on after a colon, and kma keeps only \"" + text +
                    "\"; not performed"};
    }
    return {what, text != nullptr ? text : "", ""};
}

action_file_line read_action_line(const char *path, int n, int watch_fd) {
    action_file_line result{false, "", "", {}, 0, "", false};
    if (n < 1 || n > 3) {
        result.problem = "no action stored for it";
        return result;
    }
    const unique_fd f{open_walked(path, result, watch_fd)};
    if (f.fd < 0) return result;
    trust_facts &file = result.writers.front();
    if (!describe(f.fd, file.name, file)) {
        result.problem = std::string("cannot read ") + path + ": " + english_error(errno);
        return result;
    }
    if (!S_ISREG(file.mode)) {
        result.problem = std::string(path) + " is not a regular file; nothing done";
        return result;
    }
    // Enough for three lines at the limit, and one byte to tell a longer
    // line from one that ends the file.
    std::string data(3 * (action_line_limit + 1) + 1, '\0');
    std::size_t length = 0;
    bool end = false;
    while (length < data.size()) {
        const ssize_t got = read(f.fd, &data[length], data.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            result.problem = std::string("cannot read ") + path + ": " + english_error(errno);
            return result;
        }
        if (got == 0) {
            end = true;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    data.resize(length);
    std::size_t start = 0;
    for (int count = 1; count <= n; ++count) {
        const std::size_t feed = data.find('\n', start);
        if (feed == std::string::npos && (start == length || !end)) {
            if (start == length && end) {
                result.problem = "no action stored for it";
            } else {
                result.problem = "line " + std::to_string(count) + " is longer than " +
                                 std::to_string(action_line_limit) + " bytes; not performed";
            }
            return result;
        }
        const std::size_t stop = feed == std::string::npos ? length : feed;
        if (stop - start > action_line_limit) {
            result.problem = "line " + std::to_string(count) + " is longer than " +
                             std::to_string(action_line_limit) + " bytes; not performed";
            return result;
        }
        if (count == n) {
            result.line = data.substr(start, stop - start);
            if (result.line.find('\0') != std::string::npos) {
                result.problem = "line " + std::to_string(count) + " holds a NUL byte; not performed";
                return result;
            }
            break;
        }
        start = stop + 1;
    }
    result.found = true;
    return result;
}

acl_write_entries acl_writers(acl_t acl) {
    acl_write_entries writers;
    if (acl == nullptr) return writers;
    writers.present = true;
    if (acl_valid(acl) != 0) return writers;
    // The mask limits every entry but the owner's and the others'.
    bool masked = false;
    bool mask_writes = true;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permset;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permset) != 0) return writers;
        if (tag == ACL_MASK) {
            masked = true;
            mask_writes = acl_get_perm(permset, ACL_WRITE) == 1;
        }
    }
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permset;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permset) != 0) return writers;
        if (acl_get_perm(permset, ACL_WRITE) != 1 || (masked && !mask_writes)) continue;
        if (tag == ACL_GROUP_OBJ) writers.owning_group = true;
        if (tag != ACL_USER && tag != ACL_GROUP) continue;
        handle<void, acl_free> id(acl_get_qualifier(entry));
        if (!id) return writers;
        if (tag == ACL_USER) writers.users.push_back(*static_cast<uid_t *>(id.get()));
        if (tag == ACL_GROUP) writers.groups.push_back(*static_cast<gid_t *>(id.get()));
    }
    writers.valid = true;
    return writers;
}

std::string command_trust_problem(const std::vector<trust_facts> &writers, gid_t trusted_group,
                                  const std::string &group_folder, bool (*is_member)(uid_t user, gid_t group)) {
    const std::string the_group = "the group " + std::to_string(trusted_group) + " of " + group_folder;
    auto trusted = [&](uid_t user) { return user == 0 || is_member(user, trusted_group); };
    for (const trust_facts &f : writers) {
        if ((f.mode & S_IWOTH) != 0) return f.name + " is writable by every user";
        const acl_write_entries &acl = f.acl;
        if (acl.present && !acl.valid) return f.name + " has an access ACL that cannot be read";
        // With an ACL, the mode's group bits are its mask: the owning
        // group's own entry says what that group may do.
        const bool group_writes = acl.valid ? acl.owning_group : (f.mode & S_IWGRP) != 0;
        if (group_writes && f.group != trusted_group) {
            return f.name + " is writable by its group " + std::to_string(f.group) + ", not only by " + the_group;
        }
        for (uid_t user : acl.users) {
            if (!trusted(user)) return f.name + " is writable by users outside " + the_group + " (ACL)";
        }
        for (gid_t group : acl.groups) {
            if (group != trusted_group) return f.name + " is writable by users outside " + the_group + " (ACL)";
        }
        if (!trusted(f.owner)) {
            return f.name + " belongs to user " + std::to_string(f.owner) + ", who is not in " + the_group;
        }
    }
    return "";
}

// An empty list would give the loop nothing to object to, so it is refused here first. Neither
// found nor problem is looked at: a read that failed after following a link can have writers too,
// so the caller must check found itself.
std::string command_trust_problem_for(const action_file_line &read) {
    if (read.writers.empty()) return "nothing was read";
    return command_trust_problem(read.writers, read.trusted_group, read.group_folder, is_member);
}

// A press counts as a repeat if it comes soon enough after the last one. The first repeat follows
// after the delay and later ones after the interval, so their sum covers both: 500 and 30 allow up
// to 730 ms with the slack. The mask handles the wrap: from 0xfffffff0 to 0x10 makes 0x20, or 32
// ms.
bool is_key_repeat(bool down, unsigned long last_press, unsigned long now, unsigned delay, unsigned interval) {
    if (!down) return false;
    // X times are 32-bit milliseconds that wrap about every 49 days.
    const unsigned long since = (now - last_press) & 0xffffffffUL;
    // Slack for a busy server or a slow client.
    constexpr unsigned long slack = 200;
    return since <= static_cast<unsigned long>(delay) + interval + slack;
}

std::string keysym_name(KeySym sym) {
    char text[32];
    // Keysyms in this range carry a Unicode code point in their low 24 bits: 0x010020ac becomes
    // "U20AC", a form XStringToKeysym reads back.
    if (sym >= 0x01000100 && sym <= 0x0110ffff) {
        std::snprintf(text, sizeof text, "U%04lX", static_cast<unsigned long>(sym & 0xffffff));
        return text;
    }
    if (const char *name = XKeysymToString(sym)) return name;
    // A keysym given by number may have no name: it is sent by number.
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(sym));
    return text;
}

// Drops the prefix of multimedia keys, so "XF86AudioPlay" becomes "AudioPlay". Other names stay as
// they are, and the length test keeps a bare "XF86" from becoming empty.
std::string xfce_shortcut_name(KeySym sym) {
    const std::string name = keysym_name(sym);
    return name.rfind("XF86", 0) == 0 && name.size() > 4 ? name.substr(4) : name;
}

// The modifier names match in any case, so "CTRL" works. Other names go to Xlib exactly as
// written, where case counts: "Return" is a key name and "return" is not.
KeySym keysym_from_name(const std::string &name) {
    for (const alias &a : aliases) {
        if (strcasecmp(name.c_str(), a.name) == 0) return XStringToKeysym(a.keysym);
    }
    if (name.empty()) return NoSymbol;
    return XStringToKeysym(name.c_str());
}

// Splits at each plus and keeps the order: "Ctrl + Shift+t" gives Control_L, Shift_L and t, with
// the sequence "Control_L+Shift_L+t". One bad name rejects the whole hotkey and empties keysyms,
// but sequence may keep the names before it, so callers must go by ok.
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
        // "Ctrl++" ends here, as a plus only separates names; the plus key itself is written
        // "plus".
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
        keys.sequence += keysym_name(sym);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    keys.ok = true;
    return keys;
}

// Unlike strerror, strerrordesc_np does not translate its text to the user's locale. It gives null
// for a number it does not know.
const char *english_error(int error) {
    const char *text = strerrordesc_np(error);
    return text != nullptr ? text : "unknown error";
}

// True only if each passwd and group line names no source but files and systemd, and at least one
// of them. "passwd: files systemd" passes, "group: files ldap" does not, and neither does a line
// with no source. Lines for other databases are skipped.
bool user_database_in_files(const std::string &nsswitch) {
    std::size_t start = 0;
    while (start < nsswitch.size()) {
        std::size_t end = nsswitch.find('\n', start);
        if (end == std::string::npos) end = nsswitch.size();
        std::string line = nsswitch.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string database = trimmed(line.substr(0, colon));
        if (database != "passwd" && database != "group") continue;
        bool any = false;
        std::size_t at = colon + 1;
        while (at < line.size()) {
            const std::size_t from = line.find_first_not_of(" \t", at);
            if (from == std::string::npos) break;
            if (line[from] == '[') {  // an action, such as [NOTFOUND=return]
                const std::size_t close = line.find(']', from);
                // An action without its closing bracket leaves the rest of the line unclear, so
                // the answer is no.
                if (close == std::string::npos) return false;
                at = close + 1;
                continue;
            }
            // A bracket ends a name as a blank does, so "files[NOTFOUND=return]" is read as
            // "files" and then an action.
            const std::size_t to = line.find_first_of(" \t[", from);
            const std::string source = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
            if (source != "files" && source != "systemd") return false;
            any = true;
            at = to == std::string::npos ? line.size() : to;
        }
        if (!any) return false;
    }
    // A database not named is read from files.
    return true;
}
