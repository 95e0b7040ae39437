// The device control library on its fixed paths, run inside the sandbox on
// the simulated device: a backlight under /sys/class, /etc/qv/rotation, the
// display setup script and sudo stand-ins that log their calls, the real
// xfconf-query with its daemon on the sandbox's private session bus, and a
// private Xvfb. The tests change the device's files freely: they are the
// sandbox's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "file_text.h"
#include "handle.h"
#include "kmalib.h"
#include "kmalib_internal.h"

namespace fs = std::filesystem;

namespace {

const std::string backlight = "/sys/class/backlight/backlight";
const std::string logs = "/var/log/qv";

// Collects standard output until end of file. The command's exit status is not reported, and a
// pipe that could not be opened gives an empty string, so callers judge by the text alone.
std::string capture(const std::string &command) {
    handle<FILE, pclose> pipe(popen(command.c_str(), "r"));
    std::string out;
    char buf[4096];
    std::size_t n;
    while (pipe && (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
    return out;
}

// Fills every @ANGLE@ mark, 7 characters long, with the angle in digits. The search restarts at
// the front after each replacement, and it ends because digits can never form a new mark.
std::string expected_displays_xml(int angle) {
    std::string text = slurp(FIXTURES_DIR "/displays.xml.in");
    for (std::size_t at; (at = text.find("@ANGLE@")) != std::string::npos;) {
        text.replace(at, 7, std::to_string(angle));
    }
    return text;
}

std::string displays_xml_path(const std::string &home) {
    return home + "/.config/xfce4/xfconf/xfce-perchannel-xml/displays.xml";
}

// ---- backlight -------------------------------------------------------------

class backlight_device : public ::testing::Test {
protected:
    // Runs before each test because some tests remove the whole device folder. The different
    // values, 255 and 128, show up a mix-up of the two files, and removing the log lets a test
    // compare the complete sudo log with its own single call.
    void SetUp() override {
        fs::create_directories(backlight);
        put(backlight + "/max_brightness", "255\n");
        put(backlight + "/brightness", "128\n");
        fs::remove(logs + "/sudo.log");
    }
};

TEST_F(backlight_device, reads_the_device) {
    EXPECT_EQ(get_max_brightness(), 255);
    EXPECT_EQ(get_current_brightness(), 128);
}

TEST_F(backlight_device, missing_device_gives_fallbacks) {
    fs::remove_all(backlight);
    EXPECT_EQ(get_max_brightness(), 100);
    EXPECT_EQ(get_current_brightness(), 0);
}

TEST_F(backlight_device, unparsable_files) {
    struct parse_case {
        std::string text;
        int max;
        int level;
    };
    // An empty file and a blank line differ for the maximum: "" gives the fallback 100, as a
    // missing file does, but "\n" is read as text without a number and gives 0. Otherwise leading
    // blanks are skipped and reading stops at the first non-digit, so "77x" gives 77. Negative
    // values pass through unchanged.
    const std::vector<parse_case> cases = {
        {"abc\n", 0, 0}, {"\n", 0, 0}, {"", 100, 0}, {"  1023 \n", 1023, 1023}, {"-5\n", -5, -5}, {"77x\n", 77, 77},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        put(backlight + "/max_brightness", c.text);
        put(backlight + "/brightness", c.text);
        EXPECT_EQ(get_max_brightness(), c.max);
        EXPECT_EQ(get_current_brightness(), c.level);
    }
}

TEST_F(backlight_device, set_brightness_unlocks_then_writes) {
    // This sudo also notes what the level file holds when it is called: the
    // unlock must come before the write.
    const std::string device_sudo = slurp("/usr/local/bin/sudo");
    // The level is read before env runs the real command, so the log line holds the value from
    // before the unlock. Had the library written first, the line would say level 51 and not 128.
    put("/usr/local/bin/sudo",
        "#!/bin/sh\necho \"sudo $* (level $(cat /sys/class/backlight/backlight/brightness))\" >>/var/log/qv/sudo.log\n"
        "exec env \"$@\"\n");
    fs::permissions("/usr/local/bin/sudo", fs::perms(0755));
    // Starting from read-only gives the later mode check its meaning: 0666 shows that the chmod
    // passed through sudo was really carried out.
    chmod((backlight + "/brightness").c_str(), 0444);

    EXPECT_EQ(set_brightness(51), 0);
    EXPECT_EQ(slurp(logs + "/sudo.log"), "sudo chmod 666 /sys/class/backlight/backlight/brightness (level 128)\n");
    EXPECT_EQ(slurp(backlight + "/brightness"), "51\n");
    EXPECT_EQ(fs::status(backlight + "/brightness").permissions() & fs::perms::all, fs::perms(0666));
    EXPECT_EQ(get_current_brightness(), 51);

    // Values are not clamped to the range of the device; a negative level reaches the file as it
    // is.
    EXPECT_EQ(set_brightness(-3), 0);
    EXPECT_EQ(slurp(backlight + "/brightness"), "-3\n");
    put("/usr/local/bin/sudo", device_sudo);
}

TEST_F(backlight_device, set_brightness_without_device_fails) {
    fs::remove_all(backlight);
    EXPECT_EQ(set_brightness(51), -2);
}

// ---- rotation query --------------------------------------------------------

TEST(rotation_query, expected_rotation_file_on_its_path) {
    put("/etc/qv/rotation", "inverted\n");
    EXPECT_EQ(get_expected_rotation(), 180);
    // Case, surrounding blanks and a carriage return do not matter in the file. This is more
    // lenient than the argument of rotate_screen, where "left " with a trailing blank is not
    // recognised.
    put("/etc/qv/rotation", " Left \r\n");
    EXPECT_EQ(get_expected_rotation(), 90);
    fs::remove("/etc/qv/rotation");
    EXPECT_EQ(get_expected_rotation(), 270);
}

// Xvfb has no DSI output, so the file decides; so it does without a server.
TEST(rotation_query, display_without_panel_falls_back_to_the_file) {
    // Copied into a string because the pointer from getenv may not survive the setenv and unsetenv
    // calls below, and the value is needed again at the end.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ASSERT_FALSE(display.empty()) << "run with a private X server";
    put("/etc/qv/rotation", "inverted\n");
    EXPECT_EQ(get_display_rotation(), 180);
    put("/etc/qv/rotation", "0\n");
    EXPECT_EQ(get_display_rotation(), 0);

    unsetenv("DISPLAY");
    EXPECT_EQ(get_display_rotation(), 0);
    // With the file gone too, neither source has an answer, and the result is the default of 270
    // and not the 0 read just before.
    setenv("DISPLAY", ":57", 1);  // nothing listens there
    fs::remove("/etc/qv/rotation");
    EXPECT_EQ(get_display_rotation(), 270);
    setenv("DISPLAY", display.c_str(), 1);
}

// The server's first output, presented as a connected panel whose CRTC does
// not exist: asking for that CRTC draws a real BadRRCrtc error from the real
// X server.
XRROutputInfo *output_with_a_missing_crtc(Display *display, XRRScreenResources *resources, RROutput output) {
    XRROutputInfo *info = XRRGetOutputInfo(display, resources, output);
    if (info == nullptr) return nullptr;
    // The name has to outlive this function, hence static. XRRFreeOutputInfo releases the
    // structure as one block and does not free the name separately, so pointing it at this array
    // is harmless.
    static char panel_name[] = "DSI-1";
    info->name = panel_name;
    info->connection = RR_Connected;
    info->crtc = 0x3ffff0;
    return info;
}

// Xlib has one error handler for the whole process, not one per connection, so this counter would
// also catch an error that the query let through to its caller's handler.
int x_errors_seen_here = 0;
int count_x_error(Display *, XErrorEvent *) {
    ++x_errors_seen_here;
    return 0;
}

TEST(rotation_query, an_x_error_on_the_query_falls_back_and_the_program_lives_on) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run with a private X server";
    // A copy of the call table: only get_output is swapped, the other calls still reach the real
    // server, and real_xrandr stays as it was for other tests.
    kma_internal::xrandr_calls calls = kma_internal::real_xrandr;
    calls.get_output = output_with_a_missing_crtc;
    put("/etc/qv/rotation", "inverted\n");
    // Without the trap, Xlib's default handler would end this process here.
    const XErrorHandler mine = XSetErrorHandler(count_x_error);
    // The 180 can only come from the file, since the default without a file is 270.
    EXPECT_EQ(kma_internal::display_rotation_with(calls), 180);
    // XSetErrorHandler returns the handler it replaces, so this one call both checks that the
    // query put count_x_error back and restores the handler from before the test.
    EXPECT_EQ(XSetErrorHandler(mine), count_x_error) << "the caller's handler is back in place";
    EXPECT_EQ(x_errors_seen_here, 0) << "the error stayed on the query's own connection";
    // And the process goes on using X.
    handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    EXPECT_GT(ScreenCount(display.get()), 0);
}

// ---- rotation apply --------------------------------------------------------

struct property {
    std::string path;
    std::string value;  // as the settings daemon reports it (GVariant text)
};

// Lists the 26 properties a rotation leaves behind: 2 at the top and 12 for each of the two
// profiles. The order matters to readers of the call log, where entry n is the nth property
// counted from 0; Rotation of the Default profile is entry 7. Quotes mark the type, so Reflection
// is the string '0' while Position/X is the integer 0.
std::vector<property> profile_for(int angle) {
    const std::string a = "<" + std::to_string(angle) + ">";
    std::vector<property> props = {{"/ActiveProfile", "<'Default'>"}, {"/Notify", "<0>"}};
    for (const char *profile : {"/Default/DSI-1", "/Fallback/DSI-1"}) {
        const std::string p = profile;
        for (const auto &[suffix, value] : std::vector<std::pair<std::string, std::string>>{
                 {"", "<'DSI-1'>"},
                 {"/Active", "<true>"},
                 {"/EDID", "<''>"},
                 {"/Resolution", "<'720x1280'>"},
                 {"/RefreshRate", "<60.216424915431347>"},
                 {"/Rotation", a},
                 {"/Reflection", "<'0'>"},
                 {"/Primary", "<false>"},
                 {"/Scale/X", "<1.0>"},
                 {"/Scale/Y", "<1.0>"},
                 {"/Position/X", "<0>"},
                 {"/Position/Y", "<0>"},
             }) {
            props.push_back({p + suffix, value});
        }
    }
    return props;
}

// Gives each rotation test an empty displays channel, no old logs and no .config folder, so that
// whatever is found afterwards was made by the test's own calls.
class rotation_apply : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::getenv("HOME");
        for (const char *f : {"sudo.log", "setup.log", "xfconf-query.log", "setup-fails", "xfconf-query-missing"}) {
            fs::remove(logs + "/" + f);
        }
        for (const char *top : {"/Default", "/Fallback", "/ActiveProfile", "/Notify"}) {
            capture(std::string("/usr/bin/xfconf-query -c displays -r -R -p ") + top + " 2>/dev/null");
        }
        // The call counts depend on this. A property left over from an earlier test would accept
        // its set command, and no create command would follow it.
        ASSERT_EQ(capture("/usr/bin/xfconf-query -c displays -l 2>/dev/null"), "");
        fs::remove_all(home_ + "/.config");
    }
    // Runs after a failed ASSERT as well, so a HOME that was changed or unset does not reach the
    // next test.
    void TearDown() override { setenv("HOME", home_.c_str(), 1); }

