/*
 * Tests PortalGlobalShortcuts against FakeGlobalShortcutsPortal on a session bus private to the
 * test. Each test starts the fake with a JSON parameter object: its version, whether it has a
 * registry, and keys the desktop has already assigned. bind() then builds the backend, declares
 * three shortcuts, grabs keys for push-to-talk and waits until the state is Bound. The handler
 * records each (id, pressed) pair in m_events. The tests drive presses, releases, reassignments
 * and the portal stopping and restarting, then compare the recorded events, the fake's log of
 * calls and the backend's bindings.
 */
#include "Platform/Keyboard/PortalGlobalShortcuts.h"
#include "Support/FakeGlobalShortcutsPortal.h"
#include "Support/QtPrinters.h"
#include "Support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Numeric ids given to declare() and handed back to the handler with each press or release.
constexpr int kPushToTalk = 1;
constexpr int kToggle = 2;
constexpr int kPause = 3;
// Spelled CTRL+LOGO+x when sent to the portal as the preferred trigger.
const Shortcut kCtrlSuperX{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier};

using Event = std::pair<int, bool>;

// The real protocol code against the fake portal on a bus of this program's own; the handler stands in
// for the dictation.
class PortalGlobalShortcutsTest : public ::testing::Test {
protected:
    // Tears down in reverse of setup: the backend, then the fake portal, then the named bus
    // connection that bind() opened.
    void TearDown() override {
        m_backend.reset();
        m_portal.reset();
        PrivateSessionBus::disconnect("portal-shortcuts-test");
    }

    void startPortal(const QJsonObject& parameters) {
        m_portal = std::make_unique<FakeGlobalShortcutsPortal>(m_bus, parameters);
    }

    // Declares the three shortcuts as GlobalShortcuts does, push-to-talk with keys, and waits until bound.
    void bind() {
        // Each PortalShortcut pairs the name passed to declare() with the id the portal sees and a
        // description. The portal's id push-to-talk therefore comes back to the handler as
        // kPushToTalk.
        m_backend = std::make_unique<PortalGlobalShortcuts>(
            m_bus.connect("portal-shortcuts-test"), "com.talmoren.orlavine",
            QList<PortalShortcut>{{"pushToTalk", "push-to-talk", "Hold to dictate"},
                                  {"toggleRecord", "toggle", "Start or stop dictation"},
                                  {"pauseShortcut", "pause", "Pause the shortcuts"}});
        m_backend->setHandler([this](int id, bool pressed) { m_events.emplace_back(id, pressed); });
        m_backend->declare(kPushToTalk, "pushToTalk");
        m_backend->declare(kToggle, "toggleRecord");
        m_backend->declare(kPause, "pauseShortcut");
        // Only push-to-talk gets keys, so the other two are sent with an empty preferred trigger.
        EXPECT_EQ(m_backend->grab(kPushToTalk, kCtrlSuperX), HotkeyBackend::GrabResult::Grabbed);
        ASSERT_TRUE(
            waitUntil([this] { return m_backend->state() == PortalGlobalShortcuts::State::Bound; }, 30s));
    }

    bool waitForEvents(std::size_t count) {
        return waitUntil([this, count] { return m_events.size() >= count; }, 30s);
    }

    PrivateSessionBus m_bus;
    std::unique_ptr<FakeGlobalShortcutsPortal> m_portal;
    std::unique_ptr<PortalGlobalShortcuts> m_backend;
    std::vector<Event> m_events;
};

TEST_F(PortalGlobalShortcutsTest, RegistersThenBindsEveryShortcutWithTheUsersKeysAndShowsTheDesktops) {
    // With a registry, the application registers before the session is created. The assigned keys
    // make the portal report Meta+Space, which the bindings show in place of the preferred
    // CTRL+LOGO+x.
    startPortal({{"version", 1}, {"registry", true}, {"assigned", "push-to-talk=Meta+Space"}});
    bind();
    EXPECT_EQ(m_portal->events(),
              QStringList({"Register com.talmoren.orlavine", "CreateSession", "BindShortcuts"}));
    const QJsonArray expectedBound{
        QJsonObject{
            {"id", "push-to-talk"}, {"description", "Hold to dictate"}, {"preferred_trigger", "CTRL+LOGO+x"}},
        QJsonObject{{"id", "toggle"}, {"description", "Start or stop dictation"}, {"preferred_trigger", ""}},
        QJsonObject{{"id", "pause"}, {"description", "Pause the shortcuts"}, {"preferred_trigger", ""}}};
    EXPECT_EQ(m_portal->bound(), expectedBound);
    // The last field, releases, starts true for every binding.
    EXPECT_EQ(m_backend->bindings(),
              (QList<PortalShortcutBinding>{{"push-to-talk", "Hold to dictate", "Meta+Space", true},
                                            {"toggle", "Start or stop dictation", "", true},
                                            {"pause", "Pause the shortcuts", "", true}}));

    // The user changes the key in the desktop's settings.
    QSignalSpy changed(m_backend.get(), &PortalGlobalShortcuts::bindingsChanged);
    // A change made on the desktop reaches the backend as bindingsChanged; index 1 is the toggle
    // binding.
    m_portal->reassign("toggle", "Ctrl+Alt+T");
    ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }, 30s));
    EXPECT_EQ(m_backend->bindings().at(1).trigger, "Ctrl+Alt+T");
}

