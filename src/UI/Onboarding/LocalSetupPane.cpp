/*
 * Onboarding step that explains the two on-device models and holds the card showing their
 * preparation. Each time the application itself shows the pane, it asks the transcription service
 * to prepare the models.
 */
#include "UI/Onboarding/LocalSetupPane.h"

#include "Transcription/TranscriptionService.h"
#include "UI/Onboarding/LocalModelsSetupPane.h"
#include "UI/Onboarding/OnboardingPaneParts.h"
#include "UI/Widgets/ViewStyle.h"

#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

LocalSetupPane::LocalSetupPane(TranscriptionService& transcriptionService, ParakeetModelManager& speechToText,
                               QwenCleanupModelManager& languageModel, QWidget* parent)
    : QWidget(parent), m_transcriptionService(transcriptionService) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(OnboardingPaneParts::createHeading("Set up on-device dictation", this));
    layout->addWidget(createWrappedLabel(
        "Orlavine uses two models on your computer: one turns English speech into text, and one cleans up "
        "punctuation and grammar. There is no account and your recordings, transcripts, and vocabulary are "
        "never uploaded.",
        TextStyle::Body, kSecondaryOpacity, this));
    auto* models = new LocalModelsSetupPane(speechToText, languageModel, this);
    models->setObjectName("modelsCard");
    layout->addWidget(models);
    layout->addStretch(1);
}

void LocalSetupPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Whatever the states: a ready model answers at once, one under way lets this join it.
    if (!event->spontaneous())
        m_transcriptionService.prepareModels();
}
