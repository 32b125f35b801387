/*
 * Tests the tray controller against real preferences, HUD, recorder and shortcut objects built on
 * fakes, checking its icon state, pulse and tint, its tooltip and its menu entries and the actions
 * they dispatch. The fixture builds each collaborator and hands them to the controller, together
 * with a lambda that reads the tray foreground colour and a sink that records each dispatched
 * action. Each test changes state through the HUD, the preferences' pause flag or the recorder,
 * then reads back currentIconState, toolTip or the rebuilt menu. The two tests at the end call the
 * static glyph renderer on its own, with no fixture.
 */
#include "Audio/AudioRecorder.h"
#include "Audio/DeviceMonitor.h"
#include "Core/BundleInfo.h"
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Fakes/FakeAudioInputEngine.h"
#include "Fakes/FakeHUDAnchorSource.h"
#include "Fakes/FakeHotkeyBackend.h"
#include "Fakes/FakeLoginItemService.h"
#include "HUD/HUDController.h"
#include "Input/GlobalShortcuts.h"
#include "Storage/Preferences.h"
#include "Style/BrandColors.h"
#include "Support/QtPrinters.h"
#include "Support/TestSupport.h"
#include "Tray/MenuBarController.h"

#include <QApplication>
#include <QPainter>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

namespace {

using IconState = MenuBarController::IconState;

// Push-to-talk key bound in the fixture; the menu header shows it after a tab as "Ctrl+Super+X".
const Shortcut kControlSuperX{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier};

// Members are constructed in declaration order, so m_directory exists before m_preferences reads a
// file from it, m_backend before m_shortcuts, and m_controller comes last because it holds
// references to the rest.
class MenuBarTest : public ::testing::Test {
protected:
    MenuBarTest()
        : m_preferences(m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()),
          m_hud(m_preferences, std::make_unique<FakeHUDAnchorSource>()),
          m_monitor([] { return std::optional<AudioDeviceSnapshot>(); }, nullptr),
          m_recorder(
              m_preferences, m_monitor, [] { return true; },
              [] { return std::make_shared<FakeAudioInputEngine>(); }),
          m_shortcuts(m_preferences, m_backend),
          m_controller({m_preferences, m_hud, m_recorder, m_shortcuts, [this] { return m_trayForeground; }},
                       [this](MenuBarAction action) { m_dispatched.push_back(action); }) {
        // Feeds the monitor a fixed snapshot of one USB input device, id 3, in place of real
        // hardware.
        m_monitor.apply(AudioDeviceSnapshot{{AudioInputDevice{3, "vmic", "VirtualMic", kTransportUSB}}, 3},
                        false);
        m_shortcuts.define("pushToTalk", kControlSuperX);
        // toggleRecord is defined with no key, so the menu has no Start/Stop Recording entry until
        // a test assigns one.
        m_shortcuts.define("toggleRecord", std::nullopt);
    }

    // Stopping is synchronous, but starting yields an asynchronous outcome; deliver hands it to a
    // lambda tied to m_context and waitUntil pumps events until it arrives. An ASSERT failure here
    // only returns from this helper, and the calling test carries on.
    void setRecording(bool recording) {
        if (!recording) {
            m_recorder.stop();
            return;
        }
        std::optional<Outcome<void>> started;
        deliver(m_recorder.start(), &m_context, [&](const Outcome<void>& outcome) { started = outcome; });
        ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
        ASSERT_TRUE(started->hasValue());
    }

    // Rebuilds first so the titles reflect the current state rather than the last build;
    // separators come back as "---" so tests can compare a plain list.
    QStringList menuTitles() {
        m_controller.rebuildMenu();
        QStringList titles;
        for (auto* action : m_controller.menu().actions())
            titles << (action->isSeparator() ? "---" : action->text());
        return titles;
    }

    // The colour of the icon's most opaque pixel.
    QColor glyphColour() const {
        // Renders the icon at 44 px and keeps the pixel with the highest alpha; the strict
        // comparison keeps the first of equal pixels, and antialiased edges, being less opaque,
        // never win over the glyph's solid body.
        auto image = m_controller.trayIcon()->icon().pixmap(44).toImage();
        QColor best = Qt::transparent;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > best.alpha())
                    best = image.pixelColor(x, y);
        return best.toRgb();
    }

