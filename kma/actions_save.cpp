// The durable save of the touch-button actions file. The folder is shared by
// a group of users, so a symbolic link in it is followed only when its owner
// could have made it for us (the kernel's rule for links in shared folders),
// and the content is replaced by rename, so a full disk, a crash or a power
// cut never leaves a cut file.
#include "actions_save.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel's own limit of links followed in one lookup.
constexpr int max_link_hops = 40;

void complain_cannot_open() { std::fputs("Can not open file button_actions.cfg for writing\n", stderr); }

void complain_cannot_write(int error) {
    std::fprintf(stderr, "Can not write file button_actions.cfg: %s\n", std::strerror(error));
}

// A link is followed only when it belongs to the user who saves or to the
// owner of the folder that holds it: anybody else who can write the folder
// could otherwise point it at a file of ours (~/.bashrc) or, for root, at
// any file of the system.
bool link_may_be_followed(const std::string &link) {
    struct stat own {};
    if (lstat(link.c_str(), &own) != 0) return false;
    if (own.st_uid == geteuid()) return true;
    g_autofree char *folder = g_path_get_dirname(link.c_str());
    struct stat holder {};
    return stat(folder, &holder) == 0 && holder.st_uid == own.st_uid;
}

// The file a save must update: the path itself, or, when it is a symbolic
// link (a read-only root whose data lives on another partition), the file
// the link leads to, so the link stays and keeps working. False when a link
// must not be followed or the links never end.
bool save_target(const char *path, std::string &target) {
    target = path;
    for (int hops = 0; hops <= max_link_hops; ++hops) {
        g_autoptr(GError) error = nullptr;
        g_autofree char *link = g_file_read_link(target.c_str(), &error);
        if (link == nullptr) return true;
        if (hops == max_link_hops || !link_may_be_followed(target)) return false;
        if (link[0] == '/') {
            target = link;
        } else {
            g_autofree char *folder = g_path_get_dirname(target.c_str());
            target = std::string(folder) + "/" + link;
        }
    }
    return false;
}

// Writes all of the text at the start of the file; 0 or the error.
int write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes a rename durable: the folder's entry is what a power cut could lose.
void sync_folder(const std::string &file) {
    g_autofree char *folder = g_path_get_dirname(file.c_str());
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

enum class replaced { done, failed, in_place };

// Writes the text to a new file beside the target and renames it over the
// target. Says when to rewrite in place instead: the folder refuses a new
// file (permissions, a read-only folder), or the target cannot be renamed
// over (a bind mount, another file system, a sticky folder whose file is
// someone else's).
replaced save_by_replacing(const std::string &target, const struct stat *old, const std::string &text) {
    g_autofree char *folder = g_path_get_dirname(target.c_str());
    g_autofree char *base = g_path_get_basename(target.c_str());
    g_autofree char *temp = g_strdup_printf("%s/.%s.XXXXXX", folder, base);
    // Created with 0666 for the kernel to apply the umask: the umask is
    // process-wide and never changed here.
    const int fd = g_mkstemp_full(temp, O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS) return replaced::in_place;
        if (error == ENOSPC || error == EDQUOT) {
            complain_cannot_write(error);
        } else {
            complain_cannot_open();
        }
        return replaced::failed;
    }
    if (old != nullptr) {
        // Keeps the old group where the user belongs to it (otherwise the
        // folder's group applies), and the old mode.
        (void)!fchown(fd, static_cast<uid_t>(-1), old->st_gid);
        (void)!fchmod(fd, old->st_mode & 07777);
    }
    int error = write_all(fd, text);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    bool renaming = false;
    if (error == 0 && std::rename(temp, target.c_str()) != 0) {
        error = errno;
        renaming = true;
    }
    if (error == 0) {
        sync_folder(target);
        return replaced::done;
    }
    unlink(temp);
    if (renaming && (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES)) return replaced::in_place;
    complain_cannot_write(error);
    return replaced::failed;
}

// Rewrites the target where it stands. It is never truncated first: the text
// goes over the old content (whose blocks need no new space on a full disk),
// then the file is cut to the text's length. Only a plain file is written
// into: a FIFO or a device put in the shared folder is refused, never waited
// on.
bool save_in_place(const std::string &target, const std::string &text) {
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
        complain_cannot_open();
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        complain_cannot_open();
        return false;
    }
    int error = write_all(fd, text);
    if (error == 0 && ftruncate(fd, static_cast<off_t>(text.size())) != 0) error = errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) complain_cannot_write(error);
    return error == 0;
}

}  // namespace

bool save_actions_text(const char *path, const std::string &text) {
    std::string target;
    if (!save_target(path, target)) {
        complain_cannot_open();
        return false;
    }
    struct stat old {};
    const bool exists = lstat(target.c_str(), &old) == 0;
    // A file the user may not write keeps its content: replacing it through
    // the folder would get round its permissions.
    if (exists && access(target.c_str(), W_OK) != 0) {
        complain_cannot_open();
        return false;
    }
    switch (save_by_replacing(target, exists ? &old : nullptr, text)) {
    case replaced::done: return true;
    case replaced::failed: return false;
    case replaced::in_place: return save_in_place(target, text);
    }
    return false;
}
