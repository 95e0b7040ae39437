// The device control library: shell commands, backlight, panel rotation
// (query through XRandR, apply through the device's setup script), the Xfce
// display profile, the touch-button actions file, and drawing and network
// helpers. Failures end in the documented fallbacks, never in a message box.
#include "kmalib.h"
#include "display_profile.h"
#include "handle.h"
#include "kmalib_internal.h"
#include "rotation_names.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <locale.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

char command_buffer[512];
char output_buffer[1024];

namespace {

constexpr const char *backlight_max_command = "cat /sys/class/backlight/backlight/max_brightness";
constexpr const char *backlight_level_command = "cat /sys/class/backlight/backlight/brightness";
constexpr const char *backlight_unlock_command = "sudo chmod 666 /sys/class/backlight/backlight/brightness";
constexpr const char *backlight_write_format = "echo %d > /sys/class/backlight/backlight/brightness";
constexpr const char *expected_rotation_path = "/etc/qv/rotation";

using file_ptr = handle<FILE, std::fclose>;

template <typename T>
using x_ptr = std::unique_ptr<T, void (*)(T *)>;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The number or word of a rotation text whose leading white space is gone.
// White space may follow a number; a word must be the whole rest.
int angle_from_text(const char *text) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end != text) {
        const char *rest = end;
        while (*rest != '\0' && is_space(*rest)) ++rest;
        if (*rest == '\0' && (value == 0 || value == 90 || value == 180 || value == 270)) {
            return static_cast<int>(value);
        }
    }
    // "right" is not looked for: it, like any other word, gives 270.
    for (int angle = 0; angle <= 180; angle += 90) {
        if (strcasecmp(text, rotation_name(angle)) == 0) return angle;
    }
    return 270;
}

int angle_from_rotation_bits(Rotation bits) {
    if (bits & RR_Rotate_0) return 0;
    if (bits & RR_Rotate_90) return 90;
    if (bits & RR_Rotate_180) return 180;
    if (bits & RR_Rotate_270) return 270;
    return -1;
}

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// One property of the "displays" channel: the set command, and when that
// fails (the property does not exist yet, or anything else) the create
// command with the type. Paths and values come from the fixed table below.
void xfconf_write(const char *path, const char *type, const char *value_text) {
    std::snprintf(command_buffer, sizeof command_buffer, "xfconf-query -c displays -p '%s' -s %s >/dev/null 2>&1",
                  path, value_text);
    if (std::system(command_buffer) == 0) return;
    std::snprintf(command_buffer, sizeof command_buffer,
                  "xfconf-query -c displays -p '%s' -n -t %s -s %s >/dev/null 2>&1", path, type, value_text);
    (void)std::system(command_buffer);
}

void xfconf_set_bool(const char *path, int value) { xfconf_write(path, "bool", value ? "true" : "false"); }

void xfconf_set_double(const char *path, double value) {
    char text[512];
    // Always with a decimal point: in the user's locale (GTK sets it from
    // the environment) a German or French desktop would write a comma,
    // which the settings tool does not read as a number.
    const locale_t c_numeric = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = c_numeric != nullptr ? uselocale(c_numeric) : nullptr;
    std::snprintf(text, sizeof text, "%.15f", value);
    if (c_numeric != nullptr) {
        uselocale(previous);
        freelocale(c_numeric);
    }
    xfconf_write(path, "double", text);
}

void xfconf_set_string(const char *path, const char *text) {
    std::string quoted = std::string("\"") + text + "\"";
    xfconf_write(path, "string", quoted.c_str());
}

void xfconf_set_int(const char *path, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    xfconf_write(path, "int", text);
}

