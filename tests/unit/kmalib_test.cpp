// The device control library's logic that needs no device: the command
// runner, the expected-rotation file rules, the rotation argument rules, the
// XRandR output walk (against a stand-in server) and the actions-file reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixture_dir.h"
#include "kmalib.h"
#include "kmalib_internal.h"

using namespace std::string_literals;

namespace {

// ---- run_command -----------------------------------------------------------

TEST(run_command, first_line_length_and_status) {
    // A negative result does not mean an empty buffer. The exit status is known only after the
    // output has been read, so "12\n" followed by exit 1 gives -2 and still leaves "12\n" behind.
    struct run_case {
        const char *command;
        int result;
        std::string buffer;  // output_buffer afterwards; "(unchanged)" for the sentinel
    };
    // Commands that print nothing on standard output must leave this text in place, which tells
    // "nothing copied" apart from "an empty string copied".
    const std::string sentinel = "sentinel\n";
    // The result counts the line feed, so "255\n" gives 4. The command that prints 2000 zeros
    // shows the cut: 1023 characters are kept, without a line feed, and 1023 is returned. Death by
    // a signal gives the same -2 as a non-zero exit.
    const std::vector<run_case> cases = {
        {"printf '255\\n'", 4, "255\n"},
        {"true", 0, sentinel},
        {"printf '12\\n'; exit 1", -2, "12\n"},
        {"exit 3", -2, sentinel},
        {"printf 'first\\nsecond\\n'", 6, "first\n"},
        {"printf 'no newline'", 10, "no newline"},
        {"printf '%02000d\\n' 0", 1023, std::string(1023, '0')},
        {"printf 'x\\n'; kill -9 $$", -2, "x\n"},
        {"echo oops >&2", 0, sentinel},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        // The buffer is shared by all calls, so it is refilled before each case; otherwise a case
        // expecting the sentinel would see the previous command's line.
        std::snprintf(output_buffer, sizeof output_buffer, "%s", sentinel.c_str());
        EXPECT_EQ(run_command(c.command), c.result);
        EXPECT_EQ(std::string(output_buffer), c.buffer);
    }
}

// Only the line and its terminator reach the shared buffer: the bytes after
// it keep what they held.
TEST(run_command, copies_the_line_and_its_terminator_only) {
    // The last byte is left out of the fill and set to a terminator, so the array stays a valid
    // string even before the command runs.
    std::memset(output_buffer, 'S', sizeof output_buffer - 1);
    output_buffer[sizeof output_buffer - 1] = '\0';
    EXPECT_EQ(run_command("printf 'ab\\n'"), 3);
    // The explicit length of 4 takes the terminator into the comparison: 'a', 'b', line feed, NUL.
    // Plain string construction would stop before it.
    EXPECT_EQ(std::string(output_buffer, 4), std::string("ab\n\0", 4));
    // Five bytes are left out of the count: the four just checked at the front and the terminator
    // placed at the very end.
    EXPECT_EQ(std::string(output_buffer + 4, sizeof output_buffer - 5), std::string(sizeof output_buffer - 5, 'S'));
}

// ---- expected-rotation file ------------------------------------------------

struct text_case {
    // A std::string rather than a C string, because some file cases hold a NUL byte and bytes
    // after it that must reach the file.
    std::string text;
    int angle;
};

TEST(expected_rotation, file_table) {
    // Text that is not understood gives 270, the same angle as "right". The two long cases mark
    // the reading limit: 61 spaces and "90" make 63 characters and give 90, while 63 spaces use up
    // the limit, so the number is never seen. The s suffix keeps what follows an embedded NUL, and
    // the rule is that text ends at that NUL.
    const std::vector<text_case> cases = {
        {"90\n", 90},
        {"  Left \r\n", 90},
        {"INVERTED", 180},
        {"Normal", 0},
        {"normal\n", 0},
        {"0", 0},
        {"180", 180},
        {"270\n", 270},
        {"right", 270},
        {"45", 270},
        {"-90", 270},
        {"+90", 90},
        {"090", 90},
        {"-0", 0},
        {"0x5a", 270},
        {"90 degrees", 270},
        {"left right", 270},
        {"normal left", 270},
        {std::string(63, ' ') + "90", 270},
        {std::string(61, ' ') + "90", 90},
        {"left\0xyz"s, 90},
        {"\0left"s, 270},
        {"", 270},
        {" \t\n\v\f\r", 270},
        {"99999999999999999999", 270},
        {"4294967386", 270},  // 90 + 2^32: no narrowing to 32 bits
        {"leftish", 270},
    };
    fixture_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE("file \"" + c.text + "\"");
        const std::string path = dir.write("rotation", c.text);
        EXPECT_EQ(kma_internal::rotation_from_file(path.c_str()), c.angle);
    }
}

