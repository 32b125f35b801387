/*
 * Schedules and runs update checks against the feed address in the bundle information and hands
 * each outcome to the user driver. check resolves and vets the address, starts one GET at a time
 * and guards its size. finish rejects oversized, failed or redirected-away replies, evaluate picks
 * the newest release above this build, and report decides whether the driver sees it. m_pending
 * and m_pendingUserInitiated link these steps: a check that arrives while one is in flight only
 * merges its user flag into the running one.
 */
#include "Updates/UpdateChecker.h"

#include "Core/Logger.h"
#include "Updates/SoftwareVersion.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

bool isLoopback(const QString& host) {
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// An appcast is a few kilobytes; anything far larger is not one and is not read to the end.
constexpr qint64 kMaxFeedBytes = 1 << 20;
// Name of a property set on a reply that was aborted for its size, so finish can tell that abort
// from other errors.
constexpr auto kTooLarge = "orlavineFeedTooLarge";

} // namespace

UpdateChecker::UpdateChecker(BundleInfo bundle, std::unique_ptr<UpdateUserDriver> driver, Timing timing,
                             QObject* parent)
    : QObject(parent), m_bundle(std::move(bundle)), m_driver(std::move(driver)), m_timing(timing) {
    // The first timeout comes after firstCheckDelay; resetting the interval here makes each later
    // timeout come after the regular interval, since the timer keeps repeating.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_timer.setInterval(m_timing.interval);
        check(false);
    });
}

// An in-flight request is aborted rather than left running once the checker is gone.
UpdateChecker::~UpdateChecker() {
    if (m_pending)
        m_pending->abort();
}

// A URL with no host fails even under https; plain http passes only when isLoopback accepts the
// host.
bool UpdateChecker::isAllowedFeedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    auto scheme = url.scheme().toLower();
    return scheme == "https" || (scheme == "http" && isLoopback(url.host()));
}

void UpdateChecker::startUpdater() {
    // An absent or empty feed key leaves the timer unarmed, so no scheduled check runs;
    // checkForUpdates still works and reports notConfigured.
    if (m_bundle.stringValue(kFeedKey).value_or(QString()).isEmpty())
        return;
    m_timer.setInterval(m_timing.firstCheckDelay);
    m_timer.start();
}

void UpdateChecker::checkForUpdates() {
    check(true);
}

// There are three outcomes. No configured address gives nothing and leaves problem empty; an
// address that fails isAllowedFeedAddress gives nothing and sets problem; otherwise the URL is
// returned. StrictMode makes malformed text yield an invalid URL instead of a repaired one.
std::optional<QUrl> UpdateChecker::feedAddress(QString* problem) const {
    auto text = m_bundle.stringValue(kFeedKey).value_or(QString());
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!isAllowedFeedAddress(url)) {
        *problem = "the feed address \"" + text + "\" is not an HTTPS address";
        return std::nullopt;
    }
    return url;
}

void UpdateChecker::check(bool userInitiated) {
    if (m_pending) {
        // The user gets the answer of the check already under way.
        m_pendingUserInitiated = m_pendingUserInitiated || userInitiated;
        return;
    }
    QString problem;
    auto address = feedAddress(&problem);
    // An empty problem means nothing is configured, while a set problem is a failure. Scheduled
    // checks only log here, so nothing pops up unasked.
    if (!address) {
        if (!problem.isEmpty())
            Logger::shared().warn("Update check skipped: " + problem);
        if (userInitiated) {
            m_driver->show(problem.isEmpty() ? UpdateCheckResult{UpdateCheckResult::Kind::notConfigured,
                                                                 std::nullopt,
                                                                 m_bundle.shortVersion(),
                                                                 {}}
                                             : failure(problem),
                           true);
        }
        return;
    }

    QNetworkRequest request(*address);
    // The timeout is in milliseconds; a stalled transfer then fails the check instead of holding
    // m_pending forever.
    request.setTransferTimeout(static_cast<int>(m_timing.transferTimeout.count()));
    request.setHeader(QNetworkRequest::UserAgentHeader, m_bundle.displayName() + "/" +
                                                            m_bundle.shortVersion() + " (" +
                                                            m_bundle.buildVersion() + ")");
    // Set afresh for each request; a check that arrives while it runs can only turn it on.
    m_pendingUserInitiated = userInitiated;
    m_pending = m_network.get(request);
    // total is -1 when the server sends no length, so in that case only the received count guards
    // the limit. Either count over 1 MiB aborts. The handler captures this reply rather than
    // reading m_pending, so it stays tied to its own request.
    connect(m_pending, &QNetworkReply::downloadProgress, this,
            [reply = m_pending](qint64 received, qint64 total) {
                if (received > kMaxFeedBytes || total > kMaxFeedBytes) {
                    reply->setProperty(kTooLarge, true);
                    reply->abort();
                }
            });
    connect(m_pending, &QNetworkReply::finished, this, [this, reply = m_pending] { finish(reply); });
}

