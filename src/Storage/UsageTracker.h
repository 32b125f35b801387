#pragma once

#include <QDateTime>
#include <QObject>
#include <optional>

class HistoryStore;

// Appends one usage row per completed dictation to the history database, through the history store.
class UsageTracker : public QObject {
    Q_OBJECT
    Q_PROPERTY(QDateTime lastRefreshAt READ lastRefreshAt NOTIFY lastRefreshAtChanged)

public:
    explicit UsageTracker(HistoryStore& historyStore, QObject* parent = nullptr);

    // Never throws and returns at once; the row is written with the history's changes, and
    // lastRefreshAt moves once it is.
    void record(const QString& provider, const QString& model, std::optional<double> audioSeconds);

    // 0001-01-01 00:00 UTC until the first row is written.
    const QDateTime& lastRefreshAt() const { return m_lastRefreshAt; }
    static QDateTime distantPast();

Q_SIGNALS:
    void lastRefreshAtChanged();

private:
    HistoryStore& m_historyStore;
    QDateTime m_lastRefreshAt = distantPast();
};
