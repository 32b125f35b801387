#pragma once

#include "Core/BundleInfo.h"
#include "Updates/UpdateUserDriver.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

// Checks the update feed named by the bundle information's "SUFeedURL" on a schedule and on request,
// and tells the user when a newer build exists. Without a feed address it never checks. Feeds are
// fetched over HTTPS only (plain HTTP only from this machine's loopback address).
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds firstCheckDelay = std::chrono::minutes(1);
        std::chrono::milliseconds interval = std::chrono::hours(24);
        // A feed server that stops answering fails the check after this long.
        std::chrono::milliseconds transferTimeout = std::chrono::seconds(30);
    };

    static constexpr auto kFeedKey = "SUFeedURL";

    UpdateChecker(BundleInfo bundle, std::unique_ptr<UpdateUserDriver> driver, Timing timing,
                  QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Arms the schedule when a feed address is configured.
    void startUpdater();
    // The check the user asked for; every outcome is shown.
    void checkForUpdates();

    // Whether the address may be fetched: https, or http on the loopback interface.
    static bool isAllowedFeedAddress(const QUrl& url);

private:
    void check(bool userInitiated);
    std::optional<QUrl> feedAddress(QString* problem) const;
    void finish(QNetworkReply* reply);
    UpdateCheckResult evaluate(const QByteArray& feed) const;
    void report(const UpdateCheckResult& result);
    UpdateCheckResult failure(const QString& detail) const;

    BundleInfo m_bundle;
    std::unique_ptr<UpdateUserDriver> m_driver;
    Timing m_timing;
    QNetworkAccessManager m_network;
    QTimer m_timer;
    QNetworkReply* m_pending = nullptr;
    bool m_pendingUserInitiated = false;
};
