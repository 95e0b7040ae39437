// The durable save of the touch-button actions file, without a window: the
// links it follows in a folder shared by a group, the ways a folder refuses
// a rename, and the umask it never touches. Cases that need other users run
// the save in a child process that has become that user (as setpriv does:
// groups, then group, then user), so the kernel checks real permissions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "actions_save.h"
#include "fixture_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string old_text = "non:\nkey:ctrl+alt+t\ncmd:/usr/bin/xterm\n";
const std::string new_text = "cmd:/usr/bin/xterm\nnon:\nnon:\n";
const std::string cannot_open = "Can not open file button_actions.cfg for writing\n";

// Two members of the group that shares the folder, as numbers: the kernel
// needs no names for them.
constexpr uid_t member = 61001;
constexpr uid_t other_member = 61002;
constexpr gid_t shared_group = 61000;

bool can_switch_users() { return geteuid() == 0 && setgroups(0, nullptr) == 0; }

struct saved_by {
    bool stored;
    std::string said;
    bool finished;  // false: it hung, or died
};

// Saves text to path as user uid (in the shared group), or as this process
// when uid is 0, in a child that is stopped after 10 seconds.
saved_by save_as(uid_t uid, const std::string &path, const std::string &text) {
    char said_path[] = "/tmp/qv-said.XXXXXX";
    const int said_fd = mkstemp(said_path);
    if (said_fd < 0) return {false, "mkstemp failed", false};
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        dup2(said_fd, STDERR_FILENO);
        if (uid != 0) {
            const gid_t groups[] = {shared_group};
            if (setgroups(1, groups) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
                _exit(3);
            }
        }
        _exit(save_actions_text(path.c_str(), text) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string said;
    char buffer[512];
    ssize_t n;
    lseek(said_fd, 0, SEEK_SET);
    while ((n = read(said_fd, buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(n));
    close(said_fd);
    unlink(said_path);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    return {finished && WEXITSTATUS(status) == 0, said, finished};
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string &path, const std::string &text, uid_t owner, gid_t group, mode_t mode) {
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void link_as(const std::string &target, const std::string &link, uid_t owner) {
    fs::remove(link);
    fs::create_symlink(target, link);
    ASSERT_EQ(lchown(link.c_str(), owner, owner == 0 ? 0 : shared_group), 0) << link;
}

// A folder shared like /etc/kma: root's, group-writable for the group, with
// the set-group-ID bit.
std::string shared_folder(const fixture_dir &dir, const std::string &name, mode_t mode = 02775) {
    dir.mkdir(name);
    const std::string path = dir.path(name);
    EXPECT_EQ(chown(path.c_str(), 0, shared_group), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
}

class actions_save : public testing::Test {
protected:
    void SetUp() override {
        if (!can_switch_users()) GTEST_SKIP() << "needs root to act as other users";
        // Others must reach the fixture's folders.
        chmod(dir.path().c_str(), 0755);
        home = shared_folder(dir, "home", 0755);
        ASSERT_EQ(chown(home.c_str(), member, member), 0);
        kma = shared_folder(dir, "kma");
        actions = kma + "/button_actions.cfg";
    }
    fixture_dir dir;
    std::string home;
    std::string kma;
    std::string actions;
};

// A link in the shared folder is followed only when it is the saver's own
// or the folder owner's, at every hop; otherwise nothing is written anywhere.
TEST_F(actions_save, links_are_followed_only_when_they_can_be_trusted) {
    const std::string elsewhere = shared_folder(dir, "data", 0755);
    const std::string victim = home + "/.bashrc";
    struct link_case {
        const char *what;
        uid_t saver;
        std::vector<std::pair<std::string, uid_t>> hops;  // each link's target and owner, from the actions file
        bool followed;
    };
    const std::vector<link_case> cases = {
        {"another member's link to the saver's own file", member, {{victim, other_member}}, false},
        {"another member's link, saved by root", 0, {{victim, other_member}}, false},
        {"the saver's own link", member, {{victim, member}}, true},
        {"the folder owner's link", member, {{victim, 0}}, true},
        {"the saver's link, then another member's in a folder of root's",
         member,
         {{elsewhere + "/hop", member}, {victim, other_member}},
         false},
        {"the saver's link, then root's in a folder of root's", member, {{elsewhere + "/hop", member}, {victim, 0}},
         true},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.what);
        put(victim, "the user's own settings\n", member, member, 0644);
        fs::remove(elsewhere + "/hop");
        std::string link = actions;
        for (const auto &[target, owner] : c.hops) {
            link_as(target, link, owner);
            link = target;
        }
        const saved_by result = save_as(c.saver, actions, new_text);
        ASSERT_TRUE(result.finished);
        EXPECT_TRUE(fs::is_symlink(actions)) << "the link stays";
        if (c.followed) {
            EXPECT_TRUE(result.stored);
            EXPECT_EQ(result.said, "");
            EXPECT_EQ(slurp(victim), new_text);
        } else {
            EXPECT_FALSE(result.stored);
            EXPECT_EQ(result.said, cannot_open);
            EXPECT_EQ(slurp(victim), "the user's own settings\n");
        }
        for (const auto &entry : fs::directory_iterator(kma)) {
            EXPECT_EQ(entry.path().filename().string().rfind(".", 0), std::string::npos) << entry.path();
        }
    }
}

// Links that never end: a failure with the usual message, and every link
// stays a link.
TEST_F(actions_save, a_link_loop_is_a_failure_and_replaces_no_link) {
    struct loop_case {
        const char *what;
        std::vector<std::string> links;  // each leads to the next, the last to the first
    };
    const std::vector<loop_case> cases = {
        {"a link to itself", {actions}},
        {"two links", {actions, kma + "/other"}},
        {"a chain longer than the kernel follows", {}},
    };
    for (const loop_case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &entry : fs::directory_iterator(kma)) fs::remove(entry.path());
        std::vector<std::string> links = c.links;
        if (links.empty()) {
            // 41 links in a row, the last to a file: one hop too many.
            for (int i = 0; i <= 40; ++i) links.push_back(i == 0 ? actions : kma + "/hop" + std::to_string(i));
            for (std::size_t i = 0; i + 1 < links.size(); ++i) link_as(links[i + 1], links[i], member);
            put(kma + "/end", old_text, member, shared_group, 0664);
            link_as(kma + "/end", links.back(), member);
        } else {
            for (std::size_t i = 0; i < links.size(); ++i) link_as(links[(i + 1) % links.size()], links[i], member);
        }
        const saved_by result = save_as(member, actions, new_text);
        ASSERT_TRUE(result.finished);
        EXPECT_FALSE(result.stored);
        EXPECT_EQ(result.said, cannot_open);
        for (const std::string &link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
        if (c.links.empty()) {
            EXPECT_EQ(slurp(kma + "/end"), old_text);
        }
    }
}

// A sticky folder (or a file that is someone else's but writable by the
// user) lets the user make a new file but refuses the rename over the old
// one: the old file is rewritten in place, and stays root's.
TEST_F(actions_save, a_refused_rename_falls_back_to_writing_in_place) {
    const std::string sticky = shared_folder(dir, "sticky", 01777);
    const std::string file = sticky + "/button_actions.cfg";
    put(file, old_text, 0, 0, 0666);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const saved_by result = save_as(member, file, new_text);
    ASSERT_TRUE(result.finished);
    EXPECT_TRUE(result.stored);
    EXPECT_EQ(result.said, "");
    EXPECT_EQ(slurp(file), new_text);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten where it stands";
    EXPECT_EQ(after.st_uid, 0u);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(sticky)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"button_actions.cfg"}) << "no new file left behind";
}

// A FIFO or a device where the file should be, in a folder the user cannot
// add to (so the only way is to write in place): refused at once.
TEST_F(actions_save, a_fifo_in_a_closed_folder_is_refused_without_waiting) {
    const std::string closed = shared_folder(dir, "closed", 0755);
    const std::string fifo = closed + "/button_actions.cfg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);
    const saved_by result = save_as(member, fifo, new_text);
    ASSERT_TRUE(result.finished) << "the save waited for a reader of the FIFO";
    EXPECT_FALSE(result.stored);
    EXPECT_EQ(result.said, cannot_open);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The umask is the process's, shared by every thread: a save must never
// change it, not even for a moment. Another thread reads it from the kernel
// over and over while saves run.
TEST(actions_save_umask, never_changes_while_saving_and_gives_the_new_file_its_mode) {
    fixture_dir dir;
    const std::string path = dir.path("button_actions.cfg");
    const mode_t before = umask(027);
    std::atomic<bool> saving{true};
    std::atomic<int> readings{0};
    std::atomic<int> other{0};
    std::thread watcher([&] {
        while (saving) {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("Umask:", 0) != 0) continue;
                ++readings;
                if (line.find("0027") == std::string::npos) ++other;
            }
        }
    });
    // Saves go on until the watcher has read the umask often while they run
    // (on a busy machine it may not even start before 300 saves are done),
    // within a bound for a kernel that never shows it.
    bool stored = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; (i < 300 || readings.load() < 50) && std::chrono::steady_clock::now() < give_up; ++i) {
        if (i % 50 == 0) fs::remove(path);
        stored = save_actions_text(path.c_str(), new_text) && stored;
    }
    saving = false;
    watcher.join();
    umask(before);
    EXPECT_TRUE(stored);
    EXPECT_GE(readings.load(), 50);
    EXPECT_EQ(other.load(), 0) << "the umask changed during a save";
    struct stat made {};
    ASSERT_EQ(stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0640u);
    EXPECT_EQ(slurp(path), new_text);
}

}  // namespace
