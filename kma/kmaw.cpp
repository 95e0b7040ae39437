// The screen assistant window "Kelmora": panel orientation with a
// keep-or-revert question, backlight level, a full-screen colour test, and
// the editors of what the three touch buttons do. Everything that touches
// the system goes through the device control library (kmalib).
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../desktop/gtk_options.h"
#include "actions_save.h"
#include "handle.h"
#include "kmalib.h"
#include "kmaw.h"
#include "rotation_names.h"
#include "touch_tooltips.h"

#ifndef QUORVEL_LOCALEDIR
#define QUORVEL_LOCALEDIR "/usr/share/locale"
#endif

// ---- global state ------------------------------------------------------------

GtkWidget *window = nullptr;
// The widget name given to a toggle in main is also the word that orientation_button_clicked hands
// to rotate_screen.
GtkWidget *rotate_right_button = nullptr;
GtkWidget *rotate_normal_button = nullptr;
GtkWidget *rotate_left_button = nullptr;
GtkWidget *rotate_inverted_button = nullptr;
// Its value is the raw backlight level, not a percentage: adjust_brightness passes it to
// set_brightness unscaled.
GtkWidget *brightness_slider = nullptr;
// Null means that no colour test is showing; run_test then builds a new window, otherwise it
// recolours this one.
GtkWidget *test_window = nullptr;

button_action_editor left_button_action_editor;
button_action_editor center_button_action_editor;
button_action_editor right_button_action_editor;

// TRUE while the colours follow one another; destory_test_window reads it to decide between the
// next colour and closing the window.
gboolean auto_test = FALSE;
// While this is TRUE save_button_actions does nothing. Without it, filling in the left editor
// would already save the file, with the other two editors still on "Do nothing", and their stored
// lines would be replaced by "non:".
gboolean loading_button_action = FALSE;

// The # selectors match widget names set with gtk_widget_set_name: the colour names come from
// add_test_color_button, brightness_scale from main. Renaming a widget there silently drops its
// rule here.
const char style_css[] = R"(#white
{
  color: #fff;
  text-shadow: 0px 0px 1px #333;
}

#black
{
  color: #000;
  text-shadow: 0px 0px 1px #333;
}

#red
{
  color: #f00;
  text-shadow: 0px 0px 1px #333;
}

#green
{
  color: #0f0;
  text-shadow: 0px 0px 1px #333;
}

#blue
{
  color: #00f;
  text-shadow: 0px 0px 1px #333;
}

#brightness_scale value
{
  margin-left: 15px;
}
)";
// The array's size counts the terminating zero byte, which is not part of the style sheet.
const int style_css_len = sizeof style_css - 1;

namespace {

// Non-zero while the program sets toggles itself: those changes must not
// start rotations.
int g_orientation_suppress = 0;

// The keep-or-revert question's timer; zeroed by the timer when it fires so
// that it is removed at most once.
guint orientation_timer_id = 0;

constexpr const char *version = "2.0.5";
constexpr const char *text_domain = "kma";
constexpr const char *icon_dir = "/usr/share/icons/hicolor/48x48/apps/";
constexpr const char *known_keys_path = "/etc/kma/known_keys.cfg";

// Each rule serves twice: as the style sheet of the test window and as that window's name, by
// which destory_test_window knows which colour is showing. The five texts must therefore stay
// different from one another.
constexpr const char *white_rule = "window { background-color: #fff; }";
constexpr const char *black_rule = "window { background-color: #000; }";
constexpr const char *red_rule = "window { background-color: #f00; }";
constexpr const char *green_rule = "window { background-color: #0f0; }";
constexpr const char *blue_rule = "window { background-color: #00f; }";

using file_ptr = handle<FILE, std::fclose>;

// Any angle but the three others names "right".
const char *rotation_angle_to_name(int angle) {
    const char *name = rotation_name(angle);
    return name != nullptr ? name : "right";
}

// Ends gtk_dialog_run in orientation_button_clicked with the same answer as the Revert button, so
// no answer turns the panel back. Returning FALSE makes GLib drop the timer itself.
gboolean dialog_timeout_cb(gpointer dialog) {
    orientation_timer_id = 0;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return FALSE;
}

// Sets the pointer of the root window, so it outlasts the test window and has to be set back
// explicitly. The window keeps its own reference to the cursor, hence the unref here.
void set_root_cursor(GdkCursorType type) {
    GdkCursor *cursor = gdk_cursor_new_for_display(gdk_display_get_default(), type);
    gdk_window_set_cursor(gdk_screen_get_root_window(gdk_screen_get_default()), cursor);
    g_object_unref(cursor);
}

// The test window closed from outside (a window-manager shortcut): the test
// is over; pending timers find no window and only bring the pointer back.
void test_window_destroyed(GtkWidget *, gpointer) {
    // This also runs for the gtk_widget_destroy in destory_test_window. If the pointer stayed set,
    // run_test would go on using a destroyed window.
    test_window = nullptr;
    auto_test = FALSE;
    set_root_cursor(GDK_LEFT_PTR);
}

// A popup menu is released once it has closed; a chosen item's "activate"
// runs before the idle callback does.
gboolean release_menu(gpointer menu) {
    gtk_widget_destroy(GTK_WIDGET(menu));
    return G_SOURCE_REMOVE;
}

// Destroying the menu right here would free the chosen item's "key" text before menu_item_clicked
// has read it, so the work is put off to the main loop.
void menu_deactivated(GtkMenuShell *menu, gpointer) { g_idle_add(release_menu, menu); }

// One line per touch button: a pasted or chosen text holding a line break
// would add lines and shift the other buttons' lines.
std::string first_line(const char *text) { return std::string(text, std::strcspn(text, "\n")); }

// The order of these calls is the line order of the file, and load_button_actions finds a button's
// action by line number alone.
void write_all_actions(FILE *file) {
    write_button_action(file, &left_button_action_editor);
    write_button_action(file, &center_button_action_editor);
    write_button_action(file, &right_button_action_editor);
}

// A file of the shared folder opened for reading only when it is a plain
// file: a FIFO or a device put there would hold the window or feed it
// without end. Null with errno set otherwise.
FILE *open_shared_file(const char *path) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal, and O_CLOEXEC keeps the descriptor
    // out of the commands this program starts.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The check asks the open descriptor, not the path, so it concerns the very file that will be
    // read even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself; send_key_button_clicked prints this
        // value through perror.
        errno = EINVAL;
        return nullptr;
    }
    FILE *file = fdopen(fd, "r");
    // After a successful fdopen the stream owns the descriptor and fclose closes both; after a
    // failed one it is still ours to close.
    if (file == nullptr) close(fd);
    return file;
}

