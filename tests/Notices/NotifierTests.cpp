/*
 * Tests Notifier over a fake notification center whose state the fixture shares, so it can read
 * the posted requests after the Notifier owns the fake. One table lists every notice with the
 * title and body it must produce. The tests check that each notice is added with an upper-case
 * UUID as its identifier, and that nothing is added without authorization or once the Notifier is
 * gone. They also cover how a transcription failure's body is built and the wording of the
 * maximum-duration notice.
 */
#include "Fakes/FakeUserNotificationCenter.h"
#include "Notices/Notifier.h"
#include "Support/TestSupport.h"

#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace {

// The name becomes the parameterized test's suffix; post sends the notice through the Notifier.
struct Notice {
    const char* name;
    std::function<void(Notifier&)> post;
    QString title;
    QString body;
};

// A function-local static, built on first use, so the per-notice suite and the authorization loop
// share one table.
const std::vector<Notice>& eachNotice() {
    static const std::vector<Notice> notices{
        {"PasteFailed", [](Notifier& n) { n.notifyPasteFailed("Ctrl+V"); }, "Copied to clipboard",
         QString::fromUtf8("Couldn't paste where your cursor is \u2014 paste manually with Ctrl+V.")},
        {"PasteFailedInATerminal", [](Notifier& n) { n.notifyPasteFailed("Shift+Insert"); },
         "Copied to clipboard",
         QString::fromUtf8("Couldn't paste where your cursor is \u2014 paste manually with Shift+Insert.")},
        {"PasteTargetGone", [](Notifier& n) { n.notifyPasteTargetGone(); }, "Copied to clipboard",
         QString::fromUtf8("The window you dictated into is no longer in front, so nothing was pasted "
                           "\u2014 paste it where you want it.")},
        {"PasswordNotTyped", [](Notifier& n) { n.notifyPasswordNotTyped(); }, "Password not typed",
         QString::fromUtf8("Your dictation was not typed into the password field, and Orlavine never puts a "
                           "password on the clipboard \u2014 type it yourself.")},
        {"TranscriptionFailed", [](Notifier& n) { n.notifyTranscriptionFailed("No speech detected.", true); },
         "Transcription failed",
         QString::fromUtf8("No speech detected. Audio saved \u2014 retry from History.")},
        {"ModelsPreparing", [](Notifier& n) { n.notifyModelsPreparing(); }, "Orlavine is getting ready",
         QString::fromUtf8("The on-device models are still being prepared. Check Settings \u2192 "
                           "Transcription for progress.")},
        {"ModelsUnavailable",
         [](Notifier& n) {
             // The message ends without a full stop, so the expected body shows one added before
             // the retry hint.
             n.notifyModelsUnavailable("The speech model could not be downloaded. The hub is at example.org");
         },
         "Models unavailable",
         QString::fromUtf8("The speech model could not be downloaded. The hub is at example.org. To retry, "
                           "press the shortcut again or choose Try again in Settings \u2192 Transcription.")},
        {"StillTranscribing", [](Notifier& n) { n.notifyStillTranscribing(); }, "Still transcribing",
         "The last dictation is not finished yet. Try again in a moment."},
        {"MaxDuration", [](Notifier& n) { n.notifyMaxDurationReached(5); }, "Reached max recording length",
         "Transcribing the first 5 minutes."},
        {"MicrophoneDenied", [](Notifier& n) { n.notifyMicrophoneDenied(); }, "Microphone access needed",
         "Open Settings to enable."},
        {"AccessibilityDenied", [](Notifier& n) { n.notifyAccessibilityDenied(); },
         "Accessibility access needed", "Orlavine needs it to paste at your cursor."},
        {"ShortcutUnavailable",
         [](Notifier& n) {
             n.notifyShortcutUnavailable("Hold to record", "another application already uses Ctrl+Super+X");
         },
         "Shortcut not available",
         QString::fromUtf8(
             "The \u201cHold to record\u201d shortcut is not working: another application already "
             "uses Ctrl+Super+X. Choose another in Settings \u2192 Shortcuts.")},
        {"HistoryUnavailable",
         [](Notifier& n) {
             // The body starts with the path, then a colon and the error text.
             n.notifyHistoryUnavailable("/home/u/.local/share/Orlavine/history.sqlite", "disk I/O error");
         },
         "Dictations cannot be saved",
         "/home/u/.local/share/Orlavine/history.sqlite: disk I/O error. Orlavine keeps them and saves them "
         "once the file can be written; make it writable or move it aside. Dictations are still pasted."},
    };
    return notices;
}

