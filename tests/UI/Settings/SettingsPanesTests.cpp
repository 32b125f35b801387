/*
 * Drives the General, Shortcuts and Audio settings panes with real mouse and key events, then
 * checks what reaches the preferences file, the Preferences object and its changed signal. The
 * SettingsPanes fixture owns a scratch directory and a Preferences over an INI file in it. It also
 * holds a GlobalShortcuts over a fake hotkey backend and a DeviceMonitor fed one fixed snapshot;
 * create() maps a section to its pane, and open() shows that pane at window size. Parameterised
 * suites walk each toggle and stepper key. Subclasses swap in a real autostart login item, a
 * private sound server driven through pactl, or the main window for screenshots. Stored values are
 * read back through a separate QSettings, so checks see the file rather than the defaults.
 */
#include "Audio/DeviceMonitor.h"
#include "Fakes/FakeHotkeyBackend.h"
#include "Fakes/FakeLoginItemService.h"
#include "Input/GlobalShortcuts.h"
#include "Input/ShortcutRecorder.h"
#include "Platform/AudioServer/PulseAudioDevices.h"
#include "Platform/Autostart/XdgAutostartLoginItem.h"
#include "Platform/Keyboard/PortalGlobalShortcuts.h"
#include "Storage/Preferences.h"
#include "Style/BrandColors.h"
#include "Support/FakeGlobalShortcutsPortal.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"
#include "UI/MainWindow/MainWindowController.h"
#include "UI/SectionPlaceholder.h"
#include "UI/Settings/AudioSettingsView.h"
#include "UI/Settings/GeneralSettingsView.h"
#include "UI/Settings/ShortcutsSettingsView.h"
#include "UI/Widgets/CalloutReveal.h"
#include "UI/Widgets/CompositorBindingCard.h"
#include "UI/Widgets/PillButton.h"
#include "UI/Widgets/PortalShortcutsCard.h"
#include "UI/Widgets/PreferenceStepper.h"
#include "UI/Widgets/ShortcutGlobeCallout.h"
#include "UI/Widgets/ShortcutPickerPills.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The push-to-talk shortcut the fixture defines; pill and recorder tests compare what they show
// against its displayText().
const Shortcut kPushToTalk{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier};

// The settings file as another reader sees it: what is stored, not what the defaults say.
QVariant storedValue(const QString& file, const QString& key) {
    // A fresh QSettings on each call reads the file itself, so a value the Preferences object
    // holds but never wrote shows up as an invalid QVariant. Tests use that invalid value to prove
    // a key was not written.
    QSettings settings(file, QSettings::IniFormat);
    return settings.value(key);
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(color.alphaF() * static_cast<float>(alpha));
    return color;
}

// Returns the first child of type T whose text() matches exactly. On no match it records a
// non-fatal failure and returns null, so a caller that dereferences the result unchecked crashes
// instead of failing cleanly. T must offer text().
template <typename T> T* withText(QWidget& root, const QString& text) {
    for (auto* widget : root.findChildren<T*>())
        if (widget->text() == text)
            return widget;
    ADD_FAILURE() << "no widget reads " << text.toStdString();
    return nullptr;
}

// The stepper whose title label reads title: the label names the arrows it belongs to.
PreferenceStepper* stepperTitled(QWidget& root, const QString& title) {
    // Labels without a buddy are skipped. The buddy is the arrows widget and its parent must be a
    // PreferenceStepper, so a plain label with the same text never matches.
    for (auto* label : root.findChildren<QLabel*>())
        if (label->text() == title && label->buddy())
            if (auto* stepper = qobject_cast<PreferenceStepper*>(label->buddy()->parentWidget()))
                return stepper;
    ADD_FAILURE() << "no stepper titled " << title.toStdString();
    return nullptr;
}

// Clicks the centre of the check indicator as this widget's style lays it out, so the toggle goes
// through the box's own mouse handling as a user's click would.
void clickCheckBox(QCheckBox& box) {
    QStyleOptionButton option;
    option.initFrom(&box);
    auto indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    QTest::mouseClick(&box, Qt::LeftButton, {}, indicator.center());
}

// The option names both arrow sub-controls and the arrows' button symbols, which the style needs
// before subControlRect can place the requested arrow. `which` is SC_SpinBoxUp or SC_SpinBoxDown,
// and a click at its centre steps the value by one single step.
void clickArrow(StepperArrows& arrows, QStyle::SubControl which) {
    QStyleOptionSpinBox option;
    option.initFrom(&arrows);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    option.buttonSymbols = arrows.buttonSymbols();
    auto rect = arrows.style()->subControlRect(QStyle::CC_SpinBox, &option, which, &arrows);
    QTest::mouseClick(&arrows, Qt::LeftButton, {}, rect.center());
}

// Chooses an entry the way the user does: opens the menu and clicks the entry.
void choose(QComboBox& picker, const QString& text) {
    // findText gives -1 when no entry reads text. The assertion only ends this helper, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
    const int index = picker.findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    // The item rectangle is taken only after the popup view is shown, because visualRect is
    // measured in that view.
    picker.showPopup();
    auto* view = picker.view();
    ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
    auto rect = view->visualRect(picker.model()->index(index, 0));
    // The click goes to the viewport, where the item view takes its mouse events. The wait for the
    // popup to close means the selection has gone through before the caller reads storage.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(waitUntil([&] { return !view->isVisible(); }));
}

// Item texts in their order, so a whole list can be compared at once.
QStringList entries(const QComboBox& picker) {
    QStringList texts;
    for (int i = 0; i < picker.count(); ++i)
        texts << picker.itemText(i);
    return texts;
}

// Base fixture. Each test gets its own scratch directory, so preference files and autostart
// folders never leak between tests.
class SettingsPanes : public ::testing::Test {
protected:
    // Builds the login item over the test's own directory.
    using LoginItemFactory = std::function<std::unique_ptr<LoginItemService>(const QString& directory)>;

    // The default login item is a fake that ignores the directory.
    SettingsPanes()
        : SettingsPanes([](const QString&) { return std::make_unique<FakeLoginItemService>(); }) {}
    // Members are built in declaration order, not the order of this list. m_directory exists
    // before m_preferences takes its file, and m_hotkeys before m_shortcuts takes it. Reordering
    // the declarations would hand a constructor an unbuilt object.
    explicit SettingsPanes(const LoginItemFactory& loginItem)
        : m_preferences(m_directory.file("preferences.ini"), loginItem(m_directory.path())),
          m_shortcuts(m_preferences, m_hotkeys),
          m_devices([] { return std::optional<AudioDeviceSnapshot>{}; }, nullptr) {
        // pushToTalk starts with kPushToTalk. toggleRecord starts with no shortcut, which is why
        // its recorder shows ShortcutRecorder::kPlaceholder.
        m_shortcuts.define("pushToTalk", kPushToTalk);
        m_shortcuts.define("toggleRecord", std::nullopt);
        // Two inputs in this order, which the microphone picker is expected to list as "USB Mic"
        // then "Headset" after "System default".
        m_devices.apply(AudioDeviceSnapshot{{kMic, kHeadset}, 3}, false);
    }

