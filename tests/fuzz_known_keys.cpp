// libFuzzer target: any bytes as the known-keys file, read in the hotkey
// menu's pieces of at most 1023 bytes and split as the menu splits them.
// An item always has a label and a key text without colons, and no line
// break in either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kmaw_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<FILE, int (*)(FILE *)> file(fmemopen(const_cast<uint8_t *>(data), size, "r"), std::fclose);
    if (!file) return 0;
    char line[1024];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        const char *label = nullptr;
        const char *key = nullptr;
        if (!kmaw_internal::split_known_keys_line(line, &label, &key)) continue;
        if (label == nullptr || key == nullptr || label[0] == '\0') std::abort();
        if (std::strpbrk(label, ":\n") != nullptr || std::strpbrk(key, ":\n") != nullptr) std::abort();
        if (label < line || key < line || key >= line + sizeof line) std::abort();
    }
    return 0;
}
