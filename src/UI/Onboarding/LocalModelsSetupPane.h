#pragma once

#include "Core/ModelManagerState.h"
#include "UI/Widgets/RoundedCard.h"

#include <functional>

class IconLabel;
class ParakeetModelManager;
class QLabel;
class QProgressBar;
class QwenCleanupModelManager;
class RetryFeedback;

// One model's line in the setup card: its download with progress, its readiness, or its failure with
// a retry of that model alone.
class LocalModelSetupRow : public QWidget {
    Q_OBJECT

public:
    LocalModelSetupRow(const QString& title, const QString& sizeText, std::function<void()> retry,
                       QWidget* parent = nullptr);

    void setState(const ModelManagerState& state);
    const ModelManagerState& state() const { return m_state; }

private:
    QWidget* createNotInstalled(const QString& sizeText);
    QWidget* createPreparing(const QString& sizeText);
    QWidget* createFailed();
    void apply(const ModelManagerState& state);
    void tryAgain();

    const QString m_title;
    const std::function<void()> m_retry;
    ModelManagerState m_state;
    IconLabel* m_ready;
    QWidget* m_notInstalled;
    QWidget* m_preparing;
    QProgressBar* m_progress;
    QLabel* m_status;
    QWidget* m_failed;
    QLabel* m_message;
    QLabel* m_attempt;
    RetryFeedback* m_retryFeedback;
};

// Both on-device models as they are prepared, following each manager's state.
class LocalModelsSetupPane : public RoundedCard {
    Q_OBJECT

public:
    LocalModelsSetupPane(ParakeetModelManager& speechToText, QwenCleanupModelManager& languageModel,
                         QWidget* parent = nullptr);
};
