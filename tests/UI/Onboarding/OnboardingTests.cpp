/*
 * Drives the onboarding window through its five steps, welcome, model setup, permissions, shortcut
 * and launch, with test doubles behind each service: model loads the test finishes or fails,
 * microphone and accessibility states it sets, a fake hotkey backend and a history store it writes
 * to. The Onboarding fixture builds the window in SetUp from a TranscriptionPaneHarness and
 * GlobalShortcuts; subclasses pass in a remote desktop session through the constructor or override
 * bindings() and portal() to change how keys are bound. advanceTo walks forward meeting each
 * step's requirement, and screenshot saves the window to the artifacts directory. The last two
 * tests exercise LocalModelSetupRow on its own.
 */
#include "Fakes/FakeHotkeyBackend.h"
#include "Input/GlobalShortcuts.h"
#include "Input/ShortcutRecorder.h"
#include "Platform/Keyboard/PortalGlobalShortcuts.h"
#include "Platform/RemoteDesktop/RemoteDesktopSession.h"
#include "Style/BrandColors.h"
#include "Support/FakeGlobalShortcutsPortal.h"
#include "Support/PrivateSessionBus.h"
#include "Support/TestSupport.h"
#include "UI/HeldModelRuntimes.h"
#include "UI/Onboarding/LocalModelsSetupPane.h"
#include "UI/Onboarding/OnboardingView.h"
#include "UI/Onboarding/OnboardingWindowController.h"
#include "UI/Onboarding/ShortcutTryPane.h"
#include "UI/Settings/TranscriptionPaneHarness.h"
#include "UI/Widgets/CalloutReveal.h"
#include "UI/Widgets/CompositorBindingCard.h"
#include "UI/Widgets/IconLabel.h"
#include "UI/Widgets/PillButton.h"
#include "UI/Widgets/PortalShortcutsCard.h"
#include "UI/Widgets/RetryRowChecks.h"
#include "UI/Widgets/ShortcutPickerPills.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// Control plus Meta plus X; the sway test expects it written as Ctrl+Mod4+x and the portal fixture
// grabs it for push-to-talk.
const Shortcut kPushToTalk{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier};

// Each entry gets a fresh upper-case UUID; "ok" gets a transcript and a pasted status, anything
// else an empty transcript and a failed paste, and the status is also stored as the transcription
// status the trial tests count by.
TranscriptionEntry entryWithStatus(const QString& status) {
    TranscriptionEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.createdAt = QDateTime::currentDateTimeUtc();
    entry.durationMs = 1200;
    entry.provider = "parakeet";
    entry.model = "tdt-0.6b-v2-int8";
    entry.rawTranscript = entry.finalTranscript = status == "ok" ? "hello there" : "";
    entry.pasteStatus = status == "ok" ? "pasted" : "failed";
    entry.transcriptionStatus = status;
    return entry;
}

class Onboarding : public ::testing::Test {
protected:
    // With `session`, the paste keys go through the desktop portal, which asks for the user's consent.
    explicit Onboarding(std::unique_ptr<RemoteDesktopSession> session = nullptr)
        : m_remoteDesktop(std::move(session)), m_harness{
                                                   withSession(m_models.runtimes(), m_remoteDesktop.get())} {}

    // Copies the harness runtimes with the session put in, so the harness is built seeing it; with
    // a null session the runtimes carry none.
    static TranscriptionPaneHarness::Runtimes withSession(TranscriptionPaneHarness::Runtimes runtimes,
                                                          RemoteDesktopSession* session) {
        runtimes.remoteDesktop = session;
        return runtimes;
    }

    // Shortcuts are defined before the window exists, push-to-talk bound and toggle-record empty,
    // so the shortcut step sees them from the start. SetUp runs on a fully built object, so the
    // calls to bindings() and portal() reach a subclass's overrides.
    void SetUp() override {
        m_shortcuts.define("pushToTalk", kPushToTalk);
        m_shortcuts.define("toggleRecord", std::nullopt);
        m_window = std::make_unique<OnboardingWindowController>(
            OnboardingServices{m_harness.preferences, m_harness.permissions, m_harness.historyStore,
                               m_harness.parakeetModel, m_harness.qwenCleanupModel, m_harness.service,
                               m_shortcuts, [this] { ++m_keyboardSettingsOpened; }, bindings(), portal(),
                               "KDE"},
            [this] { ++m_finished; });
        show();
    }