    // Returns a raw pointer the caller owns: open() wraps it in a unique_ptr, and Screenshots
    // passes this function to MainWindowController as its factory. Any section other than these
    // three gets a SectionPlaceholder. The Shortcuts callback counts each request to open keyboard
    // settings.
    SectionContent* create(MainSection section) {
        switch (section) {
        case MainSection::General:
            return new GeneralSettingsView(m_preferences);
        case MainSection::Shortcuts:
            return new ShortcutsSettingsView(m_preferences, m_shortcuts,
                                             [this] { ++m_keyboardSettingsOpened; });
        case MainSection::Audio:
            return new AudioSettingsView(m_preferences, m_devices);
        default:
            return new SectionPlaceholder(section);
        }
    }

    // Shows the pane at 746×600 and waits for it to be exposed. EXPECT is used instead of ASSERT
    // because gtest's fatal assertions only compile in functions returning void.
    std::unique_ptr<SectionContent> open(MainSection section) {
        std::unique_ptr<SectionContent> pane(create(section));
        pane->resize(746, 600);
        pane->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        return pane;
    }

    // The same path the constructor gave Preferences, read again by storedValue.
    QString settingsFile() const { return m_directory.file("preferences.ini"); }

    // The two inputs of the fixed snapshot. Their second fields are the UIDs stored under
    // inputDeviceUID, and their third fields are the names the picker lists.
    static inline const AudioInputDevice kMic{3, "alsa_input.usb-mic", "USB Mic", kTransportUSB};
    static inline const AudioInputDevice kHeadset{7, "bluez_source.headset", "Headset", kTransportBluetooth};

    // Declared first so the directory exists before Preferences opens a file in it.
    ScratchDirectory m_directory;
    Preferences m_preferences;
    FakeHotkeyBackend m_hotkeys;
    GlobalShortcuts m_shortcuts;
    DeviceMonitor m_devices;
    // Incremented by each keyboard-settings callback the tests hand to a pane or callout.
    int m_keyboardSettingsOpened = 0;
};

