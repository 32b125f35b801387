/*
 * Tests the update checker end to end against LoopbackHttpServer. Each test builds a bundle-info
 * file with build 7 and an optional feed address, serves hand-made appcast feeds, and records what
 * the checker hands its user driver. Parameterized cases cover how feeds are chosen from, refused
 * or reported as unreadable, and which feed addresses are allowed. Others cover scheduled versus
 * user-started checks and their overlap, the controller that owns the checker, version parsing and
 * ordering, and how the message-box driver words each outcome as plain text.
 */
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"
#include "Updates/AppcastFeed.h"
#include "Updates/LoopbackHttpServer.h"
#include "Updates/MessageBoxUpdateUserDriver.h"
#include "Updates/SoftwareVersion.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdaterController.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Kind = UpdateCheckResult::Kind;

// Finds the first visible top-level message box, or nullptr. This works only because the driver
// under test shows its box without blocking, so the test regains control while the box is open.
QMessageBox* openMessageBox() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

struct Shown {
    UpdateCheckResult result;
    bool userInitiated;
};

// Stands in for the user interface. Every result the checker shows is appended, with whether the
// user asked for it, to a vector the fixture owns and that outlives each checker.
class RecordingUserDriver final : public UpdateUserDriver {
public:
    explicit RecordingUserDriver(std::vector<Shown>& shown) : m_shown(shown) {}
    void show(const UpdateCheckResult& result, bool userInitiated) override {
        m_shown.push_back({result, userInitiated});
    }

private:
    std::vector<Shown>& m_shown;
};

QByteArray appcast(const QByteArray& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel><title>Orlavine</title>)" +
           items + "</channel></rss>";
}

// shortVersion goes raw into title, link, shortVersionString and enclosure address, so a case that
// wants markup in it must entity-escape it itself.
QByteArray item(const QByteArray& version, const QByteArray& shortVersion) {
    return "<item><title>Orlavine " + shortVersion + "</title><link>https://orlavine.example/releases/" +
           shortVersion + "</link><sparkle:version>" + version +
           "</sparkle:version><sparkle:shortVersionString>" + shortVersion +
           "</sparkle:shortVersionString><enclosure url=\"https://orlavine.example/Orlavine-" + shortVersion +
           ".tar.gz\" length=\"1\" type=\"application/octet-stream\"/></item>";
}

class UpdateCheckerTest : public ::testing::Test {
protected:
    // A bundle of build 7 ("1.3.0"), with the given feed address (none when empty).
    BundleInfo bundle(const QString& feed) {
        QJsonObject info{
            {"CFBundleName", "Orlavine"}, {"CFBundleShortVersionString", "1.3.0"}, {"CFBundleVersion", "7"}};
        // With no key the bundle has no feed, the case the checker reports as notConfigured.
        if (!feed.isEmpty())
            info.insert(UpdateChecker::kFeedKey, feed);
        writeFile(m_directory.file("bundle-info.json"), QJsonDocument(info).toJson());
        return BundleInfo(m_directory.file("bundle-info.json"));
    }
    // Each call rewrites the same bundle file. A zero first Timing duration sends the first
    // scheduled check at once, and the third bounds how long a request may go unanswered, as the
    // tests below rely on.
    std::unique_ptr<UpdateChecker> checker(const QString& feed, UpdateChecker::Timing schedule = {}) {
        return std::make_unique<UpdateChecker>(bundle(feed), std::make_unique<RecordingUserDriver>(m_shown),
                                               schedule);
    }
    // Waits for a result, expects exactly one, and returns the first, or a static empty Shown when
    // none came so callers never read an empty vector. Callers copy it because a later push_back
    // could move the element.
    const Shown& onlyShown() {
        EXPECT_TRUE(waitUntil([&] { return !m_shown.empty(); }));
        EXPECT_EQ(m_shown.size(), 1u);
        static const Shown none{};
        return m_shown.empty() ? none : m_shown.front();
    }

    ScratchDirectory m_directory;
    LoopbackHttpServer m_server;
    std::vector<Shown> m_shown;
    LogCapture m_log;
};

