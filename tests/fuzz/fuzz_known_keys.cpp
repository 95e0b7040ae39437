// libFuzzer target: any bytes as the known-keys file, read in the hotkey
// menu's pieces of at most 1023 bytes and split as the menu splits them.
// An item always has a label and a key text without colons, and no line
// break in either: at most two tokens, the label before the key, both the
// line's own bytes where they stand, never longer than the line together.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kmaw_access.h"

#include "handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    handle<FILE, std::fclose> file(fmemopen(const_cast<uint8_t *>(data), size, "r"));
    if (!file) return 0;
    char line[1024];
    char original[1024];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        std::memcpy(original, line, sizeof line);
        const std::size_t length = std::strlen(line);
        const char *label = nullptr;
        const char *key = nullptr;
        if (!kmaw_internal::split_known_keys_line(line, &label, &key)) continue;
        if (label == nullptr || key == nullptr || label[0] == '\0') std::abort();
        if (std::strpbrk(label, ":\n") != nullptr || std::strpbrk(key, ":\n") != nullptr) std::abort();
        if (label < line || key <= label || key >= line + sizeof line) std::abort();
        const std::size_t label_length = std::strlen(label);
        const std::size_t key_length = std::strlen(key);
        if (key < label + label_length + 1 || label_length + key_length >= length) std::abort();
        if (std::memcmp(original + (label - line), label, label_length) != 0) std::abort();
        if (std::memcmp(original + (key - line), key, key_length) != 0) std::abort();
    }
    return 0;
}
