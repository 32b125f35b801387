/*
 * Tests the permission coordinator against fake microphone, accessibility-trust, privacy-settings
 * and activation sources, checking the states it publishes, its signals and its log lines. Each
 * test sets the fakes' fields before or after make(), which hands the fakes to a fresh
 * coordinator. The coordinator reads both sources while it is being built, on their change
 * signals, on activation, and on a poll that the tests expect to run about once a second.
 * Accessibility becomes denied only when trust seen earlier is withdrawn or an explicit request
 * finds the process untrusted. The raw microphone status is mapped by a static function that a
 * parameterised suite checks row by row.
 */
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Fakes/FakePermissionSources.h"
#include "Permissions/PermissionCoordinator.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

using State = PermissionState;

class PermissionCoordinatorTest : public ::testing::Test {
protected:
    // Moves the three raw fake pointers into the coordinator, so call it at most once per test.
    // The fixture keeps the raw pointers to drive the fakes afterwards, and they stay valid
    // because m_coordinator lives as long as the fixture.
    PermissionCoordinator& make() {
        m_coordinator = std::make_unique<PermissionCoordinator>(PermissionCoordinator::Sources{
            std::unique_ptr<MicrophoneAuthorization>(m_mic), std::unique_ptr<AccessibilityTrust>(m_ax),
            std::make_unique<FakePrivacySettings>(m_opened),
            std::unique_ptr<ActivationSource>(m_activation)});
        return *m_coordinator;
    }

    // Owned by the coordinator once made.
    FakeMicrophoneAuthorization* m_mic = new FakeMicrophoneAuthorization;
    FakeAccessibilityTrust* m_ax = new FakeAccessibilityTrust;
    FakeActivationSource* m_activation = new FakeActivationSource;
    // Panes the fake settings opener was asked to show, in order; it is declared before
    // m_coordinator so it is destroyed after the coordinator that writes into it.
    std::vector<PrivacyPane> m_opened;
    // Starts capturing before make() runs, so the lines logged during construction are seen.
    LogCapture m_log;
    std::unique_ptr<PermissionCoordinator> m_coordinator;
};

// A transition line is written only when a state changes, so the granted microphone logs one and
// the notDetermined accessibility logs none; the boot line with both raw readings comes first.
TEST_F(PermissionCoordinatorTest, LaunchWithMicrophoneAuthorisedAndUntrustedProcess) {
    m_mic->status = MicrophoneAuthorization::authorized;
    auto& coordinator = make();

    EXPECT_EQ(coordinator.mic(), State::granted);
    EXPECT_EQ(coordinator.accessibility(), State::notDetermined);
    auto log = m_log.text();
    EXPECT_TRUE(log.contains(" INFO Permission boot: mic raw=3 "
                             "(0=undetermined,1=restricted,2=denied,3=authorized), ax trusted=false\n"));
    EXPECT_TRUE(
        log.contains(QString::fromUtf8(" INFO Mic permission: notDetermined \u2192 granted (raw=3)\n")));
    EXPECT_LT(log.indexOf("Permission boot"), log.indexOf("Mic permission"));
    EXPECT_FALSE(log.contains("Accessibility permission"));
    EXPECT_GE(m_mic->updates, 1);
    EXPECT_GE(m_ax->updates, 1);
}

// Trust present at launch moves notDetermined to granted in the first refresh and is logged as
// that transition.
TEST_F(PermissionCoordinatorTest, TrustedAtLaunchIsGrantedInTheFirstRefresh) {
    m_ax->trusted = true;
    auto& coordinator = make();
    EXPECT_EQ(coordinator.accessibility(), State::granted);
    EXPECT_TRUE(m_log.contains("ax trusted=true"));
    EXPECT_TRUE(
        m_log.contains(QString::fromUtf8("Accessibility permission: notDetermined \u2192 granted\n")));
}

struct MicMapping {
    int raw;
    State state;
};

class MicrophoneStatusMapping : public ::testing::TestWithParam<MicMapping> {};

TEST_P(MicrophoneStatusMapping, MapsRawStatus) {
    EXPECT_EQ(PermissionCoordinator::stateForMicrophoneStatus(GetParam().raw), GetParam().state);
}

// Raw 1 (restricted) and 2 (denied) both map to denied; anything outside 0 to 3, such as 4 or -1,
// falls back to notDetermined.
INSTANTIATE_TEST_SUITE_P(Statuses, MicrophoneStatusMapping,
                         ::testing::Values(MicMapping{0, State::notDetermined}, MicMapping{1, State::denied},
                                           MicMapping{2, State::denied}, MicMapping{3, State::granted},
                                           MicMapping{4, State::notDetermined},
                                           MicMapping{-1, State::notDetermined}));

// Restricted and then denied both map to denied, so only the first change emits micChanged and
// logs, with raw=1; the later raw 2 changes nothing visible.
TEST_F(PermissionCoordinatorTest, MicrophoneChangesAreLoggedOnceWithTheRawStatus) {
    auto& coordinator = make();
    QSignalSpy changes(&coordinator, &PermissionCoordinator::micChanged);
    m_mic->change(MicrophoneAuthorization::restricted);
    ASSERT_TRUE(waitUntil([&] { return coordinator.mic() == State::denied; }));
    m_mic->change(MicrophoneAuthorization::denied);
    // Forces a read of the new raw status 2, which maps to the state already held.
    coordinator.refresh();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(m_log.text().count("Mic permission: "), 1);
    EXPECT_TRUE(m_log.contains(QString::fromUtf8("Mic permission: notDetermined \u2192 denied (raw=1)")));
}