class NotifierTest : public ::testing::Test {
protected:
    // The Notifier is created on first use so a test can set the fake's authorization before it
    // exists. The state is shared so added() still works after the Notifier is reset.
    Notifier& notifier() {
        if (!m_notifier)
            m_notifier = std::make_unique<Notifier>(std::make_unique<FakeUserNotificationCenter>(m_center));
        return *m_notifier;
    }
    const std::vector<UserNotificationRequest>& added() const { return m_center->added; }

    std::shared_ptr<FakeUserNotificationCenter::State> m_center =
        std::make_shared<FakeUserNotificationCenter::State>();
    std::unique_ptr<Notifier> m_notifier;
};

class EachNotice : public NotifierTest, public ::testing::WithParamInterface<Notice> {};

TEST_P(EachNotice, PostsItsTitleAndBodyWithAFreshUpperCaseIdentifier) {
    GetParam().post(notifier());
    // Posting completes asynchronously, so the test polls until the request appears.
    ASSERT_TRUE(waitUntil([&] { return added().size() == 1; }));
    EXPECT_EQ(added()[0].title, GetParam().title);
    EXPECT_EQ(added()[0].body, GetParam().body);
    // An 8-4-4-4-12 pattern of upper-case hex digits only.
    QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(uuid.match(added()[0].identifier).hasMatch()) << added()[0].identifier.toStdString();
}

// Each case is named by its notice, such as PasteFailed, rather than by its index.
INSTANTIATE_TEST_SUITE_P(Notices, EachNotice, ::testing::ValuesIn(eachNotice()),
                         [](const auto& info) { return std::string(info.param.name); });

class WithoutAuthorization : public NotifierTest,
                             public ::testing::WithParamInterface<NotificationAuthorization> {};

// Both denied and not-yet-decided must suppress every notice; the 30 ms wait lets any asynchronous
// add happen before checking.
TEST_P(WithoutAuthorization, NoNoticeIsAdded) {
    m_center->authorization = GetParam();
    for (const auto& notice : eachNotice())
        notice.post(notifier());
    QTest::qWait(30);
    EXPECT_TRUE(added().empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, WithoutAuthorization,
                         ::testing::Values(NotificationAuthorization::denied,
                                           NotificationAuthorization::notDetermined));

// Identical notices must still get separate identifiers, while their titles stay equal.
TEST_F(NotifierTest, SameNoticeTwiceGivesTwoDistinctRequests) {
    notifier().notifyPasteFailed("Ctrl+V");
    notifier().notifyPasteFailed("Ctrl+V");
    ASSERT_TRUE(waitUntil([&] { return added().size() == 2; }));
    EXPECT_NE(added()[0].identifier, added()[1].identifier);
    EXPECT_EQ(added()[0].title, added()[1].title);
}

// Destroying the Notifier before the center answers must drop the pending notice.
TEST_F(NotifierTest, NoticeWhoseAnswerArrivesAfterTheNotifierIsGoneIsDropped) {
    notifier().notifyModelsPreparing();
    m_notifier.reset();
    QTest::qWait(30);
    EXPECT_TRUE(added().empty());
}

struct FailureBody {
    const char* message;
    bool audioSaved;
    const char* body;
};

class TranscriptionFailureBody : public ::testing::TestWithParam<FailureBody> {};

// When audio was kept, a full stop is added only if the message lacks one, then the retry hint.
// Without audio the message is returned unchanged, and an empty message stays empty.
TEST_P(TranscriptionFailureBody, AddsOneFullStopAndTheRetryHintOnlyWhenAudioWasKept) {
    EXPECT_EQ(
        Notifier::transcriptionFailureBody(QString::fromUtf8(GetParam().message), GetParam().audioSaved),
        QString::fromUtf8(GetParam().body));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, TranscriptionFailureBody,
    ::testing::Values(FailureBody{"No speech detected.", true,
                                  "No speech detected. Audio saved \u2014 retry from History."},
                      FailureBody{"Engine crashed", true,
                                  "Engine crashed. Audio saved \u2014 retry from History."},
                      FailureBody{"Engine crashed", false, "Engine crashed"},
                      FailureBody{"No speech detected.", false, "No speech detected."},
                      FailureBody{"", false, ""}));

// The body uses "minutes" even for a count of 1.
TEST_F(NotifierTest, MaxDurationOfOneMinuteStaysPlural) {
    notifier().notifyMaxDurationReached(1);
    ASSERT_TRUE(waitUntil([&] { return added().size() == 1; }));
    EXPECT_EQ(added()[0].body, "Transcribing the first 1 minutes.");
}

} // namespace