// The three lines as they go to the file; false when they could not be
// built (no memory for them), and then nothing may be written.
bool actions_text(std::string &text) {
    // The memory stream allocates this buffer and may move it while it grows. The pointer and size
    // are dependable once the stream is closed, which is why the text is copied after fclose.
    char *data = nullptr;
    std::size_t size = 0;
    FILE *memory = kmaw_internal::open_text_stream(&data, &size);
    if (memory == nullptr) return false;
    write_all_actions(memory);
    // Has to be asked before fclose, since the stream no longer exists afterwards. The close then
    // happens whether or not the writing succeeded.
    const bool written = std::ferror(memory) == 0;
    const bool closed = std::fclose(memory) == 0;
    if (written && closed && data != nullptr) text.assign(data, size);
    // The buffer belongs to the caller of open_memstream and is freed on success and failure
    // alike; free accepts null.
    std::free(data);
    return written && closed && data != nullptr;
}

}  // namespace

// ---- the texts of the two files, split (pure, in place) ------------------------

namespace kmaw_internal {

// actions_text gets its stream through this pointer. A replacement has to keep open_memstream's
// contract: null on failure, otherwise a malloc'ed buffer that is complete after fclose.
FILE *(*open_text_stream)(char **data, std::size_t *size) = open_memstream;

// Cuts the line in place, so label and key point into the caller's buffer and last until it is
// overwritten. "Copy:ctrl+c" and a line feed give "Copy" and "ctrl+c". strtok_r skips empty
// fields, so "a::b" gives "a" and "b", and what follows a further colon is dropped, so "a:b:c"
// gives the key "b".
bool split_known_keys_line(char *line, const char **label, const char **key) {
    char *save = nullptr;
    *label = strtok_r(line, ":", &save);
    // A line without a colon has no second field, and an empty line ends here too: both leave the
    // key null and return false.
    char *k = *label != nullptr ? strtok_r(nullptr, ":", &save) : nullptr;
    *key = k;
    if (k == nullptr) return false;
    // fgets keeps the line feed, which would otherwise become part of the key text.
    k[std::strcspn(k, "\n")] = '\0';
    return true;
}

}  // namespace kmaw_internal

// ---- start-up ----------------------------------------------------------------

void load_css() {
    // Needs the default screen, so main calls it after gtk_start. The screen takes its own
    // reference to the provider, and this one is dropped at the end.
    GtkCssProvider *provider = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_css_provider_load_from_data(provider, style_css, style_css_len, nullptr);
    g_object_unref(provider);
}

// The name has to be one that rotation_angle_to_name can return, since the revert step compares
// the two. The toggle must also be a direct child of the box, because orientation_button_clicked
// finds its siblings among the box's children.
GtkWidget *add_rotate_toggle(GtkWidget *box, const char *name, const char *icon_path) {
    GtkWidget *toggle = gtk_toggle_button_new();
    gtk_widget_set_name(toggle, name);
    gtk_widget_set_size_request(toggle, 150, 150);
    gtk_box_pack_start(GTK_BOX(box), toggle, FALSE, FALSE, 0);
    gtk_button_set_image(GTK_BUTTON(toggle), gtk_image_new_from_file(icon_path));
    return toggle;
}

void brightness_button_clicked(GtkButton *button, gpointer user_data);
void test_button_clicked(GtkButton *button, gpointer user_data);
void auto_button_clicked(GtkButton *button, gpointer user_data);
gboolean adjust_brightness(GtkWidget *widget, GdkEventButton *event, gpointer user_data);
gboolean update_rotate_buttons(gpointer data);
void orientation_button_clicked(GtkToggleButton *toggle, gpointer box);
void screen_size_changed(GdkScreen *screen, gpointer user_data);
GtkWidget *create_button_action_editor_widget(button_action_editor *editor);
void load_button_actions();

GtkWidget *add_brightness_step_button(GtkWidget *box, int percent) {
    // Eight bytes are enough for the steps main asks for: the longest label, "100%", takes five
    // with its terminator.
    char label[8];
    char name[8];
    std::snprintf(label, sizeof label, "%d%%", percent);
    std::snprintf(name, sizeof name, "p%d", percent);
    GtkWidget *button = gtk_button_new_with_label(label);
    gtk_widget_set_name(button, name);
    gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
    // The number itself travels in the user-data pointer, so there is no memory to keep or free;
    // brightness_button_clicked turns it back.
    g_signal_connect(button, "clicked", G_CALLBACK(brightness_button_clicked), GINT_TO_POINTER(percent));
    return button;
}