void UpdateChecker::finish(QNetworkReply* reply) {
    // deleteLater keeps the reply readable for the rest of this method, and clearing m_pending
    // lets the next check start a new request.
    reply->deleteLater();
    m_pending = nullptr;
    // Checked before error(), because an abort for size also reads as an error and this message is
    // clearer.
    if (reply->property(kTooLarge).toBool()) {
        Logger::shared().warn("Update check failed: the feed is larger than " +
                              QString::number(kMaxFeedBytes) + " bytes");
        report(failure("the update feed is too large"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        Logger::shared().warn("Update check failed: " + reply->errorString());
        report(failure(reply->errorString()));
        return;
    }
    // reply->url() is the address after any redirects that were followed, so a feed that moves off
    // HTTPS is refused even though the first address was allowed.
    if (!isAllowedFeedAddress(reply->url())) {
        Logger::shared().warn("Update check failed: the feed was redirected to \"" + reply->url().toString() +
                              "\", which is not an HTTPS address");
        report(failure("the feed was redirected to an address that is not HTTPS"));
        return;
    }
    report(evaluate(reply->readAll()));
}

// Fails when this build's own version is not dotted numeric, since nothing could be compared with
// it. Items whose version does not parse are skipped; of the rest, an item wins only if it is
// strictly newer than the build and than the best so far, so among equal versions the earliest in
// the feed stays. Example: build 1.2 with items 1.10, 1.9 and 1.10.0 yields the 1.10 item.
UpdateCheckResult UpdateChecker::evaluate(const QByteArray& feed) const {
    auto current = SoftwareVersion::parse(m_bundle.buildVersion());
    if (!current) {
        Logger::shared().warn("Update check failed: this build's version \"" + m_bundle.buildVersion() +
                              "\" is not a dotted number");
        return failure("this build has no comparable version");
    }
    std::vector<AppcastItem> items;
    try {
        items = parseAppcast(feed);
    } catch (const AppcastError& error) {
        Logger::shared().warn("Update feed unreadable: " + QString::fromStdString(error.what()));
        return failure("the update feed could not be read");
    }

    std::optional<AppcastItem> newest;
    std::optional<SoftwareVersion> newestVersion;
    for (const auto& item : items) {
        auto version = SoftwareVersion::parse(item.version);
        if (!version) {
            Logger::shared().warn("Update feed item skipped: version \"" + Logger::quoted(item.version) +
                                  "\" is not a dotted number");
            continue;
        }
        if (*version > *current && (!newestVersion || *version > *newestVersion)) {
            newest = item;
            newestVersion = version;
        }
    }
    // An unfit user-facing version drops only that string, not the item, so displayVersion falls
    // back to the build version.
    if (newest && !newest->shortVersionString.isEmpty() &&
        !SoftwareVersion::isDisplayable(newest->shortVersionString)) {
        Logger::shared().warn("Update feed item " + newest->version + ": shortVersionString \"" +
                              Logger::quoted(newest->shortVersionString) + "\" is not a version; showing " +
                              newest->version);
        newest->shortVersionString.clear();
    }
    if (newest)
        return {UpdateCheckResult::Kind::updateAvailable, newest, m_bundle.shortVersion(), {}};
    return {UpdateCheckResult::Kind::upToDate, std::nullopt, m_bundle.shortVersion(), {}};
}

UpdateCheckResult UpdateChecker::failure(const QString& detail) const {
    return {UpdateCheckResult::Kind::failed, std::nullopt, m_bundle.shortVersion(), detail};
}

// The flag is reset so the next check starts unmarked. User-asked checks show every result;
// scheduled ones show only an available update.
void UpdateChecker::report(const UpdateCheckResult& result) {
    bool userInitiated = m_pendingUserInitiated;
    m_pendingUserInitiated = false;
    if (userInitiated || result.kind == UpdateCheckResult::Kind::updateAvailable)
        m_driver->show(result, userInitiated);
}
