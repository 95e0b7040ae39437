// The drawing helpers on a real cairo image surface. This binary puts its
// own cairo_show_text, cairo_arc, cairo_text_extents and cairo_font_extents
// in front of cairo's (each passes on to the real one) so that the tests see
// where every text was started and can fix the font metrics of the examples.
#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "handle.h"
#include "kmalib.h"

namespace {

struct shown_text {
    std::string text;
    double x;
    double y;
};

struct arc_call {
    double xc, yc, radius, angle1, angle2;
};

std::vector<shown_text> shown;
std::vector<arc_call> arcs;
bool fake_metrics = false;  // the examples' metrics instead of the font's

template <typename F>
F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void cairo_show_text(cairo_t *cr, const char *utf8) {
    double x = 0, y = 0;
    cairo_get_current_point(cr, &x, &y);
    shown.push_back({utf8, x, y});
    real<void (*)(cairo_t *, const char *)>("cairo_show_text")(cr, utf8);
}

void cairo_arc(cairo_t *cr, double xc, double yc, double radius, double angle1, double angle2) {
    arcs.push_back({xc, yc, radius, angle1, angle2});
    real<void (*)(cairo_t *, double, double, double, double, double)>("cairo_arc")(cr, xc, yc, radius, angle1,
                                                                                  angle2);
}

// Example ink: 80 by 20 with bearings (1, -15) for a one-word text; 10 units
// of width per character otherwise.
void cairo_text_extents(cairo_t *cr, const char *utf8, cairo_text_extents_t *extents) {
    real<void (*)(cairo_t *, const char *, cairo_text_extents_t *)>("cairo_text_extents")(cr, utf8, extents);
    if (!fake_metrics) return;
    if (std::strcmp(utf8, "Hello") == 0) {
        *extents = {1, -15, 80, 20, 82, 0};
    } else {
        extents->width = 10.0 * static_cast<double>(std::strlen(utf8));
    }
}

// Example font: ascent 15, line height 20.
void cairo_font_extents(cairo_t *cr, cairo_font_extents_t *extents) {
    real<void (*)(cairo_t *, cairo_font_extents_t *)>("cairo_font_extents")(cr, extents);
    if (!fake_metrics) return;
    extents->ascent = 15;
    extents->height = 20;
}

}  // extern "C"

namespace {

class drawing : public ::testing::Test {
protected:
    void SetUp() override {
        surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 200));
        cr_.reset(cairo_create(surface_.get()));
        shown.clear();
        arcs.clear();
        fake_metrics = true;
    }
    void TearDown() override {
        fake_metrics = false;
        EXPECT_EQ(cairo_status(cr_.get()), CAIRO_STATUS_SUCCESS);
    }
    handle<cairo_surface_t, cairo_surface_destroy> surface_;
    handle<cairo_t, cairo_destroy> cr_;
};

TEST_F(drawing, rounded_rectangle_path) {
    cairo_move_to(cr_.get(), 0, 0);  // an earlier point must not be joined
    cairo_new_path(cr_.get());
    draw_rounded_rectangle(cr_.get(), 10, 20, 100, 50, 10);

    const arc_call expected[] = {
        {100, 30, 10, -M_PI / 2, 0},
        {100, 60, 10, 0, M_PI / 2},
        {20, 60, 10, M_PI / 2, M_PI},
        {20, 30, 10, M_PI, 3 * M_PI / 2},
    };
    ASSERT_EQ(arcs.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(arcs[i].xc, expected[i].xc);
        EXPECT_DOUBLE_EQ(arcs[i].yc, expected[i].yc);
        EXPECT_DOUBLE_EQ(arcs[i].radius, 10);
        EXPECT_DOUBLE_EQ(arcs[i].angle1, expected[i].angle1);
        EXPECT_DOUBLE_EQ(arcs[i].angle2, expected[i].angle2);
    }

    cairo_path_t *path = cairo_copy_path(cr_.get());
    ASSERT_EQ(path->status, CAIRO_STATUS_SUCCESS);
    ASSERT_GT(path->num_data, 0);
    // One sub-path: it starts with a move to the top edge's right end and is
    // closed at the end (cairo adds a move back to the start after a close).
    EXPECT_EQ(path->data[0].header.type, CAIRO_PATH_MOVE_TO);
    EXPECT_NEAR(path->data[1].point.x, 100, 1e-9);
    EXPECT_NEAR(path->data[1].point.y, 20, 1e-9);
    int moves = 0, closes = 0;
    cairo_path_data_type_t last = CAIRO_PATH_MOVE_TO;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        if (path->data[i].header.type == CAIRO_PATH_MOVE_TO) ++moves;
        if (path->data[i].header.type == CAIRO_PATH_CLOSE_PATH) ++closes;
        last = path->data[i].header.type;
    }
    EXPECT_EQ(closes, 1);
    EXPECT_LE(moves, 2);
    EXPECT_TRUE(last == CAIRO_PATH_CLOSE_PATH || last == CAIRO_PATH_MOVE_TO);
    cairo_path_destroy(path);

    double x1, y1, x2, y2;
    cairo_path_extents(cr_.get(), &x1, &y1, &x2, &y2);
    EXPECT_NEAR(x1, 10, 1e-6);
    EXPECT_NEAR(y1, 20, 1e-6);
    EXPECT_NEAR(x2, 110, 1e-6);
    EXPECT_NEAR(y2, 70, 1e-6);
}