// The Shortcuts pane of a session whose compositor binds the keys.
TEST_F(SettingsPanes, UnderSwayTheShortcutsPaneShowsTheBindingLinesWithACopyButton) {
    // Filled by the binding card's copy callback, so the test can compare it with what the card
    // shows.
    QString copied;
    // The second string shows up as the command in each expected binding line, and the first in
    // the config path the advice names. The last field takes the copy action.
    ShortcutsSettingsView pane(
        m_preferences, m_shortcuts, [] {},
        CompositorBindingSource{"sway", "orlavine", [&](const QString& text) { copied = text; }});
    pane.resize(746, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_EQ(pane.globeCallout(), nullptr);
    EXPECT_EQ(pane.findChild<ShortcutRecorder*>(), nullptr) << "a recorder would grab nothing here";
    auto* card = pane.findChild<CompositorBindingCard*>("compositorBindingCard");
    ASSERT_NE(card, nullptr);
    // The hold shortcut becomes two lines: a press bound without repeat runs "begin", and a
    // release runs "end". Ctrl+Meta+X reads as Ctrl+Mod4+x. toggleRecord has no shortcut yet, so
    // it has no line.
    const QString pushToTalk = "bindsym --no-repeat Ctrl+Mod4+x exec orlavine --dictation begin\n"
                               "bindsym --release Ctrl+Mod4+x exec orlavine --dictation end";
    EXPECT_EQ(card->lines(), pushToTalk);
    // The toggle's line comes with its shortcut.
    m_shortcuts.setShortcut("toggleRecord", Shortcut{Qt::Key_R, Qt::ControlModifier | Qt::AltModifier});
    // The card follows the shortcut through a change the test waits for. Ctrl+Alt+R then adds a
    // "toggle" line reading Ctrl+Mod1+r.
    ASSERT_TRUE(waitUntil([&] { return card->lines().contains("toggle"); }));
    EXPECT_EQ(card->lines(),
              pushToTalk + "\nbindsym --no-repeat Ctrl+Mod1+r exec orlavine --dictation toggle");
    // The copy button passes the card's lines exactly as shown.
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    EXPECT_EQ(copied, card->lines());
    EXPECT_TRUE(pane.findChild<QLabel*>("compositorBindingAdvice")->text().contains("~/.config/sway/config"));
    // Screenshots go to the directory named by ORLAVINE_ARTIFACTS_DIR, which is created first if
    // missing.
    const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
    ASSERT_TRUE(QDir().mkpath(directory));
    EXPECT_TRUE(pane.grab().save(directory + "/settings-shortcuts-compositor-bindings.png"));
}

// The Shortcuts pane where the desktop portal binds the keys: the fake portal on a bus of this test's own.
TEST_F(SettingsPanes, WhereThePortalBindsTheKeysThePaneShowsWhatTheDesktopAssigned) {
    // Each portal version gets its own bus, fake and connection name, so the two runs share no
    // state. The fake starts with Meta+Space assigned to push-to-talk only.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        PrivateSessionBus bus;
        FakeGlobalShortcutsPortal fake(bus, {{"version", version}, {"assigned", "push-to-talk=Meta+Space"}});
        // Each entry maps a GlobalShortcuts id to the portal's id and a description. The card
        // lists shortcuts by those descriptions, and an id without an assignment reads "not
        // assigned".
        PortalGlobalShortcuts portal(bus.connect(QString("settings-portal-%1").arg(version)),
                                     "com.talmoren.orlavine",
                                     {{"pushToTalk", "push-to-talk", "Hold to dictate"},
                                      {"toggleRecord", "toggle", "Start or stop dictation"}});
        // A GlobalShortcuts over the portal, separate from the fixture's m_shortcuts, defined the
        // same way so the pane shows the same two actions.
        GlobalShortcuts shortcuts(m_preferences, portal);
        shortcuts.define("pushToTalk", Shortcut{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier});
        shortcuts.define("toggleRecord", std::nullopt);
        ShortcutsSettingsView pane(
            m_preferences, shortcuts, [] {}, std::nullopt, &portal, "KDE");
        pane.resize(746, 600);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        EXPECT_EQ(pane.findChild<ShortcutRecorder*>(), nullptr) << "the recorder is for X11 only";
        auto* card = pane.findChild<PortalShortcutsCard*>("portalShortcutsCard");
        ASSERT_NE(card, nullptr);
        // Binding goes over the bus, so the assigned text is read only after the portal reports
        // Bound, within 30 seconds.
        ASSERT_TRUE(waitUntil([&] { return portal.state() == PortalGlobalShortcuts::State::Bound; },
                              std::chrono::seconds(30)));
        EXPECT_EQ(card->assignedText(), "Hold to dictate: Meta+Space\nStart or stop dictation: not assigned");
        auto* advice = pane.findChild<QLabel*>("portalShortcutsAdvice");
        // With version 2 the card offers a change button. With version 1 it offers none, and the
        // advice instead names the desktop's own shortcut settings. After its screenshot, version
        // 1 stops here.
        EXPECT_EQ(card->changeButton()->isVisible(), version >= 2);
        EXPECT_EQ(advice->text().contains("System Settings › Keyboard › Shortcuts"), version < 2);
        if (version < 2) {
            ASSERT_TRUE(QDir().mkpath(qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR")));
            EXPECT_TRUE(pane.grab().save(qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR") +
                                         "/settings-shortcuts-portal-v1.png"));
            continue;
        }
        QTest::mouseClick(card->changeButton(), Qt::LeftButton);
        // The change button sends a request the fake records, bringing its event count to three.
        // The last event must be ConfigureShortcuts.
        ASSERT_TRUE(waitUntil([&] { return fake.events().size() == 3; }, std::chrono::seconds(30)));
        EXPECT_TRUE(fake.events().last().startsWith("ConfigureShortcuts "));

        // Two presses without a release: the pane says that key works as a toggle.
        fake.press("push-to-talk");
        // A second press arrives with no release between, which is what the pane reads as toggle
        // use.
        fake.press("push-to-talk");
        ASSERT_TRUE(waitUntil([&] { return pane.findChild<QLabel*>("portalToggleNote-push-to-talk"); },
                              std::chrono::seconds(30)));
        // Notes are named per portal id, and only the pressed push-to-talk gets one.
        EXPECT_EQ(pane.findChild<QLabel*>("portalToggleNote-toggle"), nullptr);
        ASSERT_TRUE(QDir().mkpath(qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR")));
        EXPECT_TRUE(pane.grab().save(qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR") +
                                     "/settings-shortcuts-portal.png"));
    }
}

// Every key a toggle of these panes binds, with its registered default.
struct ToggleBinding {
    // Section whose pane holds the toggle.
    MainSection pane;
    // Text of the check box, used to find it.
    const char* label;
    // Preferences key, which is also the name of a Qt property on Preferences.
    const char* key;
    // Value shown while nothing is stored.
    bool defaultValue;
};

// Runs the base fixture once per ToggleBinding.
class EveryToggle : public SettingsPanes, public ::testing::WithParamInterface<ToggleBinding> {};

// Each click writes the negated value at once, to the file and to the property, and announces
// exactly once. The second click writes the default back explicitly, so the key now exists in the
// file.
TEST_P(EveryToggle, ReadsItsKeyAndWritesItTheMomentItIsClicked) {
    const auto& binding = GetParam();
    auto pane = open(binding.pane);
    auto* toggle = withText<QCheckBox>(*pane, binding.label);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->isChecked(), binding.defaultValue);
    EXPECT_FALSE(storedValue(settingsFile(), binding.key).isValid());

    QSignalSpy announced(&m_preferences, &Preferences::changed);
    clickCheckBox(*toggle);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(storedValue(settingsFile(), binding.key).toBool(), !binding.defaultValue);
    // Reads the value through the Qt property system, which works because each key here is a
    // property name of Preferences.
    EXPECT_EQ(m_preferences.property(binding.key).toBool(), !binding.defaultValue);
    EXPECT_EQ(toggle->isChecked(), !binding.defaultValue);

    clickCheckBox(*toggle);
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(storedValue(settingsFile(), binding.key).toBool(), binding.defaultValue);

    // A write from elsewhere is shown at once, without a write back.
    m_preferences.setValue(binding.key, !binding.defaultValue);
    // The count reaches 3 from this one write, so the box's update from the outside write causes
    // no write of its own.
    EXPECT_EQ(toggle->isChecked(), !binding.defaultValue);
    EXPECT_EQ(announced.count(), 3);
}

// Each case is named by its key, so a failure names the setting. The six keys cover toggles on all
// three panes.
INSTANTIATE_TEST_SUITE_P(
    Keys, EveryToggle,
    ::testing::Values(
        ToggleBinding{MainSection::General, "Launch Orlavine at login", "launchAtLogin", false},
        ToggleBinding{MainSection::General, "Play start/stop sounds", "playSounds", true},
        ToggleBinding{MainSection::General, "Show overlay UI while recording", "showHUD", true},
        ToggleBinding{MainSection::General, "Mute other audio while dictating", "duckAudioDuringDictation",
                      false},
        ToggleBinding{MainSection::Shortcuts, "Pause dictation shortcut", "shortcutPaused", false},
        ToggleBinding{MainSection::Audio, "Keep audio for recent transcriptions", "keepAudio", true}),
    [](const auto& info) { return std::string(info.param.key); });

// Both values are stored before the panes exist, so this checks what each pane reads when it is
// built.
TEST_F(SettingsPanes, TogglesShowWhatIsStoredWhenThePaneIsDrawn) {
    m_preferences.setPlaySounds(false);
    m_preferences.setShortcutPaused(true);
    auto general = open(MainSection::General);
    EXPECT_FALSE(withText<QCheckBox>(*general, "Play start/stop sounds")->isChecked());
    auto shortcuts = open(MainSection::Shortcuts);
    EXPECT_TRUE(withText<QCheckBox>(*shortcuts, "Pause dictation shortcut")->isChecked());
}

// Every key a stepper binds: its default, its range and step, and the text of its default.
struct StepperBinding {
    // Text of the stepper's title label.
    const char* label;
    // Preferences key the stepper writes.
    const char* key;
    // Value shown while nothing is stored.
    int defaultValue;
    // Lowest value the arrows allow.
    int minimum;
    // Highest value the arrows allow.
    int maximum;
    // Amount one arrow step adds or subtracts.
    int step;
    // Text shown for the default value.
    const char* defaultText;
};

// Runs the base fixture once per StepperBinding.
class EveryStepper : public SettingsPanes, public ::testing::WithParamInterface<StepperBinding> {};

// All three steppers live on the Audio pane.
TEST_P(EveryStepper, StepsWithinItsRangeAndWritesEachStep) {
    const auto& binding = GetParam();
    auto pane = open(MainSection::Audio);
    auto* stepper = stepperTitled(*pane, binding.label);
    ASSERT_NE(stepper, nullptr);
    auto* arrows = stepper->arrows();
    EXPECT_EQ(stepper->valueText(), binding.defaultText);
    EXPECT_EQ(arrows->value(), binding.defaultValue);
    EXPECT_EQ(arrows->minimum(), binding.minimum);
    EXPECT_EQ(arrows->maximum(), binding.maximum);
    EXPECT_EQ(arrows->singleStep(), binding.step);
    EXPECT_FALSE(storedValue(settingsFile(), binding.key).isValid());

    // With every sub-control asked for, the edit field must have no width and each arrow must be
    // at least kArrowWidth wide, so the arrows fill the control.
    QStyleOptionSpinBox look;
    look.initFrom(arrows);
    look.frame = arrows->hasFrame();
    look.subControls = QStyle::SC_All;
    EXPECT_LE(arrows->style()
                  ->subControlRect(QStyle::CC_SpinBox, &look, QStyle::SC_SpinBoxEditField, arrows)
                  .width(),
              0)
        << "no empty field beside the arrows";
    for (auto arrow : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown})
        EXPECT_GE(arrows->style()->subControlRect(QStyle::CC_SpinBox, &look, arrow, arrows).width(),
                  StepperArrows::kArrowWidth)
            << "an arrow as wide as the stepper";

    QSignalSpy announced(&m_preferences, &Preferences::changed);
    // One click up writes default plus step. For minDurationMs that is 300 + 50 = 350; the Down
    // key then writes 300 back and the text returns to "300 ms".
    clickArrow(*arrows, QStyle::SC_SpinBoxUp);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(storedValue(settingsFile(), binding.key).toInt(), binding.defaultValue + binding.step);
    QTest::keyClick(arrows, Qt::Key_Down);
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(storedValue(settingsFile(), binding.key).toInt(), binding.defaultValue);
    EXPECT_EQ(stepper->valueText(), binding.defaultText);

    // At each end a step further is refused: nothing is written.
    m_preferences.setValue(binding.key, binding.maximum);
    QTest::keyClick(arrows, Qt::Key_Up);
    clickArrow(*arrows, QStyle::SC_SpinBoxUp);
    EXPECT_EQ(storedValue(settingsFile(), binding.key).toInt(), binding.maximum);
    m_preferences.setValue(binding.key, binding.minimum);
    QTest::keyClick(arrows, Qt::Key_Down);
    QTest::keyClick(arrows, Qt::Key_PageDown);
    EXPECT_EQ(storedValue(settingsFile(), binding.key).toInt(), binding.minimum);
    EXPECT_EQ(announced.count(), 4);

    // The arrows take no typing.
    QTest::keyClicks(arrows, "7");
    EXPECT_EQ(storedValue(settingsFile(), binding.key).toInt(), binding.minimum);
    EXPECT_EQ(announced.count(), 4);
}

// Sample: maxDurationSec defaults to 300, which reads "5 min 0 s", steps by 30 and runs from 60 to
// 900.
INSTANTIATE_TEST_SUITE_P(
    Keys, EveryStepper,
    ::testing::Values(StepperBinding{"Minimum duration", "minDurationMs", 300, 0, 2000, 50, "300 ms"},
                      StepperBinding{"Maximum duration", "maxDurationSec", 300, 60, 900, 30, "5 min 0 s"},
                      StepperBinding{"Keep last", "keepAudioCount", 20, 0, 200, 1, "20 clips"}),
    [](const auto& info) { return std::string(info.param.key); });

// Milliseconds read as a plain number and "ms"; seconds read as minutes and seconds, so 125 gives
// "2 min 5 s". Counts always read "clips", even for 1.
TEST_F(SettingsPanes, StepperValuesReadInTheirFormats) {
    const struct {
        const char* label;
        const char* key;
        int value;
        const char* text;
    } table[] = {
        {"Minimum duration", "minDurationMs", 0, "0 ms"},
        {"Minimum duration", "minDurationMs", 2000, "2000 ms"},
        {"Maximum duration", "maxDurationSec", 60, "1 min 0 s"},
        {"Maximum duration", "maxDurationSec", 90, "1 min 30 s"},
        {"Maximum duration", "maxDurationSec", 900, "15 min 0 s"},
        {"Maximum duration", "maxDurationSec", 125, "2 min 5 s"},
        {"Keep last", "keepAudioCount", 0, "0 clips"},
        {"Keep last", "keepAudioCount", 200, "200 clips"},
        {"Keep last", "keepAudioCount", 1, "1 clips"},
        // Written elsewhere out of range: read as the nearest bound, and the stored text is left alone.
        {"Minimum duration", "minDurationMs", 10000, "2000 ms"},
    };
    auto pane = open(MainSection::Audio);
    for (const auto& row : table) {
        // Values are written from outside the open pane, so each row also checks that the stepper
        // follows such a write.
        m_preferences.setValue(row.key, row.value);
        EXPECT_EQ(stepperTitled(*pane, row.label)->valueText(), row.text) << row.key << " " << row.value;
        // The stored value stays as written. For the last row the file keeps 10000 while the
        // stepper shows the 2000 bound.
        EXPECT_EQ(storedValue(settingsFile(), row.key).toInt(), row.value);
    }
}

// At 60, the lowest value, the Down key announces nothing. Up gives 60 + 30 = 90, which reads "1
// min 30 s".
TEST_F(SettingsPanes, MaximumDurationAtItsLowestStepsOnlyUp) {
    m_preferences.setMaxDurationSec(60);
    auto pane = open(MainSection::Audio);
    auto* stepper = stepperTitled(*pane, "Maximum duration");
    EXPECT_EQ(stepper->valueText(), "1 min 0 s");
    QSignalSpy announced(&m_preferences, &Preferences::changed);
    QTest::keyClick(stepper->arrows(), Qt::Key_Down);
    EXPECT_EQ(announced.count(), 0);
    QTest::keyClick(stepper->arrows(), Qt::Key_Up);
    EXPECT_EQ(m_preferences.maxDurationSec(), 90);
    EXPECT_EQ(stepper->valueText(), "1 min 30 s");
}

// 1950 + 50 reaches the 2000 bound exactly. A further Up is held at 2000 rather than going to
// 2050.
TEST_F(SettingsPanes, MinimumDurationOffersTwoThousandAtMost) {
    m_preferences.setMinDurationMs(1950);
    auto pane = open(MainSection::Audio);
    auto* stepper = stepperTitled(*pane, "Minimum duration");
    QTest::keyClick(stepper->arrows(), Qt::Key_Up);
    EXPECT_EQ(m_preferences.minDurationMs(), 2000);
    QTest::keyClick(stepper->arrows(), Qt::Key_Up);
    EXPECT_EQ(m_preferences.minDurationMs(), 2000);
    EXPECT_EQ(stepper->valueText(), "2000 ms");
}

// While audio is not kept, the disabled arrows take neither keys nor clicks, and the count of 35
// stays both stored and shown. Turning audio back on enables the arrows with the same count.
TEST_F(SettingsPanes, KeepLastIsDisabledWhileAudioIsNotKeptAndKeepsItsCount) {
    m_preferences.setKeepAudioCount(35);
    auto pane = open(MainSection::Audio);
    auto* keepLast = stepperTitled(*pane, "Keep last");
    EXPECT_TRUE(keepLast->arrows()->isEnabled());
    clickCheckBox(*withText<QCheckBox>(*pane, "Keep audio for recent transcriptions"));
    EXPECT_FALSE(m_preferences.keepAudio());
    EXPECT_FALSE(keepLast->arrows()->isEnabled());
    QTest::keyClick(keepLast->arrows(), Qt::Key_Up);
    clickArrow(*keepLast->arrows(), QStyle::SC_SpinBoxUp);
    EXPECT_EQ(storedValue(settingsFile(), "keepAudioCount").toInt(), 35);
    EXPECT_EQ(keepLast->valueText(), "35 clips");

    clickCheckBox(*withText<QCheckBox>(*pane, "Keep audio for recent transcriptions"));
    EXPECT_TRUE(keepLast->arrows()->isEnabled());
    EXPECT_EQ(m_preferences.keepAudioCount(), 35);
}

// Group box titles in the order findChildren returns them; an untitled group shows as an empty
// string. General has a single untitled group, and Shortcuts ends with one.
TEST_F(SettingsPanes, PanesHaveTheirSectionsInOrder) {
    const struct {
        MainSection pane;
        QStringList sections;
    } table[] = {{MainSection::General, {""}},
                 {MainSection::Shortcuts, {"Dictation", "Toggle mode", ""}},
                 {MainSection::Audio, {"Input", "Limits", "Audio retention"}}};
    for (const auto& row : table) {
        auto pane = open(row.pane);
        QStringList titles;
        for (auto* box : pane->findChildren<QGroupBox*>())
            titles << box->title();
        EXPECT_EQ(titles, row.sections);
    }
}

// The footnote style checked is 10 px text, wrapped, with a text alpha under 0.6. The texts are
// decoded as UTF-8 because one of them holds a non-ASCII dash.
TEST_F(SettingsPanes, FootnotesReadTheirTextsInTheFootnoteStyle) {
    const struct {
        MainSection pane;
        const char* text;
    } table[] = {
        {MainSection::General, "Silences music and videos while you speak, and brings them back when you're "
                               "done. No extra access is "
                               "needed for this — Orlavine only mutes other apps' sound, never records it."},
        {MainSection::Shortcuts, "Hold the shortcut, speak, and release to transcribe."},
        {MainSection::Shortcuts,
         "Optional alternative for longer dictations where holding is uncomfortable."},
        {MainSection::Shortcuts,
         "Temporarily mute the global shortcut without clearing it. Useful during video calls or screen "
         "recordings."},
    };
    for (const auto& row : table) {
        auto pane = open(row.pane);
        auto* label = withText<QLabel>(*pane, QString::fromUtf8(row.text));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->font().pixelSize(), 10);
        EXPECT_TRUE(label->wordWrap());
        EXPECT_LT(label->palette().color(QPalette::WindowText).alphaF(), 0.6);
    }
}

// Each row label's buddy is its control: the hold label's buddy is the pills and the toggle
// label's is a recorder. The recorder shows the placeholder because toggleRecord was defined
// without a shortcut, and the microphone label's buddy is the picker.
TEST_F(SettingsPanes, LabelledRowsHoldTheirControls) {
    auto shortcuts = open(MainSection::Shortcuts);
    EXPECT_NE(qobject_cast<ShortcutPickerPills*>(withText<QLabel>(*shortcuts, "Hold to record")->buddy()),
              nullptr);
    auto* toggleRecorder =
        qobject_cast<ShortcutRecorder*>(withText<QLabel>(*shortcuts, "Tap to start / tap to stop")->buddy());
    ASSERT_NE(toggleRecorder, nullptr);
    EXPECT_EQ(toggleRecorder->text(), ShortcutRecorder::kPlaceholder);
    auto audio = open(MainSection::Audio);
    EXPECT_EQ(withText<QLabel>(*audio, "Microphone")->buddy(),
              static_cast<AudioSettingsView*>(audio.get())->microphonePicker());
}

// The pane must be the active window for the key press to reach the recorder. The recorded
// Ctrl+Alt+T lands in GlobalShortcuts and is stored under its preferences key as text.
TEST_F(SettingsPanes, TheToggleModeRecorderStoresItsShortcut) {
    auto pane = open(MainSection::Shortcuts);
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    auto* recorder = pane->findChild<ShortcutRecorder*>("toggleRecordRecorder");
    auto* button = recorder->findChild<QPushButton*>();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    QTest::keyClick(button, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(m_shortcuts.shortcut("toggleRecord"),
              (Shortcut{Qt::Key_T, Qt::ControlModifier | Qt::AltModifier}));
    EXPECT_EQ(m_preferences.value(GlobalShortcuts::preferencesKey("toggleRecord")).toString(), "Ctrl+Alt+T");
}

// The pills and the Fn advice.

class Pills : public SettingsPanes {
protected:
    // The pills alone as a top-level widget at their own size, over the fixture's preferences and
    // shortcuts.
    std::unique_ptr<ShortcutPickerPills> openPills() {
        auto pills = std::make_unique<ShortcutPickerPills>(m_preferences, m_shortcuts);
        pills->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pills.get()));
        return pills;
    }
    // The palette's text colour with its alpha scaled by 0.5 × 0.12 = 0.06, so opaque text gives
    // alpha 0.06.
    QColor grey(const QWidget& widget) const {
        return withAlpha(widget.palette().color(QPalette::WindowText), 0.5 * 0.12);
    }
};