// An untrusted reading on its own never counts as a refusal, however often the poll or refresh()
// repeats it.
TEST_F(PermissionCoordinatorTest, PollingAloneNeverMakesAccessibilityDenied) {
    auto& coordinator = make();
    int updatesBefore = m_ax->updates;
    // Two and a half seconds leaves room for at least two one-second polls.
    QTest::qWait(2500);
    EXPECT_GE(m_ax->updates - updatesBefore, 2) << "the poll asks the source once a second";
    for (int i = 0; i < 5; ++i)
        coordinator.refresh();
    EXPECT_EQ(coordinator.accessibility(), State::notDetermined);
    EXPECT_FALSE(m_log.contains("Accessibility permission"));
}

TEST_F(PermissionCoordinatorTest, TrustGivenWhileRunningIsPickedUpByThePoll) {
    auto& coordinator = make();
    m_ax->trusted = true; // no change signal: only the poll can see it
    EXPECT_TRUE(waitUntil([&] { return coordinator.accessibility() == State::granted; },
                          std::chrono::milliseconds(1500)));
    EXPECT_TRUE(m_log.contains(QString::fromUtf8("Accessibility permission: notDetermined \u2192 granted")));
}

// Once trust has been seen, losing it yields denied, which later refreshes keep; trust given again
// goes straight from denied to granted.
TEST_F(PermissionCoordinatorTest, WithdrawnTrustIsDeniedAndNeverBackToUndetermined) {
    m_ax->trusted = true;
    auto& coordinator = make();
    m_ax->change(false);
    ASSERT_TRUE(waitUntil([&] { return coordinator.accessibility() == State::denied; }));
    EXPECT_TRUE(m_log.contains(QString::fromUtf8("Accessibility permission: granted \u2192 denied\n")));
    coordinator.refresh();
    EXPECT_EQ(coordinator.accessibility(), State::denied);
    m_ax->change(true);
    ASSERT_TRUE(waitUntil([&] { return coordinator.accessibility() == State::granted; }));
    EXPECT_TRUE(m_log.contains(QString::fromUtf8("Accessibility permission: denied \u2192 granted\n")));
}

// Activation refreshes at once, so the new status is seen within 500 ms rather than after the next
// poll.
TEST_F(PermissionCoordinatorTest, ActivationRefreshesWithoutWaitingForThePoll) {
    auto& coordinator = make();
    int updatesBefore = m_mic->updates;
    m_mic->status = MicrophoneAuthorization::authorized;
    m_activation->activate();
    ASSERT_TRUE(
        waitUntil([&] { return coordinator.mic() == State::granted; }, std::chrono::milliseconds(500)));
    EXPECT_GT(m_mic->updates, updatesBefore);
}

// A request on an untrusted process returns false, moves notDetermined straight to denied and
// opens the accessibility pane exactly once.
TEST_F(PermissionCoordinatorTest, RequestingAccessibilityOnAnUntrustedProcessDeniesAndOpensSettings) {
    auto& coordinator = make();
    EXPECT_FALSE(coordinator.requestAccessibility());
    EXPECT_EQ(coordinator.accessibility(), State::denied);
    EXPECT_EQ(m_opened, std::vector<PrivacyPane>{PrivacyPane::accessibility});
}

// A trusted process answers true after one trust check and opens no pane.
TEST_F(PermissionCoordinatorTest, RequestingAccessibilityOnATrustedProcessGrantsAndOpensNothing) {
    auto& coordinator = make();
    m_ax->trusted = true;
    EXPECT_TRUE(coordinator.requestAccessibility());
    EXPECT_EQ(coordinator.accessibility(), State::granted);
    EXPECT_EQ(m_ax->checks, 1);
    EXPECT_TRUE(m_opened.empty());
}

// statusAfter is the raw status the fake reports once its prompt is answered; granted and state
// are the expected answer and the resulting coordinator state.
struct MicRequest {
    const char* name;
    int statusAfter;
    bool granted;
    State state;
};

class MicrophoneRequest : public PermissionCoordinatorTest,
                          public ::testing::WithParamInterface<MicRequest> {};

TEST_P(MicrophoneRequest, PublishesTheAnswerAndLogsBothStatuses) {
    auto& coordinator = make();
    m_mic->statusAfterRequest = GetParam().statusAfter;
    std::optional<bool> answer;
    // Receiver for the delivered callback; it lives on the stack across the whole wait.
    QObject context;
    deliver(coordinator.requestMicrophone(), &context,
            [&](const Outcome<bool>& outcome) { answer = outcome.value(); });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, GetParam().granted);
    EXPECT_EQ(coordinator.mic(), GetParam().state);
    EXPECT_TRUE(m_log.contains(" INFO requestMicrophone called; pre-status=0\n"));
    EXPECT_TRUE(m_log.contains(QString(" INFO requestMicrophone result=%1; post-status=%2\n")
                                   .arg(GetParam().granted ? "true" : "false")
                                   .arg(GetParam().statusAfter)));
}

// A dismissed prompt leaves raw 0, so the answer is false yet the state stays notDetermined rather
// than denied. The last argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(Answers, MicrophoneRequest,
                         ::testing::Values(MicRequest{"Granted", 3, true, State::granted},
                                           MicRequest{"Refused", 2, false, State::denied},
                                           MicRequest{"Dismissed", 0, false, State::notDetermined}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