// An empty warning means no WARN line may be logged; otherwise the log must contain " WARN "
// followed by that text, so a case can give just a prefix.
struct FeedCase {
    const char* name;
    int status;
    QByteArray body;
    Kind kind;
    QString updateVersion;
    QString warning;
};

class UserCheck : public UpdateCheckerTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(UserCheck, ShowsWhatTheFeedSays) {
    m_server.respond(GetParam().status, GetParam().body);
    auto updates = checker(m_server.url());
    updates->checkForUpdates();
    auto shown = onlyShown();
    // checkForUpdates is the user-started path, so every case here expects userInitiated.
    EXPECT_TRUE(shown.userInitiated);
    EXPECT_EQ(shown.result.kind, GetParam().kind);
    EXPECT_EQ(shown.result.currentVersion, "1.3.0");
    if (GetParam().kind == Kind::updateAvailable) {
        ASSERT_TRUE(shown.result.update.has_value());
        EXPECT_EQ(shown.result.update->displayVersion(), GetParam().updateVersion);
    } else {
        EXPECT_EQ(shown.result.update, std::nullopt);
    }
    if (GetParam().warning.isEmpty())
        EXPECT_FALSE(m_log.contains(" WARN ")) << m_log.text().toStdString();
    else
        EXPECT_TRUE(m_log.contains(" WARN " + GetParam().warning)) << m_log.text().toStdString();
}

