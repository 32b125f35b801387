/*
 * Checks WaylandActiveApplication's tracking of the frontmost toplevel. On top of it, the file
 * checks CursorInserter pasting into a TestFieldWindow client through the Wayland clipboard, the
 * primary selection and the virtual keyboard. Each test gets its own ready connection with the
 * tracker bound to it. The insertion fixture adds the two pasteboards and the keyboard on that
 * same connection, then hands them all to the inserter. Windows are told apart by the id the
 * tracker gives each toplevel, and each paste names the id it expects to find in front.
 */
#include "Core/PasteOutcome.h"
#include "Fakes/FakeDesktop.h"
#include "Input/CursorInserter.h"
#include "Platform/Wayland/SwaySession.h"
#include "Platform/Wayland/WaylandActiveApplication.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandFieldWindow.h"
#include "Platform/Wayland/WaylandPasteboard.h"
#include "Platform/Wayland/WaylandVirtualKeyboard.h"
#include "Support/TestSupport.h"

#include <QSignalSpy>

namespace {

using Patience = std::chrono::seconds;

class WaylandActiveApplicationTests : public SwaySession {
protected:
    void SetUp() override {
        SwaySession::SetUp();
        m_connection = readyConnection();
        ASSERT_NE(m_connection, nullptr);
        // The connection is already ready here, its globals known, before the tracker is built on
        // it.
        m_applications = WaylandActiveApplication::create(*m_connection, nullptr);
        ASSERT_NE(m_applications, nullptr);
    }

    // Matches by process id because each field is a process of its own and both share one app id.
    static void focus(const WaylandFieldWindow& field) {
        run("swaymsg", {QString("[pid=%1] focus").arg(field.processId())});
    }
    // Reduces the frontmost window to its id, or nothing when no toplevel is active.
    std::optional<quint64> frontmostId() {
        const auto window = m_applications->frontmostWindow();
        return window ? std::optional(window->id) : std::nullopt;
    }

    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<WaylandActiveApplication> m_applications;
};

TEST_F(WaylandActiveApplicationTests, FollowsTheActivatedToplevel) {
    auto first = std::make_unique<WaylandFieldWindow>();
    EXPECT_TRUE(
        waitUntil([&] { return m_applications->frontmostApplicationId() == QString("TestFieldWindow"); },
                  Patience(20)));
    const auto firstId = frontmostId();
    ASSERT_TRUE(firstId);
    // No process id is expected for a Wayland toplevel, even one whose app id is known.
    EXPECT_EQ(m_applications->frontmostProcessId(), std::nullopt);

    WaylandFieldWindow second;
    // Both windows share one app id, so only a changed window id shows that the new one came to
    // the front.
    EXPECT_TRUE(waitUntil([&] { return frontmostId() && frontmostId() != firstId; }, Patience(20)));
    const auto secondId = frontmostId();
    EXPECT_EQ(m_applications->frontmostApplicationId(), QString("TestFieldWindow"));

    focus(*first);
    EXPECT_TRUE(waitUntil([&] { return frontmostId() == firstId; }, Patience(20)));
    // A closed window's id is never given to another.
    first.reset();
    // Closing the focused window hands the focus back to the second, which keeps the id it had.
    EXPECT_TRUE(waitUntil([&] { return frontmostId() == secondId; }, Patience(20)));
}

// The three Wayland backends under the inserter, as the application builds them on sway.
class WaylandInsertionTests : public WaylandActiveApplicationTests {
protected:
    void SetUp() override {
        WaylandActiveApplicationTests::SetUp();
        m_clipboard = WaylandPasteboard::create(*m_connection, WaylandPasteboard::Selection::Clipboard);
        m_primary = WaylandPasteboard::create(*m_connection, WaylandPasteboard::Selection::Primary);
        m_keyboard = WaylandVirtualKeyboard::create(*m_connection);
        ASSERT_TRUE(m_clipboard && m_primary && m_keyboard);
        // m_inserter is declared after the backends it is given, so it is destroyed before them.
        m_inserter = std::make_unique<CursorInserter>(*m_clipboard, *m_primary, *m_keyboard, *m_applications,
                                                      m_fields);
    }

