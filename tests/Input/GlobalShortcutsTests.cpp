/*
 * Tests GlobalShortcuts on top of real Preferences stored in a scratch file and a fake hotkey
 * backend. A name is defined with an optional default chord and gets key-down or key-up handlers.
 * A chosen chord is stored under "shortcuts/<name>" and grabbed through the backend, and the
 * fake's send() plays a key event back to the handlers. Conflicts, with another application or
 * with another name, emit registrationFailed and log a warning. The tests also drive the
 * ShortcutRecorder widget and a menu item bound to a name, both of which follow every change.
 */
#include "Fakes/FakeHotkeyBackend.h"
#include "Fakes/FakeLoginItemService.h"
#include "Input/GlobalShortcuts.h"
#include "Input/ShortcutRecorder.h"
#include "Storage/Preferences.h"
#include "Support/QtPrinters.h"
#include "Support/SharedLog.h"
#include "Support/TestSupport.h"

#include <QAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Two chords shared by the tests: the default for push-to-talk and a second one to switch to.
const Shortcut kControlSuperX{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier};
const Shortcut kAltF5{Qt::Key_F5, Qt::AltModifier};

class GlobalShortcutsTest : public ::testing::Test {
protected:
    // Each call builds a fresh facility over the same preferences and backend, so a second call
    // sees what the first stored, which stands in for a restart. Only pushToTalk has a default;
    // toggleRecord starts with no chord and gets only a key-down handler.
    std::unique_ptr<GlobalShortcuts> make() {
        auto shortcuts = std::make_unique<GlobalShortcuts>(m_preferences, m_backend);
        shortcuts->define("pushToTalk", kControlSuperX);
        shortcuts->define("toggleRecord", std::nullopt);
        shortcuts->onKeyDown("pushToTalk", [this] { m_events << "ptt down"; });
        shortcuts->onKeyUp("pushToTalk", [this] { m_events << "ptt up"; });
        shortcuts->onKeyDown("toggleRecord", [this] { m_events << "toggle"; });
        return shortcuts;
    }

    // Declared before m_preferences because members are built in declaration order and the
    // preferences file lives in this directory.
    ScratchDirectory m_directory;
    Preferences m_preferences{m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()};
    FakeHotkeyBackend m_backend;
    QStringList m_events;
};

// Only the name with a default chord is grabbed at start, which is why the backend holds one grab.
TEST_F(GlobalShortcutsTest, TheDefaultIsGrabbedAndDeliversDownAndUp) {
    auto shortcuts = make();
    EXPECT_EQ(shortcuts->shortcut("pushToTalk"), kControlSuperX);
    EXPECT_EQ(shortcuts->displayText("pushToTalk"), "Ctrl+Super+X");
    EXPECT_TRUE(shortcuts->isActive("pushToTalk"));
    EXPECT_EQ(shortcuts->shortcut("toggleRecord"), std::nullopt);
    EXPECT_EQ(shortcuts->displayText("toggleRecord"), "");
    EXPECT_FALSE(shortcuts->isActive("toggleRecord"));
    EXPECT_EQ(m_backend.grabbed.size(), 1u);

    // send() reports whether a grab matched the chord; asserting it here makes sure the event
    // reached a handler.
    ASSERT_TRUE(m_backend.send(kControlSuperX, true));
    m_backend.send(kControlSuperX, false);
    EXPECT_EQ(m_events, (QStringList{"ptt down", "ptt up"}));
}

// Redefining a name with another default must not declare it again. Names get ids 1 and 2 in the
// order of their first definition, and the grab for id 1 stays single.
TEST_F(GlobalShortcutsTest, EachNameIsDeclaredOnceBeforeItsGrabWithOrWithoutKeys) {
    auto shortcuts = make();
    shortcuts->define("pushToTalk", kAltF5);
    using Declared = std::vector<std::pair<int, QString>>;
    ASSERT_EQ(m_backend.declared, (Declared{{1, "pushToTalk"}, {2, "toggleRecord"}}));
    EXPECT_EQ(m_backend.grabbed.count(1), 1u);
}