// With useGlobeKey unset, the globe pill is grey with a fully transparent border. The recorder
// frame shows the pushToTalk shortcut, and the shortcut pill is hidden.
TEST_F(Pills, WithTheShortcutChosenTheRecorderCarriesTheCoralBorder) {
    auto pills = openPills();
    auto* globe = pills->globePill();
    EXPECT_EQ(globe->text(), "Fn key");
    EXPECT_EQ(globe->fillColor(), grey(*globe));
    EXPECT_EQ(globe->borderColor().alpha(), 0);
    EXPECT_TRUE(pills->recorderFrame()->isVisible());
    EXPECT_FALSE(pills->shortcutPill()->isVisible());
    auto* recorder = pills->recorderFrame()->findChild<ShortcutRecorder*>();
    EXPECT_EQ(recorder->text(), kPushToTalk.displayText());

    // The border lies over the recorder and lets its clicks through.
    auto image = pills->recorderFrame()->grab().toImage();
    // The top middle pixel of the frame's image is the border colour, so the border is drawn over
    // the recorder. Yet a click on the recorder's button still starts recording.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 0).rgb(), Color::brandCoral().rgb());
    QTest::mouseClick(recorder->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_TRUE(recorder->isRecording());
}

// One click stores useGlobeKey as true and announces once. The globe pill then gets a coral fill
// at alpha 0.25 and a coral border, and the grey shortcut pill takes the recorder frame's place.
TEST_F(Pills, ChoosingTheGlobeKeyShowsTheShortcutAsAGreyPill) {
    auto pills = openPills();
    QSignalSpy announced(&m_preferences, &Preferences::changed);
    QTest::mouseClick(pills->globePill(), Qt::LeftButton);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(storedValue(settingsFile(), "useGlobeKey").toBool(), true);

    auto* globe = pills->globePill();
    EXPECT_EQ(globe->fillColor(), withAlpha(Color::brandCoral(), 0.25));
    EXPECT_EQ(globe->borderColor(), Color::brandCoral());
    auto* shortcut = pills->shortcutPill();
    EXPECT_TRUE(shortcut->isVisible());
    EXPECT_FALSE(pills->recorderFrame()->isVisible());
    EXPECT_EQ(shortcut->text(), kPushToTalk.displayText());
    EXPECT_EQ(shortcut->fillColor(), grey(*shortcut));
    EXPECT_EQ(shortcut->borderColor().alpha(), 0);

    // Choosing it again writes and announces again, and nothing else changes.
    QTest::mouseClick(globe, Qt::LeftButton);
    EXPECT_EQ(announced.count(), 2);
    EXPECT_TRUE(m_preferences.useGlobeKey());
    EXPECT_TRUE(shortcut->isVisible());
}

// Each pill is its text's advance plus 20 wide and its line height plus 8 tall, so 60 px of text
// on a 16 px line gives 80×24.
TEST_F(Pills, PillsUseTheRecordersBodyText) {
    m_preferences.setUseGlobeKey(true);
    auto pills = openPills();
    const auto recorderFont = pills->recorderFrame()->findChild<ShortcutRecorder*>()->font();
    for (auto* pill : {pills->globePill(), pills->shortcutPill()}) {
        EXPECT_EQ(pill->font().family(), recorderFont.family()) << "a shortcut reads the same in both";
        EXPECT_EQ(pill->font().pixelSize(), 13);
        auto metrics = pill->fontMetrics();
        EXPECT_EQ(pill->size(), QSize(metrics.horizontalAdvance(pill->text()) + 20, metrics.height() + 8));
    }
}

// With no shortcut, the pill reads "Not set" but still takes the click. The click turns
// useGlobeKey off and brings back the recorder, which shows its placeholder.
TEST_F(Pills, AClearedShortcutSaysSoAndCanStillBeChosen) {
    m_shortcuts.setShortcut("pushToTalk", std::nullopt);
    m_preferences.setUseGlobeKey(true);
    auto pills = openPills();
    EXPECT_EQ(pills->shortcutPill()->text(), "Not set");
    QTest::mouseClick(pills->shortcutPill(), Qt::LeftButton);
    EXPECT_FALSE(m_preferences.useGlobeKey());
    EXPECT_TRUE(pills->recorderFrame()->isVisible());
    EXPECT_EQ(pills->recorderFrame()->findChild<ShortcutRecorder*>()->text(), ShortcutRecorder::kPlaceholder);
}

// Going to the globe key and back leaves the stored shortcut text unchanged, and F8 stays both
// current and grabbed by the fake backend.
TEST_F(Pills, SwitchingToTheGlobeKeyAndBackKeepsTheRecordedShortcut) {
    const Shortcut recorded{Qt::Key_F8, Qt::NoModifier};
    m_shortcuts.setShortcut("pushToTalk", recorded);
    const auto stored = m_preferences.value(GlobalShortcuts::preferencesKey("pushToTalk"));
    auto pills = openPills();
    QTest::mouseClick(pills->globePill(), Qt::LeftButton);
    EXPECT_EQ(pills->shortcutPill()->text(), recorded.displayText());
    QTest::mouseClick(pills->shortcutPill(), Qt::LeftButton);
    EXPECT_EQ(m_preferences.value(GlobalShortcuts::preferencesKey("pushToTalk")), stored);
    EXPECT_EQ(m_shortcuts.shortcut("pushToTalk"), recorded);
    EXPECT_TRUE(m_hotkeys.isGrabbed(recorded));
}

// The pill follows a shortcut changed after it was shown.
TEST_F(Pills, TheShortcutPillFollowsANewRecording) {
    m_preferences.setUseGlobeKey(true);
    auto pills = openPills();
    m_shortcuts.setShortcut("pushToTalk", Shortcut{Qt::Key_D, Qt::AltModifier});
    EXPECT_EQ(pills->shortcutPill()->text(), (Shortcut{Qt::Key_D, Qt::AltModifier}).displayText());
}

// The callout is sized to its own height for 500 px, so every label has room to wrap. Each row
// gives a text, its pixel size, its weight and the least opacity factor it may have.
TEST_F(SettingsPanes, TheCalloutReadsTheLinuxAdviceAndOpensKeyboardSettings) {
    ShortcutGlobeCallout callout([this] { ++m_keyboardSettingsOpened; });
    callout.resize(500, callout.heightForWidth(500));
    callout.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&callout));
    const struct {
        const char* text;
        int pixelSize;
        QFont::Weight weight;
        qreal opacity;
    } table[] = {
        {"One quick keyboard check", 12, QFont::DemiBold, 1},
        {"Many keyboards handle Fn themselves and never send it: Orlavine hears it only where it arrives as "
         "“XF86Fn” or “XF86WakeUp”.",
         10, QFont::Normal, 0.5},
        {"If holding Fn starts nothing, use a recorded shortcut instead — fn-shortcuts like fn-F2 still "
         "work.",
         10, QFont::Normal, 0.4},
    };
    // Opacities are measured against the callout's own text alpha. The 0.01 allows for rounding in
    // the stored alpha.
    const qreal textAlpha = callout.palette().color(QPalette::WindowText).alphaF();
    for (const auto& row : table) {
        auto* label = withText<QLabel>(callout, QString::fromUtf8(row.text));
        ASSERT_NE(label, nullptr) << row.text;
        EXPECT_EQ(label->font().pixelSize(), row.pixelSize);
        EXPECT_EQ(label->font().weight(), row.weight);
        // At least the opacity asked, more where that would not read on the callout's amber tint.
        EXPECT_GE(label->palette().color(QPalette::WindowText).alphaF(), textAlpha * row.opacity - 0.01);
        // Wrapped and never cut off.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    }
    // The callout's symbol label carries an image.
    EXPECT_FALSE(callout.findChild<QLabel*>("calloutSymbol")->pixmap().isNull());
    // The button is looked up by text; a click runs the callback given at construction.
    auto* button = withText<QPushButton>(callout, "Open Keyboard Settings");
    EXPECT_EQ(button->font().pixelSize(), 10);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(m_keyboardSettingsOpened, 1);
}

