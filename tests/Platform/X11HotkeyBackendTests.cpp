/*
 * Drives X11HotkeyBackend and XInputGlobeKeyMonitor with real key events sent by xdotool on the
 * test display. Each fixture test grabs Control+Super+X under its own id, sends keys and waits for
 * at least the expected events. It then settles and compares the whole list, so a duplicate, a
 * repeat or a stray event fails the check. Tests that change server state (Num Lock, auto-repeat,
 * the keymap) restore it before their expectations run, so a failing check still leaves the
 * display as the next test expects.
 */
#include "Platform/Display/X11Connection.h"
#include "Platform/Keyboard/X11HotkeyBackend.h"
#include "Platform/Keyboard/XInputGlobeKeyMonitor.h"
#include "Support/QtPrinters.h"
#include "Support/TestSupport.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xlib.h>

namespace {

const Shortcut kControlSuperX{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier};

// QProcess::execute gives the exit code, or a negative value when the program cannot start or
// crashes, so any of these fails the assertion. In a void helper the ASSERT returns only from this
// function, not from the calling test.
void run(const QString& program, const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(program, arguments), 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString();
}

void xdotool(const QStringList& arguments) {
    run("xdotool", arguments);
}

class X11HotkeyBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_backend = X11HotkeyBackend::create();
        ASSERT_NE(m_backend, nullptr) << "needs the test display";
        // Each call is recorded as "id down" or "id up", so tests check both which grab fired and
        // in what order.
        m_backend->setHandler([this](int id, bool pressed) {
            m_events << QString("%1 %2").arg(id).arg(pressed ? "down" : "up");
        });
    }

    // Enough time for any stray repeat or duplicate to arrive as well.
    void settle() { QTest::qWait(200); }

    std::unique_ptr<X11HotkeyBackend> m_backend;
    QStringList m_events;
};

TEST_F(X11HotkeyBackendTest, APressAndReleaseGiveOneDownAndOneUp) {
    ASSERT_EQ(m_backend->grab(7, kControlSuperX), HotkeyBackend::GrabResult::Grabbed);
    xdotool({"keydown", "ctrl+super+x"});
    xdotool({"keyup", "ctrl+super+x"});
    EXPECT_TRUE(waitUntil([&] { return m_events.size() >= 2; }));
    settle();
    EXPECT_EQ(m_events, (QStringList{"7 down", "7 up"}));
}

TEST_F(X11HotkeyBackendTest, ModifiersReleasedFirstStillEndThePress) {
    ASSERT_EQ(m_backend->grab(1, kControlSuperX), HotkeyBackend::GrabResult::Grabbed);
    xdotool({"keydown", "ctrl+super+x"});
    // The modifiers are released while x is still held, so the release of x arrives without
    // Control or Super and must still end the press.
    xdotool({"keyup", "super"});
    xdotool({"keyup", "ctrl"});
    xdotool({"keyup", "x"});
    EXPECT_TRUE(waitUntil([&] { return m_events.size() >= 2; }));
    settle();
    EXPECT_EQ(m_events, (QStringList{"1 down", "1 up"}));
}

TEST_F(X11HotkeyBackendTest, NumLockOnDoesNotHideTheShortcut) {
    ASSERT_EQ(m_backend->grab(2, kControlSuperX), HotkeyBackend::GrabResult::Grabbed);
    xdotool({"key", "Num_Lock"});
    xdotool({"keydown", "ctrl+super+x"});
    xdotool({"keyup", "ctrl+super+x"});
    bool delivered = waitUntil([&] { return m_events.size() >= 2; });
    xdotool({"key", "Num_Lock"});
    EXPECT_TRUE(delivered);
    settle();
    EXPECT_EQ(m_events, (QStringList{"2 down", "2 up"}));
}

TEST_F(X11HotkeyBackendTest, AHeldKeyWithAutoRepeatOnStaysOnePress) {
    ASSERT_EQ(m_backend->grab(3, kControlSuperX), HotkeyBackend::GrabResult::Grabbed);
    run("xset", {"r", "on"});
    // Repeat starts after 100 ms and then runs at 50 per second, so the 500 ms hold gives about
    // (500 − 100) / 1000 × 50 = 20 repeated presses, none of which may show up as events.
    run("xset", {"r", "rate", "100", "50"});
    xdotool({"keydown", "ctrl+super+x"});
    QTest::qWait(500); // several repeats at this rate
    xdotool({"keyup", "ctrl+super+x"});
    bool delivered = waitUntil([&] { return m_events.size() >= 2; });
    run("xset", {"r", "off"});
    EXPECT_TRUE(delivered);
    settle();
    EXPECT_EQ(m_events, (QStringList{"3 down", "3 up"}));
}

