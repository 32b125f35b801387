/*
 * Declares the transcription pane and the set of services it listens to and drives. The pane holds
 * these services by reference through Services, so they must outlive it. It exposes the current
 * test output and testing flag for reading.
 */
#pragma once

#include "UI/Settings/SettingsPage.h"

#include <QString>

class DictationSession;
class LocalModelStatusView;
class ParakeetModelManager;
class PermissionCoordinator;
class QLabel;
class QPushButton;
class QwenCleanupModelManager;
class TranscriptionService;

// The transcription pane: what stays on the machine, the two on-device models' state with a retry,
// and a two-second test recording through the recorder and the transcription service.
class LocalOnlyTranscriptionSettingsView : public SettingsPage {
    Q_OBJECT

public:
    // References to the services the pane uses. Copying the struct into m_services copies only the
    // references, not the objects.
    struct Services {
        PermissionCoordinator& permissions;
        DictationSession& session;
        ParakeetModelManager& parakeetModel;
        QwenCleanupModelManager& qwenCleanupModel;
        TranscriptionService& transcriptionService;
    };

    explicit LocalOnlyTranscriptionSettingsView(Services services, QWidget* parent = nullptr);

    const QString& testOutput() const { return m_testOutput; }
    // True from the start of a test until its final message, and the test button stays disabled
    // meanwhile.
    bool testing() const { return m_testing; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addPrivacySection();
    void addModelsSection();
    void addDiagnosticsSection();
    void startTestRecording();
    void setTesting(bool testing);
    void setTestOutput(const QString& text);
    void updateTestButton();

    Services m_services;
    // The last text shown under the test button; empty while that label is hidden.
    QString m_testOutput;
    bool m_testing = false;
    LocalModelStatusView* m_speechRow = nullptr;
    LocalModelStatusView* m_languageRow = nullptr;
    QPushButton* m_testButton = nullptr;
    QLabel* m_testOutputLabel = nullptr;
    QLabel* m_testBlockedLabel = nullptr;
};