// Failure to read shares its answer with unknown text, 270, so a caller cannot tell a missing file
// from a bad one by the angle.
TEST(expected_rotation, missing_or_unreadable_file_is_right) {
    fixture_dir dir;
    EXPECT_EQ(kma_internal::rotation_from_file(dir.path("none").c_str()), 270);
    // On Linux a folder can often be opened for reading and fails only at the read itself, so this
    // is a different failure from the missing path above.
    dir.mkdir("a-folder");
    EXPECT_EQ(kma_internal::rotation_from_file(dir.path("a-folder").c_str()), 270);
}

// ---- rotate_screen's argument ----------------------------------------------

TEST(rotation_argument, angle_table) {
    // The rules differ from those of the file. Leading white space is accepted before a word or a
    // number, but trailing white space only after a number: "90 " gives 90, while "left " and
    // "normal\n" fall back to 270. A file holding "normal\n" gives 0.
    const std::vector<text_case> cases = {
        {"left", 90},     {"inverted", 180}, {"normal", 0},     {"right", 270}, {"LEFT", 90},
        {"90", 90},       {" left", 90},     {"left ", 270},    {"90 ", 90},    {"\t180\n", 180},
        {"45", 270},      {"", 270},         {"   ", 270},      {"-0", 0},      {"0x5a", 270},
        {"normal\n", 270}, {"up", 270},      {"+270", 270},     {"0270", 270},  {"1e2", 270},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("argument \"" + c.text + "\"");
        EXPECT_EQ(kma_internal::rotation_argument_angle(c.text.c_str()), c.angle);
    }
}

// ---- XRandR output walk ----------------------------------------------------

// A stand-in X server: outputs with their names, connection states, CRTCs
// and rotations; it hands out structures as the real calls do and counts
// every allocation and free.
struct fake_output {
    std::string name;  // "" for an output without a name
    Connection connection;
    // Key into fake_server::rotations; None stands for an output that drives no CRTC.
    RRCrtc crtc;
    // Makes fake_get_output return null for this output, after the request has been recorded.
    bool info_fails;
};

// The tables below initialise this by position, outputs first and rotations second, so a new
// member belongs after these two and needs a default.
struct fake_server {
    std::vector<fake_output> outputs;
    std::map<RRCrtc, Rotation> rotations;  // a CRTC missing here cannot be read
    bool resources_fail = false;
    // Structures handed out and not yet freed. A lookup that returns null does not count, so a
    // correct walk ends at 0 on its early exits too.
    int live = 0;
    int crtc_requests = 0;
    // Ids in the order asked for, including those whose lookup then fails.
    std::vector<RROutput> output_requests{};
};
// The XRandR call signatures have no room for a context argument, so the fakes find their state
// here. Each test points it at a local server before the walk and resets it before that local goes
// away.
fake_server *server = nullptr;

XRRScreenResources *fake_get_resources(Display *, Window) {
    if (server->resources_fail) return nullptr;
    auto *res = static_cast<XRRScreenResources *>(std::calloc(1, sizeof(XRRScreenResources)));
    res->noutput = static_cast<int>(server->outputs.size());
    // One spare element keeps the allocation non-empty when there are no outputs, so the pointer
    // is valid while noutput is 0.
    res->outputs = static_cast<RROutput *>(std::calloc(server->outputs.size() + 1, sizeof(RROutput)));
    // Ids start at 100, so an id is never 0 and cannot pass for an index: the second output has id
    // 101, and fake_get_output takes 100 off again.
    for (std::size_t i = 0; i < server->outputs.size(); ++i) res->outputs[i] = 100 + i;
    ++server->live;
    return res;
}

XRROutputInfo *fake_get_output(Display *, XRRScreenResources *, RROutput id) {
    server->output_requests.push_back(id);
    // at() throws for an id this server never handed out, so a walk that passes an index instead
    // of an id fails the test.
    const fake_output &o = server->outputs.at(id - 100);
    if (o.info_fails) return nullptr;
    auto *info = static_cast<XRROutputInfo *>(std::calloc(1, sizeof(XRROutputInfo)));
    // The name is a separate heap copy because fake_free_output releases it apart from the
    // structure. A nameless output gets a null pointer with length 0, not an empty string.
    info->name = o.name.empty() ? nullptr : strdup(o.name.c_str());
    info->nameLen = static_cast<int>(o.name.size());
    info->connection = o.connection;
    info->crtc = o.crtc;
    ++server->live;
    return info;
}

