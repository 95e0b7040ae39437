// The touch-button performer's pure side: action lines and hotkey texts,
// without an X server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/XF86keysym.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <vector>

#include "fixture_dir.h"
#include "handle.h"
#include "kmabuttonslib.h"

namespace {

// Each line is split into an action word and a text. A word without a colon counts as one with an
// empty text: "key" is a hotkey with nothing in it, which only parse_hotkey then turns down as "no
// hotkey given". A null line means that the file has no such line, while "" is a line that exists
// and names no known action, so the two give different problems.
TEST(interpret_button_action, line_table) {
    struct action_case {
        const char *line;
        button_action_kind kind;
        std::string text;
        std::string problem;
    };
    const std::vector<action_case> cases = {
        {"non:", button_action_kind::nothing, "", ""},
        {"non:left over", button_action_kind::nothing, "", ""},
        {"non:a:b", button_action_kind::nothing, "", ""},
        {"non", button_action_kind::nothing, "", ""},
        {"key:ctrl+alt+t", button_action_kind::hotkey, "ctrl+alt+t", ""},
        {"key:", button_action_kind::hotkey, "", ""},
        {"key", button_action_kind::hotkey, "", ""},
        {"cmd:/usr/bin/xterm", button_action_kind::command, "/usr/bin/xterm", ""},
        {"cmd:", button_action_kind::command, "", ""},
        // Read as kma's editor shows it: colons before the text vanish, a
        // final carriage return goes.
        {"key::x", button_action_kind::hotkey, "x", ""},
        {":cmd:/bin/date", button_action_kind::command, "/bin/date", ""},
        {"cmd:/usr/bin/xterm\r", button_action_kind::command, "/usr/bin/xterm", ""},
        // A text that goes on after a colon is shown cut by kma: not run.
        {"cmd:echo a:b; date", button_action_kind::unusable, "",
         "\"cmd:echo a:b; date\" goes on after a colon, and kma keeps only \"echo a\"; not performed"},
        {"cmd:/opt/a:", button_action_kind::unusable, "",
         "\"cmd:/opt/a:\" goes on after a colon, and kma keeps only \"/opt/a\"; not performed"},
        {"key:ctrl+c:x", button_action_kind::unusable, "",
         "\"key:ctrl+c:x\" goes on after a colon, and kma keeps only \"ctrl+c\"; not performed"},
        {"KEY:x", button_action_kind::unusable, "", "unknown action \"KEY:x\""},
        {" key:x", button_action_kind::unusable, "", "unknown action \" key:x\""},
        {"", button_action_kind::unusable, "", "unknown action \"\""},
        {":::", button_action_kind::unusable, "", "unknown action \":::\""},
        {nullptr, button_action_kind::unusable, "", "no action stored for it"},
    };
    for (const action_case &c : cases) {
        SCOPED_TRACE(c.line != nullptr ? c.line : "(no line)");
        const button_action a = interpret_button_action(c.line);
        EXPECT_EQ(a.kind, c.kind);
        // An unusable line must hand back an empty text, so that a caller which overlooks the kind
        // has nothing to run.
        EXPECT_EQ(a.text, c.text);
        // This also holds usable lines to an empty problem. The messages are compared whole, so a
        // change of wording in the library has to be made in the table too.
        EXPECT_EQ(a.problem, c.problem);
    }
}

// Modifier words are matched in any case and stand for the left key, but other names must be
// spelled as Xlib has them: "CTRL" is taken, "return" is not. A modifier given twice is kept
// twice. Spaces around a name and a final carriage return are dropped. One bad part refuses the
// whole hotkey, with no keysyms left over from the good parts.
TEST(parse_hotkey, text_table) {
    struct hotkey_case {
        const char *text;
        std::vector<KeySym> keysyms;  // empty: cannot be sent
        // For a hotkey that can be sent this is the sequence by key names, otherwise the problem.
        // Unicode keysyms are 0x1000000 plus the code point: U20AC is 0x10020ac, and 0x100263a is
        // written back as U263A.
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
        // A keysym by number that Xlib has no name for is sent by number.
        {"ctrl+0x12345", {XK_Control_L, 0x12345}, "Control_L+0x12345"},
        {"U20AC+plus", {0x10020ac, XK_plus}, "U20AC+plus"},
        {"0x100263a", {0x100263a}, "U263A"},
    };
    for (const hotkey_case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        const hotkey_keys k = parse_hotkey(c.text);
        EXPECT_EQ(k.ok, !c.keysyms.empty());
        EXPECT_EQ(k.keysyms, c.keysyms);
        EXPECT_EQ(k.ok ? k.sequence : k.problem, c.sequence_or_problem);
    }
}

// The XF86 prefix is left out here, while keysym_from_name is given it: the same key is "HomePage"
// in a shortcut's name and "XF86HomePage" as a key name. The two kinds of name must not be mixed
// up.
TEST(xfce_shortcut_name, as_gtk_names_plain_keys) {
    EXPECT_EQ(xfce_shortcut_name(XK_Menu), "Menu");
    EXPECT_EQ(xfce_shortcut_name(XF86XK_HomePage), "HomePage");
    EXPECT_EQ(xfce_shortcut_name(XF86XK_Back), "Back");
    EXPECT_EQ(xfce_shortcut_name(XK_F9), "F9");
}

TEST(keysym_from_name, names_and_aliases) {
    EXPECT_EQ(keysym_from_name("Menu"), static_cast<KeySym>(XK_Menu));
    EXPECT_EQ(keysym_from_name("XF86HomePage"), static_cast<KeySym>(XF86XK_HomePage));
    EXPECT_EQ(keysym_from_name("XF86Back"), static_cast<KeySym>(XF86XK_Back));
    // A bare modifier gives the left-hand key, as it does inside a hotkey. Unknown and empty names
    // both come back as NoSymbol, so a caller cannot tell them apart by the result.
    EXPECT_EQ(keysym_from_name("Alt"), static_cast<KeySym>(XK_Alt_L));
    EXPECT_EQ(keysym_from_name("Bogus"), static_cast<KeySym>(NoSymbol));
    EXPECT_EQ(keysym_from_name(""), static_cast<KeySym>(NoSymbol));
}

// ---- the reader of the actions file ----------------------------------------

TEST(read_action_line, regular_file_table) {
    // "key:" takes 4 bytes, so the line is exactly action_line_limit bytes long. The line feed
    // does not count towards the limit: this line passes with one after it, and a single byte more
    // is refused. The expected messages spell out 4096, so they have to follow if the limit
    // changes.
    const std::string at_limit = "key:" + std::string(action_line_limit - 4, 'a');
    const std::string past_limit = at_limit + "a";
    struct read_case {
        const char *what;
        // A std::string, since one row holds a NUL byte. That row gives its length of 8 because
        // the literal would otherwise end at the NUL.
        std::string file;
        int n;
        // Tells an empty line, which is found and has an empty text, from a line that is not
        // there. It also says which of the two the last column holds.
        bool found;
        std::string line_or_problem;
    };
    const std::vector<read_case> cases = {
        {"line 1", "non:\nkey:ctrl+c\ncmd:/usr/bin/xterm\n", 1, true, "non:"},
        {"line 3", "non:\nkey:ctrl+c\ncmd:/usr/bin/xterm\n", 3, true, "cmd:/usr/bin/xterm"},
        {"last line without a line feed", "non:\ncmd:/bin/true", 2, true, "cmd:/bin/true"},
        {"carriage return kept for the split", "key:x\r\n", 1, true, "key:x\r"},
        {"empty line", "non:\n\nnon:\n", 2, true, ""},
        {"fewer lines", "non:\n", 2, false, "no action stored for it"},
        {"empty file", "", 1, false, "no action stored for it"},
        {"no line 4", "a\nb\nc\nd\n", 4, false, "no action stored for it"},
        {"n of 0", "a\n", 0, false, "no action stored for it"},
        {"a line at the limit", at_limit + "\n", 1, true, at_limit},
        {"a line at the limit, at the end", "non:\nnon:\n" + at_limit, 3, true, at_limit},
        {"three lines at the limit", at_limit + "\n" + at_limit + "\n" + at_limit + "\n", 3, true, at_limit},
        {"a line past the limit", past_limit + "\n", 1, false, "line 1 is longer than 4096 bytes; not performed"},
        {"a line past the limit, at the end", past_limit, 1, false,
         "line 1 is longer than 4096 bytes; not performed"},
        {"an earlier line past the limit", "non:\n" + past_limit + "\nnon:\n", 3, false,
         "line 2 is longer than 4096 bytes; not performed"},
        {"a later line past the limit does not matter", "key:a\n" + past_limit + "\n", 1, true, "key:a"},
        {"a NUL byte", std::string("key:a\0b\n", 8), 1, false, "line 1 holds a NUL byte; not performed"},
    };
    fixture_dir dir;
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("actions.cfg", c.file);
        // The limit applies to the lines up to the wanted one. A line too long before it ends the
        // reading with that line's number in the problem, not the wanted one's; what comes after
        // it is not looked at.
        const action_file_line got = read_action_line(path.c_str(), c.n);
        EXPECT_EQ(got.found, c.found);
        EXPECT_EQ(got.found ? got.line : got.problem, c.line_or_problem);
    }
}