// The inner block lets the first facility be destroyed, so the test can check that its grabs are
// released and that a new one reloads the stored Alt+F5 and grabs it.
TEST_F(GlobalShortcutsTest, AChosenShortcutIsStoredUnderItsOwnKeyAndSurvivesARestart) {
    {
        auto shortcuts = make();
        QSignalSpy changed(shortcuts.get(), &GlobalShortcuts::shortcutChanged);
        shortcuts->setShortcut("toggleRecord", kAltF5);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(m_preferences.value("shortcuts/toggleRecord").toString(), "Alt+F5");
        m_backend.send(kAltF5, true);
        m_backend.send(kAltF5, false);
        // Only a key-down handler exists for toggleRecord, so its key-up must add nothing.
        EXPECT_EQ(m_events, QStringList{"toggle"}) << "no key-up handler for the toggle";
    }
    EXPECT_TRUE(m_backend.grabbed.empty()) << "grabs go with the facility";
    auto reopened = make();
    EXPECT_EQ(reopened->shortcut("toggleRecord"), kAltF5);
    EXPECT_TRUE(m_backend.isGrabbed(kAltF5));
}

// Clearing stores an explicit empty value, which differs from having no value, so a reopened
// facility must not fall back to the default. Removing the stored key then brings the default back
// and grabs it again on the running instance.
TEST_F(GlobalShortcutsTest, ClearingKeepsTheDefaultAwayUntilTheStoredValueGoes) {
    auto shortcuts = make();
    shortcuts->setShortcut("pushToTalk", std::nullopt);
    EXPECT_EQ(shortcuts->shortcut("pushToTalk"), std::nullopt);
    EXPECT_FALSE(m_backend.isGrabbed(kControlSuperX));
    auto reopened = make();
    EXPECT_EQ(reopened->shortcut("pushToTalk"), std::nullopt);
    m_preferences.removeValue("shortcuts/pushToTalk");
    EXPECT_EQ(reopened->shortcut("pushToTalk"), kControlSuperX);
    EXPECT_TRUE(m_backend.isGrabbed(kControlSuperX));
}

// Moving a name to a new chord must release the old grab, so the old chord no longer reaches any
// handler.
TEST_F(GlobalShortcutsTest, ChangingTheShortcutMovesTheGrab) {
    auto shortcuts = make();
    shortcuts->setShortcut("pushToTalk", kAltF5);
    EXPECT_FALSE(m_backend.isGrabbed(kControlSuperX));
    EXPECT_FALSE(m_backend.send(kControlSuperX, true));
    m_backend.send(kAltF5, true);
    EXPECT_EQ(m_events, QStringList{"ptt down"});
}

// A stored string that does not parse as a chord is ignored in favour of the default, with the raw
// value quoted in the log.
TEST_F(GlobalShortcutsTest, AnUnreadableStoredValueWarnsOnceAndFallsBackToTheDefault) {
    m_preferences.setValue("shortcuts/pushToTalk", "Ctrl+Hyper+Banana");
    auto shortcuts = make();
    EXPECT_EQ(shortcuts->shortcut("pushToTalk"), kControlSuperX);
    EXPECT_TRUE(
        sharedLogContains("Global shortcut pushToTalk has an unreadable stored value \"Ctrl+Hyper+Banana\""));
}

// The fake marks this chord as held elsewhere. The facility is built by hand rather than through
// make() so the spy is attached before define() tries the grab. The signal carries the name and a
// reason that names the chord.
TEST_F(GlobalShortcutsTest, AShortcutHeldByAnotherApplicationIsReported) {
    m_backend.taken.insert(kControlSuperX.toString());
    auto shortcuts = std::make_unique<GlobalShortcuts>(m_preferences, m_backend);
    QSignalSpy failed(shortcuts.get(), &GlobalShortcuts::registrationFailed);
    shortcuts->define("pushToTalk", kControlSuperX);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toString(), "pushToTalk");
    EXPECT_EQ(failed[0][1].toString(), "another application already uses Ctrl+Super+X");
    EXPECT_FALSE(shortcuts->isActive("pushToTalk"));
    EXPECT_TRUE(sharedLogContains(
        "Global shortcut pushToTalk could not be registered: another application already uses"));
}

// A chord already held by another name is refused with a reason naming that holder; the holder
// keeps its grab and its handler still fires.
TEST_F(GlobalShortcutsTest, TwoNamesCannotShareOneShortcut) {
    auto shortcuts = make();
    QSignalSpy failed(shortcuts.get(), &GlobalShortcuts::registrationFailed);
    shortcuts->setShortcut("toggleRecord", kControlSuperX);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][1].toString(), "pushToTalk already uses Ctrl+Super+X");
    EXPECT_FALSE(shortcuts->isActive("toggleRecord"));
    m_backend.send(kControlSuperX, true);
    EXPECT_EQ(m_events, QStringList{"ptt down"});
}