// Choosing the globe key plays a 180 ms reveal on a cubic curve that is symmetric about its
// middle, so at 90 ms the progress is 0.5. The section grows by the shown height plus 8 px of
// spacing.
TEST_F(SettingsPanes, TheCalloutSlidesInWhileTheGlobeKeyIsChosenAndOutAfter) {
    auto pane = open(MainSection::Shortcuts);
    auto* reveal = static_cast<ShortcutsSettingsView*>(pane.get())->globeCallout();
    EXPECT_FALSE(reveal->isVisible());
    auto* pills = pane->findChild<ShortcutPickerPills*>();
    auto* animation = reveal->animation();
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    // Built only to compare with the animation's curve, since QEasingCurve has equality.
    easeInOut.addCubicBezierSegment({0.42, 0}, {0.58, 1}, {1, 1});

    auto* section = qobject_cast<QGroupBox*>(reveal->parentWidget());
    ASSERT_NE(section, nullptr);
    const int sectionHeight = section->height();
    QSignalSpy finished(animation, &QPropertyAnimation::finished);
    QTest::mouseClick(pills->globePill(), Qt::LeftButton);
    EXPECT_TRUE(reveal->isVisible());
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->duration(), 180);
    EXPECT_EQ(animation->easingCurve(), easeInOut);
    // Held halfway through, where the curve is halfway too.
    animation->pause();
    // Pausing and setting the time holds the reveal halfway, so sizes can be checked mid-slide.
    animation->setCurrentTime(90);
    EXPECT_NEAR(reveal->revealProgress(), 0.5, 0.001);
    // The section grows along, by what shows of the callout and the spacing above it.
    ASSERT_TRUE(waitUntil([&] {
        return std::abs(section->height() - (sectionHeight + reveal->height() + 8)) <= 1;
    })) << section->height()
        << " " << sectionHeight << " " << reveal->height();
    auto* callout = reveal->findChild<ShortcutGlobeCallout*>();
    // Half in: the lower part of the full callout shows, sliding from the top edge.
    EXPECT_EQ(callout->height(), callout->heightForWidth(reveal->width()));
    EXPECT_LT(reveal->height(), callout->height());
    EXPECT_EQ(callout->y(), reveal->height() - callout->height());
    const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
    ASSERT_TRUE(QDir().mkpath(directory));
    EXPECT_TRUE(pane->grab().save(directory + "/settings-shortcuts-callout-arriving.png"));
    animation->resume();
    ASSERT_TRUE(finished.wait(1000));
    // Once finished, the shown height equals the callout's and it sits at y 0.
    EXPECT_EQ(reveal->height(), callout->height());
    EXPECT_EQ(callout->y(), 0);
    EXPECT_TRUE(callout->isVisible());

    // Going back to the shortcut plays the animation in reverse. The reveal stays visible until
    // the animation finishes and is hidden only then, at progress 0.
    QTest::mouseClick(pills->shortcutPill(), Qt::LeftButton);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_TRUE(reveal->isVisible());
    ASSERT_TRUE(finished.wait(1000));
    EXPECT_FALSE(reveal->isVisible());
    EXPECT_EQ(reveal->revealProgress(), 0);
}

