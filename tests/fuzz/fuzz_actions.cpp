// libFuzzer target: any bytes as the touch-button actions file; every line
// read comes back without its line feed, and nothing leaks or overruns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "kmalib_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("button_actions", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    for (int n = -1; n <= 4; ++n) {
        char *line = kma_internal::nth_button_action_from(path.c_str(), n);
        if (line == nullptr) continue;
        if (n < 1 || std::strchr(line, '\n') != nullptr) std::abort();
        std::free(line);
    }
    return 0;
}