// The "displays" channel file as Xfce's settings store writes it, holding
// the panel's profile for the rotation angle: nested elements follow the
// property paths, a path that only holds others is of type "empty".
std::string displays_xml(int angle) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<channel name=\"displays\" version=\"1.0\">\n";
    std::vector<std::string> open;  // the names of the elements open now
    const auto indent = [&xml](std::size_t depth) { xml.append(2 * (depth + 1), ' '); };
    const auto close_to = [&](std::size_t depth) {
        while (open.size() > depth) {
            open.pop_back();
            indent(open.size());
            xml += "</property>\n";
        }
    };
    const std::vector<display_profile_property> &profile = display_profile();
    for (std::size_t i = 0; i < profile.size(); ++i) {
        const display_profile_property &p = profile[i];
        std::vector<std::string> names;
        for (const char *c = p.path.c_str(); *c != '\0';) {
            const std::size_t n = std::strcspn(++c, "/");
            names.emplace_back(c, n);
            c += n;
        }
        std::size_t common = 0;
        while (common < open.size() && common + 1 < names.size() && open[common] == names[common]) ++common;
        close_to(common);
        while (open.size() + 1 < names.size()) {
            indent(open.size());
            xml += "<property name=\"" + names[open.size()] + "\" type=\"empty\">\n";
            open.push_back(names[open.size()]);
        }
        char value[64];
        const char *type = "int";
        switch (p.type) {
        case profile_value::string: type = "string"; break;
        case profile_value::integer: std::snprintf(value, sizeof value, "%d", static_cast<int>(p.number)); break;
        case profile_value::angle: std::snprintf(value, sizeof value, "%d", angle); break;
        case profile_value::boolean:
            type = "bool";
            std::snprintf(value, sizeof value, "%s", p.number != 0 ? "true" : "false");
            break;
        case profile_value::real:
            type = "double";
            // A decimal point in every locale, as the settings store reads it.
            g_ascii_formatd(value, sizeof value, "%.17g", p.number);
            break;
        }
        indent(open.size());
        xml += "<property name=\"" + names.back() + "\" type=\"" + type + "\" value=\"" +
               (p.type == profile_value::string ? p.text : value) + "\"";
        const std::string prefix = p.path + "/";
        const bool holds_others = i + 1 < profile.size() && profile[i + 1].path.compare(0, prefix.size(), prefix) == 0;
        if (holds_others) {
            xml += ">\n";
            open.push_back(names.back());
        } else {
            xml += "/>\n";
        }
    }
    close_to(0);
    xml += "</channel>\n";
    return xml;
}

// Rewrites ~/.config/xfce4/xfconf/xfce-perchannel-xml/displays.xml, making
// the folders on the way. Silent on every failure: the settings daemon's
// own copy was written property by property already.
void sync_xfce_displays_xml(int angle) {
    const char *home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return;

    char dir[512];
    const int dir_len = std::snprintf(dir, sizeof dir, "%s/.config/xfce4/xfconf/xfce-perchannel-xml", home);
    // A HOME too long for the folder path: a cut path would name another
    // folder, so nothing is written.
    if (dir_len < 0 || static_cast<std::size_t>(dir_len) >= sizeof dir) return;

    char work[640];
    std::snprintf(work, sizeof work, "%s", dir);
    std::size_t len = std::strlen(work);
    if (len > 0 && work[len - 1] == '/') work[len - 1] = '\0';
    for (char *p = work + 1; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        const bool made = mkdir(work, 0755) == 0 || errno == EEXIST;
        *p = '/';
        if (!made) return;
    }
    if (mkdir(work, 0755) != 0 && errno != EEXIST) return;

    char path[640];
    std::snprintf(path, sizeof path, "%s/displays.xml", dir);
    file_ptr f(std::fopen(path, "w"));
    if (!f) return;
    std::fputs(displays_xml(angle).c_str(), f.get());
}


}  // namespace