GtkWidget *add_test_color_button(GtkWidget *box, const char *name, const char *rule) {
    // Four full-block characters act as a colour sample: the style sheet rule for the widget's
    // name gives them their colour.
    GtkWidget *button = gtk_button_new_with_label("\u2588\u2588\u2588\u2588");
    gtk_widget_set_name(button, name);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    // The handler keeps the bare pointer, so the rule must live as long as the button, as the
    // constants above do. The cast is needed because gpointer is not const; test_button_clicked
    // reads the text as const again.
    g_signal_connect(button, "clicked", G_CALLBACK(test_button_clicked), const_cast<char *>(rule));
    return button;
}

namespace {

// What a screen reader says for a control, and, where the control shows
// only an icon or "...", the same words as its tooltip (a mouse's or a
// pen's: a touch leaves none).
void name_for_readers(GtkWidget *widget, const char *name, bool tooltip) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
    if (tooltip) set_pointer_tooltip(widget, name);
}

// A screen reader reads the label with the control it names.
void label_for_readers(GtkWidget *control, GtkWidget *label) {
    AtkObject *c = gtk_widget_get_accessible(control);
    AtkObject *l = gtk_widget_get_accessible(label);
    // The relation is entered on both objects, so it can be followed from the control to its label
    // and back.
    atk_object_add_relationship(c, ATK_RELATION_LABELLED_BY, l);
    atk_object_add_relationship(l, ATK_RELATION_LABEL_FOR, c);
}

GtkWidget *new_frame(const char *label) {
    GtkWidget *frame = gtk_frame_new(label);
    gtk_frame_set_label_align(GTK_FRAME(frame), 0.5f, 0.5f);
    gtk_container_set_border_width(GTK_CONTAINER(frame), 10);
    return frame;
}

GtkWidget *new_box(GtkOrientation orientation, int spacing, unsigned border) {
    GtkWidget *box = gtk_box_new(orientation, spacing);
    gtk_container_set_border_width(GTK_CONTAINER(box), border);
    return box;
}

// Callers take c_str() of the returned temporary, which is valid until the end of that one
// expression and must not be stored.
std::string icon_path(const char *file) { return std::string(icon_dir) + file; }

}  // namespace

