/*
 * Writes one usage record through the history store. Once that write succeeds, it stamps and
 * announces the time of the last refresh, on the tracker's own thread.
 */
#include "Storage/UsageTracker.h"

#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Storage/HistoryStore.h"

UsageTracker::UsageTracker(HistoryStore& historyStore, QObject* parent)
    : QObject(parent), m_historyStore(historyStore) {}

QDateTime UsageTracker::distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

void UsageTracker::record(const QString& provider, const QString& model, std::optional<double> audioSeconds) {
    auto now = QDateTime::currentDateTimeUtc();
    auto written = m_historyStore.writeUsage(now, provider, model, audioSeconds);
    deliver(written, this, [this](const Outcome<void>& outcome) {
        // A write that ends without a value leaves m_lastRefreshAt as it was and emits nothing.
        if (!outcome.hasValue())
            return;
        m_lastRefreshAt = QDateTime::currentDateTimeUtc();
        Q_EMIT lastRefreshAtChanged();
    });
}
