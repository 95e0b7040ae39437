// The OS information collector against fixture release files and device
// trees: every field's reading rules and fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture_dir.h"
#include "qinfolib.h"
#include "qinfolib_internal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The feature
// test is nested because a compiler without __has_feature could not parse the call in the same
// condition.
#define QINFO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QINFO_TEST_ASAN 1
#endif
#ifndef QINFO_TEST_ASAN
// The macro ends up as 0 or 1 in every build, so later code tests its value with #if, not whether
// it is defined.
#define QINFO_TEST_ASAN 0
#endif

using namespace std::string_literals;
using qinfo_internal::sources;

namespace {

// Fake system identification, chosen per test.
std::string fake_machine = "aarch64";
std::string fake_release = "6.1.0-rockchip";
bool fake_uname_fails = false;
// Counts calls, failed ones included, so a test can show that the collector never asked the
// system.
int uname_calls = 0;

// A plain function carries no state of its own, so its answers come from the variables above. On
// failure it returns before touching *info, which means a caller can't take a machine or release
// name from that call.
int fake_uname(struct utsname *info) {
    ++uname_calls;
    if (fake_uname_fails) return -1;
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->machine, sizeof info->machine, "%s", fake_machine.c_str());
    std::snprintf(info->release, sizeof info->release, "%s", fake_release.c_str());
    return 0;
}

// Points every source at a path inside a temporary folder. SetUp writes no files there, so each
// test starts with all files missing and creates just those it is about.
class collector : public ::testing::Test {
protected:
    // The fake uname settings are globals that outlive a test, so they are reset here. Otherwise a
    // failure or release name set by one test would leak into the next.
    void SetUp() override {
        fake_machine = "aarch64";
        fake_release = "6.1.0-rockchip";
        fake_uname_fails = false;
        uname_calls = 0;
        release_ = dir_.path("os-release");
        roots_[0] = dir_.path("dt-a");
        roots_[1] = dir_.path("dt-b");
        cpus_[0] = dir_.path("dt-a/cpus");
        cpus_[1] = dir_.path("dt-b/cpus");
        // The pointers are taken only after all the strings have their final values, because
        // assigning to a string can invalidate an earlier c_str() result. Don't change release_,
        // roots_ or cpus_ after this point.
        src_ = sources{release_.c_str(), {roots_[0].c_str(), roots_[1].c_str()},
                       {cpus_[0].c_str(), cpus_[1].c_str()}, fake_uname};
    }

    fixture_dir dir_;
    std::string release_;
    std::string roots_[2];
    std::string cpus_[2];
    sources src_{};
};

std::string os_name(const sources &src) {
    // The table's expected cuts depend on this size: 160 bytes hold 159 characters and the
    // terminator.
    char buf[160];
    qinfo_internal::collect_os_name(buf, sizeof buf, src);
    return buf;
}

std::string os_version(const sources &src) {
    // 64 bytes leave room for 63 characters, which is where the row with 100 v's expects the cut.
    char buf[64];
    qinfo_internal::collect_os_version(buf, sizeof buf, src);
    return buf;
}

// ---- release file ----------------------------------------------------------

struct release_case {
    // Printed through SCOPED_TRACE when a check in the row fails, so it should name the rule being
    // tested.
    const char *what;
    // Holds the exact bytes of the file. A row with an embedded NUL must pass an explicit length,
    // since building from a bare literal would stop at the NUL. The last row's 20 bytes run up to
    // the 5, without the final newline.
    std::string file;
    std::string name;
    std::string version;
};

// Too long for the name field on purpose: "Quorvel OS (" takes 12 of the 159 characters, so 147
// p's remain and the closing parenthesis is lost.
const std::string long_pretty(200, 'p');
// A PRETTY_NAME line whose bytes 511 onward read like a VERSION line.
const std::string smuggler = "PRETTY_NAME=" + std::string(511 - 12, 'x') + "VERSION=smuggled\n";

