#include "Core/Logger.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "Input/CursorInserter.h"
#include "Support/QtPrinters.h"
#include "Support/TestSupport.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

bool logged(const QString& fragment) {
    Logger::shared().flush();
    return QString::fromUtf8(readFile(Logger::shared().logFile())).contains(fragment);
}

class CursorInserterTest : public ::testing::Test {
protected:
    CursorInserterTest() { Logger::shared().bootstrap(); }

    QFuture<PasteOutcome> start(const QString& text, bool editable = true,
                                const std::optional<QString>& bundle = QString("org.example.Editor")) {
        return m_inserter.insert(text, editable, bundle);
    }
    // The outcome, with the event loop running until the paste has ended (the fetch bound at most).
    PasteOutcome finish(QFuture<PasteOutcome> future) {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(5)));
        return future.isFinished() ? future.result() : PasteOutcome::failed("unfinished");
    }
    PasteOutcome insert(const QString& text, bool editable = true,
                        const std::optional<QString>& bundle = QString("org.example.Editor")) {
        return finish(start(text, editable, bundle));
    }
    // A target that asks for the text once the keystroke has reached it.
    void targetFetchesAfter(std::chrono::milliseconds delay) {
        m_keyboard.onPaste = [this, delay] {
            QTimer::singleShot(delay, [this] { m_pasteboard.fetchByTarget(); });
        };
    }

    FakePasteboard m_pasteboard;
    FakeSyntheticKeyboard m_keyboard;
    CursorInserter m_inserter{m_pasteboard, m_keyboard};
};

struct SpacingCase {
    const char* text;
    const char* pasted;
};

class CursorInserterSpacing : public CursorInserterTest, public ::testing::WithParamInterface<SpacingCase> {};