    PasteOutcome insert(const QString& text, std::optional<quint64> window) {
        // The target names the field's app id, Ctrl+V as the keys and the window id expected in
        // front.
        auto future = m_inserter->insert(text, PasteTarget{true, QString("TestFieldWindow"),
                                                           PasteKeys::ControlV, window, false, std::nullopt});
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, Patience(20)));
        // An unfinished future is turned into a failure rather than read, because QFuture::result
        // would block until it ends.
        return future.isFinished() ? future.result() : PasteOutcome::failed("unfinished");
    }

    std::unique_ptr<WaylandPasteboard> m_clipboard;
    std::unique_ptr<WaylandPasteboard> m_primary;
    std::unique_ptr<WaylandVirtualKeyboard> m_keyboard;
    // Never asked: these pastes name no field.
    FakeAccessibilityTree m_fields;
    std::unique_ptr<CursorInserter> m_inserter;
};

TEST_F(WaylandInsertionTests, TextLandsOnceAndThePreviousClipboardComesBackWhole) {
    WaylandFieldWindow field;
    ASSERT_TRUE(waitUntil([&] { return frontmostId().has_value(); }, Patience(20)));
    // What another client copied: rich text and the secret hint beside the plain text. (A Wayland client
    // may set the clipboard only right after input of its own, so the field cannot.)
    auto owner = readyConnection();
    ASSERT_NE(owner, nullptr);
    auto copied = WaylandPasteboard::create(*owner, WaylandPasteboard::Selection::Clipboard);
    // One item with three types. The password-manager hint is a type like any other and must come
    // back too.
    copied->writeItems({{{"text/plain", "before"},
                         {"text/html", "<b>before</b>"},
                         {"x-kde-passwordManagerHint", "secret"}}});
    const QStringList before =
        QString::fromUtf8(run("wl-paste", {"--list-types"})).split('\n', Qt::SkipEmptyParts);
    // The copy must have taken effect before the inserter replaces it, or the later comparison
    // would prove nothing.
    ASSERT_TRUE(before.contains("text/html")) << before.join(' ').toStdString();

    // The first chord a client gets from a virtual keyboard is lost on sway 1.7: the inserter reports the
    // text left on the clipboard, and the next one lands.
    for (int tries = 0; field.text() == "Hello" && tries < 3; ++tries)
        insert("dictated", frontmostId());
    // Whichever try landed, the text must be there exactly once, followed by the space the
    // inserter appends.
    ASSERT_EQ(field.text(), "Hellodictated ");
    // With the first chord already spent, one insert must now paste outright.
    EXPECT_EQ(insert("again", frontmostId()), PasteOutcome::pasted());
    EXPECT_EQ(field.text(), "Hellodictated again ");

    QStringList after = QString::fromUtf8(run("wl-paste", {"--list-types"})).split('\n', Qt::SkipEmptyParts);
    QStringList expected = before;
    // Both lists are sorted so that wl-paste's listing order does not affect the comparison.
    after.sort();
    expected.sort();
    EXPECT_EQ(after, expected);
    EXPECT_EQ(run("wl-paste", {"--no-newline", "--type", "text/html"}), "<b>before</b>");
    EXPECT_EQ(run("wl-paste", {"--no-newline", "--type", "x-kde-passwordManagerHint"}), "secret");
}

TEST_F(WaylandInsertionTests, NothingIsPastedOnceAnotherWindowIsInFront) {
    WaylandFieldWindow field;
    ASSERT_TRUE(waitUntil([&] { return frontmostId().has_value(); }, Patience(20)));
    const auto dictatedInto = frontmostId();
    WaylandFieldWindow other;
    ASSERT_TRUE(waitUntil([&] { return frontmostId() != dictatedInto; }, Patience(20)));

    // The named window is no longer in front, so the outcome is targetGone and neither field
    // receives the text. It is still left on the clipboard, trailing space included.
    EXPECT_EQ(insert("wrong window", dictatedInto), PasteOutcome::targetGone());
    EXPECT_EQ(run("wl-paste", {"--no-newline"}), "wrong window ");
    EXPECT_EQ(other.text(), "Hello");
    EXPECT_EQ(field.text(), "Hello");
}

} // namespace
