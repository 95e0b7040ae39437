// libFuzzer target: any text as one stored touch-button action line, split
// as the editors' loader splits it. A kind word, when there is one, is not
// empty and holds no colon; neither does the text after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kmaw_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string line(reinterpret_cast<const char *>(data), size);
    line.push_back('\0');
    const char *kind = nullptr;
    const char *text = nullptr;
    kmaw_internal::split_action_line(line.data(), &kind, &text);
    if (kind == nullptr) {
        if (text != nullptr) std::abort();
        return 0;
    }
    if (kind[0] == '\0' || std::strchr(kind, ':') != nullptr) std::abort();
    if (text != nullptr && (text[0] == '\0' || std::strchr(text, ':') != nullptr)) std::abort();
    return 0;
}