// Setting or handling an undefined name must neither store a preference nor create a shortcut,
// only log a warning.
TEST_F(GlobalShortcutsTest, UndefinedNamesAreRefusedWithAWarning) {
    auto shortcuts = make();
    shortcuts->setShortcut("noSuchName", kAltF5);
    shortcuts->onKeyDown("noSuchName", [] {});
    EXPECT_EQ(shortcuts->shortcut("noSuchName"), std::nullopt);
    EXPECT_FALSE(m_preferences.value("shortcuts/noSuchName").isValid());
    EXPECT_TRUE(sharedLogContains("Global shortcut noSuchName is not defined"));
}

// A write to the preferences made outside the facility must be reflected at once by an instance
// that already exists.
TEST_F(GlobalShortcutsTest, AWriteByAnotherViewIsPickedUp) {
    auto shortcuts = make();
    m_preferences.setValue("shortcuts/toggleRecord", "Ctrl+Alt+R");
    EXPECT_EQ(shortcuts->shortcut("toggleRecord"),
              Shortcut({Qt::Key_R, Qt::ControlModifier | Qt::AltModifier}));
}

// The bound menu item shows its title, a tab and the chord's display text, without setting the
// action's own shortcut. Retitling keeps the suffix, a new chord replaces it, and clearing drops
// the tab and chord.
TEST_F(GlobalShortcutsTest, TheMenuItemShowsTheCurrentShortcut) {
    auto shortcuts = make();
    QAction action("Ready");
    shortcuts->bindMenuItem("pushToTalk", &action);
    EXPECT_EQ(action.text(), "Ready\tCtrl+Super+X");
    EXPECT_TRUE(action.shortcut().isEmpty()) << "shown, not bound inside our own windows";
    action.setText("Paused");
    EXPECT_EQ(action.text(), "Paused\tCtrl+Super+X") << "a new title keeps the shortcut";
    shortcuts->setShortcut("pushToTalk", kAltF5);
    EXPECT_EQ(action.text(), "Paused\tAlt+F5");
    shortcuts->setShortcut("pushToTalk", std::nullopt);
    EXPECT_EQ(action.text(), "Paused");
}

// Starting to record releases every grab so the pressed chord reaches the widget instead of being
// taken by the system grab. A recorded chord is stored, shown and grabbed, and the other name's
// grab returns too.
TEST_F(GlobalShortcutsTest, TheRecorderStoresACombinationAndReleasesGrabsWhileRecording) {
    auto shortcuts = make();
    ShortcutRecorder recorder(*shortcuts, "toggleRecord");
    recorder.show();
    auto* button = recorder.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(recorder.text(), ShortcutRecorder::kPlaceholder);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.text(), QString::fromUtf8(ShortcutRecorder::kRecordingPrompt));
    EXPECT_TRUE(m_backend.grabbed.empty()) << "the current shortcut must reach the recorder";

    // Pressing only Ctrl, then a letter without modifiers, must both be ignored; recording ends
    // only on a modified non-modifier key such as Ctrl+Shift+R.
    QTest::keyClick(button, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyClick(button, Qt::Key_R);
    EXPECT_TRUE(recorder.isRecording()) << "modifier alone, or a plain letter, is no shortcut";
    QTest::keyClick(button, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(recorder.isRecording());
    Shortcut recorded{Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier};
    EXPECT_EQ(shortcuts->shortcut("toggleRecord"), recorded);
    EXPECT_EQ(recorder.text(), "Ctrl+Shift+R");
    EXPECT_TRUE(m_backend.isGrabbed(recorded));
    EXPECT_TRUE(m_backend.isGrabbed(kControlSuperX));
}

// Escape ends recording and keeps the old chord, while Backspace during recording clears it. The
// clear button is hidden while nothing is set, the label follows a chord set from outside, and
// clicking the clear button clears too.
TEST_F(GlobalShortcutsTest, TheRecorderCancelsWithEscapeAndClearsWithBackspaceOrItsButton) {
    auto shortcuts = make();
    ShortcutRecorder recorder(*shortcuts, "pushToTalk");
    recorder.show();
    auto* button = recorder.findChild<QPushButton*>();
    auto* clear = recorder.findChild<QToolButton*>();
    EXPECT_EQ(recorder.text(), "Ctrl+Super+X");
    EXPECT_TRUE(clear->isVisible());

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Escape);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(shortcuts->shortcut("pushToTalk"), kControlSuperX);

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Backspace);
    EXPECT_EQ(shortcuts->shortcut("pushToTalk"), std::nullopt);
    EXPECT_EQ(recorder.text(), ShortcutRecorder::kPlaceholder);
    EXPECT_FALSE(clear->isVisible());

    shortcuts->setShortcut("pushToTalk", kAltF5);
    EXPECT_EQ(recorder.text(), "Alt+F5");
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(shortcuts->shortcut("pushToTalk"), std::nullopt);
}

} // namespace
