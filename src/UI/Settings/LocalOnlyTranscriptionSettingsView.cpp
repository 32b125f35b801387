/*
 * Builds the transcription pane with three sections: a privacy notice, a status row for each
 * on-device model with a retry action, and a test recording. updateTestButton recomputes the test
 * button whenever a model's state, the microphone permission, the dictation session or the pane's
 * testing flag changes. The button is enabled only when no test is running, the recorder is free,
 * microphone access is granted and the models are ready. A test run starts the session, stops it
 * after kTestRecordingMs, transcribes the recording, deletes its file and reports each step in the
 * output label.
 */
#include "UI/Settings/LocalOnlyTranscriptionSettingsView.h"

#include "Audio/AudioArchive.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Dictation/DictationSession.h"
#include "Permissions/PermissionCoordinator.h"
#include "Style/BrandColors.h"
#include "Style/Typography.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/TranscriptionService.h"
#include "UI/Settings/SettingsForm.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/IconLabel.h"
#include "UI/Widgets/LocalModelStatusView.h"
#include "UI/Widgets/ViewStyle.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The test's length, which matches the "2 seconds" in the button text.
constexpr int kTestRecordingMs = 2000;

// A hidden, wrapping line under the test button in the callout style and the secondary colour.
QLabel* calloutLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Typography::textFont(TextStyle::Callout));
    setTextOpacity(*label, kSecondaryOpacity);
    label->hide();
    return label;
}

} // namespace

LocalOnlyTranscriptionSettingsView::LocalOnlyTranscriptionSettingsView(Services services, QWidget* parent)
    : SettingsPage(parent), m_services(services) {
    addPrivacySection();
    addModelsSection();
    addDiagnosticsSection();
    // Each model's state change updates its own row and also the test button, since ready models
    // are one condition for enabling the test.
    connect(&m_services.parakeetModel, &ParakeetModelManager::stateChanged, this,
            [this](const ModelManagerState& state) {
                m_speechRow->setState(state);
                updateTestButton();
            });
    connect(&m_services.qwenCleanupModel, &QwenCleanupModelManager::stateChanged, this,
            [this](const ModelManagerState& state) {
                m_languageRow->setState(state);
                updateTestButton();
            });
    connect(&m_services.permissions, &PermissionCoordinator::micChanged, this,
            [this] { updateTestButton(); });
    // The recorder is shared with dictation: no test while another recording holds it.
    connect(&m_services.session, &DictationSession::changed, this, [this] { updateTestButton(); });
    updateTestButton();
}

void LocalOnlyTranscriptionSettingsView::addPrivacySection() {
    auto* section = addSection("Private by design");
    auto* label = new IconLabel(this);
    label->setObjectName("privacyLabel");
    label->setContent("lock.shield.fill", "Everything happens on this computer", Color::brandSage());
    section->addWidget(label);
    section->addWidget(createFootnote(
        "Your recordings, transcripts, vocabulary, and usage data are not sent to Orlavine or an external "
        "transcription service. Internet access is only needed to download the models and app updates.",
        this));
}

void LocalOnlyTranscriptionSettingsView::addModelsSection() {
    auto* section = addSection("On-device models");
    // The retry is queued through runOnMain and checks the QPointer before calling, so a manager
    // destroyed in the meantime is skipped.
    QPointer<ParakeetModelManager> speech(&m_services.parakeetModel);
    m_speechRow = new LocalModelStatusView(
        "Speech-to-text model",
        [this, speech] {
            runOnMain(this, [speech] {
                if (speech)
                    speech->prepareIfNeeded();
            });
        },
        this);
    m_speechRow->setObjectName("speechModelStatus");
    m_speechRow->setState(m_services.parakeetModel.state());
    QPointer<QwenCleanupModelManager> cleanup(&m_services.qwenCleanupModel);
    // Same retry pattern as the speech row, but this row calls prepare rather than
    // prepareIfNeeded.
    m_languageRow = new LocalModelStatusView(
        "Large language model",
        [this, cleanup] {
            runOnMain(this, [cleanup] {
                if (cleanup)
                    cleanup->prepare();
            });
        },
        this);
    m_languageRow->setObjectName("languageModelStatus");
    m_languageRow->setState(m_services.qwenCleanupModel.state());
    section->addWidget(m_speechRow);
    section->addWidget(m_languageRow);
    section->addWidget(createFootnote("Orlavine downloads both models automatically. They are cached on this "
                                      "computer and work offline after setup. Speech recognition currently "
                                      "supports English.",
                                      this));
}