// Files that could hang the reader or fill the memory: a FIFO without a writer blocks a plain open
// for reading, and /dev/zero has no end and no line feed. Each must come back with a problem
// instead.
TEST(read_action_line, hostile_files_table) {
    fixture_dir dir;
    dir.mkdir("d");
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path("zero"));
    // 300 MiB without a line feed, taking no room on the disk.
    const std::string sparse = dir.path("sparse");
    {
        const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // The file is grown as a hole, which reads as NUL bytes. The expected problem is still the
        // length, so a line that is both too long and full of NULs is reported as too long.
        ASSERT_EQ(ftruncate(fd, 300L << 20), 0);
        close(fd);
    }
    struct hostile_case {
        std::string path;
        std::string problem;
    };
    const std::vector<hostile_case> cases = {
        {fifo, fifo + " is not a regular file; nothing done"},
        {dir.path("zero"), dir.path("zero") + " is not a regular file; nothing done"},
        {"/dev/null", "/dev/null is not a regular file; nothing done"},
        {dir.path("d"), dir.path("d") + " is not a regular file; nothing done"},
        {sparse, "line 1 is longer than 4096 bytes; not performed"},
        {dir.path("missing"), "cannot open " + dir.path("missing") + ": No such file or directory"},
    };
    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.path);
        const action_file_line got = read_action_line(c.path.c_str(), 1);
        EXPECT_FALSE(got.found);
        EXPECT_EQ(got.problem, c.problem);
    }
}

