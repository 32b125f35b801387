/*
 * Exercises RemoteDesktopSession, the RemoteDesktopKeyboard built on it and PortalPasteboard
 * against a python-dbusmock process loaded with a fake RemoteDesktop template on a private session
 * bus. FakePortal starts that process with its version, consent answer and clipboard flag as JSON
 * parameters. It then drives the fake through extra methods: counting dialogs, revoking tokens,
 * changing the answer, closing sessions, acting as a paste target or another copying client, and
 * reading back the keysym calls it received. Client owns a session and its keyboard and records
 * every token change and every reason given for asking again. Each test builds its own bus, portal
 * and client, and a portal stops when it leaves scope.
 */
#include "Fakes/FakeDesktop.h"
#include "Fakes/FakePasteboard.h"
#include "Input/CursorInserter.h"
#include "Platform/RemoteDesktop/PortalPasteboard.h"
#include "Platform/RemoteDesktop/RemoteDesktopKeyboard.h"
#include "Platform/RemoteDesktop/RemoteDesktopSession.h"
#include "Platform/Windows/NoActiveApplication.h"
#include "Support/PrivateSessionBus.h"
#include "Support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kPortal = "org.freedesktop.portal.Desktop";
const QString kPortalPath = "/org/freedesktop/portal/desktop";

using Status = RemoteDesktopSession::Status;

class PrivateBus : public PrivateSessionBus {
public:
    // Every connection() call uses the name portal-test, and the destructor disconnects that name
    // once the bus object goes away.
    ~PrivateBus() { disconnect("portal-test"); }
    QDBusConnection connection() const { return connect("portal-test"); }
};

// python-dbusmock with the fake RemoteDesktop template on the private bus.
class FakePortal {
public:
    // consent sets how the fake answers each dialog (the tests use grant, deny and never), and
    // clipboard makes it offer clipboard access; all three go as one compact JSON parameter.
    FakePortal(const PrivateBus& bus, quint32 version, const QString& consent = "grant",
               bool clipboard = false)
        : m_bus(bus) {
        // The mock inherits the private bus's environment so that it registers there and not on
        // the user's session bus.
        m_process.setProcessEnvironment(bus.environment());
        const QJsonObject parameters{
            {"version", int(version)}, {"consent", consent}, {"clipboard", clipboard}};
        m_process.start("/usr/bin/python3",
                        {"-m", "dbusmock", "--template",
                         qEnvironmentVariable("ORLAVINE_SOURCE_DIR") +
                             "/tests/Platform/RemoteDesktop/fake_remote_desktop.py",
                         "-p", QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
        EXPECT_TRUE(m_process.waitForStarted());
        // Starting Python and registering the name can take seconds; without this wait the first
        // call could find no portal.
        EXPECT_TRUE(waitUntil(
            [this] { return m_bus.connection().interface()->isServiceRegistered(kPortal).value(); }, 20s));
    }
    ~FakePortal() { stop(); }

    void stop() {
        m_process.terminate();
        m_process.waitForFinished();
    }

    // A blocking call on the private connection; the helpers below read the reply's first argument
    // and do not check whether it is an error.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& arguments = {}) {
        auto message = QDBusMessage::createMethodCall(kPortal, kPortalPath, interface, method);
        message.setArguments(arguments);
        return m_bus.connection().call(message);
    }
    uint dialogs() { return call("org.orlavine.FakePortal", "Dialogs").arguments().value(0).toUInt(); }
    void revoke() { call("org.orlavine.FakePortal", "Revoke"); }
    void setConsent(const QString& consent) { call("org.orlavine.FakePortal", "SetConsent", {consent}); }
    void closeSessions() { call("org.orlavine.FakePortal", "CloseSessions"); }

    // Each NotifyKeyboardKeysym call's keysym and state, in the order they came.
    QList<std::pair<int, uint>> keysyms() {
        // dbusmock records every call made to it; this asks for the NotifyKeyboardKeysym ones,
        // each a structure of a timestamp and the call's arguments.
        auto reply = call("org.freedesktop.DBus.Mock", "GetMethodCalls", {QString("NotifyKeyboardKeysym")});
        QList<std::pair<int, uint>> keys;
        const auto argument = reply.arguments().value(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            qlonglong timestamp = 0;
            QVariantList arguments;
            argument.beginStructure();
            argument >> timestamp >> arguments;
            argument.endStructure();
            // Of the call's arguments only the third and fourth, keysym and state, are kept; in
            // the chords below state 1 is a press and 0 a release.
            keys.append({arguments.value(2).toInt(), arguments.value(3).toUInt()});
        }
        argument.endArray();
        return keys;
    }

private:
    const PrivateBus& m_bus;
    QProcess m_process;
};

// The session with what it asked to keep.
struct Client {
    // keyboard is built from session, so session must stay declared before it; the lambdas capture
    // this, so the Client must stay where it was built.
    explicit Client(const PrivateBus& bus, quint32 version, bool withClipboard = false)
        : session(bus.connection(), version, withClipboard), keyboard(session) {
        QObject::connect(&session, &RemoteDesktopSession::restoreTokenChanged,
                         [this](const std::optional<QString>& token) {
                             storedToken = token;
                             tokenChanges.append(token);
                         });
        QObject::connect(&session, &RemoteDesktopSession::askingAgain,
                         [this](const QString& reason) { reasons.append(reason); });
    }
    bool startAndWait(const std::optional<QString>& token) {
        session.start(token);
        // True once the status leaves asking, whether started, refused or lost, and false only
        // after 30 s of asking; callers check the status themselves.
        return waitUntil([this] { return session.status() != Status::asking; }, 30s);
    }