TEST_F(drawing, text_centered_starts_at_ink_centre) {
    draw_text_centered(cr_.get(), "Hello", 0, 0, 200, 100, "Sans", CAIRO_FONT_SLANT_NORMAL,
                       CAIRO_FONT_WEIGHT_BOLD, 24, 0.25, 0.5, 0.75, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Hello");
    EXPECT_DOUBLE_EQ(shown[0].x, 59);
    EXPECT_DOUBLE_EQ(shown[0].y, 55);

    double r, g, b, a;
    ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr_.get()), &r, &g, &b, &a), CAIRO_STATUS_SUCCESS);
    EXPECT_DOUBLE_EQ(r, 0.25);
    EXPECT_DOUBLE_EQ(g, 0.5);
    EXPECT_DOUBLE_EQ(b, 0.75);
    cairo_font_face_t *face = cairo_get_font_face(cr_.get());
    EXPECT_EQ(cairo_toy_font_face_get_weight(face), CAIRO_FONT_WEIGHT_BOLD);
    EXPECT_STREQ(cairo_toy_font_face_get_family(face), "Sans");
}

struct multiline_case {
    const char *what;
    const char *text;
    int alignment;
    std::vector<shown_text> lines;
};

TEST_F(drawing, multiline_table) {
    // Box at (0, 0), 200 by 100; lines are 10 wide per character, 20 high,
    // ascent 15.
    const std::vector<multiline_case> cases = {
        {"empty lines vanish, block centred", "a\n\nb", 0, {{"a", 95, 45}, {"b", 95, 65}}},
        {"right", "ab\ncdef", 1, {{"ab", 180, 45}, {"cdef", 160, 65}}},
        {"alignment 2 is left", "ab\ncdef", 2, {{"ab", 0, 45}, {"cdef", 0, 65}}},
        {"alignment -1 is left", "ab\ncdef", -1, {{"ab", 0, 45}, {"cdef", 0, 65}}},
        {"leading and trailing line feeds", "\n\nabc\n", 0, {{"abc", 85, 55}}},
        {"three lines", "a\nb\nc", 0, {{"a", 95, 35}, {"b", 95, 55}, {"c", 95, 75}}},
        {"empty text", "", 0, {}},
        {"line feeds only", "\n\n\n", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        std::string copy = c.text;
        draw_text_multiline_centered(cr_.get(), copy.c_str(), 0, 0, 200, 100, "Sans", CAIRO_FONT_SLANT_NORMAL,
                                     CAIRO_FONT_WEIGHT_NORMAL, c.alignment, 12, 0, 0, 0, 1);
        EXPECT_EQ(copy, c.text) << "the text passed in is not changed";
        ASSERT_EQ(shown.size(), c.lines.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].text, c.lines[i].text);
            EXPECT_DOUBLE_EQ(shown[i].x, c.lines[i].x);
            EXPECT_DOUBLE_EQ(shown[i].y, c.lines[i].y);
        }
    }
}

TEST_F(drawing, multiline_box_offset) {
    draw_text_multiline_centered(cr_.get(), "ab", 30, 40, 100, 60, "Sans", CAIRO_FONT_SLANT_NORMAL,
                                 CAIRO_FONT_WEIGHT_NORMAL, 0, 12, 0, 0, 0, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_DOUBLE_EQ(shown[0].x, 30 + (100 - 20) * 0.5);
    EXPECT_DOUBLE_EQ(shown[0].y, 40 + (60 - 20) * 0.5 + 15);
}

TEST_F(drawing, multiline_null_text_or_context_draws_nothing) {
    draw_text_multiline_centered(cr_.get(), nullptr, 0, 0, 200, 100, "Sans", CAIRO_FONT_SLANT_NORMAL,
                                 CAIRO_FONT_WEIGHT_NORMAL, 0, 12, 0, 0, 0, 1);
    draw_text_multiline_centered(nullptr, "a\nb", 0, 0, 200, 100, "Sans", CAIRO_FONT_SLANT_NORMAL,
                                 CAIRO_FONT_WEIGHT_NORMAL, 0, 12, 0, 0, 0, 1);
    EXPECT_TRUE(shown.empty());
}

// With the font's own metrics, text really reaches the surface.
TEST_F(drawing, real_font_paints_pixels) {
    fake_metrics = false;
    cairo_set_source_rgb(cr_.get(), 1, 1, 1);
    cairo_paint(cr_.get());
    draw_text_multiline_centered(cr_.get(), "Quorvel\nOS", 0, 0, 300, 200, "Sans", CAIRO_FONT_SLANT_NORMAL,
                                 CAIRO_FONT_WEIGHT_BOLD, 0, 40, 0, 0, 0, 1);
    cairo_surface_flush(surface_.get());
    const unsigned char *data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    int dark = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            if (data[y * stride + x * 4] < 128) ++dark;
        }
    }
    EXPECT_GT(dark, 100);
}

// cairo and fontconfig keep their font caches for the life of the process;
// letting go of them at the end keeps the leak checker's report to ours.
class release_font_caches : public ::testing::Environment {
public:
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};
const auto *const font_caches = ::testing::AddGlobalTestEnvironment(new release_font_caches);

}  // namespace