// Opening a device node or a FIFO can act on it: a name that holds one,
// reached directly or through a link, is refused without being opened
// (inotify sees every open for reading; a look at its status is none).
TEST(read_action_line, refuses_what_is_not_a_file_without_opening_it) {
    fixture_dir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink(fifo, dir.path("link"));
    // Non-blocking, because the test reads the queue expecting it to be empty; otherwise that read
    // would wait for ever when all is well.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is on the FIFO itself and not on a name, so an open through the link shows up as
    // well.
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    for (const std::string &path : {fifo, dir.path("link")}) {
        SCOPED_TRACE(path);
        const action_file_line got = read_action_line(path.c_str(), 1);
        EXPECT_EQ(got.problem, path + " is not a regular file; nothing done");
        char events[4096];
        // An empty queue gives -1. The second path therefore starts with nothing left over from
        // the first.
        EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened";
    }
    close(watch);
}

// The working folder for a scope, and back to the one before at its end.
class working_folder {
public:
    // The old folder is kept as a descriptor, not as a name, so the way back works even if that
    // folder is renamed meanwhile. O_PATH is enough for fchdir and needs no right to read the
    // folder.
    explicit working_folder(const std::string &path) : before_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        if (before_ < 0 || chdir(path.c_str()) != 0) throw std::runtime_error("cannot work in " + path);
    }
    ~working_folder() {
        // A destructor has no good way to report this, and going on would leave the tests that
        // follow in the wrong folder.
        if (fchdir(before_) != 0) std::abort();
        close(before_);
    }
    // A copy would change the folder back and close the same descriptor a second time.
    working_folder(const working_folder &) = delete;
    working_folder &operator=(const working_folder &) = delete;