// The order matters: locale and text domain come before the first translated label, gtk_start
// before any widget, and the widgets before the functions that set their state. gtk_main then runs
// until the window is destroyed.
int main(int argc, char *argv[]) {
    // Every text the window shows in the user's language; the texts it reads
    // and writes stay as they are.
    setlocale(LC_ALL, "");
    bindtextdomain(text_domain, QUORVEL_LOCALEDIR);
    // GTK expects UTF-8 in its labels, whatever encoding the user's locale names.
    bind_textdomain_codeset(text_domain, "UTF-8");
    textdomain(text_domain);
    // On failure the program ends with status 1 before a widget is made.
    if (!gtk_start(&argc, &argv, "kma"))
        return 1;
    tooltips_follow_input();
    load_css();

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // "Kelmora (V2.0.5)" is 16 characters long; snprintf would cut a title that does not fit.
    char title[50];
    std::snprintf(title, sizeof title, "Kelmora (V%s)", version);
    gtk_window_set_title(GTK_WINDOW(window), title);
    // A missing or unreadable icon file is no error: the pointer is null and the window simply
    // gets no icon from here.
    if (GdkPixbuf *icon = gdk_pixbuf_new_from_file(icon_path("kma.png").c_str(), nullptr)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_container_set_border_width(GTK_CONTAINER(window), 10);
    gtk_widget_set_size_request(window, 400, 200);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);

    GtkWidget *notebook = gtk_notebook_new();
    gtk_container_add(GTK_CONTAINER(window), notebook);

    // "Screen" page.
    GtkWidget *screen_page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), screen_page, gtk_label_new(_("Screen")));

    GtkWidget *orientation_frame = new_frame(_("Orientation"));
    gtk_box_pack_start(GTK_BOX(screen_page), orientation_frame, FALSE, FALSE, 0);
    GtkWidget *orientation_box = new_box(GTK_ORIENTATION_HORIZONTAL, 5, 10);
    gtk_container_add(GTK_CONTAINER(orientation_frame), orientation_box);
    rotate_right_button = add_rotate_toggle(orientation_box, "right", icon_path("kma_3.png").c_str());
    rotate_normal_button = add_rotate_toggle(orientation_box, "normal", icon_path("kma_0.png").c_str());
    rotate_left_button = add_rotate_toggle(orientation_box, "left", icon_path("kma_2.png").c_str());
    rotate_inverted_button = add_rotate_toggle(orientation_box, "inverted", icon_path("kma_1.png").c_str());
    // Translators: the four orientations of the panel, said by a screen
    // reader and shown as tooltips of the icon-only toggles.
    name_for_readers(rotate_right_button, _("Right"), true);
    name_for_readers(rotate_normal_button, _("Normal"), true);
    name_for_readers(rotate_left_button, _("Left"), true);
    name_for_readers(rotate_inverted_button, _("Inverted"), true);
    // Pressed before the handlers exist, so showing the current rotation
    // rotates nothing.
    update_rotate_buttons(nullptr);
    for (GtkWidget *toggle : {rotate_left_button, rotate_normal_button, rotate_right_button, rotate_inverted_button}) {
        // The box is passed as user data so that the handler can release the other toggles in it.
        g_signal_connect(toggle, "toggled", G_CALLBACK(orientation_button_clicked), orientation_box);
    }

    GtkWidget *brightness_frame = new_frame(_("Brightness"));
    gtk_box_pack_start(GTK_BOX(screen_page), brightness_frame, FALSE, FALSE, 0);
    GtkWidget *brightness_box = new_box(GTK_ORIENTATION_VERTICAL, 2, 10);
    gtk_container_add(GTK_CONTAINER(brightness_frame), brightness_box);
    int maximum = get_max_brightness();
    const int level = get_current_brightness();
    // A maximum of 0 or less leaves no range: the scale is built as for an
    // unreadable backlight.
    if (maximum <= 0) maximum = 100;
    // The lower end is a fifth of the maximum, so the slider cannot ask for a darker level: 255
    // gives 51 to 255, 100 gives 20 to 100. The division is whole-numbered, so a maximum below 5
    // starts the scale at 0.
    brightness_slider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, maximum / 5, maximum, 5);
    gtk_widget_set_name(brightness_slider, "brightness_scale");
    gtk_scale_set_value_pos(GTK_SCALE(brightness_slider), GTK_POS_RIGHT);
    // GTK clamps the value to the scale, so a level of 0, which also stands for an unreadable
    // backlight, shows as the lower end. Nothing is written to the backlight by this.
    gtk_range_set_value(GTK_RANGE(brightness_slider), level);
    gtk_widget_set_hexpand(brightness_slider, TRUE);
    gtk_box_pack_start(GTK_BOX(brightness_box), brightness_slider, FALSE, FALSE, 0);
    // Connected to the button's release rather than to value changes: set_brightness runs shell
    // commands, and a drag should run them once at its end, not at each step on the way.
    g_signal_connect(brightness_slider, "button-release-event", G_CALLBACK(adjust_brightness), nullptr);
    name_for_readers(brightness_slider, _("Brightness"), false);
    label_for_readers(brightness_slider, gtk_frame_get_label_widget(GTK_FRAME(brightness_frame)));
    GtkWidget *step_box = new_box(GTK_ORIENTATION_HORIZONTAL, 5, 10);
    gtk_container_add(GTK_CONTAINER(brightness_box), step_box);
    for (int percent : {20, 40, 60, 80, 100}) add_brightness_step_button(step_box, percent);

    GtkWidget *test_frame = new_frame(_("Test"));
    gtk_box_pack_start(GTK_BOX(screen_page), test_frame, FALSE, FALSE, 0);
    GtkWidget *test_box = new_box(GTK_ORIENTATION_HORIZONTAL, 6, 10);
    gtk_container_add(GTK_CONTAINER(test_frame), test_box);
    // Translators: the colours of the panel test, said by a screen reader.
    name_for_readers(add_test_color_button(test_box, "white", white_rule), _("White"), false);
    name_for_readers(add_test_color_button(test_box, "black", black_rule), _("Black"), false);
    name_for_readers(add_test_color_button(test_box, "red", red_rule), _("Red"), false);
    name_for_readers(add_test_color_button(test_box, "green", green_rule), _("Green"), false);
    name_for_readers(add_test_color_button(test_box, "blue", blue_rule), _("Blue"), false);
    // Translators: shows all test colours in turn, one after another.
    GtkWidget *auto_button = gtk_button_new_with_label(_("Auto"));
    gtk_box_pack_start(GTK_BOX(test_box), auto_button, FALSE, FALSE, 0);
    g_signal_connect(auto_button, "clicked", G_CALLBACK(auto_button_clicked), nullptr);

    // "Touch Buttons" page.
    GtkWidget *touch_page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), touch_page, gtk_label_new(_("Touch Buttons")));
    GtkWidget *button_notebook = gtk_notebook_new();
    gtk_notebook_set_tab_pos(GTK_NOTEBOOK(button_notebook), GTK_POS_LEFT);
    gtk_box_pack_start(GTK_BOX(touch_page), button_notebook, TRUE, TRUE, 0);
    gtk_notebook_append_page(GTK_NOTEBOOK(button_notebook),
                             create_button_action_editor_widget(&left_button_action_editor),
                             // Translators: the tabs of the three touch buttons, each
                             // named by the symbol printed on it; keep the symbols.
                             gtk_label_new(_("Button \u2630")));
    gtk_notebook_append_page(GTK_NOTEBOOK(button_notebook),
                             create_button_action_editor_widget(&center_button_action_editor),
                             gtk_label_new(_("Button \u25cb")));
    gtk_notebook_append_page(GTK_NOTEBOOK(button_notebook),
                             create_button_action_editor_widget(&right_button_action_editor),
                             gtk_label_new(_("Button \u1438")));
    // Must follow the three create_button_action_editor_widget calls, which fill in the widget
    // pointers it uses.
    load_button_actions();

    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Catches turns made by other programs as well as those started from this window.
    g_signal_connect(gtk_widget_get_screen(window), "size-changed", G_CALLBACK(screen_size_changed), nullptr);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// ---- staying whole on the panel ----------------------------------------------
// A turn from portrait to landscape leaves a window where it was, partly
// off the panel: after every screen change a window that no longer fits is
// moved to lie wholly inside the panel's work area; one that fits stays.

// The question while it is asked, kept on the panel with the window.
GtkWidget *orientation_question = nullptr;