TEST_F(X11HotkeyBackendTest, AnUngrabbedShortcutIsSilentAndOtherCombinationsAreIgnored) {
    ASSERT_EQ(m_backend->grab(4, kControlSuperX), HotkeyBackend::GrabResult::Grabbed);
    // Control+X lacks Super, so it does not match the grab and must produce nothing even while the
    // grab is held.
    xdotool({"key", "ctrl+x"});
    m_backend->ungrab(4);
    xdotool({"key", "ctrl+super+x"});
    settle();
    EXPECT_TRUE(m_events.isEmpty());
}

TEST_F(X11HotkeyBackendTest, ANewKeyboardMapMovesTheGrabWithTheKey) {
    ASSERT_EQ(m_backend->grab(8, kControlSuperX), HotkeyBackend::GrabResult::Grabbed);
    // Swap X and Z (keycodes 53 and 52 on the test keymap), then put them back.
    run("xmodmap", {"-e", "keycode 52 = x X", "-e", "keycode 53 = z Z"});
    // Gives the backend time to see the new mapping before the press; x now sits on keycode 52.
    QTest::qWait(200);
    xdotool({"keydown", "ctrl+super+x"});
    xdotool({"keyup", "ctrl+super+x"});
    bool delivered = waitUntil([&] { return m_events.size() >= 2; });
    run("xmodmap", {"-e", "keycode 52 = z Z", "-e", "keycode 53 = x X"});
    EXPECT_TRUE(delivered);
    EXPECT_EQ(m_events, (QStringList{"8 down", "8 up"}));
}

TEST_F(X11HotkeyBackendTest, AShortcutAnotherClientHoldsIsReported) {
    auto other = X11HotkeyBackend::create();
    // The other backend grabs first, so this one is told the chord is taken. Once the other is
    // destroyed its grab is gone, and the same call succeeds.
    ASSERT_EQ(other->grab(1, kControlSuperX), HotkeyBackend::GrabResult::Grabbed);
    EXPECT_EQ(m_backend->grab(5, kControlSuperX), HotkeyBackend::GrabResult::TakenByAnotherClient);
    other.reset();
    EXPECT_EQ(m_backend->grab(5, kControlSuperX), HotkeyBackend::GrabResult::Grabbed);
}

TEST_F(X11HotkeyBackendTest, AKeyWithoutAKeysymIsUnsupported) {
    EXPECT_EQ(m_backend->grab(6, Shortcut{Qt::Key_LaunchMedia, Qt::ControlModifier}),
              HotkeyBackend::GrabResult::UnsupportedKey);
}

TEST(XInputGlobeKeyMonitor, TheFnKeyGivesOneDownAndOneUp) {
    XInputGlobeKeyMonitor monitor;
    QList<bool> events;
    ASSERT_TRUE(monitor.start([&](bool down) { events << down; })) << "the test keymap has XF86WakeUp";
    xdotool({"keydown", "XF86WakeUp"});
    xdotool({"keyup", "XF86WakeUp"});
    EXPECT_TRUE(waitUntil([&] { return events.size() >= 2; }));
    // An unrelated key in between must add nothing, and after stop() the key must add nothing
    // either.
    xdotool({"key", "a"});
    QTest::qWait(200);
    EXPECT_EQ(events, (QList<bool>{true, false}));
    monitor.stop();
    xdotool({"key", "XF86WakeUp"});
    QTest::qWait(200);
    EXPECT_EQ(events.size(), 2);
}

TEST(XInputGlobeKeyMonitor, SeesTheFnKeyWhileAnotherClientGrabsTheKeyboard) {
    XInputGlobeKeyMonitor monitor;
    QList<bool> events;
    ASSERT_TRUE(monitor.start([&](bool down) { events << down; }));
    // As a menu or a screen locker of another application does.
    auto grabber = X11Connection::open();
    ASSERT_NE(grabber, nullptr);
    ASSERT_EQ(XGrabKeyboard(grabber->display(), grabber->rootWindow(), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(grabber->display(), False);
    xdotool({"keydown", "XF86WakeUp"});
    xdotool({"keyup", "XF86WakeUp"});
    EXPECT_TRUE(waitUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (QList<bool>{true, false}));
    XUngrabKeyboard(grabber->display(), CurrentTime);
    XSync(grabber->display(), False);
}

} // namespace