// Builds 6, 9 and 8 out of order against current build 7 pick build 9, so the newest build wins
// regardless of feed order, and an equal build is not newer. In the markup case the feed escapes
// its text and the parser yields the raw markup; that is no version, so build 9 is displayed
// instead. Oversized pads the feed with a 6 MiB comment (6 << 20) past the 1048576-byte limit.
// DeeplyNested opens 100000 elements against a 32-level limit, and TruncatedXml keeps only the
// first 200 bytes.
INSTANTIATE_TEST_SUITE_P(
    Feeds, UserCheck,
    ::testing::Values(
        FeedCase{"NewerBuild",
                 200,
                 appcast(item("6", "1.2.0") + item("9", "1.4.0") + item("8", "1.3.5")),
                 Kind::updateAvailable,
                 "1.4.0",
                 {}},
        FeedCase{"SameBuild", 200, appcast(item("7", "1.3.0")), Kind::upToDate, {}, {}},
        FeedCase{"OlderOnly", 200, appcast(item("3", "1.0.0")), Kind::upToDate, {}, {}},
        FeedCase{"NoItems", 200, appcast(""), Kind::upToDate, {}, {}},
        FeedCase{"NonNumericVersionIsSkipped", 200,
                 appcast(item("1.2.beta", "1.2 beta") + item("8", "1.3.1")), Kind::updateAvailable, "1.3.1",
                 "Update feed item skipped: version \"1.2.beta\" is not a dotted number"},
        // A feed once showed its version as large red text beside a file:///etc/passwd link.
        FeedCase{"MarkupInTheShownVersionIsNotShown", 200,
                 appcast(item("9", "&lt;font color=red size=7&gt;9.9&lt;/font&gt;")), Kind::updateAvailable,
                 "9",
                 "Update feed item 9: shortVersionString \"<font color=red size=7>9.9</font>\" is not a "
                 "version; showing 9"},
        FeedCase{"OnlyNonNumericVersions",
                 200,
                 appcast(item("1.2.beta", "1.2 beta")),
                 Kind::upToDate,
                 {},
                 "Update feed item skipped: version \"1.2.beta\""},
        FeedCase{
            "NotXml", 200, "this is not XML at all", Kind::failed, {}, "Update feed unreadable: not XML"},
        FeedCase{"HtmlPage",
                 200,
                 "<html><body>Moved</body></html>",
                 Kind::failed,
                 {},
                 "Update feed unreadable: not an RSS feed"},
        FeedCase{"TruncatedXml",
                 200,
                 appcast(item("9", "1.4.0")).left(200),
                 Kind::failed,
                 {},
                 "Update feed unreadable: malformed XML"},
        FeedCase{"ServerError", 500, "", Kind::failed, {}, "Update check failed: "},
        // A hostile feed is refused early: not read to its end, not parsed to its depth.
        FeedCase{"Oversized",
                 200,
                 appcast(item("9", "1.4.0") + "<!--" + QByteArray(6 << 20, 'x') + "-->"),
                 Kind::failed,
                 {},
                 "Update check failed: the feed is larger than 1048576 bytes"},
        FeedCase{"DeeplyNested",
                 200,
                 appcast(item("9", "1.4.0") + "<item>" + QByteArray("<x>").repeated(100000) +
                         QByteArray("</x>").repeated(100000) + "</item>"),
                 Kind::failed,
                 {},
                 "Update feed unreadable: malformed XML: elements nested deeper than 32 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheckerTest, EnclosureAttributesCarryTheVersion) {
    // With no version elements, the version attributes on the enclosure fill the item and
    // releaseNotesLink fills the fourth field; AppcastItem compares field by field.
    auto items = parseAppcast(
        appcast(R"(<item><title>Orlavine 2</title><sparkle:releaseNotesLink>https://o.example/notes)"
                R"(</sparkle:releaseNotesLink><enclosure url="https://o.example/o.tar.gz" )"
                R"(sparkle:version="12" sparkle:shortVersionString="2.0"/></item>)"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (AppcastItem{"Orlavine 2", "12", "2.0", QUrl("https://o.example/notes"),
                                     QUrl("https://o.example/o.tar.gz")}));
}

TEST_F(UpdateCheckerTest, NoFeedAddressNeverChecksAndSaysSoWhenAsked) {
    // The 10 ms timings would fire many scheduled checks during the 100 ms wait if a missing feed
    // did not stop them; none is fetched or shown.
    auto updates = checker({}, {std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
    updates->startUpdater();
    QTest::qWait(100);
    EXPECT_TRUE(m_shown.empty());
    updates->checkForUpdates();
    EXPECT_EQ(onlyShown().result.kind, Kind::notConfigured);
    EXPECT_EQ(m_server.requests(), 0);
}

class RefusedAddress : public UpdateCheckerTest, public ::testing::WithParamInterface<const char*> {};

// None of these addresses is the test server. The checker must refuse each one before any request
// and report failed rather than notConfigured, since an address is present.
TEST_P(RefusedAddress, IsNeverFetched) {
    auto updates = checker(QString::fromUtf8(GetParam()));
    updates->checkForUpdates();
    auto shown = onlyShown();
    EXPECT_EQ(shown.result.kind, Kind::failed);
    EXPECT_TRUE(m_log.contains("WARN Update check skipped: the feed address \"" +
                               QString::fromUtf8(GetParam()) + "\" is not an HTTPS address"));
}

INSTANTIATE_TEST_SUITE_P(Addresses, RefusedAddress,
                         ::testing::Values("http://updates.orlavine.example/appcast.xml",
                                           "ftp://127.0.0.1/appcast.xml", "file:///etc/passwd", "not a url",
                                           "http://10.0.0.1/appcast.xml"));

// Plain HTTP passes only for loopback hosts by name or address; a host that merely begins with the
// loopback digits, or HTTPS with no host, is refused.
TEST(UpdateFeedAddress, HttpsAnywhereAndHttpOnlyOnLoopback) {
    EXPECT_TRUE(UpdateChecker::isAllowedFeedAddress(QUrl("https://updates.orlavine.example/appcast.xml")));
    EXPECT_TRUE(UpdateChecker::isAllowedFeedAddress(QUrl("http://127.0.0.1:8080/appcast.xml")));
    EXPECT_TRUE(UpdateChecker::isAllowedFeedAddress(QUrl("http://[::1]/appcast.xml")));
    EXPECT_TRUE(UpdateChecker::isAllowedFeedAddress(QUrl("http://localhost/appcast.xml")));
    EXPECT_FALSE(UpdateChecker::isAllowedFeedAddress(QUrl("http://127.0.0.1.example.com/appcast.xml")));
    EXPECT_FALSE(UpdateChecker::isAllowedFeedAddress(QUrl("https:///appcast.xml")));
}

// Up-to-date results from scheduled checks are silent: three requests prove the schedule repeats
// while nothing is shown, then a newer build in the feed is shown with userInitiated false.
TEST_F(UpdateCheckerTest, ScheduledChecksRepeatAndOnlyAnAvailableUpdateIsShown) {
    m_server.respond(200, appcast(item("7", "1.3.0")));
    auto updates = checker(m_server.url(), {std::chrono::milliseconds(20), std::chrono::milliseconds(100)});
    updates->startUpdater();
    ASSERT_TRUE(waitUntil([&] { return m_server.requests() >= 3; }));
    EXPECT_TRUE(m_shown.empty());

    m_server.respond(200, appcast(item("8", "1.3.1")));
    ASSERT_TRUE(waitUntil([&] { return !m_shown.empty(); }));
    EXPECT_FALSE(m_shown.front().userInitiated);
    EXPECT_EQ(m_shown.front().result.kind, Kind::updateAvailable);
}

TEST_F(UpdateCheckerTest, UserCheckDuringAScheduledOneGetsItsAnswer) {
    m_server.respond(200, appcast(item("7", "1.3.0")));
    // A zero first delay sends the scheduled check at once; hold keeps it in flight while the user
    // asks.
    auto updates = checker(m_server.url(), {std::chrono::milliseconds(0), std::chrono::hours(1)});
    m_server.hold();
    updates->startUpdater();
    ASSERT_TRUE(waitUntil([&] { return m_server.requests() == 1; }));
    updates->checkForUpdates();
    m_server.release();
    auto shown = onlyShown();
    EXPECT_TRUE(shown.userInitiated);
    EXPECT_EQ(shown.result.kind, Kind::upToDate);
    // The user's check joins the request already in flight: one request, one answer, shown as
    // user-initiated.
    EXPECT_EQ(m_server.requests(), 1);
}

TEST_F(UpdateCheckerTest, FeedServerThatNeverAnswersFailsTheCheck) {
    m_server.hold();
    // Only the third duration is short, so no scheduled check runs and the held request fails
    // after 200 ms.
    auto updates = checker(m_server.url(),
                           {std::chrono::hours(1), std::chrono::hours(1), std::chrono::milliseconds(200)});
    updates->checkForUpdates();
    auto shown = onlyShown();
    EXPECT_EQ(shown.result.kind, Kind::failed);
    EXPECT_TRUE(m_log.contains("WARN Update check failed: "));
    // Answers the held connection before the fixture's server goes away.
    m_server.release();
}

TEST_F(UpdateCheckerTest, ControllerChecksOnlyOnceItExists) {
    m_server.respond(200, appcast(item("9", "1.4.0")));
    UpdaterController updater;
    // Before startUpdater there is no controller, and checkForUpdates sends nothing.
    EXPECT_EQ(updater.controller(), nullptr);
    updater.checkForUpdates();
    QTest::qWait(50);
    EXPECT_EQ(m_server.requests(), 0);

    // The controller takes the checker's unique_ptr and owns it from here.
    updater.startUpdater(checker(m_server.url()));
    ASSERT_NE(updater.controller(), nullptr);
    updater.checkForUpdates();
    EXPECT_EQ(onlyShown().result.kind, Kind::updateAvailable);
}

TEST_F(UpdateCheckerTest, BuiltBundleWithoutAFeedSaysUpdatesAreNotConfigured) {
    UpdaterController updater;
    // With no checker given, startUpdater uses its own bundle; the test expects that bundle to
    // have no feed and its result to appear in a message box.
    updater.startUpdater();
    updater.checkForUpdates();
    auto* shown = openMessageBox();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "Updates are not configured.");
    shown->close();
}

struct VersionOrder {
    const char* lower;
    const char* higher;
};

class SoftwareVersionOrder : public ::testing::TestWithParam<VersionOrder> {};

// Components compare as numbers, not text: 9 < 10 and 1.9 < 1.10. A missing component counts as
// zero, so 1.2 < 1.2.1, and 0.9.9 < 1.
TEST_P(SoftwareVersionOrder, ComparesComponentsNumerically) {
    auto lower = SoftwareVersion::parse(GetParam().lower);
    auto higher = SoftwareVersion::parse(GetParam().higher);
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(*lower, *higher);
    EXPECT_GT(*higher, *lower);
}

INSTANTIATE_TEST_SUITE_P(Versions, SoftwareVersionOrder,
                         ::testing::Values(VersionOrder{"9", "10"}, VersionOrder{"1.9", "1.10"},
                                           VersionOrder{"1.2", "1.2.1"}, VersionOrder{"0.9.9", "1"},
                                           VersionOrder{"1.2.3", "2.0.0"}));

TEST(SoftwareVersion, TrailingZerosAreEqualAndNonNumbersAreRefused) {
    EXPECT_EQ(SoftwareVersion::parse("1.2"), SoftwareVersion::parse("1.2.0"));
    // Refused: empty text, empty or non-digit components, a space, sign or comma, and an
    // eleven-digit component, larger than a 32-bit int holds.
    for (const char* text : {"", "1.2.beta", "1..2", "v1", "1.2 ", "-1", ".1", "1.", "1,2", "12345678901"})
        EXPECT_EQ(SoftwareVersion::parse(text), std::nullopt) << text;
}

} // namespace

namespace {

struct BoxCase {
    const char* name;
    UpdateCheckResult result;
    QString text;
    QString informativeText;
    int buttons;
};

class MessageBoxDriver : public ::testing::TestWithParam<BoxCase> {};

// show must return at once, or the test would block before it could find the box. Every label must
// be plain text so markup from a feed appears as typed.
TEST_P(MessageBoxDriver, ShowsEachOutcomeWithoutBlocking) {
    MessageBoxUpdateUserDriver().show(GetParam().result, true);
    auto* box = openMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), GetParam().text);
    EXPECT_EQ(box->informativeText(), GetParam().informativeText);
    EXPECT_EQ(box->buttons().size(), GetParam().buttons);
    for (auto* label : box->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    if (const auto directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR"); !directory.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(directory));
        // Lets the box lay itself out before the screenshot.
        QCoreApplication::processEvents();
        EXPECT_TRUE(box->grab().save(directory + "/update-dialog-" + GetParam().name + ".png"));
    }
    box->close();
    // Runs pending deferred deletions so the closed box does not linger among the top-level
    // widgets of the next case.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openMessageBox(), nullptr);
}

const AppcastItem kRelease{"Orlavine 1.4", "9", "1.4.0", QUrl("https://orlavine.example/1.4"), QUrl()};

// Only the available outcome has two buttons. The failed result's last field ends the informative
// text after a colon, with a period added, and the markup case checks that the version comes
// through character for character.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, MessageBoxDriver,
    ::testing::Values(
        BoxCase{"Available",
                {Kind::updateAvailable, kRelease, "1.3.0", {}},
                "A new version of Orlavine is available.",
                "Orlavine 1.4.0 is now available; you have 1.3.0.",
                2},
        BoxCase{"MarkupShowsAsTyped",
                {Kind::updateAvailable,
                 AppcastItem{"Orlavine", "9",
                             "<font color=red size=7>9.9</font> <a href=\"file:///etc/passwd\">notes</a>",
                             QUrl("https://orlavine.example/1.4"), QUrl()},
                 "1.3.0",
                 {}},
                "A new version of Orlavine is available.",
                "Orlavine <font color=red size=7>9.9</font> <a href=\"file:///etc/passwd\">notes</a> is "
                "now available; you have 1.3.0.",
                2},
        BoxCase{"UpToDate",
                {Kind::upToDate, std::nullopt, "1.3.0", {}},
                "You're up to date.",
                "Orlavine 1.3.0 is the newest version available.",
                1},
        BoxCase{"NotConfigured",
                {Kind::notConfigured, std::nullopt, "1.3.0", {}},
                "Updates are not configured.",
                "This copy of Orlavine has no update feed, so it cannot check for updates.",
                1},
        BoxCase{"Failed",
                {Kind::failed, std::nullopt, "1.3.0", "the update feed could not be read"},
                "The update check failed.",
                "Couldn't check for updates: the update feed could not be read.",
                1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