private:
    int before_;
};

// Read with a watch: every folder walked and the file are watched, so any
// later change to what was read, or to who could have written it, is an
// event; a change elsewhere is none. The walk starts in the fixture and the
// link is relative, so the folders above it (/ and /tmp, which other
// programs change at any time) are not walked.
TEST(read_action_line, watched_table) {
    struct watch_case {
        const char *what;
        // Run after the read, on the fixture's own paths. A chmod of actions.cfg goes through the
        // link and changes real/actions, the file that was read.
        std::function<void(const fixture_dir &)> change;
        bool seen;
    };
    const std::vector<watch_case> cases = {
        {"nothing changed", [](const fixture_dir &) {}, false},
        {"the file rewritten", [](const fixture_dir &d) { d.write("etc/kma/actions.cfg", "key:b\n"); }, true},
        {"a new file renamed over it",
         [](const fixture_dir &d) {
             d.write("etc/kma/new", "key:b\n");
             std::filesystem::rename(d.path("etc/kma/new"), d.path("etc/kma/actions.cfg"));
         },
         true},
        {"the file's mode", [](const fixture_dir &d) { chmod(d.path("etc/kma/actions.cfg").c_str(), 0666); }, true},
        {"the holding folder's mode", [](const fixture_dir &d) { chmod(d.path("etc/kma").c_str(), 0777); }, true},
        {"the holding folder renamed away",
         [](const fixture_dir &d) { std::filesystem::rename(d.path("etc/kma"), d.path("etc/old")); }, true},
        {"the link's target folder", [](const fixture_dir &d) { chmod(d.path("real").c_str(), 0777); }, true},
        {"the link replaced",
         [](const fixture_dir &d) {
             std::filesystem::remove(d.path("etc/kma/actions.cfg"));
             // The new target does not exist and need not: the changed entry in the watched folder
             // is what counts.
             std::filesystem::create_symlink(d.path("other/actions"), d.path("etc/kma/actions.cfg"));
         },
         true},
        {"a file in a folder not walked", [](const fixture_dir &d) { d.write("other/unrelated", "x"); }, false},
    };
    for (const watch_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each row, as the changes rename folders and alter modes.
        fixture_dir dir;
        dir.mkdir("etc");
        dir.mkdir("etc/kma");
        dir.mkdir("real");
        dir.mkdir("other");
        dir.write("real/actions", "key:a\n");
        // A relative target is resolved from the folder that holds the link: from etc/kma,
        // ../../real/actions leads to real/actions. The walk thus covers etc, etc/kma and real,
        // but never other.
        std::filesystem::create_symlink("../../real/actions", dir.path("etc/kma/actions.cfg"));
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        {
            // The inner block ends before the change is made, so the working folder is back in
            // place by then.
            const working_folder in(dir.path());
            // The caller owns the watch descriptor: the reader adds its watches to it, and it
            // stays open afterwards so that later events can be read from it.
            const action_file_line got = read_action_line("etc/kma/actions.cfg", 1, watch);
            EXPECT_TRUE(got.found);
            EXPECT_TRUE(got.watched);
        }
        c.change(dir);
        char events[4096];
        // Only whether there is an event matters, not which one. The row without a change also
        // shows that the reader's own opening and reading leaves no event behind.
        EXPECT_EQ(read(watch, events, sizeof events) > 0, c.seen);
        close(watch);
    }
    // Without a watch, nothing is watched.
    fixture_dir dir;
    const std::string path = dir.write("actions.cfg", "non:\n");
    EXPECT_FALSE(read_action_line(path.c_str(), 1).watched);
}