// With the globe key stored before opening, the callout is at full height at once and no animation
// runs. Its button works through the pane.
TEST_F(SettingsPanes, TheCalloutIsThereAtOnceWhenThePaneOpensOnTheGlobeKey) {
    m_preferences.setUseGlobeKey(true);
    auto pane = open(MainSection::Shortcuts);
    auto* reveal = static_cast<ShortcutsSettingsView*>(pane.get())->globeCallout();
    EXPECT_TRUE(reveal->isVisible());
    EXPECT_NE(reveal->animation()->state(), QAbstractAnimation::Running);
    auto* callout = reveal->findChild<ShortcutGlobeCallout*>();
    EXPECT_EQ(reveal->height(), callout->heightForWidth(reveal->width()));
    QTest::mouseClick(withText<QPushButton>(*pane, "Open Keyboard Settings"), Qt::LeftButton);
    EXPECT_EQ(m_keyboardSettingsOpened, 1);
}

// The microphone picker over a fixed device list.

TEST_F(SettingsPanes, TheMicrophonePickerListsSystemDefaultThenTheInputs) {
    // "System default" comes first, carrying the tag "__default__", and then the inputs in
    // snapshot order. The current entry is "System default" because nothing is stored.
    auto pane = open(MainSection::Audio);
    auto* picker = static_cast<AudioSettingsView*>(pane.get())->microphonePicker();
    EXPECT_EQ(entries(*picker), QStringList({"System default", "USB Mic", "Headset"}));
    EXPECT_EQ(picker->itemData(0).toString(), "__default__");
    EXPECT_EQ(picker->itemData(2).toString(), "bluez_source.headset");
    EXPECT_EQ(picker->currentText(), "System default");

    QSignalSpy announced(&m_preferences, &Preferences::changed);
    ASSERT_NO_FATAL_FAILURE(choose(*picker, "Headset"));
    // Choosing an input stores its UID under inputDeviceUID.
    EXPECT_EQ(storedValue(settingsFile(), "inputDeviceUID").toString(), "bluez_source.headset");
    EXPECT_EQ(announced.count(), 1);

    ASSERT_NO_FATAL_FAILURE(choose(*picker, "System default"));
    // Choosing "System default" removes the key instead of storing the tag.
    EXPECT_FALSE(storedValue(settingsFile(), "inputDeviceUID").isValid());
    EXPECT_EQ(announced.count(), 2);
    // Choosing it again leaves the key absent, and never stores the tag.
    ASSERT_NO_FATAL_FAILURE(choose(*picker, "System default"));
    EXPECT_FALSE(storedValue(settingsFile(), "inputDeviceUID").isValid());
    EXPECT_EQ(announced.count(), 3);
    // The raw file is checked too, so the tag can appear under no key at all.
    EXPECT_FALSE(readFile(settingsFile()).contains("__default__"));
}