// The rows fix the order for the name: VERSION_ID together with VERSION_CODENAME, then
// PRETTY_NAME, then ID, then the bare "Quorvel OS". The version comes from VERSION alone. Lengths
// of 511 and 1022 put a fake VERSION= where a reader working in 511-byte pieces would start its
// second or third piece, so such a reader has to remember that it is still inside the same line.
const std::vector<release_case> release_cases = {
    {"number and code name win over PRETTY_NAME",
     "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n"
     "VERSION_CODENAME=bookworm\nID=debian\n",
     "Quorvel OS (Debian 12 bookworm)", "12 (bookworm)"},
    {"number first, then code name, whatever ID says",
     "VERSION_CODENAME=trixie\nVERSION_ID=13\nID=ubuntu\n", "Quorvel OS (Debian 13 trixie)", "unknown"},
    {"number without code name takes PRETTY_NAME",
     "VERSION_ID=12\nPRETTY_NAME='My OS 12'\n", "Quorvel OS (My OS 12)", "unknown"},
    {"without PRETTY_NAME the ID", "ID=debian\nVERSION_ID=12\n", "Quorvel OS (debian)", "unknown"},
    {"none of the four keys", "NAME=Thing\nHOME_URL=x\n", "Quorvel OS", "unknown"},
    {"empty file", "", "Quorvel OS", "unknown"},
    {"quotes go, white space inside them stays", "VERSION=\" 12 (bookworm) \"\n", "Quorvel OS",
     " 12 (bookworm) "},
    {"single quotes", "VERSION='12'\n", "Quorvel OS", "12"},
    {"mixed quotes stay", "VERSION=\"12'\n", "Quorvel OS", "\"12'"},
    {"one quote character stays", "VERSION=\"\n", "Quorvel OS", "\""},
    {"white space after = is trimmed, CR LF too", "VERSION=  12 \r\n", "Quorvel OS", "12"},
    {"quoted value followed by white space", "VERSION=\"12\"  \n", "Quorvel OS", "12"},
    {"white space before = does not match", "VERSION =12\n", "Quorvel OS", "unknown"},
    {"white space before the key does not match", " VERSION=12\n", "Quorvel OS", "unknown"},
    {"other letter case does not match", "version=12\nId=debian\n", "Quorvel OS", "unknown"},
    {"VERSION_ID never matches VERSION", "VERSION_ID=12\n", "Quorvel OS", "unknown"},
    {"first match wins", "VERSION=1\nVERSION=2\n", "Quorvel OS", "1"},
    {"first match empty: later lines ignored", "VERSION=\"\"\nVERSION=2\n", "Quorvel OS", "unknown"},
    {"all white space value", "VERSION=   \t \nID=  \n", "Quorvel OS", "unknown"},
    {"comments and blank lines never match", "# VERSION=9\n\nVERSION=3\n", "Quorvel OS", "3"},
    {"version cut to 63 bytes", "VERSION=" + std::string(100, 'v') + "\n", "Quorvel OS", std::string(63, 'v')},
    {"name cut to 159 bytes", "PRETTY_NAME=" + long_pretty + "\n",
     ("Quorvel OS (" + long_pretty).substr(0, 159), "unknown"},
    {"Debian form cut to 159 bytes",
     "VERSION_ID=" + std::string(63, '1') + "\nVERSION_CODENAME=" + std::string(63, 'c') + "\n",
     ("Quorvel OS (Debian " + std::string(63, '1') + " " + std::string(63, 'c') + ")").substr(0, 159),
     "unknown"},
    {"last line without newline", "VERSION=12", "Quorvel OS", "12"},
    {"rest of an over-long line is no line of its own", smuggler + "ID=debian\n",
     ("Quorvel OS (" + std::string(511 - 12, 'x')).substr(0, 159), "unknown"},
    {"over-long line does not hide the next line", smuggler + "VERSION=7\n",
     ("Quorvel OS (" + std::string(511 - 12, 'x')).substr(0, 159), "7"},
    {"no later piece of a line is a line of its own",
     "NAME=" + std::string(1022 - 5, 'y') + "VERSION=third\nID=debian\n", "Quorvel OS (debian)", "unknown"},
    {"a NUL byte inside a line ends neither the line nor the reading", std::string("ID=de\0bian\nVERSION=5\n", 20),
     "Quorvel OS (de)", "5"},
};