// True only if the passwd and group lines name no source besides files and systemd. Other
// databases do not matter, so "hosts: files dns" passes, and a line that is absent counts as
// files. A line without a source and a bracket that is never closed give false: what cannot be
// understood is not taken for local files.
TEST(user_database_in_files, nsswitch_table) {
    const struct {
        const char *text;
        bool in_files;
    } cases[] = {
        {"passwd: files systemd\ngroup: files systemd\nhosts: files dns\n", true},
        {"passwd:         files\ngroup:          files\n", true},
        {"# passwd: ldap\npasswd: files\ngroup: files # sss\n", true},
        {"passwd: files [NOTFOUND=return] systemd\ngroup: files\n", true},
        {"passwd: files sss\ngroup: files sss\n", false},
        {"passwd: files\ngroup: files ldap\n", false},
        {"passwd: compat\ngroup: compat\n", false},
        {"group:\n", false},
        {"hosts: files dns\n", true},
        {"", true},
        {"passwd: files [NOTFOUND=return\n", false},
    };
    for (const auto &c : cases) EXPECT_EQ(c.in_files, user_database_in_files(c.text)) << c.text;
}

// ---- who may make a button run a command ------------------------------------

// The writers of an ACL in its text form (acl(5)), as libacl reads it.
acl_write_entries acl_from(const char *text) {
    // acl_t is itself a pointer type while handle wants the type pointed to. The ACL is freed when
    // this function returns, so the result must not point into it.
    handle<std::remove_pointer_t<acl_t>, acl_free> acl(acl_from_text(text));
    EXPECT_TRUE(acl) << text;
    return acl_writers(acl.get());
}

// Lists who may write by an ACL's group and named entries. The mask caps all of these: u:1234:rw-
// under m::r-- gives no writer. Of users 1, 2 and 3 with rwx, r-x and -w- under a full mask, 1 and
// 3 remain. The owner's and the others' entries show up in no field, as the file's owner and mode
// already tell about them.
TEST(acl_writers, table) {
    struct acl_case {
        const char *what;
        const char *acl;
        bool valid;
        bool owning_group;
        std::vector<uid_t> users;
        std::vector<gid_t> groups;
    };
    const std::vector<acl_case> cases = {
        {"the mode only, the group reading", "u::rw-,g::r--,o::r--", true, false, {}, {}},
        {"the mode only, the group writing", "u::rw-,g::rw-,o::r--", true, true, {}, {}},
        {"a named user may write", "u::rw-,u:1234:rw-,g::r--,m::rw-,o::r--", true, false, {1234}, {}},
        {"a named user may only read", "u::rw-,u:1234:r--,g::rw-,m::rw-,o::r--", true, true, {}, {}},
        {"the mask takes the write away", "u::rw-,u:1234:rw-,g::rw-,m::r--,o::r--", true, false, {}, {}},
        {"a named group may write", "u::rw-,g::r--,g:999:rwx,m::rwx,o::r--", true, false, {}, {999}},
        {"users and groups, each its own", "u::rwx,u:1:rwx,u:2:r-x,u:3:-w-,g::r-x,g:7:-w-,m::rwx,o::---", true, false,
         {1, 3}, {7}},
        // Named entries with no mask: no ACL the kernel gives, not read.
        {"no mask", "u::rw-,u:1234:rw-,g::r--,o::r--", false, false, {}, {}},
    };
    for (const acl_case &c : cases) {
        SCOPED_TRACE(c.what);
        const acl_write_entries got = acl_from(c.acl);
        EXPECT_TRUE(got.present);
        // An ACL can be present and yet not valid. Its lists are then empty, which must not be
        // read as "nobody else may write".
        EXPECT_EQ(got.valid, c.valid);
        EXPECT_EQ(got.owning_group, c.owning_group);
        EXPECT_EQ(got.users, c.users);
        EXPECT_EQ(got.groups, c.groups);
    }
    // A null ACL is neither present nor valid, which keeps a file without one apart from a file
    // whose ACL makes no sense.
    const acl_write_entries none = acl_writers(nullptr);
    EXPECT_FALSE(none.present);
    EXPECT_FALSE(none.valid);
}

