/*
 * Runs the desktop permission backends against a live test session. The session has a PulseAudio
 * server driven through pactl, an X display with the XTest extension, and root-window properties
 * set with xprop. A refusing server is made by loading an extra native-protocol TCP module whose
 * access rules admit no local client. The tests cover the microphone probe's answers, including a
 * server that never replies, background updates and denied requests. They also cover XTest trust,
 * activation from the active-window property, and a PermissionCoordinator built from all four
 * backends reaching granted.
 */
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Permissions/PermissionCoordinator.h"
#include "Platform/Accessibility/XTestAccessibilityTrust.h"
#include "Platform/AudioServer/PulseMicrophoneAuthorization.h"
#include "Platform/Desktop/DesktopPrivacySettings.h"
#include "Platform/Windows/DesktopActivationSource.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    EXPECT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Fails the test on a timeout or a non-zero exit; the output is trimmed because pactl ends it
    // with a newline.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A second listening socket of the test sound server that refuses every client's access.
class RefusingSoundServer {
public:
    RefusingSoundServer() {
        // Listening on port zero lets the system pick a free local port. The probe closes it again
        // so the sound-server module can take that port.
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        m_port = probe.serverPort();
        probe.close();
        m_module =
            pactl({"load-module", "module-native-protocol-tcp", "port=" + QString::number(m_port),
                   "listen=127.0.0.1", "auth-anonymous=0", "auth-cookie-enabled=0", "auth-ip-acl=10.1.2.3"});
    }
    ~RefusingSoundServer() { pactl({"unload-module", m_module}); }
    QString address() const { return "tcp:127.0.0.1:" + QString::number(m_port); }

private:
    quint16 m_port = 0;
    QString m_module;
};

TEST(PulseMicrophoneAuthorization, ProbeAnswersForEachKindOfServer) {
    // An empty address means the default test server, which allows access. An unreachable socket
    // gives notDetermined rather than denied, and only an explicit refusal counts as denied.
    EXPECT_EQ(PulseMicrophoneAuthorization::probe({}), MicrophoneAuthorization::authorized);
    EXPECT_EQ(PulseMicrophoneAuthorization::probe("unix:/nonexistent/orlavine/pulse.sock"),
              MicrophoneAuthorization::notDetermined);
    RefusingSoundServer refusing;
    EXPECT_EQ(PulseMicrophoneAuthorization::probe(refusing.address()), MicrophoneAuthorization::denied);
}

TEST(PulseMicrophoneAuthorization, HungServerIsGivenUpAsUndetermined) {
    ScratchDirectory directory;
    QLocalServer hung; // accepts connections (the kernel does) and never answers
    ASSERT_TRUE(hung.listen(directory.file("hung.sock")));
    QElapsedTimer elapsed;
    elapsed.start();
    // A 300 ms limit must end the probe well within two seconds, even though the socket accepts
    // and never answers.
    EXPECT_EQ(PulseMicrophoneAuthorization::probe("unix:" + directory.file("hung.sock"),
                                                  std::chrono::milliseconds(300)),
              MicrophoneAuthorization::notDetermined);
    EXPECT_LT(elapsed.elapsed(), 2000);
}

TEST(PulseMicrophoneAuthorization, UpdateLearnsAccessInTheBackgroundAndThenStopsAsking) {
    PulseMicrophoneAuthorization microphone;
    QSignalSpy changed(&microphone, &MicrophoneAuthorization::statusChanged);
    // Nothing has been probed before the first update.
    EXPECT_EQ(microphone.rawStatus(), MicrophoneAuthorization::notDetermined);
    microphone.update();
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(microphone.rawStatus(), MicrophoneAuthorization::authorized);
    // Once authorised, a second update must not ask again. The 100 ms pause gives any stray
    // statusChanged time to arrive.
    microphone.update();
    QTest::qWait(100);
    EXPECT_EQ(changed.count(), 1);
}

TEST(PulseMicrophoneAuthorization, RequestOnARefusingServerIsDenied) {
    RefusingSoundServer refusing;
    PulseMicrophoneAuthorization microphone(refusing.address());
    std::optional<bool> granted;
    QObject context;
    // The request's outcome is delivered to the callback through the context object, and the wait
    // runs until it arrives.
    deliver(microphone.requestAccess(), &context,
            [&](const Outcome<bool>& outcome) { granted = outcome.value(); });
    ASSERT_TRUE(waitUntil([&] { return granted.has_value(); }));
    EXPECT_FALSE(*granted);
    EXPECT_EQ(microphone.rawStatus(), MicrophoneAuthorization::denied);
}

TEST(XTestAccessibilityTrust, TheTestDisplaysXTestMeansTrusted) {
    XTestAccessibilityTrust trust;
    EXPECT_TRUE(trust.isTrusted());
    EXPECT_TRUE(trust.checkTrusted());
}

TEST(DesktopActivationSource, AnotherApplicationComingToTheFrontIsAnActivation) {
    DesktopActivationSource activation;
    QSignalSpy activated(&activation, &ActivationSource::activated);
    // Setting _NET_ACTIVE_WINDOW on the root window is what counts as another application coming
    // to the front.
    QProcess::execute("xprop",
                      {"-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", "0x400001"});
    EXPECT_TRUE(waitUntil([&] { return activated.count() == 1; }));
    // A change to an unrelated root property must not emit activated.
    QProcess::execute("xprop", {"-root", "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", "unrelated"});
    QTest::qWait(100);
    EXPECT_EQ(activated.count(), 1);
    // Other tests read the active window: leave the root as it was.
    QProcess::execute("xprop", {"-root", "-remove", "_NET_ACTIVE_WINDOW"});
}

TEST(PermissionCoordinator, TheDesktopBackendsGrantBothOnTheTestSession) {
    LogCapture log;
    // The coordinator takes ownership of all four backends.
    PermissionCoordinator coordinator(PermissionCoordinator::Sources{
        std::make_unique<PulseMicrophoneAuthorization>(), std::make_unique<XTestAccessibilityTrust>(),
        std::make_unique<DesktopPrivacySettings>(), std::make_unique<DesktopActivationSource>()});
    EXPECT_TRUE(waitUntil([&] {
        return coordinator.mic() == PermissionState::granted &&
               coordinator.accessibility() == PermissionState::granted;
    }));
    // The log records each state change with its from and to states; the microphone line also
    // carries the backend's raw value.
    EXPECT_TRUE(log.contains(QString::fromUtf8("Mic permission: notDetermined \u2192 granted (raw=3)")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("Accessibility permission: notDetermined \u2192 granted")));
}

} // namespace