    // Asks the daemon directly over the session bus, so the result shows what was stored and not
    // merely which commands were issued.
    static std::string settings() {
        return capture("gdbus call --session --dest org.xfce.Xfconf --object-path /org/xfce/Xfconf "
                       "--method org.xfce.Xfconf.GetAllProperties displays /");
    }

    // Checks both directions: every expected pair is present, and the number of entries matches,
    // so an extra property fails too. The closing quote after the path keeps '/Default/DSI-1' from
    // matching the longer '/Default/DSI-1/Active'.
    static void expect_profile(int angle) {
        const std::string all = settings();
        const auto props = profile_for(angle);
        for (const auto &p : props) {
            EXPECT_NE(all.find("'" + p.path + "': " + p.value), std::string::npos)
                << p.path << " = " << p.value << " in " << all;
        }
        std::size_t count = 0;
        for (std::size_t at = 0; (at = all.find("': <", at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, props.size());
    }

    std::vector<std::string> xfconf_calls() const { return lines_of(slurp(logs + "/xfconf-query.log")); }

    std::string home_;
};

// On a desktop whose locale writes numbers with a decimal comma, the
// settings still get a decimal point (the program runs in the user's locale).
TEST_F(rotation_apply, numbers_keep_their_decimal_point_in_a_german_locale) {
    const char *previous = setlocale(LC_NUMERIC, nullptr);
    // setlocale may reuse the storage of the string it returns, so the name is copied before the
    // next call changes the locale.
    const std::string restore = previous != nullptr ? previous : "C";
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale (LOCPATH)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale writes a decimal comma";
    // The refresh rate and the scales are the values at risk: formatted by the locale,
    // 60.216424915431347 would go out with a comma.
    EXPECT_EQ(rotate_screen("left"), 0);
    setlocale(LC_NUMERIC, restore.c_str());
    expect_profile(90);
    EXPECT_EQ(slurp(displays_xml_path(home_)), expected_displays_xml(90));
}

TEST_F(rotation_apply, left_on_a_fresh_profile) {
    EXPECT_EQ(rotate_screen("left"), 0);
    EXPECT_EQ(slurp(logs + "/sudo.log"),
              "sudo DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0 /usr/share/lightdm/qv-display-setup.sh left\n");
    EXPECT_EQ(slurp(logs + "/setup.log"), "argc=1 [left] DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0\n");
    expect_profile(90);
    EXPECT_EQ(slurp(displays_xml_path(home_)), expected_displays_xml(90));

    // Every property was new: each set command failed and was followed by
    // its create command, in table order.
    const auto calls = xfconf_calls();
    // 26 properties with two commands each. Property n has its set command at 2n and its create
    // command at 2n + 1, so Rotation, entry 7, is created by calls[15].
    ASSERT_EQ(calls.size(), 52u);
    EXPECT_EQ(calls[0], "xfconf-query -c displays -p /ActiveProfile -s Default");
    EXPECT_EQ(calls[1], "xfconf-query -c displays -p /ActiveProfile -n -t string -s Default");
    EXPECT_EQ(calls[13], "xfconf-query -c displays -p /Default/DSI-1/RefreshRate -n -t double -s 60.216424915431347");
    EXPECT_EQ(calls[15], "xfconf-query -c displays -p /Default/DSI-1/Rotation -n -t int -s 90");
    EXPECT_EQ(calls[19], "xfconf-query -c displays -p /Default/DSI-1/Primary -n -t bool -s false");
    // Doubles are sent with 15 decimals; the daemon reports this same value as 1.0, which is the
    // form profile_for expects.
    EXPECT_EQ(calls[21], "xfconf-query -c displays -p /Default/DSI-1/Scale/X -n -t double -s 1.000000000000000");
    EXPECT_EQ(calls[51], "xfconf-query -c displays -p /Fallback/DSI-1/Position/Y -n -t int -s 0");

    // A second rotation changes the existing properties with set commands
    // alone.
    fs::remove(logs + "/xfconf-query.log");
    EXPECT_EQ(rotate_screen("inverted"), 0);
    const auto again = xfconf_calls();
    // One command per property now, so the index is the property's own position and Rotation moves
    // from 15 to 7.
    ASSERT_EQ(again.size(), 26u);
    for (const auto &call : again) EXPECT_EQ(call.find(" -n "), std::string::npos) << call;
    EXPECT_EQ(again[7], "xfconf-query -c displays -p /Default/DSI-1/Rotation -s 180");
    expect_profile(180);
    EXPECT_EQ(slurp(displays_xml_path(home_)), expected_displays_xml(180));
}

TEST_F(rotation_apply, argument_table) {
    struct arg_case {
        std::string argument;
        int angle;
        std::string script_call;  // as the stand-in logs it
    };
    const std::string env = " DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0\n";
    // The script receives the argument untouched, while the angle is worked out separately. A
    // leading blank is accepted, but a trailing one spoils a word and not a number: "left " gives
    // 270, "90 " gives 90. Anything unrecognised, 45 included, falls back to 270. An empty
    // argument is left out of the script's call altogether, hence argc=0.
    const std::vector<arg_case> cases = {
        {"LEFT", 90, "argc=1 [LEFT]" + env},
        {"90", 90, "argc=1 [90]" + env},
        {" left", 90, "argc=1 [ left]" + env},
        {"left ", 270, "argc=1 [left ]" + env},
        {"90 ", 90, "argc=1 [90 ]" + env},
        {"45", 270, "argc=1 [45]" + env},
        {"", 270, "argc=0" + env},
        {"inverted", 180, "argc=1 [inverted]" + env},
        {"normal", 0, "argc=1 [normal]" + env},
        {"right", 270, "argc=1 [right]" + env},
        // Text that a shell would run: the script gets it as one argument.
        {"left; touch /var/log/qv/pwned1 $(touch /var/log/qv/pwned2) `touch /var/log/qv/pwned3` it's",
         270,
         "argc=1 [left; touch /var/log/qv/pwned1 $(touch /var/log/qv/pwned2) `touch /var/log/qv/pwned3` it's]" +
             env},
        {"'", 270, "argc=1 [']" + env},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("argument \"" + c.argument + "\"");
        // The log is compared as a whole, so the line of the previous case has to go first.
        fs::remove(logs + "/setup.log");
        EXPECT_EQ(rotate_screen(c.argument.c_str()), 0);
        EXPECT_EQ(slurp(logs + "/setup.log"), c.script_call);
        const std::string all = settings();
        const std::string angle = "<" + std::to_string(c.angle) + ">";
        EXPECT_NE(all.find("'/Default/DSI-1/Rotation': " + angle), std::string::npos) << all;
        EXPECT_NE(all.find("'/Fallback/DSI-1/Rotation': " + angle), std::string::npos) << all;
        EXPECT_EQ(slurp(displays_xml_path(home_)), expected_displays_xml(c.angle));
    }
    // These files would exist if a shell had interpreted the argument at any point on its way to
    // the script.
    for (const char *f : {"pwned1", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(logs + "/" + f)) << f;
}

TEST_F(rotation_apply, failing_script_still_records_the_settings) {
    put(logs + "/setup-fails", "");
    // The script's failure does not show in the return value, which is still 0.
    EXPECT_EQ(rotate_screen("inverted"), 0);
    EXPECT_EQ(slurp(logs + "/setup.log"), "argc=1 [inverted] DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0\n");
    expect_profile(180);
    EXPECT_EQ(slurp(displays_xml_path(home_)), expected_displays_xml(180));
}

TEST_F(rotation_apply, missing_settings_tool_still_writes_the_file) {
    put(logs + "/xfconf-query-missing", "");
    EXPECT_EQ(rotate_screen("left"), 0);
    const auto calls = xfconf_calls();
    // With the tool failing, every set command is followed by a create command that fails as well.
    // The library neither stops early nor reports it, and the settings file is written regardless.
    ASSERT_EQ(calls.size(), 52u) << "set, then create, for every property";
    EXPECT_EQ(calls[0], "xfconf-query -c displays -p /ActiveProfile -s Default");
    EXPECT_EQ(calls[1], "xfconf-query -c displays -p /ActiveProfile -n -t string -s Default");
    EXPECT_EQ(slurp(displays_xml_path(home_)), expected_displays_xml(90));
}

TEST_F(rotation_apply, settings_file_and_home) {
    const std::string base = home_ + "/homes";
    fs::create_directories(base);

    // HOME unset or empty: nothing written, neither in the working folder
    // nor at the top of the file system, nor under a "(null)" folder.
    const fs::path working = fs::current_path();
    // Moving into an empty-handed folder makes a relative path visible: a .config or "(null)"
    // built without HOME would appear right here.
    fs::current_path(base);
    // The machine may already have a /.config, and only one that appears during the calls counts
    // as a failure.
    const bool top_config_before = fs::exists("/.config");
    unsetenv("HOME");
    rotate_screen("normal");
    setenv("HOME", "", 1);
    rotate_screen("normal");
    EXPECT_FALSE(fs::exists(".config")) << "nothing made in the working folder";
    EXPECT_FALSE(fs::exists("(null)")) << "no folder named after a null text";
    EXPECT_FALSE(fs::exists("/(null)"));
    EXPECT_TRUE(top_config_before || !fs::exists("/.config")) << "nothing made at the top";
    fs::current_path(working);

    // HOME ending in a slash.
    setenv("HOME", (base + "/slash/").c_str(), 1);
    rotate_screen("left");
    EXPECT_EQ(slurp(displays_xml_path(base + "/slash")), expected_displays_xml(90));

    // An existing, longer file is truncated and rewritten.
    const std::string existing = displays_xml_path(base + "/existing");
    // If the file were overwritten without truncation, the remaining x characters would follow the
    // new text and the comparison would fail.
    put(existing, std::string(5000, 'x'));
    setenv("HOME", (base + "/existing").c_str(), 1);
    rotate_screen("normal");
    EXPECT_EQ(slurp(existing), expected_displays_xml(0));

    // A plain file where a folder belongs: nothing written, nothing breaks.
    put(base + "/blocked/.config/xfce4", "not a folder");
    setenv("HOME", (base + "/blocked").c_str(), 1);
    rotate_screen("left");
    EXPECT_EQ(slurp(base + "/blocked/.config/xfce4"), "not a folder");

    // A plain file named like the settings file's folder.
    put(base + "/late/.config/xfce4/xfconf/xfce-perchannel-xml", "file");
    setenv("HOME", (base + "/late").c_str(), 1);
    rotate_screen("left");
    EXPECT_EQ(slurp(base + "/late/.config/xfce4/xfconf/xfce-perchannel-xml"), "file");

    // A HOME too long for the folder path: nothing is made at all.
    const std::string long_home =
        base + "/" + std::string(200, 'h') + "/" + std::string(200, 'h') + "/" + std::string(100, 'h');
    // Directory iteration has no fixed order, so the paths are sorted to make two listings
    // comparable. Each part of the long HOME is at most 200 characters, within the 255 that Linux
    // allows for a name, so it is the total length of over 500 that matters.
    const auto tree = [&base] {
        std::vector<std::string> paths;
        for (const auto &entry : fs::recursive_directory_iterator(base)) paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    const std::vector<std::string> before = tree();
    setenv("HOME", long_home.c_str(), 1);
    rotate_screen("left");
    EXPECT_FALSE(fs::exists(long_home));
    // Checking long_home alone would miss folders made from a shortened path; comparing the whole
    // tree under base finds them.
    EXPECT_EQ(tree(), before) << "no folder of a cut path was made either";
}

}  // namespace
