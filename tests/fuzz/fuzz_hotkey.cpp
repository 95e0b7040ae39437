// libFuzzer target: any text as a stored action line, read as kma-buttons
// reads it at a press (the shared split, then the hotkey parser for "key:"
// lines). Nothing crashes; a line is either unusable with a reason, or its
// text is part of the line; a hotkey that can be sent names at least one
// key, every key is a real keysym, and its "+"-joined sequence reads back,
// name by name, as the same keysyms (what is handed to libxdo).
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kmabuttonslib.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size);
    const button_action action = interpret_button_action(line.c_str());
    const std::string whole = line.c_str();
    switch (action.kind) {
    case button_action_kind::unusable: require(!action.problem.empty()); return 0;
    case button_action_kind::nothing: require(action.text.empty() && action.problem.empty()); return 0;
    case button_action_kind::command:
        require(action.problem.empty() && action.text.find(':') == std::string::npos);
        require(whole.find(action.text) != std::string::npos);
        return 0;
    case button_action_kind::hotkey: break;
    }
    require(action.problem.empty() && action.text.find(':') == std::string::npos);
    require(whole.find(action.text) != std::string::npos);
    const hotkey_keys keys = parse_hotkey(action.text.c_str());
    if (!keys.ok) {
        require(!keys.problem.empty() && keys.keysyms.empty());
        return 0;
    }
    require(!keys.keysyms.empty());
    std::size_t start = 0;
    for (std::size_t i = 0; i < keys.keysyms.size(); ++i) {
        require(keys.keysyms[i] != NoSymbol);
        const std::size_t plus = keys.sequence.find('+', start);
        const std::string name = keys.sequence.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        require(XStringToKeysym(name.c_str()) == keys.keysyms[i]);
        require((plus == std::string::npos) == (i + 1 == keys.keysyms.size()));
        start = plus + 1;
    }
    return 0;
}
