#include "Storage/UsageTracker.h"

#include "Core/Logger.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/HistoryStore.h"
#include "Storage/StorageError.h"
#include "Storage/StorageTime.h"

UsageTracker::UsageTracker(HistoryStore& historyStore, Logger& logger, QObject* parent)
    : QObject(parent), m_historyStore(historyStore), m_logger(logger) {}

QDateTime UsageTracker::distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

void UsageTracker::record(const QString& provider, const QString& model, std::optional<double> audioSeconds) {
    auto* queue = m_historyStore.dbQueue();
    if (!queue)
        return;
    auto now = QDateTime::currentDateTimeUtc();
    try {
        queue->write([&](Database& database) {
            database.execute(
                "INSERT INTO usage (created_at, provider, model, audio_seconds, cleanup_input_tokens, "
                "cleanup_output_tokens) VALUES (?, ?, ?, ?, NULL, NULL)",
                {secondsSince1970(now), provider, model, audioSeconds});
        });
    } catch (const StorageError& error) {
        m_logger.warn("usage record failed: " + error.localizedDescription());
        return;
    }
    m_lastRefreshAt = QDateTime::currentDateTimeUtc();
    Q_EMIT lastRefreshAtChanged();
}