namespace kma_internal {

int rotation_from_file(const char *path) {
    ssize_t got;
    char text[64] = {};
    {
        const unique_fd file{open(path, O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) return 270;
        got = read(file.fd, text, 63);
    }
    if (got <= 0) return 270;
    text[got] = '\0';

    char *start = text;
    while (*start != '\0' && is_space(*start)) ++start;
    char *end = start + std::strlen(start);
    while (end > start && is_space(end[-1])) --end;
    *end = '\0';
    if (*start == '\0') return 270;
    return angle_from_text(start);
}

int rotation_argument_angle(const char *rotation) {
    if (rotation == nullptr) return 270;
    while (*rotation != '\0' && is_space(*rotation)) ++rotation;
    if (*rotation == '\0') return 270;
    return angle_from_text(rotation);
}

const xrandr_calls real_xrandr = {
    XRRGetScreenResourcesCurrent, XRRGetOutputInfo, XRRGetCrtcInfo,
    XRRFreeCrtcInfo,              XRRFreeOutputInfo, XRRFreeScreenResources,
};

int panel_rotation(Display *display, Window root, const xrandr_calls &x) {
    x_ptr<XRRScreenResources> resources(x.get_resources(display, root), x.free_resources);
    if (!resources) return -1;
    for (int i = 0; i < resources->noutput; ++i) {
        x_ptr<XRROutputInfo> output(x.get_output(display, resources.get(), resources->outputs[i]), x.free_output);
        if (!output) continue;
        if (output->name == nullptr || std::strncmp(output->name, "DSI-", 4) != 0) continue;
        if (output->connection != RR_Connected || output->crtc == None) continue;
        // The first qualifying output decides, even when its CRTC cannot be
        // read.
        x_ptr<XRRCrtcInfo> crtc(x.get_crtc(display, resources.get(), output->crtc), x.free_crtc);
        if (!crtc) return -1;
        return angle_from_rotation_bits(crtc->rotation);
    }
    return -1;
}

int display_rotation_with(const xrandr_calls &x) {
    int angle = -1;
    {
        handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
        if (display) {
            // A request that fails on this private connection (an output or
            // CRTC gone between two requests) must fall back, not end the
            // program through Xlib's default handler.
            XErrorHandler previous = XSetErrorHandler(ignore_x_error);
            angle = panel_rotation(display.get(), DefaultRootWindow(display.get()), x);
            XSync(display.get(), False);
            display.reset();
            XSetErrorHandler(previous);
        }
    }
    return angle >= 0 ? angle : get_expected_rotation();
}

char *nth_button_action_from(const char *path, int n) {
    // Never blocks and never reads without end: the folder is shared, and a
    // FIFO or a device put there would hold the window at start-up.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        std::fprintf(stderr, "Error opening file %s\n", path);
        return nullptr;
    }
    file_ptr f(fdopen(fd, "r"));
    if (!f) {
        close(fd);
        std::fprintf(stderr, "Error opening file %s\n", path);
        return nullptr;
    }
    char *line = nullptr;
    std::size_t size = 0;
    for (int count = 1; getline(&line, &size, f.get()) != -1; ++count) {
        if (count == n) {
            line[std::strcspn(line, "\n")] = '\0';
            return line;
        }
    }
    std::free(line);
    return nullptr;
}

}  // namespace kma_internal

int run_command(const char *command) {
    FILE *pipe = popen(command, "r");
    if (pipe == nullptr) return -1;
    // Read into a scratch line so that a command that prints nothing leaves
    // output_buffer exactly as it was.
    char line[sizeof output_buffer];
    int length = 0;
    if (std::fgets(line, sizeof line, pipe) != nullptr) {
        // The line and its terminator only: the scratch bytes past it are
        // left over from nothing and must not reach the shared buffer.
        const std::size_t n = std::strlen(line);
        std::memcpy(output_buffer, line, n + 1);
        length = static_cast<int>(n);
    }
    return pclose(pipe) == 0 ? length : -2;
}

int get_max_brightness() {
    std::snprintf(command_buffer, sizeof command_buffer, "%s", backlight_max_command);
    if (run_command(command_buffer) <= 0) return 100;
    return static_cast<int>(std::strtol(output_buffer, nullptr, 10));
}

int get_current_brightness() {
    std::snprintf(command_buffer, sizeof command_buffer, "%s", backlight_level_command);
    if (run_command(command_buffer) <= 0) return 0;
    return static_cast<int>(std::strtol(output_buffer, nullptr, 10));
}

int set_brightness(int level) {
    run_command(backlight_unlock_command);
    std::snprintf(command_buffer, sizeof command_buffer, backlight_write_format, level);
    return run_command(command_buffer);
}

int get_expected_rotation() { return kma_internal::rotation_from_file(expected_rotation_path); }