// A stored UID that no listed device has leaves the picker with no current entry and blank text.
// Opening the pane does not overwrite the stored UID.
TEST_F(SettingsPanes, AStoredDeviceThatIsNotListedStaysStoredAndShowsBlank) {
    m_preferences.setInputDeviceUID(QString("alsa_input.unplugged"));
    auto pane = open(MainSection::Audio);
    auto* picker = static_cast<AudioSettingsView*>(pane.get())->microphonePicker();
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(picker->currentText(), "");
    EXPECT_EQ(m_preferences.inputDeviceUID(), QString("alsa_input.unplugged"));
}

// Launch at login with the real autostart entry.

class LaunchAtLogin : public SettingsPanes {
protected:
    // The real autostart item writes under the test's directory, in the "autostart" folder, with
    // an entry id and the test binary as the program. entry() builds the same path the item uses.
    LaunchAtLogin()
        : SettingsPanes([](const QString& directory) {
              return std::make_unique<XdgAutostartLoginItem>(directory + "/autostart", "org.orlavine.Tests",
                                                             "Orlavine",
                                                             QCoreApplication::applicationFilePath());
          }) {}

    // The same folder the factory above gave the login item.
    QString autostartFolder() const { return m_directory.file("autostart"); }
    QString entry() const { return autostartFolder() + "/org.orlavine.Tests.desktop"; }
    QCheckBox* toggle(QWidget& pane) { return withText<QCheckBox>(pane, "Launch Orlavine at login"); }
};

TEST_F(LaunchAtLogin, TurningItOnWritesTheAutostartEntryAndOffRemovesIt) {
    auto pane = open(MainSection::General);
    QSignalSpy announced(&m_preferences, &Preferences::changed);
    bool entryWrittenFirst = false;
    // The lambda runs on changed and notes whether the entry file already exists then, so it
    // checks that the file is written before the change is announced. Tying it to the pane ends
    // the connection with the pane.
    QObject::connect(&m_preferences, &Preferences::changed, pane.get(),
                     [&] { entryWrittenFirst = QFile::exists(entry()); });
    clickCheckBox(*toggle(*pane));
    EXPECT_TRUE(entryWrittenFirst);
    EXPECT_TRUE(m_preferences.launchAtLogin());
    EXPECT_TRUE(QString::fromUtf8(readFile(entry())).contains("Exec="));
    EXPECT_EQ(announced.count(), 1);

    clickCheckBox(*toggle(*pane));
    EXPECT_FALSE(QFile::exists(entry()));
    EXPECT_FALSE(m_preferences.launchAtLogin());
    EXPECT_FALSE(toggle(*pane)->isChecked());
    EXPECT_EQ(announced.count(), 2);
}

// The item is registered before the pane opens, and the entry's modification time is set to a
// fixed second. Any rewrite on toggling would then change the content, the time or the log.
TEST_F(LaunchAtLogin, TurningItOnWhenAlreadyRegisteredChangesNothing) {
    XdgAutostartLoginItem(autostartFolder(), "org.orlavine.Tests", "Orlavine",
                          QCoreApplication::applicationFilePath())
        .registerItem();
    {
        QFile file(entry());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1'000'000'000),
                                     QFileDevice::FileModificationTime));
    }
    const auto before = readFile(entry());
    auto pane = open(MainSection::General);
    LogCapture log;
    clickCheckBox(*toggle(*pane));
    EXPECT_TRUE(m_preferences.launchAtLogin());
    EXPECT_EQ(readFile(entry()), before);
    EXPECT_EQ(QFileInfo(entry()).lastModified().toSecsSinceEpoch(), 1'000'000'000);
    EXPECT_EQ(log.text(), "");
}

// A way to make registering fail, named for the test case.
struct FailingRegistration {
    const char* name;
    // Makes registering fail in the folders' directory.
    std::function<void(const QString& autostart, const QString& entry)> arrange;
    // Marks the case that relies on file permissions, which do not stop the superuser.
    bool needsOrdinaryUser;
};

class AFailingRegistration : public LaunchAtLogin,
                             public ::testing::WithParamInterface<FailingRegistration> {};