TEST_P(CursorInserterSpacing, AddsOneSpaceUnlessTheTextEndsInWhitespace) {
    m_keyboard.available = false; // keeps the text on the clipboard to be read
    insert(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(m_pasteboard.text(), QString::fromUtf8(GetParam().pasted));
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorInserterSpacing,
                         ::testing::Values(SpacingCase{"hello", "hello "}, SpacingCase{"hello ", "hello "},
                                           SpacingCase{"hello\t", "hello\t"},
                                           SpacingCase{"hello\n", "hello\n"},
                                           SpacingCase{"hello\u00a0", "hello\u00a0"},
                                           SpacingCase{"hello\u2003", "hello\u2003"},
                                           SpacingCase{"x.", "x. "}));

TEST_F(CursorInserterTest, EmptyTextFailsAndLeavesTheClipboardAlone) {
    m_pasteboard.setString("user's copy");
    auto countBefore = m_pasteboard.changeCount();
    EXPECT_EQ(insert(""), PasteOutcome::failed("Empty transcript"));
    EXPECT_EQ(m_pasteboard.text(), "user's copy");
    EXPECT_EQ(m_pasteboard.changeCount(), countBefore);
    EXPECT_EQ(m_keyboard.pastes, 0);
}

TEST_F(CursorInserterTest, AFetchedTextIsPastedAndThePreviousClipboardComesBackWithAllItsTypes) {
    PasteboardItem rich{{"text/html", "<b>old</b>"}, {"text/plain", "old"}};
    m_pasteboard.writeItems({rich});
    targetFetchesAfter(std::chrono::milliseconds(0));
    EXPECT_EQ(insert("new words"), PasteOutcome::pasted());
    EXPECT_EQ(m_keyboard.pastes, 1);
    EXPECT_EQ(m_pasteboard.fetchedTexts, QStringList{"new words "});
    EXPECT_TRUE(logged("paste attempt bundle=org.example.Editor hasEditableFocus=true"));
    EXPECT_EQ(m_pasteboard.contents, QList<PasteboardItem>{rich});
    EXPECT_EQ(m_keyboard.lastKeys, PasteKeys::ControlV);
}

TEST_F(CursorInserterTest, TheTargetsPasteChordIsTheOnePosted) {
    targetFetchesAfter(std::chrono::milliseconds(0));
    EXPECT_EQ(finish(m_inserter.insert("ls", false, QString("XTerm"), PasteKeys::ControlShiftV)),
              PasteOutcome::pasted());
    EXPECT_EQ(m_keyboard.pastes, 1);
    EXPECT_EQ(m_keyboard.lastKeys, PasteKeys::ControlShiftV);
}

// A target busy for a second (a locked database, a slow application) still receives the text: the
// previous clipboard waits for its request.
TEST_F(CursorInserterTest, ATargetThatFetchesLateStillGetsTheText) {
    m_pasteboard.setString("before");
    QString onClipboardAtFetch;
    m_keyboard.onPaste = [&] {
        QTimer::singleShot(1000, [&] {
            onClipboardAtFetch = m_pasteboard.text();
            m_pasteboard.fetchByTarget();
        });
    };
    EXPECT_EQ(insert("words"), PasteOutcome::pasted());
    EXPECT_EQ(onClipboardAtFetch, "words ");
    EXPECT_EQ(m_pasteboard.text(), "before");
}

TEST_F(CursorInserterTest, ATargetThatNeverFetchesLeavesTheTextOnTheClipboard) {
    m_pasteboard.setString("before");
    EXPECT_EQ(insert("words", true), PasteOutcome::clipboardOnly());
    EXPECT_EQ(m_keyboard.pastes, 1);
    EXPECT_EQ(m_pasteboard.text(), "words ");
    EXPECT_TRUE(logged("paste not fetched by the target, text left on the clipboard "
                       "bundle=org.example.Editor hasEditableFocus=true"));
}

// Terminals and many other applications expose no accessibility: what they fetch was pasted.
TEST_F(CursorInserterTest, AWindowWithoutAccessibilityThatFetchesCountsAsPasted) {
    m_pasteboard.setString("before");
    targetFetchesAfter(std::chrono::milliseconds(50));
    EXPECT_EQ(insert("words", false, std::nullopt), PasteOutcome::pasted());
    EXPECT_TRUE(logged("paste attempt bundle=? hasEditableFocus=false"));
    EXPECT_EQ(m_pasteboard.text(), "before");
}

TEST_F(CursorInserterTest, AnEmptyClipboardIsEmptyAgainAfterTheRestore) {
    targetFetchesAfter(std::chrono::milliseconds(0));
    EXPECT_EQ(insert("words"), PasteOutcome::pasted());
    EXPECT_TRUE(m_pasteboard.contents.isEmpty());
}

TEST_F(CursorInserterTest, ACopyBeforeTheRestoreIsKept) {
    m_pasteboard.setString("before");
    m_keyboard.onPaste = [this] {
        QTimer::singleShot(0, [this] {
            m_pasteboard.fetchByTarget();
            m_pasteboard.writeFromElsewhere("copied meanwhile");
        });
    };
    EXPECT_EQ(insert("words"), PasteOutcome::pasted());
    EXPECT_EQ(m_pasteboard.text(), "copied meanwhile");
    EXPECT_TRUE(logged("paste restore skipped: pasteboard changed during paste window"));
}

TEST_F(CursorInserterTest, ALaterInsertionTakesOverTheClipboardFromAnUnfetchedOne) {
    m_pasteboard.setString("original");
    auto first = start("first");
    ASSERT_TRUE(waitUntil([&] { return m_keyboard.pastes == 1; }));
    targetFetchesAfter(std::chrono::milliseconds(0));
    auto second = start("second");
    EXPECT_EQ(finish(first), PasteOutcome::clipboardOnly());
    EXPECT_EQ(finish(second), PasteOutcome::pasted());
    EXPECT_EQ(m_pasteboard.fetchedTexts, QStringList{"second "});
    // The second insertion's snapshot held the first text.
    EXPECT_EQ(m_pasteboard.text(), "first ");
}

TEST_F(CursorInserterTest, WithoutSyntheticInputTheTextStaysOnTheClipboard) {
    m_keyboard.available = false;
    m_pasteboard.setString("before");
    EXPECT_EQ(insert("words"), PasteOutcome::clipboardOnly());
    EXPECT_EQ(m_keyboard.pastes, 0);
    EXPECT_TRUE(logged("paste skipped (AX not trusted) bundle=org.example.Editor hasEditableFocus=true"));
    EXPECT_EQ(m_pasteboard.text(), "words ");
}

TEST_F(CursorInserterTest, AKeystrokeThatCannotBePostedLeavesTheTextOnTheClipboard) {
    m_keyboard.postSucceeds = false;
    m_pasteboard.setString("before");
    EXPECT_EQ(insert("words"), PasteOutcome::clipboardOnly());
    EXPECT_EQ(m_pasteboard.text(), "words ");
    EXPECT_TRUE(logged("paste keystroke could not be posted"));
}

// An owner that never answers costs the read's bound; the paste goes on and nothing unknown is restored.
TEST_F(CursorInserterTest, AClipboardThatCannotBeReadIsNotRestored) {
    m_pasteboard.setString("held by a hung owner");
    m_pasteboard.ownerAnswers = false;
    targetFetchesAfter(std::chrono::milliseconds(0));
    EXPECT_EQ(insert("words"), PasteOutcome::pasted());
    EXPECT_EQ(m_pasteboard.text(), "words ");
    EXPECT_TRUE(logged("paste restore skipped: the previous clipboard could not be read"));
}

} // namespace
