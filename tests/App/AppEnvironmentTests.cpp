/*
 * Checks which backends the application environment picks for three sessions: X11, Wayland with a
 * sway socket path that does not exist, and a real sway instance from the test services.
 * SessionVariables sets each session's variables and records each one's earlier value and whether
 * it was set. It puts them back when it goes out of scope, so no test leaks its session into the
 * next. LogCapture checks that the choice is logged exactly once.
 */
#include "App/AppEnvironment.h"
#include "HUD/HUDController.h"
#include "Input/GlobalShortcuts.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Sets the session's variables for one test and puts the old ones back.
class SessionVariables {
public:
    // A null QByteArray, written as {}, unsets the variable; an empty but non-null value would set
    // it to an empty string.
    explicit SessionVariables(const QList<std::pair<const char*, QByteArray>>& values) {
        for (const auto& [name, value] : values) {
            // qgetenv alone cannot tell an unset variable from an empty one, so the set flag is
            // saved as well.
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
        }
    }
    ~SessionVariables() {
        for (const auto& saved : m_saved)
            saved.wasSet ? qputenv(saved.name, saved.value) : qunsetenv(saved.name);
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

TEST(AppEnvironmentTest, AnX11SessionKeepsItsBackendsAndLogsTheChoiceOnce) {
    // An X11 session needs some DISPLAY value; the machine's own is kept when there is one, and
    // ":0" is used otherwise.
    SessionVariables x11({{"DISPLAY", qgetenv("DISPLAY").isEmpty() ? ":0" : qgetenv("DISPLAY")},
                          {"WAYLAND_DISPLAY", {}},
                          {"XDG_SESSION_TYPE", "x11"}});
    LogCapture log;
    AppEnvironment env;
    // A default-built BackendChoice is the set the logged line below describes: X11 key grabs and
    // XTest paste keys.
    EXPECT_EQ(env.backends(), BackendChoice{});
    const auto line = describeBackends(env.session(), env.backends());
    EXPECT_TRUE(line.startsWith("session: x11; shortcuts: X11 key grabs; insertion: XTest paste keys;"));
    // A count of exactly 1 makes a second log of the same line fail the test.
    EXPECT_EQ(log.text().count(line), 1);
}

// Nothing of X11 is built, so nothing fails for want of an X server.
TEST(AppEnvironmentTest, AWaylandSessionWithoutDisplayTakesShortcutsFromCompositorBindings) {
    // SWAYSOCK marks the desktop as sway, as the logged line shows, but it points at a path that
    // does not exist.
    SessionVariables wayland({{"DISPLAY", {}},
                              {"WAYLAND_DISPLAY", "wayland-orlavine-test"},
                              {"XDG_SESSION_TYPE", "wayland"},
                              {"SWAYSOCK", "/nonexistent/sway-ipc.sock"}});
    LogCapture log;
    AppEnvironment env;
    EXPECT_EQ(env.backends().shortcuts, ShortcutBackend::CompositorBindings);
    EXPECT_EQ(log.text().count("session: wayland (sway); shortcuts: compositor bindings;"), 1);
    env.shortcuts().define("pushToTalk", Shortcut{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier});
    // The check comes right after define with no wait, so under compositor bindings the shortcut
    // must be active at once.
    EXPECT_TRUE(env.shortcuts().isActive("pushToTalk"));
    // Without a layer shell no window of ours may show: the desktop could hand it the focus.
    env.hudController().showPreparing();
    EXPECT_EQ(env.hudController().state(), HUDState::Preparing);
    EXPECT_EQ(env.hudController().panel(), nullptr);
}

// The compositor's registry decides, and every wlroots backend is built on sway.
TEST(AppEnvironmentTest, UnderSwayTheRegistryChoosesTheBackends) {
    const QByteArray display = qgetenv("ORLAVINE_TEST_WAYLAND_DISPLAY");
    // The test needs the sway instance started by the test services script, and it fails at once
    // when that display is not given.
    ASSERT_FALSE(display.isEmpty()) << "the test services are not running (tests/test-services.sh)";
    SessionVariables sway({{"DISPLAY", {}},
                           {"WAYLAND_DISPLAY", display},
                           {"XDG_SESSION_TYPE", "wayland"},
                           {"SWAYSOCK", qgetenv("ORLAVINE_TEST_SWAYSOCK")}});
    LogCapture log;
    AppEnvironment env;
    EXPECT_TRUE(env.session().hasGlobal("zwp_virtual_keyboard_manager_v1"));
    EXPECT_TRUE(env.session().hasGlobal("zwlr_data_control_manager_v1"));
    EXPECT_EQ(log.text().count(
                  "session: wayland (sway); shortcuts: compositor bindings; insertion: virtual keyboard "
                  "paste keys; clipboard: data-control; overlay: layer-shell; active application: "
                  "foreign-toplevel; focus: AT-SPI (window-relative)"),
              1);
}

} // namespace
