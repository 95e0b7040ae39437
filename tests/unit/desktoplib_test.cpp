// The daemons' desktop unit on a private session bus, no X server: the real
// settings store (xfconfd, started by the bus as in a session) and stand-in
// notification services (tests/lib/late_notifier.py): one that needs a moment,
// one that never answers, none at all.
#include "desktoplib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fixture_dir.h"

#include <unistd.h>

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the default main context until done is set or the time is up.
bool run_until(const bool &done, int ms) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (!done && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return done;
}

// A session bus of the test's own, with only the services it is given.
class private_bus : public ::testing::Test {
protected:
    void SetUp() override {
        dir.mkdir("services");
        dir.mkdir("config");
        const std::string xfconf = slurp("/usr/share/dbus-1/services/org.xfce.Xfconf.service");
        if (!xfconf.empty()) dir.write("services/org.xfce.Xfconf.service", xfconf);
        dir.write("bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:tmpdir=" +
                                  dir.path() + "</listen><servicedir>" + dir.path("services") +
                                  "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // The store keeps its files in the test's folder.
        g_setenv("XDG_CONFIG_HOME", dir.path("config").c_str(), TRUE);
        const std::string config = "--config-file=" + dir.path("bus.conf");
        const char *argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                             nullptr, &daemon, nullptr, &out, nullptr, nullptr));
        std::string address;
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') address += c;
        close(out);
        ASSERT_FALSE(address.empty());
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(bus, nullptr);
    }
    void TearDown() override {
        for (GPid pid : helpers) kill(pid, SIGTERM);
        if (bus != nullptr) g_object_unref(bus);
        if (daemon != 0) kill(daemon, SIGTERM);
    }
    // A stand-in notification service: "never", or seconds before it answers.
    void notifier(const char *mode) {
        const std::string script = std::string(QUORVEL_TEST_SOURCE_DIR) + "/lib/late_notifier.py";
        const std::string log = dir.path("notified");
        const char *argv[] = {"/usr/bin/python3", script.c_str(), log.c_str(), mode, nullptr};
        GPid pid = 0;
        ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &pid, nullptr));
        helpers.push_back(pid);
    }
    fixture_dir dir;
    GPid daemon = 0;
    std::vector<GPid> helpers;
    GDBusConnection *bus = nullptr;
};

TEST_F(private_bus, settings_store_round_trip) {
    bool done = false, stored = false;
    settings_set(bus, "kma", "/autorotate/locked", g_variant_new_boolean(TRUE), store_start::allowed, [&](bool ok) {
        stored = ok;
        done = true;
    });
    ASSERT_TRUE(run_until(done, 10000));
    ASSERT_TRUE(stored);
    done = false;
    bool value = false;
    settings_get(bus, "kma", "/autorotate/locked", store_start::never, [&](GVariant *v) {
        value = v != nullptr && g_variant_get_boolean(v);
        done = true;
    });
    ASSERT_TRUE(run_until(done, 5000));
    EXPECT_TRUE(value);
    done = false;
    bool reset = false;
    settings_reset(bus, "kma", "/autorotate/locked", store_start::never, [&](bool ok) {
        reset = ok;
        done = true;
    });
    ASSERT_TRUE(run_until(done, 5000));
    EXPECT_TRUE(reset);
    done = false;
    bool unset = false;
    settings_get(bus, "kma", "/autorotate/locked", store_start::never, [&](GVariant *v) {
        unset = v == nullptr;
        done = true;
    });
    ASSERT_TRUE(run_until(done, 5000));
    EXPECT_TRUE(unset);
}