// Where a window may lie: the screen as the X server has it now (the
// toolkit hears of a turn only once it reads the change), within the window
// manager's work area where that says less.
GdkRectangle panel_work_area() {
    // Asks the X server directly through Xlib. An area of zero size tells keep_on_panel that
    // nothing is known, and the window then stays where it is.
    Display *x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Window root = DefaultRootWindow(x);
    Window ignored_root = 0;
    int ignored = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    GdkRectangle area{0, 0, 0, 0};
    if (!XGetGeometry(x, root, &ignored_root, &ignored, &ignored, &width, &height, &border, &depth)) return area;
    area.width = static_cast<int>(width);
    area.height = static_cast<int>(height);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char *data = nullptr;
    // True means that the atom is looked up but not created: 0 comes back when nobody on this
    // display has ever used the property, and the whole screen then counts as the area.
    const Atom workarea = XInternAtom(x, "_NET_WORKAREA", True);
    if (workarea != 0 &&
        XGetWindowProperty(x, root, workarea, 0, 4, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
            Success &&
        data != nullptr && format == 32 && count == 4) {
        // Xlib hands over 32-bit property data as an array of long, even where long has 64 bits,
        // so reading it as int would mix up the values. The four asked for are the x, y, width and
        // height of the first desktop.
        const long *v = reinterpret_cast<const long *>(data);
        const GdkRectangle hint{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                static_cast<int>(v[3])};
        GdkRectangle inside;
        // The hint may still describe the screen before a turn. With the screen now 1280x720 and
        // an old hint of 720x1280, the overlap is 720x720; without any overlap the whole screen is
        // kept.
        if (gdk_rectangle_intersect(&area, &hint, &inside)) area = inside;
    }
    // The server's reply has to be freed even when its type or length did not fit the check above.
    if (data != nullptr) XFree(data);
    return area;
}

// Moves a shown window that does not lie wholly inside the panel's work
// area the least way that brings it inside (its top left first where it is
// larger than the area).
void keep_on_panel(GtkWidget *widget) {
    // A null widget is allowed, as orientation_question is null while no question is asked. A
    // window that is not mapped has no place on the panel to correct yet.
    GdkWindow *shown = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    if (shown == nullptr || !gtk_widget_get_mapped(widget)) return;
    GdkRectangle frame;
    // The frame includes the window manager's border and title bar, so these are kept on the panel
    // too.
    gdk_window_get_frame_extents(shown, &frame);
    const GdkRectangle area = panel_work_area();
    if (area.width <= 0 || area.height <= 0) return;
    // The inner min pulls the window back from the far edge, and the outer max then lets the near
    // edge win. In an area 720 high, a frame 600 high at y 500 moves to 120; one 900 high would
    // get -180 and is put at 0.
    const int x = std::max(area.x, std::min(frame.x, area.x + area.width - frame.width));
    const int y = std::max(area.y, std::min(frame.y, area.y + area.height - frame.height));
    if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(widget), x, y);
}

// Either window may be absent or hidden when the screen changes; keep_on_panel passes over those.
void screen_size_changed(GdkScreen *, gpointer) {
    keep_on_panel(window);
    keep_on_panel(orientation_question);
}

// A dialog has no frame to measure until it is mapped, so its place is checked on this event.
// FALSE lets the event go on to GTK's other handlers.
gboolean orientation_question_mapped(GtkWidget *question, GdkEvent *, gpointer) {
    keep_on_panel(question);
    return FALSE;
}

// ---- orientation -------------------------------------------------------------

gboolean update_rotate_buttons(gpointer) {
    // Presses one toggle and releases none, which is enough in main, where all four start
    // released. get_display_rotation has its own fallback, so an unreadable display still selects
    // a toggle.
    switch (get_display_rotation()) {
    case 0: gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(rotate_normal_button), TRUE); break;
    case 90: gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(rotate_left_button), TRUE); break;
    case 180: gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(rotate_inverted_button), TRUE); break;
    case 270: gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(rotate_right_button), TRUE); break;
    default: break;
    }
    return FALSE;
}

// Handles a turn from press to answer: it notes the old rotation, releases the other toggles,
// turns the panel, asks, and turns it back unless the answer is Keep. gtk_dialog_run keeps the
// main loop going meanwhile, so timers and screen changes are still served.
void orientation_button_clicked(GtkToggleButton *toggle, gpointer box) {
    if (g_orientation_suppress) return;
    // A toggle also emits "toggled" when it is released; a rotation starts on a press.
    if (!gtk_toggle_button_get_active(toggle)) return;

    const char *requested = gtk_widget_get_name(GTK_WIDGET(toggle));
    // Has to be read before rotate_screen below, or the new rotation would be taken for the one to
    // go back to.
    const char *previous = rotation_angle_to_name(get_display_rotation());

    GList *children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList *l = children; l != nullptr; l = l->next) {
        if (GTK_IS_TOGGLE_BUTTON(l->data) && l->data != toggle) {
            // gtk_toggle_button_set_active emits "toggled" before it returns, so the flag is
            // needed just around the call.
            g_orientation_suppress = 1;
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(l->data), FALSE);
            g_orientation_suppress = 0;
        }
    }
    // The list belongs to the caller, the widgets in it still belong to the box.
    g_list_free(children);

    rotate_screen(requested);
    // The question is centred on the window: the window first, on the
    // panel as it lies now.
    keep_on_panel(window);

    GtkWidget *dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE,
                                               _("Keep this orientation?\n\nIt will revert in 10 seconds if not confirmed."));
    orientation_question = dialog;
    // gtk_widget_destroyed sets the pointer to null when the dialog goes, so a later screen change
    // does not reach a dead widget.
    g_signal_connect(dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), &orientation_question);
    g_signal_connect(dialog, "map-event", G_CALLBACK(orientation_question_mapped), nullptr);
    gtk_dialog_add_button(GTK_DIALOG(dialog), _("Revert"), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), _("Keep"), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Started before gtk_dialog_run, since that call returns once there is an answer; its inner
    // main loop is what lets the timer fire.
    orientation_timer_id = g_timeout_add_seconds(10, dialog_timeout_cb, dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // After a button press the timer is still pending and would later answer a destroyed dialog.
    // If it fired itself, the id is already 0 and GLib has removed it.
    if (orientation_timer_id != 0) {
        g_source_remove(orientation_timer_id);
        orientation_timer_id = 0;
    }
    gtk_widget_destroy(dialog);

    // Revert, the timeout and closing the dialog all give other values, so whatever is not an
    // explicit Keep goes on to the revert.
    if (response == GTK_RESPONSE_OK) return;

    rotate_screen(previous);
    keep_on_panel(window);
    // Held over the whole loop: pressing the previous toggle would otherwise start another
    // rotation and another question.
    g_orientation_suppress = 1;
    children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList *l = children; l != nullptr; l = l->next) {
        if (GTK_IS_TOGGLE_BUTTON(l->data)) {
            // Toggles are matched by widget name. If "left" was tried from "normal", previous is
            // "normal", so that toggle is pressed and the other three are released.
            const bool is_previous = g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), previous) == 0;
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(l->data), is_previous);
        }
    }
    g_list_free(children);
    g_orientation_suppress = 0;
}