    ScratchDirectory m_directory;
    std::optional<QColor> m_trayForeground;
    Preferences m_preferences;
    HUDController m_hud;
    DeviceMonitor m_monitor;
    AudioRecorder m_recorder;
    FakeHotkeyBackend m_backend;
    GlobalShortcuts m_shortcuts;
    QObject m_context;
    std::vector<MenuBarAction> m_dispatched;
    MenuBarController m_controller;
};

// Traces the precedence: idle gives Idle; recording with the HUD off gives Recording; the HUD's
// preparing phase also shows as Recording; transcribing gives Transcribing; the pause flag then
// overrides all of them.
TEST_F(MenuBarTest, IconStateFollowsPauseThenHudThenRecorder) {
    EXPECT_EQ(m_controller.currentIconState(), IconState::Idle);
    setRecording(true);
    EXPECT_EQ(m_controller.currentIconState(), IconState::Recording) << "overlay off: the recorder decides";
    setRecording(false);
    m_hud.showPreparing();
    EXPECT_EQ(m_controller.currentIconState(), IconState::Recording);
    m_hud.showTranscribing();
    EXPECT_EQ(m_controller.currentIconState(), IconState::Transcribing);
    m_preferences.setShortcutPaused(true);
    EXPECT_EQ(m_controller.currentIconState(), IconState::Paused) << "pausing wins over everything";
}

// install() must come first, since pulsing and the tooltip belong to the installed tray icon.
// After the opacity passes 0.9, refreshIcon with the same state must not restart the animation,
// and 30 samples 10 ms apart must never drop below 0.55, allowing 1e-9 for floating-point error.
// Paused stops the pulse at a fixed 0.45.
TEST_F(MenuBarTest, PulsesOnlyWhileRecordingOrTranscribingAndDoesNotRestartOnRepeats) {
    m_controller.install();
    EXPECT_EQ(m_controller.iconState(), IconState::Idle);
    EXPECT_FALSE(m_controller.isPulsing());
    EXPECT_TRUE(m_controller.toolTip().endsWith(" • Ready"));

    m_hud.showRecording();
    EXPECT_TRUE(m_controller.isPulsing());
    EXPECT_TRUE(m_controller.toolTip().endsWith(" • Recording"));
    ASSERT_TRUE(waitUntil([&] { return m_controller.opacity() > 0.9; }));
    m_controller.refreshIcon();
    EXPECT_GT(m_controller.opacity(), 0.9) << "an unchanged state keeps its pulse phase";
    for (int i = 0; i < 30; ++i) {
        waitUntil([] { return false; }, std::chrono::milliseconds(10));
        EXPECT_GE(m_controller.opacity(), 0.55 - 1e-9);
    }

    m_preferences.setShortcutPaused(true);
    EXPECT_EQ(m_controller.iconState(), IconState::Paused);
    EXPECT_FALSE(m_controller.isPulsing());
    EXPECT_DOUBLE_EQ(m_controller.opacity(), 0.45);
    EXPECT_TRUE(m_controller.toolTip().endsWith(" • Paused"));
}

// Without a toggle key the menu is header, separator, three window entries, separator, three
// utility entries, separator, quit. The header is disabled and shows the state, then a tab and the
// push-to-talk key; no other entry carries a shortcut.
TEST_F(MenuBarTest, MenuEntriesInOrderWithoutAToggleShortcut) {
    EXPECT_EQ(menuTitles(), (QStringList{"Ready\tCtrl+Super+X", "---", "Quick Dictate", "History",
                                         "Settings…", "---", "Show Onboarding", "Reveal Logs in File Manager",
                                         "Check for Updates…", "---", "Quit Orlavine"}));
    auto actions = m_controller.menu().actions();
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_EQ(actions[0]->text(), "Ready\tCtrl+Super+X");
    for (auto* action : actions.mid(1))
        EXPECT_TRUE(action->shortcut().isEmpty())
            << action->text().toStdString() << ": its key works only in the main window";
}

TEST_F(MenuBarTest, ToggleEntryFollowsTheRecorder) {
    m_shortcuts.setShortcut("toggleRecord", Shortcut{Qt::Key_R, Qt::ControlModifier | Qt::AltModifier});
    // Once toggleRecord has a key, the toggle entry appears at index 2, between the header's
    // separator and a new separator before Quick Dictate.
    EXPECT_EQ(menuTitles().mid(1, 4), (QStringList{"---", "Start Recording", "---", "Quick Dictate"}));
    setRecording(true);
    EXPECT_EQ(menuTitles()[2], "Stop Recording");
    // Stops the recording so the fixture is torn down idle.
    setRecording(false);
}

