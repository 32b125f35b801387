#pragma once

#include <QWidget>

class ParakeetModelManager;
class QwenCleanupModelManager;
class TranscriptionService;

// The setup step: what the two on-device models are for, and their preparation, started each time
// the step is shown.
class LocalSetupPane : public QWidget {
    Q_OBJECT

public:
    LocalSetupPane(TranscriptionService& transcriptionService, ParakeetModelManager& speechToText,
                   QwenCleanupModelManager& languageModel, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TranscriptionService& m_transcriptionService;
};