// ---- brightness --------------------------------------------------------------

gboolean adjust_brightness(GtkWidget *widget, GdkEventButton *, gpointer) {
    // The scale's value is a double; the cast cuts off any fraction. Returning FALSE passes the
    // event on, so the scale can end its own drag.
    set_brightness(static_cast<int>(gtk_range_get_value(GTK_RANGE(widget))));
    return FALSE;
}

void brightness_button_clicked(GtkButton *, gpointer user_data) {
    const int percent = GPOINTER_TO_INT(user_data);
    const int level = percent * 255 / 100;
    // Moving the slider from code writes nothing, as its handler waits for a mouse button's
    // release; the call below does the write.
    gtk_range_set_value(GTK_RANGE(brightness_slider), level);
    set_brightness(level);
}

// ---- colour test -------------------------------------------------------------

gboolean destory_test_window(gpointer data);

// The first call builds the window and hides the pointer; later calls during a sequence give the
// same window a new colour, which avoids showing the desktop between two colours.
GtkWidget *run_test(const char *rule) {
    if (test_window == nullptr) {
        test_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_signal_connect(test_window, "destroy", G_CALLBACK(test_window_destroyed), nullptr);
        gtk_window_fullscreen(GTK_WINDOW(test_window));
        gtk_window_set_decorated(GTK_WINDOW(test_window), FALSE);
        gtk_window_set_hide_titlebar_when_maximized(GTK_WINDOW(test_window), TRUE);
        set_root_cursor(GDK_BLANK_CURSOR);
    }
    // The name carries the current rule to destory_test_window, which has no other record of the
    // colour shown.
    gtk_widget_set_name(test_window, rule);
    GtkCssProvider *provider = gtk_css_provider_new();
    // A length of -1 means that the text ends at its zero byte.
    gtk_css_provider_load_from_data(provider, rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(test_window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    // The timer fires once, as its callback returns FALSE. In a sequence that callback calls
    // run_test again, which starts the next timer: five colours of three seconds make 15 seconds.
    g_timeout_add(3000, destory_test_window, nullptr);
    gtk_widget_show_all(test_window);
    return test_window;
}

// The end of one three-second step. With auto_test set it moves from white to black, red, green
// and blue; in all other cases it closes the test.
gboolean destory_test_window(gpointer) {
    if (auto_test && test_window != nullptr) {
        const char *shown = gtk_widget_get_name(test_window);
        if (g_strcmp0(shown, white_rule) == 0) {
            run_test(black_rule);
        } else if (g_strcmp0(shown, black_rule) == 0) {
            run_test(red_rule);
        } else if (g_strcmp0(shown, red_rule) == 0) {
            run_test(green_rule);
        } else if (g_strcmp0(shown, green_rule) == 0) {
            run_test(blue_rule);
        } else if (g_strcmp0(shown, blue_rule) == 0) {
            // Clearing the flag after blue makes the next block close the window in this same
            // call.
            auto_test = FALSE;
        }
    }
    // A separate test and not an else, because the flag may just have been cleared above. With no
    // window left, the pointer alone is restored.
    if (!auto_test) {
        set_root_cursor(GDK_LEFT_PTR);
        if (test_window != nullptr) {
            gtk_widget_destroy(test_window);  // its "destroy" clears test_window
            test_window = nullptr;
        }
    }
    return FALSE;
}

void test_button_clicked(GtkButton *, gpointer user_data) {
    // Cleared so that the timer closes the window after this one colour instead of going on with
    // the sequence.
    auto_test = FALSE;
    run_test(static_cast<const char *>(user_data));
}

void auto_button_clicked(GtkButton *, gpointer) {
    // Set before run_test so that the first timer finds a sequence to continue; white has to come
    // first because the chain starts there.
    auto_test = TRUE;
    run_test(white_rule);
}

// ---- touch-button actions ----------------------------------------------------

void write_button_action(FILE *file, button_action_editor *editor) {
    // Writes one line whichever choice is active, for instance "key:ctrl+c" for a hotkey. The
    // selected radio button decides, not which entry holds text.
    if (file == nullptr || editor == nullptr) return;
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(editor->key_radio))) {
        std::fprintf(file, "key:%s\n", first_line(gtk_entry_get_text(GTK_ENTRY(editor->key_entry))).c_str());
    } else if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(editor->command_radio))) {
        std::fprintf(file, "cmd:%s\n", first_line(gtk_entry_get_text(GTK_ENTRY(editor->command_entry))).c_str());
    } else {
        // Even an unused button needs its line, or the lines of the buttons after it would move up
        // by one.
        std::fputs("non:\n", file);
    }
}