// A value the caller owns is taken: released once the store has it, as a
// floating one is.
TEST_F(private_bus, settings_set_takes_an_owned_value) {
    static gint32 angle = 90;
    static std::atomic<bool> released{false};
    released = false;
    GVariant *value = g_variant_ref_sink(g_variant_new_from_data(
        G_VARIANT_TYPE_INT32, &angle, sizeof angle, TRUE, [](gpointer) { released = true; }, nullptr));
    bool done = false, stored = false;
    settings_set(bus, "kma", "/autorotate/offset", value, store_start::allowed, [&](bool ok) {
        stored = ok;
        done = true;
    });
    ASSERT_TRUE(run_until(done, 10000));
    EXPECT_TRUE(stored);
    const gint64 end = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
    while (!released && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    EXPECT_TRUE(released) << "the owned reference was kept";
}

// A daemon of the session never starts a store of its own.
TEST_F(private_bus, settings_store_not_started) {
    bool done = false;
    bool none = false;
    settings_get(bus, "kma", "/autorotate/locked", store_start::never, [&](GVariant *v) {
        none = v == nullptr;
        done = true;
    });
    ASSERT_TRUE(run_until(done, 5000));
    EXPECT_TRUE(none);
    bool owned = true;
    done = false;
    bus_name_has_owner(bus, "org.xfce.Xfconf", [&](bool o) {
        owned = o;
        done = true;
    });
    ASSERT_TRUE(run_until(done, 5000));
    EXPECT_FALSE(owned);
}

// A service still starting takes the notification once it answers; the
// body shows as it is where the service reads markup.
TEST_F(private_bus, notification_to_a_service_still_starting) {
    notifier("1");
    bool owned = false;
    for (int i = 0; i < 100 && !owned; ++i) {
        bool done = false;
        bus_name_has_owner(bus, "org.freedesktop.Notifications", [&](bool o) {
            owned = o;
            done = true;
        });
        run_until(done, 1000);
        if (!owned) g_usleep(50000);
    }
    ASSERT_TRUE(owned);
    bool done = false, shown = false;
    desktop_notify(bus, "input-keyboard", "Touch button 2 is off", "runs \"a <b> & c\"", [&](bool s) {
        shown = s;
        done = true;
    });
    ASSERT_TRUE(run_until(done, 15000));
    EXPECT_TRUE(shown);
    EXPECT_EQ(slurp(dir.path("notified")), "Touch button 2 is off\n");
    EXPECT_EQ(slurp(dir.path("notified.shown")), "runs \"a <b> & c\"\n");
}

// A service that never answers holds nothing up: the loop goes on serving
// everything else while the call is out.
TEST_F(private_bus, a_service_that_never_answers_stalls_nothing) {
    notifier("never");
    for (int i = 0; i < 100 && slurp(dir.path("notified.pid")).empty(); ++i) g_usleep(50000);
    g_usleep(300000);
    // Outlives the test: the call is still out when the test ends.
    const auto answered = std::make_shared<bool>(false);
    // A timer armed before the call fires on time: a call that waited for
    // the silent service (its time-out is many seconds) would hold it up.
    bool ticked = false;
    g_timeout_add(200, [](gpointer data) {
        *static_cast<bool *>(data) = true;
        return G_SOURCE_REMOVE;
    }, &ticked);
    const gint64 before = g_get_monotonic_time();
    desktop_notify(bus, "input-keyboard", "Rotation locked", "", [answered](bool) { *answered = true; });
    EXPECT_LT(g_get_monotonic_time() - before, 2 * G_TIME_SPAN_SECOND) << "the call waited for the service";
    EXPECT_TRUE(run_until(ticked, 2000));
    EXPECT_LT(g_get_monotonic_time() - before, 3 * G_TIME_SPAN_SECOND) << "the loop was held up";
    EXPECT_FALSE(*answered);
    for (int i = 0; i < 40 && slurp(dir.path("notified.asked")).empty(); ++i) run_until(*answered, 50);
    EXPECT_EQ(slurp(dir.path("notified.asked")), "GetCapabilities\n");
    // The service goes: the call ends with it.
    kill(helpers.back(), SIGTERM);
    EXPECT_TRUE(run_until(*answered, 5000));
}

// No service, none the bus can start: not shown, and said once.
TEST_F(private_bus, no_notification_service) {
    desktop_set_program("desktoplib_test");
    testing::internal::CaptureStderr();
    bool done = false, shown = true;
    desktop_notify(bus, "input-keyboard", "Rotation unlocked", "no accelerometer", [&](bool s) {
        shown = s;
        done = true;
    });
    ASSERT_TRUE(run_until(done, 5000));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shown);
    EXPECT_EQ(said.rfind("desktoplib_test: the notification \"Rotation unlocked\" was not shown: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