// Users 1000 (alice) and 0 belong to the device's group 100; 1001 (mallory)
// only to 200.
bool fixture_member(uid_t user, gid_t group) { return group == 100 && user == 1000; }

TEST(command_trust_problem, table) {
    // The base facts of the table: a file of the member 1000 and a folder of root, both writable
    // by the device's group 100. The rows vary one of them at a time.
    const trust_facts file{"/etc/kma/button_actions.cfg", 1000, 100, S_IFREG | 0664, {}};
    const trust_facts folder{"/etc/kma", 0, 100, S_IFDIR | 02775, {}};
    // Works on a copy, so the base facts stay as they are. The mode is replaced whole, which is
    // why the rows repeat the file type bits.
    auto with = [](trust_facts f, uid_t owner, gid_t gid, mode_t mode) {
        f.owner = owner;
        f.group = gid;
        f.mode = mode;
        return f;
    };
    auto with_acl = [](trust_facts f, acl_write_entries acl) {
        f.acl = std::move(acl);
        return f;
    };
    const std::string the_group = "the group 100 of /etc/kma";
    // Stands for a folder that a link led through. It gets the same check as the file and its
    // folder, since whoever can write there can swap what the link leads to.
    const trust_facts link_folder{"/var/lib/kma", 0, 0, S_IFDIR | 0777, {}};
    struct trust_case {
        const char *what;
        std::vector<trust_facts> writers;
        std::string problem;
    };
    // With an ACL, the group bits of the mode show the mask and not what the owning group may do.
    // In the row with group 200 and mode 0664, the entry g::r-- leaves that group reading only, so
    // the file passes, although the same mode without an ACL is refused. The sticky bit excuses
    // nothing: a folder of mode 01777 still counts as writable by all.
    const std::vector<trust_case> cases = {
        {"a member's file, the device's group writes", {file, folder}, ""},
        {"root's file", {with(file, 0, 100, S_IFREG | 0664), folder}, ""},
        {"a member's file in a group of its own, not group-writable", {with(file, 1000, 1000, S_IFREG | 0644), folder},
         ""},
        {"an outsider's file", {with(file, 1001, 100, S_IFREG | 0644), folder},
         "/etc/kma/button_actions.cfg belongs to user 1001, who is not in " + the_group},
        {"a member's file writable by a foreign group", {with(file, 1000, 200, S_IFREG | 0664), folder},
         "/etc/kma/button_actions.cfg is writable by its group 200, not only by " + the_group},
        {"root's file writable by a foreign group", {with(file, 0, 200, S_IFREG | 0664), folder},
         "/etc/kma/button_actions.cfg is writable by its group 200, not only by " + the_group},
        {"the file writable by all", {with(file, 1000, 100, S_IFREG | 0666), folder},
         "/etc/kma/button_actions.cfg is writable by every user"},
        {"an ACL lets an outsider write",
         {with_acl(file, acl_from("u::rw-,u:1001:rw-,g::rw-,m::rw-,o::r--")), folder},
         "/etc/kma/button_actions.cfg is writable by users outside " + the_group + " (ACL)"},
        {"an ACL lets a member write",
         {with_acl(file, acl_from("u::rw-,u:1000:rw-,g::rw-,m::rw-,o::r--")), folder}, ""},
        {"an ACL lets a foreign group write",
         {file, with_acl(folder, acl_from("u::rwx,g::rwx,g:200:rwx,m::rwx,o::r-x"))},
         "/etc/kma is writable by users outside " + the_group + " (ACL)"},
        {"a foreign group's mask bits, its own entry read-only",
         {with_acl(with(file, 1000, 200, S_IFREG | 0664), acl_from("u::rw-,u:1000:rw-,g::r--,m::rw-,o::r--")),
          folder},
         ""},
        {"an ACL that cannot be read", {with_acl(file, acl_from("u::rw-,u:1001:rw-,g::r--,o::r--")), folder},
         "/etc/kma/button_actions.cfg has an access ACL that cannot be read"},
        {"the folder writable by all (sticky)", {file, with(folder, 0, 100, S_IFDIR | 01777)},
         "/etc/kma is writable by every user"},
        {"the folder owned by an outsider", {file, with(folder, 1001, 100, S_IFDIR | 02775)},
         "/etc/kma belongs to user 1001, who is not in " + the_group},
        {"a link's folder writable by all", {file, folder, link_folder}, "/var/lib/kma is writable by every user"},
    };
    for (const trust_case &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty answer means that no problem was found in any of the writers. fixture_member
        // says no for user 0, so the rows with a root owner pass only because the function accepts
        // root by itself.
        EXPECT_EQ(command_trust_problem(c.writers, 100, "/etc/kma", fixture_member), c.problem);
    }
}