// Rewrites all three lines from the widgets on any change in any editor, so the file follows the
// window without a save button.
void save_button_actions() {
    if (loading_button_action) return;
    std::string text;
    if (!actions_text(text)) {
        // Returning here leaves the stored file as it was, rather than replacing it with an
        // incomplete text.
        std::fprintf(stderr, "Can not write file button_actions.cfg: %s\n", std::strerror(ENOMEM));
        return;
    }
    // The result is not needed here, as save_actions_text reports its failures on standard error
    // itself.
    save_actions_text(button_actions_path, text);
}

// Runs for each edit of an entry, typed or set by code. It needs no user data, because saving
// covers all editors.
void on_entry_changed(GtkEditable *, gpointer) { save_button_actions(); }

// "toggled" is also emitted by the radio button that is being released. GTK sends that one first,
// so the handler of the newly chosen button runs last and settles which fields are usable.
void none_button_action_selected(GtkToggleButton *, gpointer user_data) {
    auto *e = static_cast<button_action_editor *>(user_data);
    gtk_widget_set_sensitive(e->key_entry, FALSE);
    gtk_entry_set_text(GTK_ENTRY(e->key_entry), "");
    gtk_widget_set_sensitive(e->send_key_button, FALSE);
    gtk_widget_set_sensitive(e->command_entry, FALSE);
    gtk_entry_set_text(GTK_ENTRY(e->command_entry), "");
    gtk_widget_set_sensitive(e->run_command_button, FALSE);
    // Clearing an entry that held text has saved already through "changed", but an entry that was
    // empty emits nothing, so the new choice is saved here in any case.
    save_button_actions();
}

// Keeps the hotkey text but empties the command, so the editor never holds both; going back to the
// command later starts from an empty entry.
void key_button_action_selected(GtkToggleButton *, gpointer user_data) {
    auto *e = static_cast<button_action_editor *>(user_data);
    gtk_widget_set_sensitive(e->key_entry, TRUE);
    gtk_widget_set_sensitive(e->send_key_button, TRUE);
    gtk_widget_set_sensitive(e->command_entry, FALSE);
    gtk_entry_set_text(GTK_ENTRY(e->command_entry), "");
    gtk_widget_set_sensitive(e->run_command_button, FALSE);
    save_button_actions();
}

// The mirror image of key_button_action_selected: the command text stays and the hotkey is
// dropped.
void command_button_action_selected(GtkToggleButton *, gpointer user_data) {
    auto *e = static_cast<button_action_editor *>(user_data);
    gtk_widget_set_sensitive(e->key_entry, FALSE);
    gtk_entry_set_text(GTK_ENTRY(e->key_entry), "");
    gtk_widget_set_sensitive(e->send_key_button, FALSE);
    gtk_widget_set_sensitive(e->command_entry, TRUE);
    gtk_widget_set_sensitive(e->run_command_button, TRUE);
    save_button_actions();
}

void send_key_button_clicked(GtkButton *button, gpointer user_data);
void run_command_button_clicked(GtkButton *button, gpointer user_data);

namespace {

GtkWidget *new_action_entry() {
    GtkWidget *entry = gtk_entry_new();
    // A pasted text keeps only its first line: the actions file has one line
    // per touch button.
    g_object_set(entry, "truncate-multiline", TRUE, nullptr);
    return entry;
}

}  // namespace

GtkWidget *create_button_action_editor_widget(button_action_editor *editor) {
    GtkWidget *outer = new_box(GTK_ORIENTATION_VERTICAL, 6, 10);

    // The first radio button of a new group starts out active, so an editor without a stored line
    // means "Do nothing". The other two join its group through this widget.
    editor->none_radio = gtk_radio_button_new_with_label(nullptr, _("Do nothing"));
    gtk_box_pack_start(GTK_BOX(outer), editor->none_radio, FALSE, FALSE, 0);

    GtkWidget *key_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    gtk_box_pack_start(GTK_BOX(outer), key_row, FALSE, FALSE, 0);
    editor->key_radio =
        gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(editor->none_radio), _("Send a hotkey"));
    gtk_box_pack_start(GTK_BOX(key_row), editor->key_radio, FALSE, FALSE, 0);
    editor->key_entry = new_action_entry();
    gtk_box_pack_start(GTK_BOX(key_row), editor->key_entry, TRUE, TRUE, 0);
    editor->send_key_button = gtk_button_new_with_label("...");
    gtk_box_pack_start(GTK_BOX(key_row), editor->send_key_button, FALSE, FALSE, 0);

    GtkWidget *command_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    gtk_box_pack_start(GTK_BOX(outer), command_row, FALSE, FALSE, 0);
    editor->command_radio =
        gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(editor->none_radio), _("Run a command"));
    gtk_box_pack_start(GTK_BOX(command_row), editor->command_radio, FALSE, FALSE, 0);
    editor->command_entry = new_action_entry();
    gtk_box_pack_start(GTK_BOX(command_row), editor->command_entry, TRUE, TRUE, 0);
    editor->run_command_button = gtk_button_new_with_label("...");
    gtk_box_pack_start(GTK_BOX(command_row), editor->run_command_button, FALSE, FALSE, 0);

    name_for_readers(editor->key_entry, _("Send a hotkey"), false);
    label_for_readers(editor->key_entry, editor->key_radio);
    name_for_readers(editor->send_key_button, _("Choose a hotkey"), true);
    name_for_readers(editor->command_entry, _("Run a command"), false);
    label_for_readers(editor->command_entry, editor->command_radio);
    name_for_readers(editor->run_command_button, _("Choose a command"), true);

    // The handlers keep the editor pointer, so the editor must outlive its widgets, as the three
    // global ones do.
    g_signal_connect(editor->none_radio, "toggled", G_CALLBACK(none_button_action_selected), editor);
    g_signal_connect(editor->key_radio, "toggled", G_CALLBACK(key_button_action_selected), editor);
    g_signal_connect(editor->key_entry, "changed", G_CALLBACK(on_entry_changed), nullptr);
    g_signal_connect(editor->send_key_button, "clicked", G_CALLBACK(send_key_button_clicked), editor);
    g_signal_connect(editor->command_radio, "toggled", G_CALLBACK(command_button_action_selected), editor);
    g_signal_connect(editor->command_entry, "changed", G_CALLBACK(on_entry_changed), nullptr);
    g_signal_connect(editor->run_command_button, "clicked", G_CALLBACK(run_command_button_clicked), editor);
    return outer;
}

