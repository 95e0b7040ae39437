// Test seam of the collector: the same field collectors that qinfo_collect
// runs, with the places they read from passed in instead of fixed, so tests
// can point them at fixture files. Not part of the public interface.
#ifndef QINFOLIB_INTERNAL_H
#define QINFOLIB_INTERNAL_H

#include <cstddef>
#include <sys/utsname.h>

#include "qinfolib.h"

namespace qinfo_internal {

struct sources {
    const char *os_release;        // the release file
    const char *dt_roots[2];       // device-tree roots, in the order tried
    const char *cpu_dirs[2];       // CPU node directories, in the order tried
    int (*uname_fn)(struct utsname *);
};

// The fixed places of a running system.
extern const sources system_sources;

void collect_os_name(char *buffer, std::size_t capacity, const sources &src);
void collect_os_type(char *buffer, std::size_t capacity, const sources &src);
void collect_os_version(char *buffer, std::size_t capacity, const sources &src);
void collect_kernel_version(char *buffer, std::size_t capacity, const sources &src);
void collect_soc(char *buffer, std::size_t capacity, const sources &src);
void collect_cpu(char *buffer, std::size_t capacity, const sources &src);
void collect_gpu(char *buffer, std::size_t capacity, const sources &src);

void collect(qinfo_record *record, const sources &src);

}  // namespace qinfo_internal

#endif