    RemoteDesktopSession session;
    RemoteDesktopKeyboard keyboard;
    std::optional<QString> storedToken;
    QList<std::optional<QString>> tokenChanges;
    QStringList reasons;
};

constexpr int kShiftL = 0xffe1;
constexpr int kControlL = 0xffe3;
constexpr int kInsert = 0xff63;
constexpr int kV = 0x76;

// Before start the keyboard is unavailable and refuses to post; after one dialog each chord
// presses its modifiers in order, taps the key and releases the modifiers in reverse.
TEST(RemoteDesktopSessionTest, FirstConsentThenEachChordsKeysymsInOrder) {
    PrivateBus bus;
    FakePortal portal(bus, 2);
    Client client(bus, 2);
    EXPECT_FALSE(client.keyboard.isAvailable());
    EXPECT_FALSE(client.keyboard.postPaste(PasteKeys::ControlV));
    ASSERT_TRUE(client.startAndWait(std::nullopt));
    EXPECT_EQ(client.session.status(), Status::started);
    EXPECT_EQ(client.session.consent(), PermissionState::granted);
    EXPECT_EQ(portal.dialogs(), 1u);
    EXPECT_TRUE(client.keyboard.isAvailable());

    const struct {
        PasteKeys keys;
        QList<std::pair<int, uint>> expected;
    } cases[] = {
        {PasteKeys::ControlV, {{kControlL, 1}, {kV, 1}, {kV, 0}, {kControlL, 0}}},
        {PasteKeys::ControlShiftV,
         {{kControlL, 1}, {kShiftL, 1}, {kV, 1}, {kV, 0}, {kShiftL, 0}, {kControlL, 0}}},
        {PasteKeys::ShiftInsert, {{kShiftL, 1}, {kInsert, 1}, {kInsert, 0}, {kShiftL, 0}}},
    };
    // The fake keeps every keysym call since it started, so each case is compared with the whole
    // list so far, not just its own four or six events.
    QList<std::pair<int, uint>> expected;
    for (const auto& item : cases) {
        EXPECT_TRUE(client.keyboard.postPaste(item.keys));
        expected += item.expected;
        EXPECT_TRUE(waitUntil([&] { return portal.keysyms().size() >= expected.size(); }, 20s));
        EXPECT_EQ(portal.keysyms(), expected);
    }
}

TEST(RemoteDesktopSessionTest, StoredTokenStartsWithoutAskingThenRevokedAsksAgainOnce) {
    PrivateBus bus;
    FakePortal portal(bus, 2);
    std::optional<QString> stored;
    {
        Client first(bus, 2);
        ASSERT_TRUE(first.startAndWait(std::nullopt));
        ASSERT_TRUE(first.storedToken);
        stored = first.storedToken;
    }
    {
        Client second(bus, 2);
        ASSERT_TRUE(second.startAndWait(stored));
        EXPECT_EQ(second.session.status(), Status::started);
        EXPECT_EQ(portal.dialogs(), 1u) << "a token that holds asks nobody";
        EXPECT_TRUE(second.reasons.isEmpty());
        // A token is good for one start: the next one is kept instead.
        ASSERT_TRUE(second.storedToken);
        EXPECT_NE(second.storedToken, stored);
        stored = second.storedToken;
    }
    // From here the stored token is one the desktop no longer knows.
    portal.revoke();
    {
        // A token the desktop no longer knows: it asks as if there were none, and the user allows it.
        Client third(bus, 2);
        ASSERT_TRUE(third.startAndWait(stored));
        EXPECT_EQ(third.session.status(), Status::started);
        // One dialog for the first start, one for this ask.
        EXPECT_EQ(portal.dialogs(), 2u);
        EXPECT_TRUE(third.reasons.isEmpty());
        ASSERT_TRUE(third.storedToken);
        EXPECT_NE(third.storedToken, stored);
        stored = third.storedToken;
    }
    portal.revoke();
    portal.setConsent("deny");
    {
        // The user dismisses the desktop's unexpected question: the dead token is forgotten and the
        // desktop asks once more, with a notice that says why; a second no is taken as the answer.
        Client fourth(bus, 2);
        ASSERT_TRUE(fourth.startAndWait(stored));
        EXPECT_EQ(fourth.session.status(), Status::refused);
        EXPECT_EQ(fourth.session.consent(), PermissionState::denied);
        // Two dialogs before this client, one brought up by the stale token and denied, then the
        // single ask again, denied too: 2 + 1 + 1 = 4.
        EXPECT_EQ(portal.dialogs(), 4u) << "asked again once, not in a loop";
        ASSERT_EQ(fourth.reasons.size(), 1);
        EXPECT_TRUE(fourth.reasons.first().contains("asks again"));
        // The dead token is dropped once, as nullopt, and no new token follows a refusal.
        EXPECT_EQ(fourth.tokenChanges, QList<std::optional<QString>>{std::nullopt});
        EXPECT_FALSE(fourth.keyboard.postPaste(PasteKeys::ControlV));

        // The user's button asks once more.
        portal.setConsent("grant");
        ASSERT_TRUE(fourth.startAndWait(std::nullopt));
        EXPECT_EQ(fourth.session.status(), Status::started);
        // One more dialog, and no new reason, since this ask came from start and not from a stale
        // token.
        EXPECT_EQ(portal.dialogs(), 5u);
        EXPECT_EQ(fourth.reasons.size(), 1);
        EXPECT_TRUE(fourth.storedToken);
    }
}

TEST(RemoteDesktopSessionTest, VersionOneHasNoTokensAndIgnoresAStoredOne) {
    PrivateBus bus;
    FakePortal portal(bus, 1);
    Client client(bus, 1);
    // The fake rejects the options of version 2 on version 1.
    ASSERT_TRUE(client.startAndWait(QString("left-from-a-newer-desktop")));
    EXPECT_EQ(client.session.status(), Status::started);
    // Version 1 gives no tokens, so nothing is reported as kept or dropped.
    EXPECT_TRUE(client.tokenChanges.isEmpty());
    EXPECT_TRUE(client.reasons.isEmpty());
    EXPECT_TRUE(client.keyboard.postPaste(PasteKeys::ControlV));
    // Four calls: the ControlV chord's two presses and two releases.
    EXPECT_TRUE(waitUntil([&] { return portal.keysyms().size() == 4; }, 20s));
}

// Four ways to lose the desktop: it closes the sessions, the portal process stops, it stops before
// an insertion, or it stops while its dialog never answers; each must end in lost with nothing
// posted.
TEST(RemoteDesktopSessionTest, SessionTheDesktopClosesOrAPortalThatLeavesPostsNothing) {
    PrivateBus bus;
    {
        FakePortal portal(bus, 2);
        Client client(bus, 2);
        ASSERT_TRUE(client.startAndWait(std::nullopt));
        portal.closeSessions();
        EXPECT_TRUE(waitUntil([&] { return client.session.status() == Status::lost; }, 20s));
        EXPECT_FALSE(client.keyboard.postPaste(PasteKeys::ControlV));
    }
    {
        FakePortal portal(bus, 2);
        Client client(bus, 2);
        ASSERT_TRUE(client.startAndWait(std::nullopt));
        portal.stop();
        EXPECT_TRUE(waitUntil([&] { return client.session.status() == Status::lost; }, 20s));
        EXPECT_FALSE(client.keyboard.isAvailable());
        EXPECT_FALSE(client.keyboard.postPaste(PasteKeys::ControlV));
    }
    {
        // Gone mid-dictation: the insertion ends at once with the text on the clipboard.
        FakePortal portal(bus, 2);
        Client client(bus, 2);
        ASSERT_TRUE(client.startAndWait(std::nullopt));
        FakePasteboard clipboard;
        FakePasteboard primary;
        NoActiveApplication windows;
        FakeAccessibilityTree fields;
        CursorInserter inserter(clipboard, primary, client.keyboard, windows, fields);
        portal.stop();
        ASSERT_TRUE(waitUntil([&] { return client.session.status() == Status::lost; }, 20s));
        PasteTarget field;
        field.hasEditableFocus = true;
        auto outcome = inserter.insert("dictated", field);
        ASSERT_TRUE(waitUntil([&] { return outcome.isFinished(); }, 20s));
        EXPECT_EQ(outcome.result(), PasteOutcome::clipboardOnly());
        EXPECT_EQ(clipboard.contents.value(0).value("text/plain").trimmed(), "dictated");
    }
    {
        // Gone while the user is still being asked: no answer ever comes, and nothing waits for one.
        FakePortal portal(bus, 2, "never");
        Client client(bus, 2);
        client.session.start(std::nullopt);
        // The portal has counted the dialog, so the request is out and only the answer is missing.
        EXPECT_TRUE(waitUntil([&] { return portal.dialogs() == 1; }, 20s));
        EXPECT_EQ(client.session.status(), Status::asking);
        portal.stop();
        EXPECT_TRUE(waitUntil([&] { return client.session.status() == Status::lost; }, 20s));
    }
}

// What a target pasting one type got from our selection: nothing until the write is done.
std::optional<QByteArray> pasted(FakePortal& portal, const QString& type) {
    // Paste returns a serial naming this transfer; Transfer is polled with it until its first
    // value says the write is done, the second whether it succeeded and the third the bytes. A
    // failed write or a 20 s timeout leaves success false and gives nullopt.
    const uint serial = portal.call("org.orlavine.FakePortal", "Paste", {type}).arguments().value(0).toUInt();
    std::optional<QByteArray> data;
    bool success = false;
    waitUntil(
        [&] {
            const auto reply = portal.call("org.orlavine.FakePortal", "Transfer", {serial}).arguments();
            if (!reply.value(0).toBool())
                return false;
            success = reply.value(1).toBool();
            data = reply.value(2).toByteArray();
            return true;
        },
        20s);
    return success ? data : std::nullopt;
}

TEST(PortalPasteboardTest, OurTextIsServedToTargetsAndAnotherClientsIsRead) {
    PrivateBus bus;
    FakePortal portal(bus, 2, "grant", true);
    Client client(bus, 2, true);
    // The fallback is handed to the pasteboard, which owns it; the raw pointer is kept only to
    // inspect it and is valid while clipboard lives.
    auto* fallback = new FakePasteboard;
    PortalPasteboard clipboard(client.session, std::unique_ptr<Pasteboard>(fallback));
    int fetches = 0;
    clipboard.setFetchObserver([&] { ++fetches; });
    ASSERT_TRUE(client.startAndWait(std::nullopt));
    ASSERT_TRUE(client.session.hasClipboard());

    const auto before = clipboard.changeCount();
    // Non-ASCII text checks that the UTF-8 type carries the string's UTF-8 bytes unchanged.
    clipboard.setString(QString::fromUtf8("naïve café ✓"));
    EXPECT_GT(clipboard.changeCount(), before);
    EXPECT_TRUE(fallback->contents.isEmpty()) << "the portal's clipboard, not the fallback";
    EXPECT_TRUE(waitUntil(
        [&] {
            return portal.call("org.orlavine.FakePortal", "Offer")
                .arguments()
                .value(0)
                .toStringList()
                .contains("text/plain;charset=utf-8");
        },
        20s));
    EXPECT_EQ(pasted(portal, "text/plain;charset=utf-8"), QString::fromUtf8("naïve café ✓").toUtf8());
    // One fetch for the one successful paste; the refused image/png request below must not add
    // another.
    EXPECT_TRUE(waitUntil([&] { return fetches == 1; }, 20s));
    EXPECT_EQ(pasted(portal, "image/png"), std::nullopt) << "a type we do not hold is refused";
    EXPECT_EQ(fetches, 1);

    const auto ours = clipboard.changeCount();
    portal.call("org.orlavine.FakePortal", "CopyElsewhere",
                {QString("text/plain;charset=utf-8"), QString("the user's")});
    // The copy in another client raises changeCount, so the read that follows sees the user's
    // text.
    ASSERT_TRUE(waitUntil([&] { return clipboard.changeCount() > ours; }, 20s));
    auto read = clipboard.readItems();
    ASSERT_TRUE(waitUntil([&] { return read.isFinished(); }, 20s));
    ASSERT_TRUE(read.result());
    EXPECT_EQ(*read.result(), (QList<PasteboardItem>{{{"text/plain;charset=utf-8", "the user's"}}}));

    // The user's clipboard back, as after a paste.
    clipboard.writeItems(*read.result());
    EXPECT_EQ(pasted(portal, "text/plain;charset=utf-8"), QByteArray("the user's"));
}

// With consent denied the session is refused and has no clipboard, so writes land in the fallback
// as plain text and a read finishes at once with the fallback's items.
TEST(PortalPasteboardTest, WithoutTheDesktopsClipboardTheFallbackServes) {
    PrivateBus bus;
    FakePortal portal(bus, 2, "deny", true);
    Client client(bus, 2, true);
    auto* fallback = new FakePasteboard;
    PortalPasteboard clipboard(client.session, std::unique_ptr<Pasteboard>(fallback));
    ASSERT_TRUE(client.startAndWait(std::nullopt));
    EXPECT_EQ(client.session.status(), Status::refused);
    EXPECT_FALSE(client.session.hasClipboard());
    const auto before = clipboard.changeCount();
    clipboard.setString("kept here");
    EXPECT_EQ(fallback->contents, (QList<PasteboardItem>{{{"text/plain", "kept here"}}}));
    EXPECT_GT(clipboard.changeCount(), before);
    auto read = clipboard.readItems();
    ASSERT_TRUE(read.isFinished());
    EXPECT_EQ(read.result(), fallback->contents);
}

} // namespace
