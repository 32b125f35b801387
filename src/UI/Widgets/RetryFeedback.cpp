/*
 * Counts retries and, after each one, holds failures back for kPreparingAtLeast with a single-shot
 * timer whose timeout calls showFailure.
 */
#include "UI/Widgets/RetryFeedback.h"

RetryFeedback::RetryFeedback(std::function<void()> showFailure, QObject* parent) : QObject(parent) {
    m_moment.setSingleShot(true);
    m_moment.setInterval(kPreparingAtLeast);
    connect(&m_moment, &QTimer::timeout, this, [show = std::move(showFailure)] { show(); });
}

void RetryFeedback::retried() {
    ++m_retries;
    m_moment.start();
}

QString RetryFeedback::attemptLine() const {
    if (m_retries == 0)
        return {};
    // The first attempt is not a retry, so m_retries 1 gives "Attempt 2 failed.".
    return "Attempt " + QString::number(m_retries + 1) + " failed.";
}
