// libFuzzer target: any bytes as the release file. The OS name and version
// come back terminated within their fields, the name always starting with
// the product name, whatever the lines look like.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "qinfolib_internal.h"

namespace {

int no_uname(struct utsname *) { return -1; }

void expect_terminated(const char *buffer, std::size_t capacity) {
    if (std::memchr(buffer, '\0', capacity) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("os-release", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const qinfo_internal::sources src{path.c_str(), {"/nonexistent", "/nonexistent"},
                                      {"/nonexistent", "/nonexistent"}, no_uname};
    char name[160];
    char version[64];
    std::memset(name, 'x', sizeof name);
    std::memset(version, 'x', sizeof version);
    qinfo_internal::collect_os_name(name, sizeof name, src);
    qinfo_internal::collect_os_version(version, sizeof version, src);
    expect_terminated(name, sizeof name);
    expect_terminated(version, sizeof version);
    if (std::strncmp(name, "Quorvel OS", 10) != 0) std::abort();
    if (version[0] == '\0') std::abort();  // "unknown" when nothing usable
    return 0;
}
