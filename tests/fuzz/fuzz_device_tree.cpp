// libFuzzer target: any bytes as a device tree. The input, split at 0xFF
// bytes, becomes the files of a temporary tree: "compatible", "model",
// "gpu@ff9a0000/compatible", then "cpus/cpu@N/compatible" for each further
// piece. The SoC, CPU and GPU texts come back terminated within their
// fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qinfolib_internal.h"

namespace fs = std::filesystem;

namespace {

// Fails as uname(2) does, with -1, so the sources hold nothing of the machine the fuzzer runs on.
int no_uname(struct utsname *) { return -1; }

// Made on the first call and kept for the process; mkdtemp gives each process a directory of its
// own, so parallel runs don't mix their trees.
const fs::path &tree_root() {
    static const fs::path root = [] {
        char dir[] = "/tmp/fuzz-dt-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(tree_root(), ignored);
        });
        return fs::path(dir);
    }();
    return root;
}

void write_file(const fs::path &path, const uint8_t *data, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

// The search stops at capacity, so a missing terminator is found without reading past the field;
// an empty text fails too.
void expect_terminated(const char *buffer, std::size_t capacity) {
    if (std::memchr(buffer, '\0', capacity) == nullptr || buffer[0] == '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fs::path &root = tree_root();
    std::error_code ignored;
    // Files of the previous input would otherwise stay and be read as part of this one.
    fs::remove_all(root, ignored);
    fs::create_directories(root / "cpus");

    std::vector<std::pair<const uint8_t *, std::size_t>> pieces;
    std::size_t start = 0;
    // i goes up to size itself, to close the last piece: 41 FF 42 gives one byte at 0 and one at
    // 2, and empty input gives one empty piece. Bytes after the twelfth piece are dropped.
    for (std::size_t i = 0; i <= size && pieces.size() < 12; ++i) {
        if (i == size || data[i] == 0xFF) {
            pieces.emplace_back(data + start, i - start);
            start = i + 1;
        }
    }
    const char *fixed[] = {"compatible", "model", "gpu@ff9a0000/compatible"};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Piece 3 becomes cpu@0 and piece 11, the last possible, cpu@8.
        const fs::path path = i < 3 ? root / fixed[i] : root / "cpus" / ("cpu@" + std::to_string(i - 3)) / "compatible";
        write_file(path, pieces[i].first, pieces[i].second);
    }

    // src holds bare pointers into these strings, so they must outlive the collectors' calls.
    const std::string base = root.string();
    const std::string cpus = (root / "cpus").string();
    const qinfo_internal::sources src{"/nonexistent", {base.c_str(), "/nonexistent"},
                                      {cpus.c_str(), "/nonexistent"}, no_uname};
    char soc[800], cpu[800], gpu[800];
    // Filled with a non-zero byte, so a terminator found later was written by the collector.
    std::memset(soc, 'x', sizeof soc);
    std::memset(cpu, 'x', sizeof cpu);
    std::memset(gpu, 'x', sizeof gpu);
    qinfo_internal::collect_soc(soc, sizeof soc, src);
    qinfo_internal::collect_cpu(cpu, sizeof cpu, src);
    qinfo_internal::collect_gpu(gpu, sizeof gpu, src);
    expect_terminated(soc, sizeof soc);
    expect_terminated(cpu, sizeof cpu);
    expect_terminated(gpu, sizeof gpu);
    return 0;
}
