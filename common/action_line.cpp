/*
 * Cuts the line into pieces inside the caller's own buffer, so the pointers handed back last only
 * as long as that buffer does.
 */
#include "action_line.h"

#include <cstddef>
#include <cstring>

void split_button_action(char *line, const char **kind, const char **text, const char **rest) {
    *kind = nullptr;
    *text = nullptr;
    *rest = nullptr;
    if (line == nullptr) return;
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    char *p = line + std::strspn(line, ":");
    if (*p == '\0') return;
    *kind = p;
    p += std::strcspn(p, ":");
    if (*p == '\0') return;
    *p++ = '\0';
    p += std::strspn(p, ":");
    if (*p == '\0') return;
    *text = p;
    p += std::strcspn(p, ":");
    // A lone closing colon still counts: "key:a:" gives rest as an empty string, not null.
    if (*p == '\0') return;
    *p++ = '\0';
    *rest = p;
}