XRRCrtcInfo *fake_get_crtc(Display *, XRRScreenResources *, RRCrtc crtc) {
    // Counted before the lookup, so a CRTC that cannot be read still shows up as a request.
    ++server->crtc_requests;
    auto it = server->rotations.find(crtc);
    if (it == server->rotations.end()) return nullptr;
    auto *info = static_cast<XRRCrtcInfo *>(std::calloc(1, sizeof(XRRCrtcInfo)));
    info->rotation = it->second;
    ++server->live;
    return info;
}

void fake_free_crtc(XRRCrtcInfo *info) {
    --server->live;
    std::free(info);
}
void fake_free_output(XRROutputInfo *info) {
    --server->live;
    std::free(info->name);
    std::free(info);
}
void fake_free_resources(XRRScreenResources *res) {
    --server->live;
    std::free(res->outputs);
    std::free(res);
}

// The initialisers go by position. All six signatures differ, so two entries in the wrong order do
// not compile.
const kma_internal::xrandr_calls fake_xrandr = {fake_get_resources, fake_get_output, fake_get_crtc,
                                                fake_free_crtc,     fake_free_output, fake_free_resources};

struct walk_case {
    const char *what;
    // Kept as a template: the walk changes the counters, so the test works on a copy.
    fake_server setup;
    int angle;  // -1: the expected-rotation file decides
};

