#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

// Makes a "Try again" seen to run even when it fails again at once: the row shows preparing for a moment,
// and the failure after it names the attempt, so a repeated failure reads as a new one.
class RetryFeedback : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPreparingAtLeast{600};
    static inline const QString kPhase = QStringLiteral("Trying again…");

    // showFailure runs when the moment has passed, to show a failure that arrived during it.
    explicit RetryFeedback(std::function<void()> showFailure, QObject* parent = nullptr);

    void retried();
    // A failure waits while the preparing moment lasts.
    bool holdsFailure() const { return m_moment.isActive(); }
    // The line under a failure: empty for the first attempt, then "Attempt 2 failed." and so on.
    QString attemptLine() const;

private:
    QTimer m_moment;
    int m_retries = 0;
};
