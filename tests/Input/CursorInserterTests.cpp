#include "Core/Logger.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "Input/CursorInserter.h"
#include "Support/QtPrinters.h"
#include "Support/TestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

QStringList logLines() {
    Logger::shared().flush();
    return QString::fromUtf8(readFile(Logger::shared().logFile())).split('\n', Qt::SkipEmptyParts);
}

bool logged(const QString& fragment) {
    for (const auto& line : logLines())
        if (line.contains(fragment))
            return true;
    return false;
}

class CursorInserterTest : public ::testing::Test {
protected:
    CursorInserterTest() { Logger::shared().bootstrap(); }

    PasteOutcome insert(const QString& text, bool editable = true,
                        const std::optional<QString>& bundle = QString("org.example.Editor")) {
        return m_inserter.insert(text, editable, bundle).result();
    }
    // Past the restore window, with the event loop running.
    void waitPastRestore() { QTest::qWait(int(CursorInserter::kRestoreDelay.count()) + 150); }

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

TEST_F(CursorInserterTest, PastesAndRestoresThePreviousClipboardWithAllItsTypes) {
    PasteboardItem rich{{"text/html", "<b>old</b>"}, {"text/plain", "old"}};
    m_pasteboard.writeItems({rich});
    EXPECT_EQ(insert("new words"), PasteOutcome::pasted());
    EXPECT_EQ(m_keyboard.pastes, 1);
    EXPECT_EQ(m_pasteboard.text(), "new words ");
    EXPECT_TRUE(logged("paste attempt bundle=org.example.Editor hasEditableFocus=true"));
    waitPastRestore();
    EXPECT_EQ(m_pasteboard.contents, QList<PasteboardItem>{rich});
}

TEST_F(CursorInserterTest, NotEditableStillPastesAndRestoresButReportsClipboardOnly) {
    m_pasteboard.setString("before");
    EXPECT_EQ(insert("words", false, std::nullopt), PasteOutcome::clipboardOnly());
    EXPECT_EQ(m_keyboard.pastes, 1);
    EXPECT_TRUE(logged("paste attempt bundle=? hasEditableFocus=false"));
    waitPastRestore();
    EXPECT_EQ(m_pasteboard.text(), "before");
}

TEST_F(CursorInserterTest, AnEmptyClipboardIsEmptyAgainAfterTheRestore) {
    EXPECT_EQ(insert("words"), PasteOutcome::pasted());
    waitPastRestore();
    EXPECT_TRUE(m_pasteboard.contents.isEmpty());
}

TEST_F(CursorInserterTest, ACopyInsideTheWindowIsKept) {
    m_pasteboard.setString("before");
    insert("words");
    QTest::qWait(100);
    m_pasteboard.writeFromElsewhere("copied meanwhile");
    waitPastRestore();
    EXPECT_EQ(m_pasteboard.text(), "copied meanwhile");
    EXPECT_TRUE(logged("paste restore skipped: pasteboard changed during paste window"));
}

TEST_F(CursorInserterTest, ALaterInsertionDropsTheEarlierRestore) {
    m_pasteboard.setString("original");
    insert("first");
    QTest::qWait(100);
    insert("second");
    waitPastRestore();
    // The second insertion's snapshot held the first text; the first restore saw the second write.
    EXPECT_EQ(m_pasteboard.text(), "first ");
}

TEST_F(CursorInserterTest, WithoutSyntheticInputTheTextStaysOnTheClipboard) {
    m_keyboard.available = false;
    m_pasteboard.setString("before");
    EXPECT_EQ(insert("words"), PasteOutcome::clipboardOnly());
    EXPECT_EQ(m_keyboard.pastes, 0);
    EXPECT_TRUE(logged("paste skipped (AX not trusted) bundle=org.example.Editor hasEditableFocus=true"));
    waitPastRestore();
    EXPECT_EQ(m_pasteboard.text(), "words ");
}

TEST_F(CursorInserterTest, AKeystrokeThatCannotBePostedStillReportsAsPosted) {
    m_keyboard.postSucceeds = false;
    m_pasteboard.setString("before");
    EXPECT_EQ(insert("words"), PasteOutcome::pasted());
    waitPastRestore();
    EXPECT_EQ(m_pasteboard.text(), "before");
}

} // namespace
