// The OS information collector: what the "About Quorvel OS" window shows,
// gathered from the release file, the kernel and the device tree into one
// record of fixed-size texts.
#ifndef QINFOLIB_H
#define QINFOLIB_H

// Seven NUL-terminated byte strings; a longer text is cut to the field's
// size - 1. The record owns no memory and may be copied byte for byte.
struct qinfo_record {
    char os_name[160];
    char os_type[32];
    char os_version[64];
    char kernel_version[128];
    char soc[128];
    char cpu[160];
    char gpu[128];
};

// Fills every field (a fallback text where nothing could be read).
// A null record is left alone.
void qinfo_collect(qinfo_record *record);

// Writes the seven fields to standard output, one "Key: value" line each.
// A null record prints nothing.
void qinfo_print(const qinfo_record *record);

#endif