TEST(output_walk, table) {
    // Each setup reads as outputs, then rotations by CRTC. Two failures look alike but differ: an
    // output without information is skipped and the walk goes on to DSI-2, whereas an unreadable
    // CRTC on a qualifying output ends it with -1, even though DSI-2 would have given 90. With
    // several rotation bits the lowest decides: 180 and 270 together give 180.
    const std::vector<walk_case> cases = {
        {"one connected DSI output", {{{"DSI-1", RR_Connected, 7, false}}, {{7, RR_Rotate_90}}}, 90},
        {"each rotation bit", {{{"DSI-1", RR_Connected, 7, false}}, {{7, RR_Rotate_180}}}, 180},
        {"right", {{{"DSI-1", RR_Connected, 7, false}}, {{7, RR_Rotate_270}}}, 270},
        {"normal", {{{"DSI-1", RR_Connected, 7, false}}, {{7, RR_Rotate_0}}}, 0},
        {"reflection is ignored", {{{"DSI-1", RR_Connected, 7, false}}, {{7, RR_Rotate_90 | RR_Reflect_X}}}, 90},
        {"no rotation bit falls back", {{{"DSI-1", RR_Connected, 7, false}}, {{7, RR_Reflect_Y}}}, -1},
        {"lowest bit first", {{{"DSI-1", RR_Connected, 7, false}}, {{7, RR_Rotate_180 | RR_Rotate_270}}}, 180},
        {"first qualifying output wins",
         {{{"DSI-1", RR_Connected, 7, false}, {"DSI-2", RR_Connected, 8, false}},
          {{7, RR_Rotate_270}, {8, RR_Rotate_90}}},
         270},
        {"lower-case dsi- never matches",
         {{{"dsi-1", RR_Connected, 7, false}, {"HDMI-1", RR_Connected, 8, false}},
          {{7, RR_Rotate_90}, {8, RR_Rotate_90}}},
         -1},
        {"other outputs are passed over",
         {{{"HDMI-1", RR_Connected, 8, false}, {"DSI-1", RR_Connected, 7, false}},
          {{8, RR_Rotate_90}, {7, RR_Rotate_180}}},
         180},
        {"disconnected DSI is passed over",
         {{{"DSI-1", RR_Disconnected, 7, false}, {"DSI-2", RR_Connected, 8, false}},
          {{7, RR_Rotate_90}, {8, RR_Rotate_180}}},
         180},
        {"DSI without CRTC is passed over",
         {{{"DSI-1", RR_Connected, None, false}, {"DSI-2", RR_Connected, 8, false}}, {{8, RR_Rotate_270}}},
         270},
        {"only DSI without CRTC: the file decides", {{{"DSI-1", RR_Connected, None, false}}, {}}, -1},
        {"output without information is skipped",
         {{{"DSI-1", RR_Connected, 7, true}, {"DSI-2", RR_Connected, 8, false}},
          {{7, RR_Rotate_90}, {8, RR_Rotate_180}}},
         180},
        {"output without a name is skipped", {{{"", RR_Connected, 7, false}}, {{7, RR_Rotate_90}}}, -1},
        {"unreadable CRTC ends the walk",
         {{{"DSI-1", RR_Connected, 7, false}, {"DSI-2", RR_Connected, 8, false}}, {{8, RR_Rotate_90}}},
         -1},
        {"no outputs", {{}, {}}, -1},
        {"DSI as a longer name", {{{"DSI-10", RR_Connected, 7, false}}, {{7, RR_Rotate_90}}}, 90},
        {"just DSI without dash", {{{"DSI", RR_Connected, 7, false}}, {{7, RR_Rotate_90}}}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_server s = c.setup;
        server = &s;
        // The null display and window 0 are harmless here because the fakes ignore both arguments.
        EXPECT_EQ(kma_internal::panel_rotation(nullptr, 0, fake_xrandr), c.angle);
        EXPECT_EQ(s.live, 0) << "every structure freed exactly once";
        server = nullptr;
    }
}

// The result -1 alone would also fit a walk that went on and found nothing, so the request counts
// show where it stopped: one output and one CRTC asked for, DSI-2 never reached.
TEST(output_walk, unreadable_crtc_stops_before_later_outputs) {
    fake_server s{{{"DSI-1", RR_Connected, 7, false}, {"DSI-2", RR_Connected, 8, false}}, {{8, RR_Rotate_90}}};
    server = &s;
    EXPECT_EQ(kma_internal::panel_rotation(nullptr, 0, fake_xrandr), -1);
    EXPECT_EQ(s.output_requests.size(), 1u);
    EXPECT_EQ(s.crtc_requests, 1);
    EXPECT_EQ(s.live, 0);
    server = nullptr;
}

TEST(output_walk, no_screen_resources) {
    fake_server s;
    s.resources_fail = true;
    server = &s;
    EXPECT_EQ(kma_internal::panel_rotation(nullptr, 0, fake_xrandr), -1);
    // Without resources there are no ids to ask about, so no output request may follow.
    EXPECT_TRUE(s.output_requests.empty());
    server = nullptr;
}

// ---- actions-file reader ---------------------------------------------------

struct line_case {
    const char *what;
    std::string file;
    // Counted from 1; 0 and negative numbers give no line.
    int n;
    // No line and an empty line are different results: the second line of "non:\n\ncmd:x\n" is "",
    // not null.
    std::optional<std::string> line;  // none: no line
};

TEST(button_actions_file, nth_line_table) {
    const std::string three = "non:\nkey:ctrl+c\ncmd:/usr/bin/xterm\n";
    // A line feed ends a line and does not start another, so three terminated lines have no
    // fourth. The line feed is dropped from the result but a carriage return is kept; removing
    // that is left to split_button_action.
    const std::vector<line_case> cases = {
        {"line 1", three, 1, "non:"},
        {"line 2", three, 2, "key:ctrl+c"},
        {"line 3", three, 3, "cmd:/usr/bin/xterm"},
        {"no line 4 after a final line feed", three, 4, std::nullopt},
        {"n of 0", three, 0, std::nullopt},
        {"n of -1", three, -1, std::nullopt},
        {"last line without line feed", "non:\ncmd:/bin/true", 2, "cmd:/bin/true"},
        {"carriage return stays", "key:x\r\nnon:\n", 1, "key:x\r"},
        {"empty line is a line", "non:\n\ncmd:x\n", 2, ""},
        {"line longer than any buffer", "key:" + std::string(5000, 'k') + "\n", 1, "key:" + std::string(5000, 'k')},
        {"empty file", "", 1, std::nullopt},
    };
    fixture_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("button_actions.cfg", c.file);
        testing::internal::CaptureStderr();
        // The text comes from malloc and belongs to the caller. The smart pointer frees it even
        // when the ASSERT below leaves the test early.
        std::unique_ptr<char, decltype(&std::free)> got(kma_internal::nth_button_action_from(path.c_str(), c.n),
                                                        std::free);
        // Asking for a line that does not exist is not an error, so nothing may be printed for it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (!c.line) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got.get()), *c.line);
            got.get()[0] = 'X';  // the caller owns the text and may change it
        }
    }
}