void LocalOnlyTranscriptionSettingsView::addDiagnosticsSection() {
    auto* section = addSection("Diagnostics");
    m_testButton = ActionButton::bordered("Test recording (2 seconds)", this);
    m_testButton->setObjectName("testRecordingButton");
    connect(m_testButton, &QPushButton::clicked, this, [this] { startTestRecording(); });
    m_testOutputLabel = calloutLabel("testOutputLabel", this);
    m_testBlockedLabel = calloutLabel("testBlockedReason", this);
    section->addWidget(m_testButton, 0, Qt::AlignLeft);
    section->addWidget(m_testBlockedLabel);
    section->addWidget(m_testOutputLabel);
}

void LocalOnlyTranscriptionSettingsView::showEvent(QShowEvent* event) {
    SectionContent::showEvent(event);
    // Only non-spontaneous shows prepare the models. These come from the application itself, such
    // as switching to this pane. Spontaneous shows come from the window system, for example
    // restoring a minimised window, and do not repeat the call.
    if (!event->spontaneous())
        m_services.transcriptionService.prepareModels();
}

void LocalOnlyTranscriptionSettingsView::updateTestButton() {
    m_testButton->setText(m_testing ? "Recording…" : "Test recording (2 seconds)");
    // An empty reason means the recorder is free for a test. A non-empty reason is also shown
    // under the button.
    const QString blocked = m_services.session.busyReason(DictationOwner::TestRecording);
    // All four conditions must hold. If the models are still downloading, the button stays
    // disabled but no reason line appears, because only a busy recorder fills that label.
    m_testButton->setEnabled(!m_testing && blocked.isEmpty() &&
                             m_services.permissions.mic() == PermissionState::granted &&
                             m_services.transcriptionService.modelsReady());
    m_testBlockedLabel->setText(blocked);
    m_testBlockedLabel->setVisible(!blocked.isEmpty());
}

void LocalOnlyTranscriptionSettingsView::setTesting(bool testing) {
    m_testing = testing;
    updateTestButton();
}

void LocalOnlyTranscriptionSettingsView::setTestOutput(const QString& text) {
    // The text is kept for the testOutput accessor. An empty text hides the label.
    m_testOutput = text;
    m_testOutputLabel->setText(text);
    m_testOutputLabel->setVisible(!text.isEmpty());
}

void LocalOnlyTranscriptionSettingsView::startTestRecording() {
    // Guards against a second click, and against the recorder being taken between the last update
    // and this click.
    if (m_testing || !m_services.session.busyReason(DictationOwner::TestRecording).isEmpty())
        return;
    setTesting(true);
    setTestOutput("Recording…");

    // The run belongs to the service, not to the pane: a recording once started is stopped and its file
    // deleted even when the pane is discarded meanwhile.
    auto* run = new QObject(&m_services.transcriptionService);
    // The pane is only watched, not kept alive. After it is destroyed, show stops touching it, but
    // the run still finishes.
    QPointer<LocalOnlyTranscriptionSettingsView> pane(this);
    // show puts text in the pane while the pane exists. A finished call also clears the testing
    // flag and schedules deletion of run, the context of the timer and of both deliveries.
    auto show = [pane, run](const QString& text, bool finished) {
        if (pane) {
            pane->setTestOutput(text);
            if (finished)
                pane->setTesting(false);
        }
        if (finished)
            run->deleteLater();
    };
    DictationSession& session = m_services.session;
    TranscriptionService& service = m_services.transcriptionService;
    // If the start fails, the run ends at once with the session's failure message. If it succeeds,
    // a timer is armed to stop the recording after kTestRecordingMs.
    deliver(session.start(DictationOwner::TestRecording, false), run,
            [run, show, &session, &service](const Outcome<void>& started) {
                if (!started.hasValue()) {
                    show("Couldn't start: " + DictationSession::failureMessage(started), true);
                    return;
                }
                QTimer::singleShot(kTestRecordingMs, run, [run, show, &session, &service] {
                    // An empty result from stop means nothing was captured, and the run ends with
                    // that message.
                    auto recording = session.stop(DictationOwner::TestRecording);
                    if (!recording) {
                        show("No recording captured.", true);
                        return;
                    }
                    // This call is not finished, so the testing flag stays set while the
                    // transcription runs.
                    show("Transcribing on this computer…", false);
                    deliver(service.transcribe(*recording), run,
                            [show, path = recording->path](const Outcome<TranscriptionResult>& outcome) {
                                QString text;
                                if (outcome.hasValue())
                                    text = outcome.value().text.isEmpty() ? "(empty transcript)"
                                                                          : outcome.value().text;
                                else
                                    text = "Error: " + DictationSession::failureMessage(outcome);
                                // The file is removed after both success and error, before the
                                // final text is shown.
                                removeFileQuietly(path);
                                show(text, true);
                            });
                });
            });
}