// Each failing case is arranged before the pane opens. The click still stores true, keeps the box
// checked and announces once, while the error is logged and no entry file exists.
TEST_P(AFailingRegistration, IsLoggedAndTheToggleStaysWhereTheUserPutIt) {
    if (GetParam().needsOrdinaryUser && geteuid() == 0)
        GTEST_SKIP() << "file permissions do not hold the superuser back";
    GetParam().arrange(autostartFolder(), entry());
    auto pane = open(MainSection::General);
    QSignalSpy announced(&m_preferences, &Preferences::changed);
    LogCapture log;
    clickCheckBox(*toggle(*pane));
    EXPECT_TRUE(log.contains("ERROR Launch at login toggle failed: Could not ")) << log.text().toStdString();
    EXPECT_TRUE(toggle(*pane)->isChecked());
    EXPECT_TRUE(storedValue(settingsFile(), "launchAtLogin").toBool());
    EXPECT_EQ(announced.count(), 1);
    EXPECT_FALSE(QFileInfo(entry()).isFile());
    // Gives the folder back its owner's read, write and search permissions after the check.
    QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

INSTANTIATE_TEST_SUITE_P(Folders, AFailingRegistration,
                         ::testing::Values(FailingRegistration{"unwritableFolder",
                                                               [](const QString& autostart, const QString&) {
                                                                   // The folder can be read and searched but not
                                                                   // written, so the entry cannot be created in it.
                                                                   ASSERT_TRUE(QDir().mkpath(autostart));
                                                                   QFile::setPermissions(autostart,
                                                                                         QFile::ReadOwner |
                                                                                             QFile::ExeOwner);
                                                               },
                                                               true},
                                           FailingRegistration{"fileInTheFoldersPlace",
                                                               [](const QString& autostart, const QString&) {
                                                                   // A file sits at the folder's path, so the folder
                                                                   // cannot be made.
                                                                   writeFile(autostart, "not a folder");
                                                               },
                                                               false},
                                           FailingRegistration{"folderInTheEntrysPlace",
                                                               [](const QString&, const QString& entry) {
                                                                   // A directory with a child sits at the entry's path,
                                                                   // so the entry cannot be written as a file there.
                                                                   ASSERT_TRUE(QDir().mkpath(entry + "/x"));
                                                               },
                                                               false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The microphone picker against the private sound server.

class MicrophonePicker : public SettingsPanes {
protected:
    // These tests skip unless PULSE_SERVER names a sound server. One device source is shared by
    // the snapshot reader and the monitor, and the tests start only once the monitor reports audio
    // available.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the private sound server of tests/test-services.sh";
        m_server = std::make_shared<PulseAudioDevices>();
        m_monitor = std::make_unique<DeviceMonitor>(defaultAudioDeviceSnapshot(m_server), m_server);
        m_monitor->start();
        ASSERT_TRUE(waitUntil([&] { return m_monitor->isAudioAvailable(); }));
    }
    // Unloads a module still loaded after a test that stopped between plugIn and unplug.
    void TearDown() override {
        if (!m_module.isEmpty())
            pactl({"unload-module", m_module});
    }

    // Runs pactl and gives its exit code, or -1 when it has not finished within 10 seconds. When
    // asked, it also gives the trimmed standard output, which for load-module is the module index
    // unplug() needs.
    static int pactl(const QStringList& arguments, QString* output = nullptr) {
        QProcess process;
        process.start("pactl", arguments);
        if (!process.waitForFinished(10000))
            return -1;
        if (output)
            *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return process.exitCode();
    }
    // Loads a null source named kUid and described kName, keeping the module index in m_module.
    void plugIn() {
        ASSERT_EQ(pactl({"load-module", "module-null-source", "source_name=" + kUid, "description=" + kName},
                        &m_module),
                  0);
    }
    // Clearing m_module stops TearDown from unloading the module a second time.
    void unplug() {
        ASSERT_EQ(pactl({"unload-module", m_module}), 0);
        m_module.clear();
    }

    const QString kUid = "orlavine_settings_test_mic";
    const QString kName = "SettingsTestMic";
    std::shared_ptr<PulseAudioDevices> m_server;
    std::unique_ptr<DeviceMonitor> m_monitor;
    QString m_module;
};

// The picker tracks the monitor while the pane stays open. A new device appears without any write,
// and a removed chosen device leaves its UID stored and the picker blank. When that device returns
// it is the current entry again, with no further write.
TEST_F(MicrophonePicker, FollowsDevicesComingAndGoingWhileThePaneIsOpen) {
    AudioSettingsView pane(m_preferences, *m_monitor);
    pane.resize(746, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    auto* picker = pane.microphonePicker();
    // Builds the expected entries from the monitor's own inputs, so the comparison holds whatever
    // devices the server already has.
    auto listed = [&] {
        QStringList names{"System default"};
        for (const auto& device : m_monitor->inputs())
            names << device.name;
        return names;
    };
    EXPECT_EQ(entries(*picker), listed());
    EXPECT_TRUE(entries(*picker).contains("VirtualMic"));
    QSignalSpy announced(&m_preferences, &Preferences::changed);

    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(waitUntil([&] { return picker->findData(kUid) >= 0; }));
    EXPECT_EQ(entries(*picker), listed());
    EXPECT_EQ(picker->itemText(picker->findData(kUid)), kName);
    EXPECT_EQ(picker->currentText(), "System default");
    EXPECT_EQ(announced.count(), 0);
    EXPECT_FALSE(storedValue(settingsFile(), "inputDeviceUID").isValid());

    ASSERT_NO_FATAL_FAILURE(choose(*picker, kName));
    EXPECT_EQ(storedValue(settingsFile(), "inputDeviceUID").toString(), kUid);
    EXPECT_EQ(announced.count(), 1);

    // Unplugged: the choice stays stored and the picker shows none of its entries.
    ASSERT_NO_FATAL_FAILURE(unplug());
    ASSERT_TRUE(waitUntil([&] { return picker->findData(kUid) < 0; }));
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(picker->currentText(), "");
    EXPECT_EQ(storedValue(settingsFile(), "inputDeviceUID").toString(), kUid);

    // Plugged in again: it is the choice again.
    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(waitUntil([&] { return picker->findData(kUid) >= 0; }));
    EXPECT_EQ(picker->currentText(), kName);
    EXPECT_EQ(announced.count(), 1);

    ASSERT_NO_FATAL_FAILURE(choose(*picker, "System default"));
    EXPECT_FALSE(storedValue(settingsFile(), "inputDeviceUID").isValid());
    EXPECT_FALSE(readFile(settingsFile()).contains("__default__"));
}

// Screenshots of each pane in the main window.

class Screenshots : public SettingsPanes {
protected:
    // Each shot builds a fresh main window whose pane factory is create(), so preferences set
    // between shots are read as the pane is built. An optional arrange step runs on the shown
    // content before the grab.
    void shoot(MainSection section, const QString& name, const std::function<void(QWidget&)>& arrange = {}) {
        MainWindowController window(
            MainWindowController::Dependencies{m_preferences, [this](MainSection s) { return create(s); }});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.selection().setCurrent(section);
        ASSERT_TRUE(waitUntil([&] { return window.content() && window.content()->isVisible(); }));
        if (arrange)
            arrange(*window.content());
        // The scroll area settles its bars on the layout requests the new content posts.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
        ASSERT_TRUE(QDir().mkpath(directory));
        const QString path = directory + "/settings-" + name + ".png";
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }
};

// Preferences change between shots, so the last two shots show the callout, then audio not kept
// with an unlisted device.
TEST_F(Screenshots, OfEveryPane) {
    shoot(MainSection::General, "general");
    shoot(MainSection::Shortcuts, "shortcuts");
    m_preferences.setUseGlobeKey(true);
    shoot(MainSection::Shortcuts, "shortcuts-callout");
    m_preferences.setUseGlobeKey(false);
    shoot(MainSection::Audio, "audio");
    m_preferences.setKeepAudio(false);
    m_preferences.setInputDeviceUID(QString("alsa_input.unplugged"));
    shoot(MainSection::Audio, "audio-unlisted-device-no-audio-kept");
}

} // namespace
