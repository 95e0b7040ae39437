// The OS information collector: reads /etc/os-release, the kernel's system
// identification and the device tree into a qinfo_record. Nothing here
// reports errors; whatever cannot be read becomes the field's fallback text.
#include "qinfolib.h"
#include "handle.h"
#include "qinfolib_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>

namespace {

using file_ptr = handle<FILE, std::fclose>;
using dir_ptr = handle<DIR, closedir>;
using malloc_ptr = handle<char, std::free>;

// Reads of the release file look at no more of a line than this.
constexpr std::size_t release_line_max = 511;

// The cast matters: isspace is undefined for a negative char, which bytes above 127 can be.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A buffer shorter than the word gets it cut but terminated; a null or zero-sized one is left
// alone.
void set_unknown(char *buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    std::snprintf(buffer, capacity, "%s", "unknown");
}

// Writes a terminated text whenever the buffer has room for one byte. A null or empty source
// becomes "unknown", so callers cannot use this to store an empty field. The source must not
// overlap the buffer, because the bytes go through memcpy.
void safe_copy(char *buffer, std::size_t capacity, const char *source) {
    if (buffer == nullptr || capacity == 0) return;
    if (source == nullptr || source[0] == '\0') {
        set_unknown(buffer, capacity);
        return;
    }
    std::size_t n = std::strlen(source);
    // One byte is kept for the terminator: with a capacity of 4, "arm64" becomes "arm".
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(buffer, source, n);
    buffer[n] = '\0';
}

// Leading and trailing white space, then exactly one pair of matching quotes.
void trim_in_place(char *text) {
    if (text == nullptr) return;
    char *start = text;
    while (*start != '\0' && is_space(*start)) ++start;
    // The ranges overlap, hence memmove; the extra byte carries the terminator along.
    if (start != text) std::memmove(text, start, std::strlen(start) + 1);

    std::size_t len = std::strlen(text);
    while (len > 0 && is_space(text[len - 1])) text[--len] = '\0';

    // The length test keeps a lone quote from being taken as both ends of a pair. White space
    // inside the quotes survives, since trimming is already done.
    if (len >= 2 && ((text[0] == '"' && text[len - 1] == '"') ||
                     (text[0] == '\'' && text[len - 1] == '\''))) {
        std::memmove(text, text + 1, len - 2);
        // For "12" in its quotes, len is 4: two bytes move down and the terminator lands at index
        // 2.
        text[len - 2] = '\0';
    }
}

// The first line that starts with "KEY=" decides. Only the first 511 bytes
// of a line are looked at, and the rest of an over-long line is never taken
// for a line of its own: a long PRETTY_NAME cannot smuggle in another key.
bool read_key_value(const char *path, const char *key, char *buffer, std::size_t capacity) {
    file_ptr f(std::fopen(path, "r"));
    if (!f) return false;

    const std::size_t n = std::strlen(key);
    // Pieces of at most 511 bytes, so one huge line costs no memory; the
    // pieces after the first of an over-long line are skipped.
    char piece[release_line_max + 1];
    // True when the next piece begins a new line, false while an over-long line is still being
    // read.
    bool line_start = true;
    for (;;) {
        // Cleared first so that the line's end is found even after a NUL
        // byte inside the piece: fgets stores nothing past its own
        // terminator.
        std::memset(piece, 0, sizeof piece);
        if (std::fgets(piece, sizeof piece, f.get()) == nullptr) break;
        const bool first_piece = line_start;
        // A line of 600 bytes has no newline in its first piece, so the second is skipped; the
        // newline in that second piece makes the third a line start again.
        line_start = std::memchr(piece, '\n', sizeof piece) != nullptr;
        if (!first_piece) continue;
        // The test for '=' right after the key keeps VERSION from matching a VERSION_ID line.
        if (std::strncmp(piece, key, n) != 0 || piece[n] != '=') continue;
        char *value = piece + n + 1;
        trim_in_place(value);
        // An empty value ends the search as a failure with the buffer untouched; a later line with
        // the same key is not tried.
        if (value[0] == '\0') return false;
        safe_copy(buffer, capacity, value);
        return true;
    }
    return false;
}

// Without a machine name the answer is 64-bit. Otherwise the digits decide: "aarch64" and "x86_64"
// pass, "armv7l" does not.
bool is_64bit_machine(const char *machine) {
    return machine == nullptr || std::strstr(machine, "64") != nullptr;
}

// Whole file into a terminated heap buffer; false for a missing, unreadable
// or empty file.
bool read_binary_file(const char *path, malloc_ptr &content, std::size_t &length) {
    content.reset();
    length = 0;
    file_ptr f(std::fopen(path, "rb"));
    if (!f) return false;

    std::size_t capacity = 256;
    // One byte more than the capacity is allocated throughout, so the terminator fits even when
    // the data fills the buffer.
    malloc_ptr data(static_cast<char *>(std::calloc(capacity + 1, 1)));
    if (!data) return false;
    std::size_t used = 0;
    for (;;) {
        // A 300-byte file fills the first 256 bytes, then the buffer doubles to 512 and reading
        // goes on from offset 256.
        if (used == capacity) {
            capacity *= 2;
            char *grown = static_cast<char *>(std::realloc(data.get(), capacity + 1));
            // A failed realloc leaves the old block valid and still held by data.
            if (grown == nullptr) return false;
            // After a successful realloc the old pointer is dead, so the handle must let go of it
            // before taking the new one, or it would be freed again.
            data.release();
            data.reset(grown);
        }
        std::size_t got = std::fread(data.get() + used, 1, capacity - used, f.get());
        if (got == 0) break;
        used += got;
    }
    // fread returns 0 at the end and on an error alike; ferror tells them apart, and a partly read
    // file is dropped.
    if (std::ferror(f.get()) || used == 0) return false;
    data.get()[used] = '\0';
    // The caller's content and length are set only here, so after any failure they stay empty and
    // zero.
    content = std::move(data);
    length = used;
    return true;
}

// A byte search: NUL bytes count like any other, so the needle is found in
// every string of a device-tree string list.
bool buffer_contains(const char *data, std::size_t length, const char *needle) {
    if (data == nullptr || needle == nullptr) return false;
    const std::size_t n = std::strlen(needle);
    // An empty needle counts as not found. The length test also spares the loop a needle longer
    // than the data.
    if (n == 0 || length < n) return false;
    // A match may start anywhere, not just at the start of a string: "mali-t860" is found inside
    // "arm,mali-t860".
    for (std::size_t i = 0; i + n <= length; ++i) {
        if (std::memcmp(data + i, needle, n) == 0) return true;
    }
    return false;
}

// The result holds at most 255 bytes; a longer path is cut there.
std::string join_path(const char *root, const char *relative) {
    char path[256];
    std::snprintf(path, sizeof path, "%s/%s", root, relative);
    return path;
}

// Tries the roots in order. A root whose file is unreadable or lacks the needle does not settle
// the answer; the next one is still asked.
bool dt_file_contains(const char *relative, const char *needle, const qinfo_internal::sources &src) {
    for (const char *root : src.dt_roots) {
        malloc_ptr content;
        std::size_t length = 0;
        if (!read_binary_file(join_path(root, relative).c_str(), content, length)) continue;
        if (buffer_contains(content.get(), length, needle)) return true;
    }
    return false;
}

// The first root that gives visible text wins. On false the buffer is untouched, and the caller
// supplies the fallback.
bool dt_read_text(const char *relative, char *buffer, std::size_t capacity,
                  const qinfo_internal::sources &src) {
    for (const char *root : src.dt_roots) {
        malloc_ptr content;
        std::size_t length = 0;
        if (!read_binary_file(join_path(root, relative).c_str(), content, length)) continue;
        char *text = content.get();
        for (std::size_t i = 0; i < length; ++i) {
            // Turns a string list into one line: the NULs between strings become spaces, and the
            // one at the end is then trimmed as white space.
            if (text[i] == '\0') text[i] = ' ';
        }
        while (length > 0 && is_space(text[length - 1])) --length;
        text[length] = '\0';
        // A file of nothing but NULs or blanks counts as missing, so the next root gets its turn.
        if (length > 0) {
            safe_copy(buffer, capacity, text);
            return true;
        }
    }
    return false;
}

// Reads the compatible list at the top of the tree; the SoC, CPU and GPU collectors all ask this
// first.
bool is_rk3399(const qinfo_internal::sources &src) {
    return dt_file_contains("compatible", "rockchip,rk3399", src);
}

void count_cpu_compatibles(int *a53, int *a72, const qinfo_internal::sources &src) {
    *a53 = 0;
    *a72 = 0;
    for (const char *cpus : src.cpu_dirs) {
        dir_ptr dir(opendir(cpus));
        if (!dir) continue;
        while (const dirent *entry = readdir(dir.get())) {
            // Takes nodes such as "cpu@0" and passes over "cpu-map", "." and "..".
            if (std::strncmp(entry->d_name, "cpu@", 4) != 0) continue;
            char path[512];
            std::snprintf(path, sizeof path, "%s/%s/compatible", cpus, entry->d_name);
            malloc_ptr content;
            std::size_t length = 0;
            if (!read_binary_file(path, content, length)) continue;
            // The list is searched for each core type separately; a CPU that names neither is not
            // counted at all.
            if (buffer_contains(content.get(), length, "arm,cortex-a53")) ++*a53;
            if (buffer_contains(content.get(), length, "arm,cortex-a72")) ++*a72;
        }
        // Stops at the first directory that yielded a count. Both paths can show the same tree,
        // and going on would count each core twice.
        if (*a53 > 0 || *a72 > 0) return;
    }
}

}  // namespace

