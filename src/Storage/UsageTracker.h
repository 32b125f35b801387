#pragma once

#include <QDateTime>
#include <QObject>
#include <optional>

class HistoryStore;
class Logger;

// Appends one usage row per completed dictation to the history database, through its connection.
class UsageTracker : public QObject {
    Q_OBJECT
    Q_PROPERTY(QDateTime lastRefreshAt READ lastRefreshAt NOTIFY lastRefreshAtChanged)

public:
    UsageTracker(HistoryStore& historyStore, Logger& logger, QObject* parent = nullptr);

    // Never throws; does nothing while the history database is closed.
    void record(const QString& provider, const QString& model, std::optional<double> audioSeconds);

    // 0001-01-01 00:00 UTC until the first row is written.
    const QDateTime& lastRefreshAt() const { return m_lastRefreshAt; }
    static QDateTime distantPast();

Q_SIGNALS:
    void lastRefreshAtChanged();

private:
    HistoryStore& m_historyStore;
    Logger& m_logger;
    QDateTime m_lastRefreshAt = distantPast();
};