void load_button_actions() {
    // Setting the widgets below emits "toggled" and "changed" at once, and those handlers end in
    // save_button_actions.
    loading_button_action = TRUE;
    button_action_editor *editors[] = {&left_button_action_editor, &center_button_action_editor,
                                       &right_button_action_editor};
    for (int i = 0; i < 3; ++i) {
        handle<char, std::free> line(get_nth_button_action(i + 1));
        // A missing line, or a file that cannot be opened, leaves this editor on its starting
        // choice; the other lines are still tried.
        if (!line) continue;
        button_action_editor *e = editors[i];
        const char *kind = nullptr;
        const char *text = nullptr;
        const char *rest = nullptr;
        split_button_action(line.get(), &kind, &text, &rest);
        if (kind == nullptr) continue;
        if (std::strcmp(kind, "non") == 0) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(e->none_radio), TRUE);
        } else if (std::strcmp(kind, "key") == 0) {
            // The radio button comes before the text: switching it runs the handler of the button
            // being released, which may empty the entries and would wipe a text set earlier.
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(e->key_radio), TRUE);
            if (text != nullptr) gtk_entry_set_text(GTK_ENTRY(e->key_entry), text);
        } else if (std::strcmp(kind, "cmd") == 0) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(e->command_radio), TRUE);
            if (text != nullptr) gtk_entry_set_text(GTK_ENTRY(e->command_entry), text);
        }
    }
    // The signals above were handled before their calls returned, so from here on a change comes
    // from the user and is saved.
    loading_button_action = FALSE;
}

// ---- hotkey menu and command chooser -----------------------------------------

void menu_item_clicked(GtkMenuItem *item, gpointer) {
    GtkWidget *entry = GTK_WIDGET(g_object_get_data(G_OBJECT(item), "entry"));
    // The key copy belongs to the item and goes with it when the closed menu
    // is released: an item activated twice (an accessibility action can do
    // that) reads it intact both times.
    const char *key_text = static_cast<const char *>(g_object_get_data(G_OBJECT(item), "key"));
    if (entry == nullptr || key_text == nullptr) return;
    // Setting the text emits "changed", which saves the actions file; no save call is needed here.
    gtk_entry_set_text(GTK_ENTRY(entry), key_text);
}

// The key list is read anew on each click, so an edited list shows up without a restart. The menu
// outlives this function and is released through menu_deactivated.
void send_key_button_clicked(GtkButton *button, gpointer user_data) {
    auto *editor = static_cast<button_action_editor *>(user_data);
    GtkWidget *menu = gtk_menu_new();
    file_ptr file(open_shared_file(known_keys_path));
    if (!file) {
        std::perror("Error opening known_keys.cfg file");
        gtk_widget_destroy(menu);
        return;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        const char *label = nullptr;
        const char *key = nullptr;
        if (!kmaw_internal::split_known_keys_line(line, &label, &key)) continue;
        // key points into the line buffer, which the next fgets overwrites, so the menu item needs
        // a copy of its own.
        char *copy = g_strdup(key);
        GtkWidget *item = gtk_menu_item_new_with_label(label);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        g_object_set_data(G_OBJECT(item), "entry", editor->key_entry);
        // Hands the copy to the item, which frees it with g_free when it is destroyed along with
        // the menu.
        g_object_set_data_full(G_OBJECT(item), "key", copy, g_free);
        g_signal_connect(item, "activate", G_CALLBACK(menu_item_clicked), copy);
    }
    file.reset();
    g_signal_connect(menu, "deactivate", G_CALLBACK(menu_deactivated), nullptr);
    gtk_widget_show_all(menu);
    // Puts the menu's top left corner at the button's top right one, so it opens beside the
    // button. The call returns at once, without waiting for a choice.
    gtk_menu_popup_at_widget(GTK_MENU(menu), GTK_WIDGET(button), GDK_GRAVITY_NORTH_EAST, GDK_GRAVITY_NORTH_WEST,
                             nullptr);
}

// GTK fills in filename because the filter asks for it; it is null for an entry without a local
// path, and such an entry is hidden.
gboolean filter_executables(const GtkFileFilterInfo *info, gpointer) {
    return info->filename != nullptr && g_file_test(info->filename, G_FILE_TEST_IS_EXECUTABLE);
}

// Cancelling or closing the chooser leaves the entry as it was; a selection replaces its whole
// text, which also saves it through "changed".
void run_command_button_clicked(GtkButton *, gpointer user_data) {
    auto *editor = static_cast<button_action_editor *>(user_data);
    GtkWidget *chooser =
        gtk_file_chooser_dialog_new(_("Choose a command"), GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_OPEN, _("_Cancel"),
                                    GTK_RESPONSE_CANCEL, _("_Select"), GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, filter_executables, nullptr, nullptr);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // Null is possible even after Select, when the choice has no local path. The string
        // belongs to the caller, hence the g_free.
        if (char *path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            gtk_entry_set_text(GTK_ENTRY(editor->command_entry), path);
            g_free(path);
        }
    }
    gtk_widget_destroy(chooser);
}