TEST_F(collector, release_file_table) {
    for (const auto &c : release_cases) {
        SCOPED_TRACE(c.what);
        // Every row replaces the same file, so both collectors have to read it afresh on each
        // call; a cached result would fail the next row.
        dir_.write("os-release", c.file);
        EXPECT_EQ(os_name(src_), c.name);
        EXPECT_EQ(os_version(src_), c.version);
    }
}

// One huge line (a damaged or hostile file) is read in bounded pieces: with
// the data segment limited far below its size, the line after it is still
// found. Run in a child, whose limit ends with it.
TEST_F(collector, a_huge_line_costs_no_memory) {
#if QINFO_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's own mappings do not fit under a data limit";
#endif
    // 268,435,456 bytes, four times the data limit set in the child, so the line can't be held in
    // memory whole.
    constexpr off_t huge = off_t{256} << 20;
    {
        const std::string path = dir_.path("os-release");
        // Creates the file first, because the open below has no O_CREAT and would fail on a
        // missing path.
        dir_.write("os-release", "");
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Extending a file this way normally leaves a hole that reads as zeros, so the test
        // needn't write 256 MiB.
        ASSERT_EQ(ftruncate(fd, huge), 0);  // a line of NUL bytes, no newline
        // The 12 bytes land right after the hole. The x and its newline finish the huge line, so
        // VERSION=7 starts a line of its own and must be found.
        ASSERT_EQ(pwrite(fd, "x\nVERSION=7\n", 12, huge), 12);
        close(fd);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Sets the soft and hard limits to 64 MiB. On Linux RLIMIT_DATA also counts private
        // writable mappings, so large malloc blocks fall under it too.
        const rlimit limit{64u << 20, 64u << 20};
        // Status 3 tells a limit that could not be set from a wrong version, which gives 1. _exit
        // skips the exit handlers and stdio buffers the child inherited from the test program.
        if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(3);
        _exit(os_version(src_) == "7" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal, for example by abort after a failed allocation, has no exit
    // status, so this must hold before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the version after a 256 MiB line, with 64 MiB of data allowed";
}

TEST_F(collector, missing_release_file_gives_fallbacks) {
    EXPECT_EQ(os_name(src_), "Quorvel OS");
    EXPECT_EQ(os_version(src_), "unknown");
}

// "unknown" is cut like any other text; a zero-sized field is not touched.
TEST_F(collector, fallback_text_is_cut_to_the_field) {
    struct cut_case {
        // Counts the terminator: capacity 4 leaves three characters, "unk", and capacity 1 leaves
        // just the empty string.
        std::size_t capacity;
        std::string expected;
    };
    for (const auto &c : std::vector<cut_case>{{4, "unk"}, {1, ""}, {8, "unknown"}, {64, "unknown"}}) {
        SCOPED_TRACE(c.capacity);
        // Larger than the biggest capacity in the list, 64, so that buf[c.capacity] below is still
        // inside the array.
        char buf[72];
        std::memset(buf, 'Z', sizeof buf);
        qinfo_internal::collect_os_version(buf, c.capacity, src_);
        EXPECT_EQ(std::string(buf), c.expected);
        EXPECT_EQ(buf[c.capacity], 'Z') << "wrote past the field";
    }
    char untouched[4] = {'Z', 'Z', 'Z', 'Z'};
    qinfo_internal::collect_os_version(untouched, 0, src_);
    // The array has no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(untouched, 4), "ZZZZ");
}

TEST_F(collector, read_value_is_cut_to_the_field) {
    dir_.write("os-release", "VERSION=12 (bookworm)\n");
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    // Five bytes hold "12 (" and the terminator. buf[5] is the first byte outside the field and
    // must keep its Z.
    qinfo_internal::collect_os_version(buf, 5, src_);
    EXPECT_EQ(std::string(buf), "12 (");
    EXPECT_EQ(buf[5], 'Z');
}

// ---- kernel identification -------------------------------------------------

TEST_F(collector, os_type_and_kernel_from_machine_and_release) {
    struct uname_case {
        std::string machine;
        bool fails;
        std::string type;
        std::string release;
        std::string kernel;
    };
    // The three 64-bit machine names are matched and any other name here, even an empty one, gives
    // "32-bit". The last row differs: when uname fails the type falls back to "64-bit", although
    // the kernel becomes "unknown".
    const std::vector<uname_case> cases = {
        {"aarch64", false, "64-bit", "6.1.0-rockchip", "6.1.0-rockchip"},
        {"arm64", false, "64-bit", "6.1.0", "6.1.0"},
        {"x86_64", false, "64-bit", "6.1.0", "6.1.0"},
        {"armv7l", false, "32-bit", "5.10.160", "5.10.160"},
        {"i686", false, "32-bit", "5.10.160", "5.10.160"},
        {"", false, "32-bit", "", "unknown"},
        {"aarch64", true, "64-bit", "6.1.0", "unknown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine + (c.fails ? " (uname fails)" : ""));
        fake_machine = c.machine;
        fake_release = c.release;
        fake_uname_fails = c.fails;
        char type[32];
        char kernel[128];
        qinfo_internal::collect_os_type(type, sizeof type, src_);
        qinfo_internal::collect_kernel_version(kernel, sizeof kernel, src_);
        EXPECT_EQ(std::string(type), c.type);
        EXPECT_EQ(std::string(kernel), c.kernel);
    }
}

TEST_F(collector, kernel_release_is_cut_to_the_field) {
    fake_release = "6.1.0-rockchip-rk3399";
    // Room for six characters and the terminator, so the release is cut right after the dash.
    char kernel[7];
    qinfo_internal::collect_kernel_version(kernel, sizeof kernel, src_);
    EXPECT_EQ(std::string(kernel), "6.1.0-");
}

// ---- device tree -----------------------------------------------------------

struct dt_file {
    std::string path;  // relative to the fixture folder: dt-a/... or dt-b/...
    // Raw file content, NUL bytes included. Empty bytes mean an empty file, whereas a missing file
    // is simply not listed.
    std::string bytes;
};

struct dt_case {
    const char *what;
    // Only these files exist for the case; an empty list means that neither root is there.
    std::vector<dt_file> files;
    std::string soc;
    std::string cpu;
    std::string gpu;
};

// A compatible property is a list of NUL-terminated strings. The s suffix keeps the inner NULs,
// which a conversion from a plain literal would drop along with everything after the first. These
// constants must stay above dt_cases, which copies them during static initialization.
const std::string a53 = "arm,cortex-a53\0arm,armv8\0"s;
const std::string a72 = "arm,cortex-a72\0arm,armv8\0"s;
const std::string a55 = "arm,cortex-a55\0arm,armv8\0"s;

// Lists one compatible file per core. A53 nodes count up from cpu@0 and A72 nodes from cpu@100, so
// the two groups don't overwrite each other: cores("dt-a", 4, 2) gives cpu@0 to cpu@3, cpu@100 and
// cpu@101.
std::vector<dt_file> cores(const std::string &root, int n53, int n72) {
    std::vector<dt_file> files;
    for (int i = 0; i < n53; ++i) files.push_back({root + "/cpus/cpu@" + std::to_string(i) + "/compatible", a53});
    for (int i = 0; i < n72; ++i) files.push_back({root + "/cpus/cpu@10" + std::to_string(i) + "/compatible", a72});
    return files;
}

// Lets a row join hand-written files with cores(). The left side must be spelled as a
// std::vector<dt_file>, because a bare braced list can't be an operand.
std::vector<dt_file> operator+(std::vector<dt_file> a, const std::vector<dt_file> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expected for any rk3399 tree, even one listing a single core. Counting two A72 and four A53
// nodes must give the same text.
const std::string rk_fixed_cpu = "6 cores (2x Cortex-A72 + 4x Cortex-A53)";

// An rk3399 match in either root settles all three fields. Without it each field stands alone: the
// SoC is the first model with visible text, the CPU is counted from cpu@ nodes in one folder, and
// the GPU comes from the gpu@ff9a0000 node. So a known GPU can stand beside an unknown SoC.
const std::vector<dt_case> dt_cases = {
    {"no device tree", {}, "unknown", "unknown", "unknown"},
    {"rk3399 as the second compatible string, whatever else the tree says",
     std::vector<dt_file>{{"dt-a/compatible", "pine64,rockpro64\0rockchip,rk3399\0"s},
                          {"dt-a/model", "Some Board\0"s}} +
         cores("dt-a", 1, 0),
     "Rockchip RK3399", rk_fixed_cpu, "Mali-T860"},
    {"rk3399 with a suffix is a byte match", {{"dt-a/compatible", "rockchip,rk3399-pro\0"s}},
     "Rockchip RK3399", rk_fixed_cpu, "Mali-T860"},
    {"rk3399 only in the second root", {{"dt-b/compatible", "rockchip,rk3399\0"s}},
     "Rockchip RK3399", rk_fixed_cpu, "Mali-T860"},
    {"multi-string model is one line", {{"dt-a/model", "Board A\0rev 2\0"s}}, "Board A rev 2", "unknown",
     "unknown"},
    {"model keeps leading spaces", {{"dt-a/model", "  Board\0"s}}, "  Board", "unknown", "unknown"},
    {"all-NUL model falls to the second root",
     {{"dt-a/model", "\0\0\0"s}, {"dt-b/model", "Second Board\0"s}}, "Second Board", "unknown", "unknown"},
    {"white-space model in both roots", {{"dt-a/model", " \n\0"s}, {"dt-b/model", "\0"s}}, "unknown",
     "unknown", "unknown"},
    {"empty model file", {{"dt-a/model", ""}}, "unknown", "unknown", "unknown"},
    {"model cut to the field", {{"dt-a/model", std::string(300, 'm') + "\0"s}}, std::string(127, 'm'),
     "unknown", "unknown"},
    {"4x A53 + 2x A72", cores("dt-a", 4, 2), "unknown", rk_fixed_cpu, "unknown"},
    {"A53 only", cores("dt-a", 4, 0), "unknown", "4 cores (4x Cortex-A53)", "unknown"},
    {"A72 only", cores("dt-a", 0, 2), "unknown", "2 cores (2x Cortex-A72)", "unknown"},
    {"other core types only",
     {{"dt-a/cpus/cpu@0/compatible", a55}, {"dt-a/cpus/cpu@1/compatible", a55}}, "unknown", "unknown",
     "unknown"},
    {"other core types are not counted",
     std::vector<dt_file>{{"dt-a/cpus/cpu@200/compatible", a55}} + cores("dt-a", 2, 0), "unknown",
     "2 cores (2x Cortex-A53)", "unknown"},
    {"a node naming both types counts once for each",
     {{"dt-a/cpus/cpu@0/compatible", "arm,cortex-a72\0arm,cortex-a53\0"s}}, "unknown",
     "2 cores (1x Cortex-A72 + 1x Cortex-A53)", "unknown"},
    {"only cpu@ entries count",
     std::vector<dt_file>{{"dt-a/cpus/cpu-map/compatible", a53}, {"dt-a/cpus/l2-cache0/compatible", a72},
                          {"dt-a/cpus/cpu@0/reg", "\0"s}} +
         cores("dt-a", 1, 0),
     "unknown", "1 cores (1x Cortex-A53)", "unknown"},
    {"first CPU folder that counts wins", cores("dt-a", 2, 0) + cores("dt-b", 4, 2), "unknown",
     "2 cores (2x Cortex-A53)", "unknown"},
    {"first CPU folder without matches: the second is read",
     std::vector<dt_file>{{"dt-a/cpus/cpu@0/compatible", a55}} + cores("dt-b", 0, 2), "unknown",
     "2 cores (2x Cortex-A72)", "unknown"},
    {"no first CPU folder: the second is read", cores("dt-b", 3, 0), "unknown", "3 cores (3x Cortex-A53)",
     "unknown"},
    {"GPU by mali-t860 inside a longer string",
     {{"dt-a/gpu@ff9a0000/compatible", "vendor,xmali-t860-rev1\0"s}}, "unknown", "unknown", "Mali-T860"},
    {"GPU by arm,mali-midgard", {{"dt-b/gpu@ff9a0000/compatible", "arm,mali-midgard\0"s}}, "unknown",
     "unknown", "Mali-T860"},
    {"another Mali is unknown", {{"dt-a/gpu@ff9a0000/compatible", "arm,mali-bifrost\0"s}}, "unknown",
     "unknown", "unknown"},
    {"GPU node elsewhere is not looked at", {{"dt-a/gpu@ff000000/compatible", "arm,mali-t860\0"s}},
     "unknown", "unknown", "unknown"},
};

TEST_F(collector, device_tree_table) {
    for (const auto &c : dt_cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, since files left by an earlier row would change what the next
        // one finds. This is why the row builds its own sources instead of using src_.
        fixture_dir tree;
        // Named strings keep the c_str() pointers below valid through the three collect calls;
        // pointers into temporaries would dangle.
        const std::string a = tree.path("dt-a"), b = tree.path("dt-b");
        const std::string ca = tree.path("dt-a/cpus"), cb = tree.path("dt-b/cpus");
        for (const auto &f : c.files) tree.write(f.path, f.bytes);
        const sources src{release_.c_str(), {a.c_str(), b.c_str()}, {ca.c_str(), cb.c_str()}, fake_uname};
        // The 128 bytes for the SoC match the row that expects a 300-character model to be cut to
        // 127.
        char soc[128], cpu[160], gpu[128];
        qinfo_internal::collect_soc(soc, sizeof soc, src);
        qinfo_internal::collect_cpu(cpu, sizeof cpu, src);
        qinfo_internal::collect_gpu(gpu, sizeof gpu, src);
        EXPECT_EQ(std::string(soc), c.soc);
        EXPECT_EQ(std::string(cpu), c.cpu);
        EXPECT_EQ(std::string(gpu), c.gpu);
    }
}

// Property files grow past the reader's first buffer.
TEST_F(collector, long_compatible_list_is_read_whole) {
    // The matching string starts at byte 5001. A reader that stopped earlier would miss it and,
    // with no model file present, report "unknown".
    dir_.write("dt-a/compatible", std::string(5000, 'x') + "\0rockchip,rk3399\0"s);
    char soc[128];
    qinfo_internal::collect_soc(soc, sizeof soc, src_);
    EXPECT_STREQ(soc, "Rockchip RK3399");
}

TEST_F(collector, unreadable_property_counts_as_missing) {
    dir_.mkdir("dt-a/model");  // a folder where a file belongs: opens, but reading fails
    // The failed read in the first root must not end the search, so the second root's model is the
    // expected answer.
    dir_.write("dt-b/model", "Fallback Board\0"s);
    char soc[128];
    qinfo_internal::collect_soc(soc, sizeof soc, src_);
    EXPECT_STREQ(soc, "Fallback Board");
}

// ---- whole record ----------------------------------------------------------

void expect_zero_after_terminator(const char *field, std::size_t capacity, const char *name) {
    // strnlen stops at the field's end, so a field without a terminator is reported below instead
    // of being read past its bounds.
    std::size_t len = strnlen(field, capacity);
    // ASSERT_LT needs a function returning void and leaves only this helper; the calling test goes
    // on to its next field.
    ASSERT_LT(len, capacity) << name << " is not terminated";
    for (std::size_t i = len; i < capacity; ++i) EXPECT_EQ(field[i], '\0') << name << " byte " << i;
}

TEST_F(collector, absent_record_reads_nothing) {
    qinfo_internal::collect(nullptr, src_);
    // Zero calls show that the null check comes before any work, not just before the result is
    // stored.
    EXPECT_EQ(uname_calls, 0);
    qinfo_collect(nullptr);  // the public entry point is just as safe
}

TEST_F(collector, no_sources_at_all_gives_every_fallback) {
    // Left uninitialized on purpose: collect must set every field itself, whatever the memory held
    // before.
    qinfo_record r;
    qinfo_internal::collect(&r, src_);
    EXPECT_STREQ(r.os_name, "Quorvel OS");
    EXPECT_STREQ(r.os_type, "64-bit");
    EXPECT_STREQ(r.os_version, "unknown");
    // Not a fallback: the files are missing, but the fake uname still answers, so its release
    // appears here.
    EXPECT_STREQ(r.kernel_version, "6.1.0-rockchip");
    EXPECT_STREQ(r.soc, "unknown");
    EXPECT_STREQ(r.cpu, "unknown");
    EXPECT_STREQ(r.gpu, "unknown");
}

TEST_F(collector, stale_bytes_are_cleared) {
    dir_.write("os-release", "ID=debian\n");
    qinfo_record r;
    // Z bytes make any part of the record that collect leaves alone visible, including bytes
    // behind a short text's terminator.
    std::memset(&r, 'Z', sizeof r);
    qinfo_internal::collect(&r, src_);
    EXPECT_STREQ(r.os_name, "Quorvel OS (debian)");
    expect_zero_after_terminator(r.os_name, sizeof r.os_name, "os_name");
    expect_zero_after_terminator(r.os_type, sizeof r.os_type, "os_type");
    expect_zero_after_terminator(r.os_version, sizeof r.os_version, "os_version");
    expect_zero_after_terminator(r.kernel_version, sizeof r.kernel_version, "kernel_version");
    expect_zero_after_terminator(r.soc, sizeof r.soc, "soc");
    expect_zero_after_terminator(r.cpu, sizeof r.cpu, "cpu");
    expect_zero_after_terminator(r.gpu, sizeof r.gpu, "gpu");
}

// Pins the binary layout: os_name fills the first 160 bytes, and gpu takes the last 128, from 672
// to 800. Resizing or reordering fields can break code that relies on these offsets.
TEST(qinfo_record_layout, seven_fields_of_800_bytes) {
    EXPECT_EQ(sizeof(qinfo_record), 800u);
    EXPECT_EQ(offsetof(qinfo_record, os_type), 160u);
    EXPECT_EQ(offsetof(qinfo_record, gpu), 672u);
}

TEST(qinfo_print, seven_exact_lines) {
    qinfo_record r{};
    std::snprintf(r.os_name, sizeof r.os_name, "Quorvel OS (Debian 12 bookworm)");
    std::snprintf(r.os_type, sizeof r.os_type, "64-bit");
    std::snprintf(r.os_version, sizeof r.os_version, "12 (bookworm)");
    std::snprintf(r.kernel_version, sizeof r.kernel_version, "6.1.0");
    std::snprintf(r.soc, sizeof r.soc, "Rockchip RK3399");
    std::snprintf(r.cpu, sizeof r.cpu, "6 cores (2x Cortex-A72 + 4x Cortex-A53)");
    // The doubled percent sign stores the text "%s <b>". qinfo_print must print it unchanged, so a
    // field may never be used as a format string.
    std::snprintf(r.gpu, sizeof r.gpu, "%%s <b>");
    testing::internal::CaptureStdout();
    qinfo_print(&r);
    // Called within the same capture, so the exact comparison below also proves that a null record
    // prints nothing.
    qinfo_print(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "OS Name: Quorvel OS (Debian 12 bookworm)\n"
              "OS Type: 64-bit\n"
              "OS Version: 12 (bookworm)\n"
              "Kernel Version: 6.1.0\n"
              "SoC: Rockchip RK3399\n"
              "CPU: 6 cores (2x Cortex-A72 + 4x Cortex-A53)\n"
              "GPU: %s <b>\n");
}

}  // namespace
