// libFuzzer target: any bytes as the expected-rotation file and as
// rotate_screen's argument give one of the four angles, without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "kmalib_internal.h"

namespace {
bool is_angle(int a) { return a == 0 || a == 90 || a == 180 || a == 270; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("rotation", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    if (!is_angle(kma_internal::rotation_from_file(path.c_str()))) std::abort();

    const std::string argument(reinterpret_cast<const char *>(data), size);
    if (!is_angle(kma_internal::rotation_argument_angle(argument.c_str()))) std::abort();
    return 0;
}
