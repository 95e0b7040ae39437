// libFuzzer target: any text as one stored touch-button action line, split
// by the library's split that the editor and the performer share. The
// product's rules: at most two tokens, the kind word and the text; neither
// is empty or holds a colon; both lie inside the line, in order, and the
// text is never longer than the line; what is left over starts after the
// text; a carriage return ends no token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kmalib.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool inside(const char *p, const std::string &line) { return p >= line.data() && p <= line.data() + line.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string original(reinterpret_cast<const char *>(data), size);
    std::string line = original;
    line.push_back('\0');
    const std::size_t length = std::strlen(line.c_str());
    const char *kind = nullptr;
    const char *text = nullptr;
    const char *rest = nullptr;
    split_button_action(line.data(), &kind, &text, &rest);
    if (kind == nullptr) {
        require(text == nullptr && rest == nullptr);
        // No kind word: the line held colons only (and perhaps a final CR).
        std::string cut = original.substr(0, length);
        if (!cut.empty() && cut.back() == '\r') cut.pop_back();
        require(cut.find_first_not_of(':') == std::string::npos);
        return 0;
    }
    require(inside(kind, line) && kind[0] != '\0' && std::strchr(kind, ':') == nullptr);
    require(std::strlen(kind) <= length);
    if (text == nullptr) {
        require(rest == nullptr);
        return 0;
    }
    require(inside(text, line) && text > kind && text[0] != '\0' && std::strchr(text, ':') == nullptr);
    require(std::strlen(text) < length);
    // The text is the original bytes where it stands.
    require(original.compare(static_cast<std::size_t>(text - line.data()), std::strlen(text), text) == 0);
    if (rest != nullptr) {
        require(inside(rest, line) && rest > text + std::strlen(text));
        require(original[static_cast<std::size_t>(rest - line.data()) - 1] == ':');
    } else {
        // The text ran to the end: only a dropped final CR may follow it.
        const std::size_t end = static_cast<std::size_t>(text - line.data()) + std::strlen(text);
        require(end == length || (end == length - 1 && original[end] == '\r'));
    }
    return 0;
}