    // Waits for exposure and then activation, since keyboard input such as pressReturn only
    // reaches an active window.
    void show() {
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Where the compositor would bind the keys; X11 by default.
    virtual std::optional<CompositorBindingSource> bindings() { return std::nullopt; }
    // Where the desktop portal would bind the keys.
    virtual PortalGlobalShortcuts* portal() { return nullptr; }

    OnboardingView& view() { return *m_window->view(); }
    QPushButton* button(const char* name) { return m_window->findChild<QPushButton*>(name); }
    bool continueEnabled() { return button("continueButton")->isEnabled(); }
    void pressReturn() { QTest::keyClick(m_window.get(), Qt::Key_Return); }
    void clickContinue() { QTest::mouseClick(button("continueButton"), Qt::LeftButton); }
    void clickBack() { QTest::mouseClick(button("backButton"), Qt::LeftButton); }
    template <class T> T* inPane(const QString& name) { return view().pane()->findChild<T*>(name); }

    // Finishes both pending model loads, which is what the setup step waits for.
    void makeModelsReady() { m_harness.finishModelLoads(m_models.speech->load, m_models.cleanup->load); }

    // The accessibility change is picked up asynchronously, so this waits until the permissions
    // report it granted.
    void grantPermissions() {
        m_harness.grantMicrophone();
        m_harness.accessibilityTrust->change(true);
        ASSERT_TRUE(
            waitUntil([&] { return m_harness.permissions.accessibility() == PermissionState::granted; }));
    }

    // Walks forward with every step's requirement met.
    void advanceTo(int step) {
        // Step 1 needs both models ready and step 2 both grants; other steps are expected to
        // enable Continue as they stand. A step whose Continue never enables fails the assertion
        // and stops the walk.
        while (view().step() < step) {
            if (view().step() == 1)
                makeModelsReady();
            if (view().step() == 2)
                grantPermissions();
            ASSERT_TRUE(waitUntil([&] { return continueEnabled(); })) << "step " << view().step();
            clickContinue();
        }
    }

    // count() covers a signal sent during save itself, and wait() one that arrives later, up to
    // five seconds.
    void save(const QString& status) {
        QSignalSpy published(&m_harness.historyStore, &HistoryStore::entriesChanged);
        m_harness.historyStore.save(entryWithStatus(status));
        ASSERT_TRUE(published.count() > 0 || published.wait(5000));
    }

    void screenshot(const QString& name) {
        const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
        ASSERT_FALSE(directory.isEmpty());
        // Fails unless ORLAVINE_ARTIFACTS_DIR is set; each picture is saved as
        // onboarding-<name>.png.
        QDir().mkpath(directory);
        // The pane left behind goes, and the footer's layout catches up, before the picture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(m_window->grab().save(directory + "/onboarding-" + name + ".png"));
    }

    // Declaration order is construction order: m_models and m_remoteDesktop feed m_harness's
    // initialiser, m_harness's preferences feed m_shortcuts, and m_window, declared last, is
    // destroyed first.
    HeldModels m_models;
    std::unique_ptr<RemoteDesktopSession> m_remoteDesktop;
    TranscriptionPaneHarness m_harness;
    FakeHotkeyBackend m_hotkeys;
    GlobalShortcuts m_shortcuts{m_harness.preferences, m_hotkeys};
    int m_keyboardSettingsOpened = 0;
    int m_finished = 0;
    std::unique_ptr<OnboardingWindowController> m_window;
};

// A minimum equal to the maximum means the window cannot be resized; it offers a close button but
// no minimise.
TEST_F(Onboarding, TheWindowIsFixedAndTitled) {
    EXPECT_EQ(m_window->windowTitle(), "Welcome to Orlavine");
    EXPECT_EQ(m_window->size(), QSize(620, 580));
    EXPECT_EQ(m_window->minimumSize(), m_window->maximumSize());
    EXPECT_FALSE(m_window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(m_window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// On the welcome step only Continue shows, and Return acts as it.
TEST_F(Onboarding, WelcomeHasNoBackAndReturnContinues) {
    EXPECT_EQ(view().step(), 0);
    EXPECT_FALSE(button("backButton")->isVisible());
    EXPECT_TRUE(button("continueButton")->isVisible());
    EXPECT_TRUE(continueEnabled());
    EXPECT_FALSE(button("doneButton")->isVisible());
    EXPECT_EQ(inPane<QLabel>("titleLabel")->font().weight(), QFont::DemiBold);
    screenshot("0-welcome");
    pressReturn();
    EXPECT_EQ(view().step(), 1);
    EXPECT_TRUE(button("backButton")->isVisible());
}

// Continue stays off while one model is ready and the other is at 42%, and Return does nothing
// while it is disabled.
TEST_F(Onboarding, SetupStepWaitsForBothModelsAndEnablesByItself) {
    advanceTo(1);
    ASSERT_TRUE(
        waitUntil([&] { return m_models.speech->load.loads == 1 && m_models.cleanup->load.loads == 1; }));
    EXPECT_FALSE(continueEnabled());
    m_models.speech->load.finish();
    m_models.cleanup->load.report(0.42, "Downloading");
    ASSERT_TRUE(waitUntil([&] { return m_harness.parakeetModel.state().isReady(); }));
    ASSERT_TRUE(waitUntil([&] { return m_harness.qwenCleanupModel.state().progress == 0.42; }));
    EXPECT_FALSE(continueEnabled());
    pressReturn();
    EXPECT_EQ(view().step(), 1) << "a disabled Continue does not take Return";
    screenshot("1-setup-preparing");

    // A failed cleanup model keeps Continue off but leaves Back usable; Try Again in its row
    // reloads that model alone, seen as a second cleanup load while speech stays at one.
    m_models.cleanup->load.fail("disk full");
    ASSERT_TRUE(waitUntil([&] { return !m_harness.qwenCleanupModel.state().message.isEmpty(); }));
    EXPECT_FALSE(continueEnabled());
    EXPECT_TRUE(button("backButton")->isEnabled());
    screenshot("1-setup-failed");
    auto* language = inPane<LocalModelSetupRow>("languageModelRow");
    QTest::mouseClick(language->findChild<QPushButton*>("tryAgainButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return m_models.cleanup->load.loads == 2; }));
    EXPECT_EQ(m_models.speech->load.loads, 1) << "only the failed model is retried";
    m_models.cleanup->load.finish();
    ASSERT_TRUE(waitUntil([&] { return continueEnabled(); }));
    screenshot("1-setup-ready");
}

// Going back and forward again shows the setup step anew, which starts both failed loads a second
// time.
TEST_F(Onboarding, ShowingTheSetupStepAgainPreparesAgain) {
    advanceTo(1);
    ASSERT_TRUE(
        waitUntil([&] { return m_models.speech->load.loads == 1 && m_models.cleanup->load.loads == 1; }));
    m_models.speech->load.fail("offline");
    m_models.cleanup->load.fail("offline");
    ASSERT_TRUE(waitUntil([&] {
        return m_harness.parakeetModel.state().kind == ModelManagerState::Kind::Failed &&
               m_harness.qwenCleanupModel.state().kind == ModelManagerState::Kind::Failed;
    }));
    clickBack();
    clickContinue();
    EXPECT_TRUE(
        waitUntil([&] { return m_models.speech->load.loads == 2 && m_models.cleanup->load.loads == 2; }));
}

TEST_F(Onboarding, PermissionsStepWaitsForBothGrants) {
    advanceTo(2);
    using Raw = MicrophoneAuthorization::RawStatus;
    // The rows run in turn on the same window. The microphone shows grant, granted or
    // open-settings by its status; accessibility shows grant until a request while untrusted turns
    // it into open-settings, and granted once trusted. Only the last row, with both granted,
    // enables Continue.
    const struct {
        Raw microphone;
        bool trusted;
        bool request; // asks for Accessibility, which an untrusted process answers with denied
        bool enabled;
        const char* micControl;
        const char* accessibilityControl;
    } rows[] = {
        {Raw::notDetermined, false, false, false, "microphoneGrantButton", "accessibilityGrantButton"},
        {Raw::authorized, false, false, false, "microphoneGrantedLabel", "accessibilityGrantButton"},
        {Raw::denied, false, false, false, "microphoneOpenSettingsButton", "accessibilityGrantButton"},
        {Raw::authorized, false, true, false, "microphoneGrantedLabel", "accessibilityOpenSettingsButton"},
        {Raw::authorized, true, false, true, "microphoneGrantedLabel", "accessibilityGrantedLabel"},
    };
    for (const auto& row : rows) {
        m_harness.microphone->change(row.microphone);
        m_harness.accessibilityTrust->change(row.trusted);
        if (row.request)
            m_harness.permissions.requestAccessibility();
        ASSERT_TRUE(waitUntil([&] { return continueEnabled() == row.enabled; })) << row.micControl;
        for (auto* name : {row.micControl, row.accessibilityControl})
            EXPECT_TRUE(waitUntil([&] { return inPane<QWidget>(name)->isVisible(); })) << name;
    }
    screenshot("2-permissions");
}

// A denied microphone request turns its button into Open Settings; asking for accessibility checks
// trust once and, while untrusted, turns its button into Open Settings as well.
TEST_F(Onboarding, PermissionButtonsAskAndOpenTheMatchingSettings) {
    advanceTo(2);
    m_harness.microphone->statusAfterRequest = MicrophoneAuthorization::denied;
    QTest::mouseClick(inPane<QPushButton>("microphoneGrantButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return m_harness.permissions.mic() == PermissionState::denied; }));
    EXPECT_TRUE(waitUntil([&] { return inPane<QPushButton>("microphoneOpenSettingsButton")->isVisible(); }));
    EXPECT_TRUE(inPane<QPushButton>("accessibilityGrantButton")->isVisible());
    screenshot("2-permissions-denied");
    QTest::mouseClick(inPane<QPushButton>("microphoneOpenSettingsButton"), Qt::LeftButton);
    QTest::mouseClick(inPane<QPushButton>("accessibilityGrantButton"), Qt::LeftButton);
    EXPECT_EQ(m_harness.accessibilityTrust->checks, 1);
    ASSERT_TRUE(
        waitUntil([&] { return inPane<QPushButton>("accessibilityOpenSettingsButton")->isVisible(); }));
    QTest::mouseClick(inPane<QPushButton>("accessibilityOpenSettingsButton"), Qt::LeftButton);
    // The untrusted request opens the Accessibility settings itself, then the button again.
    EXPECT_EQ(m_harness.openedSettings,
              (std::vector<PrivacyPane>{PrivacyPane::microphone, PrivacyPane::accessibility,
                                        PrivacyPane::accessibility}));
}

// A desktop whose portal types the paste keys, on a bus of its own where the portal has gone, so that every
// question to it fails.
struct PortalBus {
    // Drops the named bus connection when the fixture ends.
    ~PortalBus() { PrivateSessionBus::disconnect("onboarding-portal"); }
    PrivateSessionBus portalBus;
};

// PortalBus is listed first among the bases, so its bus exists before the Onboarding constructor
// connects the session to it, and it is destroyed after Onboarding.
class OnboardingOnAPortalDesktop : protected PortalBus, public Onboarding {
protected:
    OnboardingOnAPortalDesktop()
        : Onboarding(
              std::make_unique<RemoteDesktopSession>(portalBus.connect("onboarding-portal"), 2, false)) {}
};

// Typing consent is optional: Continue enables with microphone and accessibility alone. Asking on
// a bus where the portal is gone fails, leaving typing denied with an Ask Again button and wording
// that says it is still missing.
TEST_F(OnboardingOnAPortalDesktop, PermissionsStepSaysTypingIsStillMissingAndAsksAgain) {
    advanceTo(2);
    auto* row = inPane<QWidget>("typingRow");
    ASSERT_TRUE(row);
    EXPECT_TRUE(inPane<QPushButton>("typingGrantButton")->isVisible());
    grantPermissions();
    EXPECT_TRUE(waitUntil([&] { return continueEnabled(); }))
        << "without the consent transcripts still reach the clipboard";
    QTest::mouseClick(inPane<QPushButton>("typingGrantButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return m_harness.permissions.typing() == PermissionState::denied; }));
    ASSERT_TRUE(waitUntil([&] { return inPane<QPushButton>("typingOpenSettingsButton")->isVisible(); }));
    auto* askAgain = inPane<QPushButton>("typingOpenSettingsButton");
    EXPECT_EQ(askAgain->text(), "Ask Again");
    const auto texts = row->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](QLabel* label) {
        return label->text() == "Allow Orlavine to type into other applications";
    }));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](QLabel* label) { return label->text().contains("still not allowed"); }));
    screenshot("2-permissions-typing-missing");

    // Ask Again must report asking first and then at least one more status, and typing stays
    // denied because the portal still cannot answer.
    QSignalSpy asked(m_remoteDesktop.get(), &RemoteDesktopSession::statusChanged);
    QTest::mouseClick(askAgain, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return asked.count() >= 2; }));
    EXPECT_EQ(asked.first().first().value<RemoteDesktopSession::Status>(),
              RemoteDesktopSession::Status::asking);
    EXPECT_EQ(m_harness.permissions.typing(), PermissionState::denied);
}

// Push-to-talk starts unbound, so Continue waits for either a recorded shortcut or the Fn key
// pill.
TEST_F(Onboarding, ShortcutStepWaitsForAShortcutOrTheFnKey) {
    m_shortcuts.setShortcut("pushToTalk", std::nullopt);
    advanceTo(3);
    EXPECT_FALSE(continueEnabled());
    auto* pane = qobject_cast<ShortcutTryPane*>(view().pane());
    EXPECT_EQ(pane->shortcutSymbol(), "keyboard");
    EXPECT_FALSE(pane->globeCallout()->isRevealed());

    // An empty name matches the first ShortcutRecorder in the pane, whatever its object name.
    auto* recorder = inPane<ShortcutRecorder>(QString());
    ASSERT_TRUE(recorder);
    auto* recordButton = recorder->findChild<QPushButton*>();
    QTest::mouseClick(recordButton, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    // Recording Control+Alt+D as push-to-talk turns Continue on without any wait.
    QTest::keyClick(recordButton, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(continueEnabled()) << "recording a shortcut enables Continue at once";

    m_shortcuts.setShortcut("pushToTalk", std::nullopt);
    EXPECT_FALSE(continueEnabled());
    // Choosing the globe pill turns on the Fn key, which is enough for Continue, swaps the symbol
    // with a fade as long as the callout's reveal, and reveals the callout.
    QTest::mouseClick(inPane<ShortcutPickerPills>("shortcutPickerPills")->globePill(), Qt::LeftButton);
    EXPECT_TRUE(continueEnabled()) << "the Fn key needs no shortcut";
    EXPECT_EQ(pane->shortcutSymbol(), "globe");
    EXPECT_EQ(pane->symbolAnimation()->state(), QAbstractAnimation::Running) << "the symbol fades in";
    EXPECT_EQ(pane->symbolAnimation()->duration(), pane->globeCallout()->animation()->duration());
    EXPECT_TRUE(pane->globeCallout()->isRevealed());
    ASSERT_TRUE(
        waitUntil([&] { return pane->globeCallout()->animation()->state() == QAbstractAnimation::Stopped; }));
    screenshot("3-shortcut-fn-key");

    EXPECT_EQ(pane->symbolAnimation()->state(), QAbstractAnimation::Stopped);
    // A preference change that leaves the symbol as it is does not restart the fade; turning the
    // globe key off, with push-to-talk still unbound, disables Continue, brings back the keyboard
    // symbol with a fresh fade and hides the callout.
    m_harness.preferences.setShortcutPaused(false);
    EXPECT_EQ(pane->symbolAnimation()->state(), QAbstractAnimation::Stopped) << "the same symbol stays";
    m_harness.preferences.setUseGlobeKey(false);
    EXPECT_FALSE(continueEnabled());
    EXPECT_EQ(pane->shortcutSymbol(), "keyboard");
    EXPECT_EQ(pane->symbolAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_FALSE(pane->globeCallout()->isRevealed());
}

// The demo field takes focus when the step opens and keeps Return for itself, so the step does not
// advance; typing in it does not show the shortcut-works line.
TEST_F(Onboarding, TheDemoFieldTakesFocusAndReturn) {
    advanceTo(3);
    auto* pane = qobject_cast<ShortcutTryPane*>(view().pane());
    ASSERT_TRUE(waitUntil([&] { return pane->demoField()->hasFocus(); }));
    QTest::keyClicks(pane->demoField(), "one");
    QTest::keyClick(pane->demoField(), Qt::Key_Return);
    EXPECT_EQ(view().step(), 3) << "Return in the field types a line break";
    EXPECT_EQ(pane->demoField()->toPlainText(), "one\n");
    EXPECT_FALSE(inPane<QWidget>("shortcutWorksLine")->isVisible());
    screenshot("3-shortcut");
}

class OnboardingUnderSway : public Onboarding {
protected:
    // A sway binding source replaces the shortcut picker and the globe callout with a card of bind
    // lines.
    std::optional<CompositorBindingSource> bindings() override {
        return CompositorBindingSource{"sway", "orlavine", [](const QString&) {}};
    }
};

TEST_F(OnboardingUnderSway, TheShortcutStepShowsTheBindingsForTheChosenKeys) {
    advanceTo(3);
    auto* pane = qobject_cast<ShortcutTryPane*>(view().pane());
    EXPECT_EQ(pane->globeCallout(), nullptr);
    EXPECT_EQ(inPane<ShortcutPickerPills>("shortcutPickerPills"), nullptr);
    auto* card = inPane<CompositorBindingCard>("compositorBindingCard");
    ASSERT_NE(card, nullptr);
    // kPushToTalk becomes Ctrl+Mod4+x: a no-repeat press begins dictation and the release ends it,
    // both running the orlavine command given to the source. Continue is on at once.
    EXPECT_EQ(card->lines(), "bindsym --no-repeat Ctrl+Mod4+x exec orlavine --dictation begin\n"
                             "bindsym --release Ctrl+Mod4+x exec orlavine --dictation end");
    EXPECT_TRUE(continueEnabled());
    screenshot("3-shortcut-compositor-bindings");
}

// The fake portal on a bus of this test's own binds the keys.
class OnboardingWithThePortal : public Onboarding {
protected:
    // Declares push-to-talk under id 1 and grabs kPushToTalk for it; portal() hands this object to
    // the window only in SetUp, after these members are built.
    OnboardingWithThePortal() {
        m_portal.declare(1, "pushToTalk");
        m_portal.grab(1, kPushToTalk);
    }
    // The window goes before the portal its pane shows.
    ~OnboardingWithThePortal() override { m_window.reset(); }
    PortalGlobalShortcuts* portal() override { return &m_portal; }

    // m_bus comes first because the fake portal and the PortalGlobalShortcuts connection are both
    // built on it; the fake answers with version 1 and assigns Meta+Space to push-to-talk.
    PrivateSessionBus m_bus;
    FakeGlobalShortcutsPortal m_fake{m_bus, {{"version", 1}, {"assigned", "push-to-talk=Meta+Space"}}};
    PortalGlobalShortcuts m_portal{m_bus.connect("onboarding-portal"),
                                   "com.talmoren.orlavine",
                                   {{"pushToTalk", "push-to-talk", "Hold to dictate"}}};
};

TEST_F(OnboardingWithThePortal, TheShortcutStepShowsTheKeysTheDesktopAssigned) {
    advanceTo(3);
    EXPECT_EQ(inPane<ShortcutPickerPills>("shortcutPickerPills"), nullptr) << "the recorder is for X11 only";
    auto* card = inPane<PortalShortcutsCard>("portalShortcutsCard");
    ASSERT_NE(card, nullptr);
    // The assigned keys arrive over the bus, hence the 30 second wait; the card pairs the
    // shortcut's description with the desktop's keys.
    ASSERT_TRUE(waitUntil([&] { return card->assignedText() == "Hold to dictate: Meta+Space"; },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(continueEnabled());
    screenshot("3-shortcut-portal");
}

// Five of the seven early entries succeed, and the success saved on step 2 makes six before the
// shortcut step is first shown, so its baseline is 6; leaving and returning keeps it. A failure
// adds nothing, while the next success, the seventh, marks the shortcut tried even with step 4
// showing, and a later failure does not undo that.
TEST_F(Onboarding, TrialCountsSuccessfulDictationsAfterTheFirstVisit) {
    for (const char* status : {"ok", "ok", "failed", "ok", "ok", "failed", "ok"})
        save(status);
    advanceTo(2);
    // Saved before the shortcut step was ever shown: there is no baseline yet to count against.
    save("ok");
    EXPECT_FALSE(view().shortcutBaseline());
    advanceTo(3);
    EXPECT_EQ(view().shortcutBaseline(), 6);

    clickBack();
    clickContinue();
    EXPECT_EQ(view().shortcutBaseline(), 6) << "coming back keeps the first baseline";
    save("failed");
    EXPECT_FALSE(view().shortcutTried());

    clickContinue();
    ASSERT_EQ(view().step(), 4);
    save("ok");
    EXPECT_TRUE(view().shortcutTried()) << "a dictation on another step still counts";
    save("failed");
    EXPECT_TRUE(view().shortcutTried());
    clickBack();
    auto* line = inPane<QWidget>("shortcutWorksLine");
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->findChild<QLabel*>()->text(), QString::fromUtf8("Got it — shortcut works."));
    screenshot("3-shortcut-tried");
}

// With an empty history the baseline is 0, so one success shows the line while the step is open.
TEST_F(Onboarding, TheTrialLineAppearsWhileTheShortcutStepIsShown) {
    advanceTo(3);
    EXPECT_EQ(view().shortcutBaseline(), 0);
    save("ok");
    EXPECT_TRUE(inPane<QWidget>("shortcutWorksLine")->isVisible());
}

// Closing only hides the window: showing it again finds step 2 and the recorded trial, and the
// finish callback never ran.
TEST_F(Onboarding, ClosingKeepsTheStepAndTheTrial) {
    advanceTo(3);
    save("ok");
    clickBack();
    ASSERT_EQ(view().step(), 2);
    m_window->close();
    EXPECT_FALSE(m_window->isVisible());
    show();
    EXPECT_EQ(view().step(), 2);
    EXPECT_TRUE(view().shortcutTried());
    EXPECT_EQ(m_finished, 0) << "closing records nothing";
}

// On the last step Done replaces Continue; each click and each Return runs the finish callback
// once, and the step stays at 4.
TEST_F(Onboarding, DoneCallsBackOncePerPress) {
    advanceTo(4);
    EXPECT_FALSE(button("continueButton")->isVisible());
    EXPECT_TRUE(button("doneButton")->isVisible());
    EXPECT_TRUE(button("backButton")->isVisible());
    screenshot("4-launch");
    QTest::mouseClick(button("doneButton"), Qt::LeftButton);
    EXPECT_EQ(m_finished, 1);
    pressReturn();
    EXPECT_EQ(m_finished, 2);
    EXPECT_EQ(view().step(), 4);
}

// Space toggles the focused checkbox: turning it on stores the preference and registers; with the
// service then reporting Enabled, turning it off stores false and unregisters.
TEST_F(Onboarding, TheLaunchToggleStoresThenRegisters) {
    advanceTo(4);
    auto* toggle = inPane<QCheckBox>("launchAtLoginToggle");
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->hasFocus()) << "the step's control takes the keyboard";
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(m_harness.preferences.launchAtLogin());
    EXPECT_EQ(m_harness.loginItem->calls, QStringList{"register"});
    m_harness.loginItem->currentStatus = LoginItemService::Status::Enabled;
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(m_harness.preferences.launchAtLogin());
    EXPECT_EQ(m_harness.loginItem->calls, (QStringList{"register", "unregister"}));
}

// failAgain is declared before the row and filled in afterwards because the retry sets the state
// of the row it belongs to; the retry fails at once, and the shared check gets probes for the
// preparing and failed parts plus a name.
TEST(LocalModelSetupRow, TryAgainThatFailsAtOnceShowsThatItRan) {
    std::function<void()> failAgain;
    LocalModelSetupRow row("Large language model", QString::fromUtf8("About 290 MB"), [&] { failAgain(); });
    failAgain = [&] { row.setState(ModelManagerState::failed("offline")); };
    expectRetryThatFailsAtOnceShowsItRan(
        row, {[&] { return row.findChild<QWidget*>("preparing")->isVisible(); },
              [&] { return row.findChild<QWidget*>("failed")->isVisible(); }, "onboarding-setup-row"});
}

// The setup card over each state a model can be in.
TEST(LocalModelSetupRow, ShowsEachStateOfItsModel) {
    using Kind = ModelManagerState::Kind;
    int retries = 0;
    LocalModelSetupRow row("Large language model",
                           QString::fromUtf8("About 290 MB · guarded punctuation and grammar cleanup"),
                           [&] { ++retries; });
    row.resize(520, 200);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    // Exactly one of the four parts shows per state. The percentage is truncated, not rounded, so
    // 0.999 reads 99% and 0.427 reads 42%, while the bar counts thousandths, 999 and 427. At 0 and
    // at 1 the line shows the stage text alone.
    const struct {
        ModelManagerState state;
        const char* visible;
        const char* text; // of the visible part's first label
    } cases[] = {
        {ModelManagerState::notInstalled(), "notInstalled", "Preparing large language model…"},
        {ModelManagerState::preparing(0.999, "Downloading"), "preparing", "99% · Downloading"},
        {ModelManagerState::preparing(0.427, "Downloading"), "preparing", "42% · Downloading"},
        {ModelManagerState::preparing(0, "Starting"), "preparing", "Starting"},
        {ModelManagerState::preparing(1, "Warming up"), "preparing", "Warming up"},
        {ModelManagerState::ready(), "readyLabel", "Large language model is ready"},
        {ModelManagerState::failed("no space left"), "failed", "no space left"},
    };
    for (const auto& item : cases) {
        row.setState(item.state);
        for (const char* part : {"notInstalled", "preparing", "readyLabel", "failed"})
            EXPECT_EQ(row.findChild<QWidget*>(part)->isVisible(), QString(part) == item.visible)
                << part << " for " << item.text;
        const auto expected = QString::fromUtf8(item.text);
        switch (item.state.kind) {
        case Kind::NotInstalled:
            EXPECT_EQ(row.findChild<IconLabel*>("preparingLabel")->text(), expected);
            EXPECT_EQ(row.findChild<IconLabel*>("preparingLabel")->symbol(), "arrow.down.circle");
            break;
        case Kind::Preparing:
            EXPECT_EQ(row.findChild<QLabel*>("statusLine")->text(), expected);
            EXPECT_EQ(row.findChild<QProgressBar*>("progressBar")->value(),
                      qRound(item.state.progress * 1000));
            break;
        case Kind::Ready:
            EXPECT_EQ(row.findChild<IconLabel*>("readyLabel")->text(), expected);
            EXPECT_EQ(row.findChild<IconLabel*>("readyLabel")->tint(), Color::brandSage());
            break;
        // The failure message must be selectable with the mouse; this is the only failed case, so
        // one click on Try Again brings the retry count to 1.
        case Kind::Failed: {
            auto* message = row.findChild<QLabel*>("failureMessageLabel");
            EXPECT_EQ(message->text(), expected);
            EXPECT_TRUE(message->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
            EXPECT_EQ(row.findChild<IconLabel*>("failedLabel")->text(), "Large language model setup failed");
            QTest::mouseClick(row.findChild<QPushButton*>("tryAgainButton"), Qt::LeftButton);
            EXPECT_EQ(retries, 1);
            break;
        }
        }
    }
}

} // namespace
