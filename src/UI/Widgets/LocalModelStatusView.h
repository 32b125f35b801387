#pragma once

#include "Core/ModelManagerState.h"

#include <QString>
#include <QWidget>
#include <functional>

class IconLabel;
class QLabel;
class QProgressBar;
class QPushButton;
class RetryFeedback;

// The state one model row shows, case for case the model managers' state.
using LocalModelSetupState = ModelManagerState;

// One on-device model's row: its preparation with progress, its readiness, or its failure with a retry.
class LocalModelStatusView : public QWidget {
    Q_OBJECT

public:
    LocalModelStatusView(const QString& title, std::function<void()> retry, QWidget* parent = nullptr);

    void setState(const LocalModelSetupState& state);
    const LocalModelSetupState& state() const { return m_state; }

    // The line under a preparing row's progress bar.
    static QString detailLine(double progress, const QString& phase);

private:
    QWidget* createPreparing();
    QWidget* createFailed();
    void apply(const LocalModelSetupState& state);
    void tryAgain();

    const QString m_title;
    const std::function<void()> m_retry;
    LocalModelSetupState m_state;
    QWidget* m_preparing = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_detail = nullptr;
    IconLabel* m_status = nullptr;
    QWidget* m_failed = nullptr;
    IconLabel* m_failedTitle = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_attempt = nullptr;
    RetryFeedback* m_retryFeedback = nullptr;
};