TEST_F(PortalGlobalShortcutsTest, WithoutARegistryTheSessionIsTheFirstCall) {
    startPortal({{"version", 1}});
    bind();
    EXPECT_EQ(m_portal->events(), QStringList({"CreateSession", "BindShortcuts"}));
}

TEST_F(PortalGlobalShortcutsTest, OnlyAVersionTwoPortalOpensTheDesktopsDialog) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        startPortal({{"version", version}});
        bind();
        // Only a version 2 portal supports the configure call, so version 1 must add nothing to
        // the two-call log.
        EXPECT_EQ(m_backend->canConfigure(), version >= 2);
        m_backend->configure();
        if (version >= 2) {
            ASSERT_TRUE(waitUntil([this] { return m_portal->events().size() == 3; }, 30s));
            EXPECT_TRUE(m_portal->events().last().startsWith(
                "ConfigureShortcuts /org/freedesktop/portal/desktop/session/"));
        } else {
            EXPECT_EQ(m_portal->events().size(), 2);
        }
        // Both are reset so the next version starts with a fresh portal and backend on the same
        // bus.
        m_backend.reset();
        m_portal.reset();
    }
}

TEST_F(PortalGlobalShortcutsTest, PressAndReleaseReachTheHandlerAsPushToTalk) {
    startPortal({{"version", 1}});
    bind();
    m_portal->press("push-to-talk");
    ASSERT_TRUE(waitForEvents(1));
    m_portal->release("push-to-talk");
    ASSERT_TRUE(waitForEvents(2));
    m_portal->press("toggle");
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(m_events, (std::vector<Event>{{kPushToTalk, true}, {kPushToTalk, false}, {kToggle, true}}));
    // Seeing a release keeps push-to-talk marked as sending releases.
    EXPECT_TRUE(m_backend->bindings().at(0).releases);
}

TEST_F(PortalGlobalShortcutsTest, ABindingWithoutReleasesWorksAsAToggle) {
    startPortal({{"version", 1}});
    bind();
    // Presses with no releases in between alternate the handler's pressed value true, false, true,
    // so push-to-talk behaves as a toggle. Only the binding that lacked releases is marked false;
    // toggle stays true.
    for (std::size_t presses = 1; presses <= 3; ++presses) {
        m_portal->press("push-to-talk");
        ASSERT_TRUE(waitForEvents(presses));
    }
    EXPECT_EQ(m_events, (std::vector<Event>{{kPushToTalk, true}, {kPushToTalk, false}, {kPushToTalk, true}}));
    EXPECT_FALSE(m_backend->bindings().at(0).releases);
    EXPECT_TRUE(m_backend->bindings().at(1).releases);

    // A release after all: the desktop sends them, push-to-talk again.
    m_portal->release("push-to-talk");
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(m_events.back(), Event(kPushToTalk, false));
    EXPECT_TRUE(m_backend->bindings().at(0).releases);
}

TEST_F(PortalGlobalShortcutsTest, APortalThatVanishesMidDictationEndsItAndComesBackBound) {
    startPortal({{"version", 1}});
    bind();
    m_portal->press("push-to-talk");
    ASSERT_TRUE(waitForEvents(1));
    // Losing the portal while a key is held is reported to the handler as a release, which ends
    // the dictation. The state becomes Unavailable and the trigger is cleared.
    m_portal->stop();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(m_events, (std::vector<Event>{{kPushToTalk, true}, {kPushToTalk, false}}));
    EXPECT_EQ(m_backend->state(), PortalGlobalShortcuts::State::Unavailable);
    EXPECT_EQ(m_backend->bindings().at(0).trigger, "");

    // The desktop's portal restarts: the shortcuts are bound again.
    startPortal({{"version", 1}});
    // The backend rebinds by itself when the portal comes back. With no assigned keys, the trigger
    // returns to the preferred CTRL+LOGO+x.
    ASSERT_TRUE(waitUntil([this] { return m_backend->state() == PortalGlobalShortcuts::State::Bound; }, 30s));
    EXPECT_EQ(m_backend->bindings().at(0).trigger, "CTRL+LOGO+x");
    m_portal->press("push-to-talk");
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(m_events.back(), Event(kPushToTalk, true));
}

TEST(PortalTriggerTest, ShortcutsAreSpelledAsThePortalsPreferredTriggers) {
    // Modifiers are written in upper case and joined with +, and the key keeps its own spelling.
    // For example, Alt+Shift+Space gives ALT+SHIFT+space, and F9 with no modifier is just F9.
    const struct {
        Shortcut shortcut;
        const char* trigger;
    } cases[] = {
        {kCtrlSuperX, "CTRL+LOGO+x"},
        {{Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier}, "ALT+SHIFT+space"},
        {{Qt::Key_F9, Qt::NoModifier}, "F9"},
        {{Qt::Key_Return, Qt::ControlModifier}, "CTRL+Return"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortalGlobalShortcuts::preferredTrigger(c.shortcut), QString(c.trigger)) << c.trigger;
}

} // namespace