int get_display_rotation() { return kma_internal::display_rotation_with(kma_internal::real_xrandr); }

int rotate_screen(const char *rotation) {
    if (rotation == nullptr) rotation = "";
    const int angle = kma_internal::rotation_argument_angle(rotation);

    // The text goes to a root shell: quoted, it reaches the script as one
    // argument and nothing in it is run. An empty text runs the script with
    // no argument.
    g_autofree gchar *argument = rotation[0] != '\0' ? g_shell_quote(rotation) : g_strdup("");
    std::snprintf(command_buffer, sizeof command_buffer, "sudo %s %s %s %s", setup_script_display,
                  setup_script_xauthority, setup_script_path, argument);
    run_command(command_buffer);

    for (const display_profile_property &p : display_profile()) {
        const char *path = p.path.c_str();
        switch (p.type) {
        case profile_value::string: xfconf_set_string(path, p.text); break;
        case profile_value::integer: xfconf_set_int(path, static_cast<int>(p.number)); break;
        case profile_value::boolean: xfconf_set_bool(path, p.number != 0); break;
        case profile_value::real: xfconf_set_double(path, p.number); break;
        case profile_value::angle: xfconf_set_int(path, angle); break;
        }
    }
    sync_xfce_displays_xml(angle);
    return 0;
}

char *get_nth_button_action(int n) { return kma_internal::nth_button_action_from(button_actions_path, n); }

int get_all_ipv4_up_nonloopback(char slots[][16], int maximum) {
    ifaddrs *raw = nullptr;
    if (getifaddrs(&raw) != 0) return -1;
    handle<ifaddrs, freeifaddrs> list(raw);
    int count = 0;
    for (const ifaddrs *a = list.get(); a != nullptr && count < maximum; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, slots[count], 16) != nullptr) ++count;
    }
    return count;
}

void draw_rounded_rectangle(cairo_t *cr, double x, double y, double width, double height, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void draw_text_centered(cairo_t *cr, const char *text, double x, double y, double width, double height,
                        const char *family, cairo_font_slant_t slant, cairo_font_weight_t weight, double size,
                        double r, double g, double b, double a) {
    cairo_select_font_face(cr, family, slant, weight);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ink;
    cairo_text_extents(cr, text, &ink);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_move_to(cr, x + (width - ink.width) * 0.5 - ink.x_bearing, y + (height - ink.height) * 0.5 - ink.y_bearing);
    cairo_show_text(cr, text);
}

void draw_text_multiline_centered(cairo_t *cr, const char *text, double x, double y, double width,
                                  double height, const char *family, cairo_font_slant_t slant,
                                  cairo_font_weight_t weight, int alignment, double size, double r, double g,
                                  double b, double a) {
    if (cr == nullptr || text == nullptr) return;
    cairo_select_font_face(cr, family, slant, weight);
    cairo_set_font_size(cr, size);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);

    // Runs of line feeds separate lines; empty lines vanish.
    std::vector<std::string> lines;
    std::vector<double> widths;
    try {
        const std::string all(text);
        std::size_t pos = 0;
        while (pos < all.size()) {
            std::size_t start = all.find_first_not_of('\n', pos);
            if (start == std::string::npos) break;
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            lines.push_back(all.substr(start, end - start));
            pos = end;
        }
        widths.reserve(lines.size());
    } catch (const std::bad_alloc &) {
        return;
    }
    if (lines.empty()) return;
    for (const std::string &line : lines) {
        cairo_text_extents_t ink;
        cairo_text_extents(cr, line.c_str(), &ink);
        widths.push_back(ink.width);
    }

    const double n = static_cast<double>(lines.size());
    const double first_baseline = y + (height - n * font.height) * 0.5 + font.ascent;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        double start_x = x;
        if (alignment == 0) {
            start_x = x + (width - widths[j]) * 0.5;
        } else if (alignment == 1) {
            start_x = x + width - widths[j];
        }
        cairo_move_to(cr, start_x, first_baseline + static_cast<double>(j) * font.height);
        cairo_show_text(cr, lines[j].c_str());
    }
}