TEST(button_actions_file, missing_file_reports_every_call) {
    fixture_dir dir;
    const std::string path = dir.path("missing.cfg");
    testing::internal::CaptureStderr();
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(kma_internal::nth_button_action_from(path.c_str(), n), nullptr);
    // The message is repeated for each call, not only for the first, and does not depend on n.
    const std::string line = "Error opening file " + path + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line + line);
}

// A FIFO or a device at the path (anyone in the group can put one in the
// folder) is not opened for reading: no wait at start-up, no endless read.
TEST(button_actions_file, only_a_regular_file_is_read) {
    fixture_dir dir;
    // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test
    // here.
    const std::string fifo = dir.path("fifo.cfg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Reached through a link, /dev/zero never ends and never yields a line feed, so looking for
    // the first line in it would not finish.
    const std::string zero_link = dir.path("zero.cfg");
    std::filesystem::create_symlink("/dev/zero", zero_link);
    dir.mkdir("folder.cfg");
    for (const std::string &path : {fifo, zero_link, std::string("/dev/null"), dir.path("folder.cfg")}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(kma_internal::nth_button_action_from(path.c_str(), 1), nullptr);
        // The message matters most for /dev/null: read as an empty file it would also give null,
        // but silently.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening file " + path + "\n");
    }
}

TEST(split_button_action, table) {
    struct split_case {
        std::string line;
        const char *kind;  // null: none
        const char *text;
        // Null when no colon follows the text, "" when one does with nothing after it, as in
        // "cmd:/opt/a:".
        const char *rest;
    };
    // Colons before the kind and before the text are skipped, however many, but the rest is taken
    // as it stands. In "cmd:a::b:c" the colon after "a" ends the text, and the next one stays in
    // the rest, ":b:c". Letter case and leading spaces are kept in the kind.
    const split_case cases[] = {
        {"non:", "non", nullptr, nullptr},
        {"key:ctrl+c", "key", "ctrl+c", nullptr},
        {"cmd:/usr/bin/xterm", "cmd", "/usr/bin/xterm", nullptr},
        {"key:", "key", nullptr, nullptr},
        {"cmd", "cmd", nullptr, nullptr},
        {"non", "non", nullptr, nullptr},
        {"cmd:a:b", "cmd", "a", "b"},
        {"cmd:/opt/a:", "cmd", "/opt/a", ""},
        {"cmd:a::b:c", "cmd", "a", ":b:c"},
        {"key::x", "key", "x", nullptr},
        {":key:x", "key", "x", nullptr},
        {"::", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
        {"NON:", "NON", nullptr, nullptr},
        {" key:x", " key", "x", nullptr},
        // A line edited on another system: the final carriage return goes,
        // for commands as for hotkeys; one inside the line stays.
        {"cmd:/usr/bin/xterm\r", "cmd", "/usr/bin/xterm", nullptr},
        {"key:ctrl+c\r", "key", "ctrl+c", nullptr},
        {"key:\r", "key", nullptr, nullptr},
        {"\r", nullptr, nullptr, nullptr},
        {"cmd:a\rb", "cmd", "a\rb", nullptr},
        {"cmd:a\r\r", "cmd", "a\r", nullptr},
    };
    for (const split_case &c : cases) {
        SCOPED_TRACE(c.line);
        // The splitter takes a writable line, so it gets a copy. The copy must outlive the checks,
        // since the results may point into it.
        std::string line = c.line;
        // Starting from a non-null value proves that each result is written, even when it is to be
        // null.
        const char *kind = "unset";
        const char *text = "unset";
        const char *rest = "unset";
        split_button_action(line.data(), &kind, &text, &rest);
        auto same = [](const char *got, const char *want) {
            return want == nullptr ? got == nullptr : got != nullptr && std::string(got) == want;
        };
        EXPECT_TRUE(same(kind, c.kind)) << (kind ? kind : "(null)");
        EXPECT_TRUE(same(text, c.text)) << (text ? text : "(null)");
        EXPECT_TRUE(same(rest, c.rest)) << (rest ? rest : "(null)");
    }
    const char *kind = "unset";
    const char *text = "unset";
    const char *rest = "unset";
    // A null line, which nth_button_action_from returns when there is none, is accepted and sets
    // all three results to null.
    split_button_action(nullptr, &kind, &text, &rest);
    EXPECT_EQ(kind, nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(rest, nullptr);
}

}  // namespace