namespace qinfo_internal {

// The real system's places, in the order they are tried. The collectors reach files and uname only
// through such a set, so another set redirects them all.
const sources system_sources = {
    "/etc/os-release",
    {"/proc/device-tree", "/sys/firmware/devicetree/base"},
    {"/proc/device-tree/cpus", "/sys/firmware/devicetree/base/cpus"},
    ::uname,
};

void collect_os_name(char *buffer, std::size_t capacity, const sources &src) {
    if (buffer == nullptr || capacity == 0) return;
    char id[64] = {};
    char version_id[64] = {};
    char codename[64] = {};
    char pretty[160] = {};
    // The results of these reads are ignored on purpose of the zeroed arrays: a key that is
    // missing or empty leaves its array empty, and the tests below look at that.
    read_key_value(src.os_release, "ID", id, sizeof id);
    read_key_value(src.os_release, "VERSION_ID", version_id, sizeof version_id);
    read_key_value(src.os_release, "VERSION_CODENAME", codename, sizeof codename);
    read_key_value(src.os_release, "PRETTY_NAME", pretty, sizeof pretty);

    // Both parts are needed: "12" and "bookworm" give "Quorvel OS (Debian 12 bookworm)". With
    // either one missing, the choice falls to PRETTY_NAME, then ID, then the bare name.
    if (version_id[0] != '\0' && codename[0] != '\0') {
        std::snprintf(buffer, capacity, "Quorvel OS (Debian %s %s)", version_id, codename);
    } else if (pretty[0] != '\0') {
        std::snprintf(buffer, capacity, "Quorvel OS (%s)", pretty);
    } else if (id[0] != '\0') {
        std::snprintf(buffer, capacity, "Quorvel OS (%s)", id);
    } else {
        safe_copy(buffer, capacity, "Quorvel OS");
    }
}

// Judges by the machine name the kernel reports, and answers 64-bit when uname fails.
void collect_os_type(char *buffer, std::size_t capacity, const sources &src) {
    struct utsname info {};
    if (src.uname_fn(&info) == 0) {
        safe_copy(buffer, capacity, is_64bit_machine(info.machine) ? "64-bit" : "32-bit");
    } else {
        safe_copy(buffer, capacity, "64-bit");
    }
}

void collect_os_version(char *buffer, std::size_t capacity, const sources &src) {
    // read_key_value writes the buffer only on success, so the fallback has to be set here.
    if (!read_key_value(src.os_release, "VERSION", buffer, capacity)) set_unknown(buffer, capacity);
}

void collect_kernel_version(char *buffer, std::size_t capacity, const sources &src) {
    struct utsname info {};
    if (src.uname_fn(&info) == 0) {
        safe_copy(buffer, capacity, info.release);
    } else {
        set_unknown(buffer, capacity);
    }
}

// The chip's own name goes before the device tree's model text, which is used only when the chip
// is not recognised.
void collect_soc(char *buffer, std::size_t capacity, const sources &src) {
    if (is_rk3399(src)) {
        safe_copy(buffer, capacity, "Rockchip RK3399");
        return;
    }
    char model[128] = {};
    if (dt_read_text("model", model, sizeof model, src)) {
        safe_copy(buffer, capacity, model);
    } else {
        set_unknown(buffer, capacity);
    }
}

// On the recognised chip the text is fixed and no CPU nodes are read; elsewhere the cores are
// counted from the device tree.
void collect_cpu(char *buffer, std::size_t capacity, const sources &src) {
    if (is_rk3399(src)) {
        safe_copy(buffer, capacity, "6 cores (2x Cortex-A72 + 4x Cortex-A53)");
        return;
    }
    // safe_copy checks the buffer itself, but the snprintf calls below do not.
    if (buffer == nullptr || capacity == 0) return;
    int a53 = 0;
    int a72 = 0;
    count_cpu_compatibles(&a53, &a72, src);
    // Covers just the two counted core types: four A53 and two A72 nodes give "6 cores (2x
    // Cortex-A72 + 4x Cortex-A53)".
    const int total = a53 + a72;
    if (total > 0 && a53 > 0 && a72 > 0) {
        std::snprintf(buffer, capacity, "%d cores (%dx Cortex-A72 + %dx Cortex-A53)", total, a72, a53);
    } else if (total > 0 && a53 > 0) {
        std::snprintf(buffer, capacity, "%d cores (%dx Cortex-A53)", total, a53);
    } else if (total > 0 && a72 > 0) {
        std::snprintf(buffer, capacity, "%d cores (%dx Cortex-A72)", total, a72);
    } else {
        set_unknown(buffer, capacity);
    }
}

// The chip alone settles the answer; the GPU node's compatible list is read only when the chip is
// not recognised, and either needle is enough.
void collect_gpu(char *buffer, std::size_t capacity, const sources &src) {
    if (is_rk3399(src) || dt_file_contains("gpu@ff9a0000/compatible", "mali-t860", src) ||
        dt_file_contains("gpu@ff9a0000/compatible", "arm,mali-midgard", src)) {
        safe_copy(buffer, capacity, "Mali-T860");
    } else {
        set_unknown(buffer, capacity);
    }
}

void collect(qinfo_record *record, const sources &src) {
    if (record == nullptr) return;
    // Clears the whole record first, so no bytes of an earlier use remain behind the new texts.
    // This needs qinfo_record to stay a plain struct, and the sizeof arguments below need its
    // fields to stay arrays, not pointers.
    std::memset(record, 0, sizeof *record);
    collect_os_name(record->os_name, sizeof record->os_name, src);
    collect_os_type(record->os_type, sizeof record->os_type, src);
    collect_os_version(record->os_version, sizeof record->os_version, src);
    collect_kernel_version(record->kernel_version, sizeof record->kernel_version, src);
    collect_soc(record->soc, sizeof record->soc, src);
    collect_cpu(record->cpu, sizeof record->cpu, src);
    collect_gpu(record->gpu, sizeof record->gpu, src);
}

}  // namespace qinfo_internal

void qinfo_collect(qinfo_record *record) {
    qinfo_internal::collect(record, qinfo_internal::system_sources);
}

// Prints one labelled line per field to standard output, and nothing for a null record. Each field
// must be a terminated string, as collect leaves it.
void qinfo_print(const qinfo_record *record) {
    if (record == nullptr) return;
    std::printf("OS Name: %s\n", record->os_name);
    std::printf("OS Type: %s\n", record->os_type);
    std::printf("OS Version: %s\n", record->os_version);
    std::printf("Kernel Version: %s\n", record->kernel_version);
    std::printf("SoC: %s\n", record->soc);
    std::printf("CPU: %s\n", record->cpu);
    std::printf("GPU: %s\n", record->gpu);
}