// While paused the header reads "Paused" alone, with no tab and key after it.
TEST_F(MenuBarTest, PausedHeaderShowsNoShortcut) {
    m_preferences.setShortcutPaused(true);
    menuTitles();
    auto* header = m_controller.menu().actions().first();
    EXPECT_EQ(header->text(), "Paused");
}

TEST_F(MenuBarTest, EntriesDispatchTheirActions) {
    m_shortcuts.setShortcut("toggleRecord", Shortcut{Qt::Key_R, Qt::ControlModifier | Qt::AltModifier});
    menuTitles();
    // Triggers every enabled, non-separator entry in menu order; the disabled header is skipped,
    // so the dispatched list must follow the menu order exactly.
    for (auto* action : m_controller.menu().actions())
        if (!action->isSeparator() && action->isEnabled())
            action->trigger();
    EXPECT_EQ(m_dispatched,
              (std::vector<MenuBarAction>{
                  MenuBarAction::StartToggleRecording, MenuBarAction::OpenQuickDictate,
                  MenuBarAction::OpenHistory, MenuBarAction::OpenSettings, MenuBarAction::OpenOnboarding,
                  MenuBarAction::RevealLogs, MenuBarAction::CheckForUpdates, MenuBarAction::Quit}));
}

// The controller reads the foreground colour through the fixture's lambda at install and again on
// each ApplicationPaletteChange, so the test changes m_trayForeground first and then sends the
// event. With no colour it falls back to symbolicTint; recording ignores both and stays coral,
// compared without the alpha byte.
TEST_F(MenuBarTest, TheReadyGlyphTakesThePanelsColourAndFollowsAThemeSwitch) {
    m_trayForeground = QColor(Qt::white);
    m_controller.install();
    EXPECT_EQ(glyphColour(), QColor(Qt::white));

    m_trayForeground = QColor(0x20, 0x20, 0x20);
    QEvent paletteChange(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(qApp, &paletteChange);
    EXPECT_EQ(glyphColour(), QColor(0x20, 0x20, 0x20));

    m_trayForeground.reset();
    QCoreApplication::sendEvent(qApp, &paletteChange);
    EXPECT_EQ(glyphColour(), MenuBarController::symbolicTint()) << "no colour from the tray";

    m_hud.showRecording();
    EXPECT_EQ(glyphColour().rgb() & 0xFFFFFF, NativeColor::brandCoral().rgb() & 0xFFFFFF)
        << "recording keeps its own colour";
}

// The problem text goes on a second tooltip line under the state line and stays when the state
// changes; passing an empty message removes it.
TEST_F(MenuBarTest, AShortcutThatDoesNotWorkIsNamedInTheTooltipUntilCleared) {
    m_controller.install();
    m_controller.setShortcutProblem("pushToTalk", "Hold to record does not work");
    EXPECT_EQ(m_controller.trayIcon()->toolTip(),
              appDisplayName() + " • Ready\nHold to record does not work");
    m_hud.showRecording();
    EXPECT_TRUE(m_controller.toolTip().endsWith(" • Recording\nHold to record does not work"))
        << "kept across states";
    m_controller.setShortcutProblem("pushToTalk", {});
    EXPECT_EQ(m_controller.toolTip(), appDisplayName() + " • Recording");
}

// Missing consent adds a tooltip line and puts a menu entry at index 2, between two separators,
// which dispatches AllowTyping; clearing the flag removes both, and Quick Dictate returns to index
// 2.
TEST_F(MenuBarTest, MissingTypingConsentIsSaidAndAskedForUntilGiven) {
    m_controller.install();
    m_controller.setTypingConsentMissing(true);
    EXPECT_EQ(m_controller.toolTip(), appDisplayName() +
                                          " • Ready\nNot allowed to type into other applications: "
                                          "transcripts stay on the clipboard");
    m_controller.rebuildMenu();
    EXPECT_EQ(menuTitles().mid(1, 3),
              (QStringList{"---", "Allow Orlavine to Type into Other Applications…", "---"}));
    m_controller.menu().actions()[2]->trigger();
    EXPECT_EQ(m_dispatched, std::vector<MenuBarAction>{MenuBarAction::AllowTyping});

    m_controller.setTypingConsentMissing(false);
    m_controller.rebuildMenu();
    EXPECT_EQ(m_controller.toolTip(), appDisplayName() + " • Ready");
    EXPECT_EQ(menuTitles()[2], "Quick Dictate");
}

// name becomes the test's suffix through the generator at the end of INSTANTIATE_TEST_SUITE_P;
// expected is the tooltip after the app name.
struct ModelStatusCase {
    const char* name;
    ModelManagerState speech;
    ModelManagerState cleanup;
    QString expected;
};

class MenuBarModelStatus : public MenuBarTest, public ::testing::WithParamInterface<ModelStatusCase> {};

TEST_P(MenuBarModelStatus, TheIdleLineSaysWhetherTheModelsAreThere) {
    m_controller.install();
    m_controller.setModelStates(GetParam().speech, GetParam().cleanup);
    EXPECT_EQ(m_controller.trayIcon()->toolTip(), appDisplayName() + GetParam().expected);
    // mid(3) drops the leading " • " (space, bullet, space) and section keeps only the first line,
    // so " • Models unavailable\nSpeech model: No network." gives the header "Models unavailable".
    const auto header = GetParam().expected.mid(3).section('\n', 0, 0);
    EXPECT_EQ(menuTitles().first().section('\t', 0, 0), header) << "the header says what the tooltip says";
    m_controller.setModelStates(ModelManagerState::ready(), ModelManagerState::ready());
    EXPECT_EQ(m_controller.toolTip(), appDisplayName() + " • Ready") << "a later success clears it";
    EXPECT_EQ(menuTitles().first().section('\t', 0, 0), "Ready");
}

// Only a failed model changes the idle line: preparing and not installed still read Ready. Each
// failure adds its own line, speech before cleanup.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuBarModelStatus,
    ::testing::Values(
        ModelStatusCase{"BothReady", ModelManagerState::ready(), ModelManagerState::ready(), " • Ready"},
        ModelStatusCase{"Preparing", ModelManagerState::preparing(0.4, "Downloading"),
                        ModelManagerState::notInstalled(), " • Ready"},
        ModelStatusCase{"SpeechFailed", ModelManagerState::failed("No network."), ModelManagerState::ready(),
                        " • Models unavailable\nSpeech model: No network."},
        ModelStatusCase{"CleanupFailed", ModelManagerState::preparing(0.1, "Loading"),
                        ModelManagerState::failed("Hub unreachable."),
                        " • Models unavailable\nCleanup model: Hub unreachable."},
        ModelStatusCase{"BothFailed", ModelManagerState::failed("A."), ModelManagerState::failed("B."),
                        " • Models unavailable\nSpeech model: A.\nCleanup model: B."}),
    [](const auto& info) { return std::string(info.param.name); });

