// The touch-button performer's pure side: action lines and hotkey texts.
#include "kmabuttonslib.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "kmalib.h"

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

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) close(fd);
    }
};

// The bytes of an access ACL as the kernel gives them.
constexpr unsigned acl_version = 2;
constexpr unsigned acl_user = 0x02;
constexpr unsigned acl_group = 0x08;
constexpr unsigned acl_mask = 0x10;
constexpr unsigned acl_write = 0x02;

unsigned little_endian(const unsigned char *p, int bytes) {
    unsigned value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

std::string access_acl(const char *path) {
    char buffer[4096];
    const ssize_t n = getxattr(path, "system.posix_acl_access", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool stat_facts(const std::string &path, trust_facts &facts) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    const std::string acl = access_acl(path.c_str());
    facts = {path, st.st_uid, st.st_gid, st.st_mode,
             acl_grants_write(reinterpret_cast<const unsigned char *>(acl.data()), acl.size(), st.st_gid)};
    return true;
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool is_member(uid_t user, gid_t gid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(user, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    if (pw.pw_gid == gid) return true;
    size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> group_buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct group gr {};
    struct group *found_group = nullptr;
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

button_action interpret_button_action(const char *line) {
    if (line == nullptr) return {button_action_kind::unusable, "", "no action stored for it"};
    std::string copy = line;
    const char *kind = nullptr;
    const char *text = nullptr;
    const char *rest = nullptr;
    split_button_action(copy.data(), &kind, &text, &rest);
    const std::string unknown = std::string("unknown action \"") + line + "\"";
    if (kind == nullptr) return {button_action_kind::unusable, "", unknown};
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

action_file_line read_action_line(const char *path, int n) {
    action_file_line result{false, "", "", {}, ""};
    if (n < 1 || n > 3) {
        result.problem = "no action stored for it";
        return result;
    }
    const fd_closer f{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (f.fd < 0) {
        result.problem = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return result;
    }
    if (fstat(f.fd, &result.file) != 0) {
        result.problem = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return result;
    }
    if (!S_ISREG(result.file.st_mode)) {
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
            result.problem = std::string("cannot read ") + path + ": " + std::strerror(errno);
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
    char acl[4096];
    const ssize_t acl_size = fgetxattr(f.fd, "system.posix_acl_access", acl, sizeof acl);
    if (acl_size > 0) result.acl.assign(acl, static_cast<std::size_t>(acl_size));
    result.found = true;
    return result;
}

bool acl_grants_write(const unsigned char *acl, std::size_t size, gid_t owner_group) {
    if (acl == nullptr || size < 4 || little_endian(acl, 4) != acl_version) return false;
    unsigned mask = 0x07;
    for (std::size_t at = 4; at + 8 <= size; at += 8) {
        if (little_endian(acl + at, 2) == acl_mask) mask = little_endian(acl + at + 2, 2);
    }
    for (std::size_t at = 4; at + 8 <= size; at += 8) {
        const unsigned tag = little_endian(acl + at, 2);
        const unsigned perm = little_endian(acl + at + 2, 2) & mask;
        const unsigned id = little_endian(acl + at + 4, 4);
        if ((perm & acl_write) == 0) continue;
        if (tag == acl_user) return true;
        if (tag == acl_group && id != owner_group) return true;
    }
    return false;
}

std::string command_trust_problem(const trust_facts &file, const std::vector<trust_facts> &folders,
                                  bool owner_in_group) {
    std::vector<const trust_facts *> all = {&file};
    for (const trust_facts &f : folders) all.push_back(&f);
    for (const trust_facts *f : all) {
        if ((f->mode & S_IWOTH) != 0) return f->name + " is writable by every user";
        if (f->acl_grants_write) return f->name + " is writable by users outside its group (ACL)";
    }
    if (file.owner != 0 && !owner_in_group) {
        return file.name + " belongs to user " + std::to_string(file.owner) + ", who is not in its group " +
               std::to_string(file.group);
    }
    return "";
}

std::string command_trust_problem_for(const char *path, const action_file_line &read) {
    const trust_facts file{path, read.file.st_uid, read.file.st_gid, read.file.st_mode,
                           acl_grants_write(reinterpret_cast<const unsigned char *>(read.acl.data()),
                                            read.acl.size(), read.file.st_gid)};
    std::vector<std::string> folder_paths = {folder_of(path)};
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path, nullptr), std::free);
    if (real && folder_of(real.get()) != folder_paths[0]) folder_paths.push_back(folder_of(real.get()));
    std::vector<trust_facts> folders;
    for (const std::string &folder : folder_paths) {
        trust_facts facts{};
        if (!stat_facts(folder, facts)) return "cannot check " + folder + ": " + std::strerror(errno);
        folders.push_back(facts);
    }
    return command_trust_problem(file, folders, file.owner == 0 || is_member(file.owner, file.group));
}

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
    if (sym >= 0x01000100 && sym <= 0x0110ffff) {
        std::snprintf(text, sizeof text, "U%04lX", static_cast<unsigned long>(sym & 0xffffff));
        return text;
    }
    if (const char *name = XKeysymToString(sym)) return name;
    // A keysym given by number may have no name: it is sent by number.
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(sym));
    return text;
}

std::string xfce_shortcut_name(KeySym sym) {
    const std::string name = keysym_name(sym);
    return name.rfind("XF86", 0) == 0 && name.size() > 4 ? name.substr(4) : name;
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
        keys.sequence += keysym_name(sym);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    keys.ok = true;
    return keys;
}
