// Owning handles for what C libraries hand out, released by the library's
// own function when the handle goes, on every path out of a function:
//   handle<FILE, std::fclose> file(std::fopen(path, "r"));
//   handle<XRRCrtcInfo, XRRFreeCrtcInfo> crtc(XRRGetCrtcInfo(d, resources, id));
// and a file descriptor, closed the same way:
//   unique_fd dir{open(path, O_PATH | O_DIRECTORY | O_CLOEXEC)};
#ifndef HANDLE_H
#define HANDLE_H

#include <memory>

#include <unistd.h>

template <auto release>
struct released_by {
    template <class T>
    void operator()(T *p) const {
        release(p);
    }
};

template <class T, auto release>
using handle = std::unique_ptr<T, released_by<release>>;

struct unique_fd {
    int fd = -1;
    unique_fd() = default;
    explicit unique_fd(int descriptor) : fd(descriptor) {}
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() {
        if (fd >= 0) close(fd);
    }
};

#endif