// Recording takes the header and the tooltip's state line, but the model failure line stays under
// it.
TEST_F(MenuBarTest, AFailedModelDoesNotHideRecording) {
    m_controller.install();
    m_controller.setModelStates(ModelManagerState::failed("No network."), ModelManagerState::ready());
    m_hud.showRecording();
    EXPECT_EQ(m_controller.toolTip(), appDisplayName() + " • Recording\nSpeech model: No network.");
    EXPECT_EQ(menuTitles().first().section('\t', 0, 0), "Recording");
}

// Pure black is marked as a template image and a brand colour is not; with no size given the glyph
// is 18 by 18.
TEST(MenuBarGlyph, BlackIsATemplateAndColoursAreNot) {
    EXPECT_TRUE(MenuBarController::statusImage(Qt::black).isTemplate);
    EXPECT_FALSE(MenuBarController::statusImage(NativeColor::brandCoral()).isTemplate);
    EXPECT_EQ(MenuBarController::statusImage(Qt::black).image.size(), QSize(18, 18));
}

// at() maps a point on a 22-unit design grid with y pointing up to a pixel: for size 96, (3.0, 12)
// lands at x = int(3 × 96 / 22) = 13 and y = int(10 × 96 / 22) = 43. The same design points are
// checked at both sizes to show the glyph scales rather than being redrawn.
TEST(MenuBarGlyph, ScalesTheSameDesignAndCutsOutTheBars) {
    for (int size : {28, 96}) {
        auto image = MenuBarController::statusImage(Qt::red, size).image;
        auto at = [&](double x, double y) {
            return qAlpha(image.pixel(int(x * size / 22), int((22 - y) * size / 22)));
        };
        EXPECT_GT(at(3.0, 12), 200) << "body at " << size;
        EXPECT_LT(at(11.0, 11.5), 60) << "middle bar cut out at " << size;
        EXPECT_LT(at(1.0, 12), 10) << "outside the bubble at " << size;
        EXPECT_GT(at(4.5, 2.5), 100) << "tail at " << size;
    }
}

} // namespace