// What the reader walked: the file, its folder, the folder of each link.
TEST(read_action_line, walks_links) {
    fixture_dir dir;
    dir.mkdir("etc");
    dir.mkdir("real");
    dir.write("real/actions.cfg", "non:\n");
    std::filesystem::create_symlink("../real/actions.cfg", dir.path("etc/link"));
    // An absolute link to a folder, where the first link is relative and leads to a file: the walk
    // has to follow both kinds, in the middle of a path as well as at its end.
    std::filesystem::create_symlink(dir.path("etc"), dir.path("etc-link"));
    const action_file_line got = read_action_line(dir.path("etc-link/link").c_str(), 1);
    ASSERT_TRUE(got.found) << got.problem;
    std::vector<std::string> names;
    for (const trust_facts &f : got.writers) names.push_back(f.name);
    // Taken as the parent of etc, because dir.path() would end in a slash and not match the
    // reader's name for the folder.
    const std::string top = std::filesystem::path(dir.path("etc")).parent_path().string();
    // The file comes first, then the folders in the order of the walk: top holds etc-link, etc
    // holds link, real holds the file. Folders above the fixture are passed through but not
    // listed, as no link and no file was looked up in them.
    const std::vector<std::string> want = {dir.path("real/actions.cfg"), top, dir.path("etc"), dir.path("real")};
    EXPECT_EQ(names, want);
    // The folder in which the given name itself lies, with links to folders resolved but the last
    // link not followed: etc and not real. Moving the file behind a link must not change whose
    // group decides.
    EXPECT_EQ(got.group_folder, dir.path("etc"));
    EXPECT_TRUE(S_ISREG(got.writers.front().mode));
    const action_file_line loop_read = [&] {
        // The link's target is its own name, so following it never ends. The reader must give up
        // with the error that the system has for this.
        std::filesystem::create_symlink("loop", dir.path("loop"));
        return read_action_line(dir.path("loop").c_str(), 1);
    }();
    EXPECT_FALSE(loop_read.found);
    EXPECT_EQ(loop_read.problem, "cannot open " + dir.path("loop") + ": Too many levels of symbolic links");
}

// ---- repeats -------------------------------------------------------------------

TEST(is_key_repeat, table) {
    struct repeat_case {
        const char *what;
        bool down;
        // Server times have 32 bits and wrap, while unsigned long may have 64, so the difference
        // must be taken in 32 bits. From 0xffffff00 to 0x10 it is 0x110, or 272 ms, a repeat; to
        // 0x10000 it is 0x10100, or 65792 ms, a new press. A plain 64-bit subtraction would make
        // the first one huge.
        unsigned long last, now;
        bool repeat;
    };
    const std::vector<repeat_case> cases = {
        {"the key is up: a new press", false, 1000, 1010, false},
        {"the first repeat, after the delay", true, 1000, 1660, true},
        {"a later repeat", true, 5000, 5040, true},
        {"a busy server's late repeat", true, 1000, 1850, true},
        {"a press after a long silence: the release was lost", true, 1000, 4000, false},
        {"across the wrap of the server's clock", true, 0xffffff00UL, 0x10UL, true},
        {"a long silence across the wrap", true, 0xffffff00UL, 0x10000UL, false},
    };
    for (const repeat_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_key_repeat(c.down, c.last, c.now, 660, 40), c.repeat);
    }
}

}  // namespace
