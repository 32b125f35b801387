/*
 * Tests CursorInserter with fake clipboard, primary selection, synthetic keyboard, window and
 * accessibility sources. An insertion adds a trailing space when needed and saves a snapshot of
 * the clipboard before writing the text there. For Shift+Insert targets it also writes the primary
 * selection. It then posts the target's paste chord, waits for the target to fetch, and restores
 * the snapshot unless something else changed the clipboard meanwhile. Before posting, it checks
 * that the window dictated into, and the field where the tree reports one, still has the focus.
 * Password fields are typed, never pasted.
 */
#include "Fakes/FakeDesktop.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "Input/CursorInserter.h"
#include "Support/QtPrinters.h"
#include "Support/SharedLog.h"
#include "Support/TestSupport.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

class CursorInserterTest : public ::testing::Test {
protected:
    // The PasteTarget fields are, in order: whether the focus was editable, the application
    // identifier, the paste chord, the window dictated into, whether the field takes a password,
    // and the focused field's accessibility object. The tests that leave the last ones empty paste
    // whatever is in front.
    QFuture<PasteOutcome> start(const QString& text, bool editable = true,
                                const std::optional<QString>& bundle = QString("org.example.Editor")) {
        return m_inserter.insert(
            text, PasteTarget{editable, bundle, PasteKeys::ControlV, std::nullopt, false, std::nullopt});
    }
    // The outcome, with the event loop running until the paste has ended (the fetch bound at most).
    PasteOutcome finish(QFuture<PasteOutcome> future) {
        // A future still running after 5 s yields failed("unfinished"), so the comparison fails
        // with a readable value instead of result() blocking.
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(5)));
        return future.isFinished() ? future.result() : PasteOutcome::failed("unfinished");
    }
    PasteOutcome insert(const QString& text, bool editable = true,
                        const std::optional<QString>& bundle = QString("org.example.Editor")) {
        return finish(start(text, editable, bundle));
    }
    // A target that asks for the text once the keystroke has reached it.
    void targetFetchesAfter(std::chrono::milliseconds delay) {
        // The fake keyboard calls this when the chord is posted. The fetch is queued on the event
        // loop, so it happens after insert has started waiting for it.
        m_keyboard.onPaste = [this, delay] {
            QTimer::singleShot(delay, [this] { m_pasteboard.fetchByTarget(); });
        };
    }

    FakePasteboard m_pasteboard;
    // Stands for the X11 primary selection, which only the Shift+Insert chord uses.
    FakePasteboard m_primary;
    FakeSyntheticKeyboard m_keyboard;
    FakeActiveApplicationSource m_windows;
    FakeAccessibilityTree m_fields;
    // Declared last, so the fakes it is handed are built first.
    CursorInserter m_inserter{m_pasteboard, m_primary, m_keyboard, m_windows, m_fields};
};

struct SpacingCase {
    const char* text;
    const char* pasted;
};

class CursorInserterSpacing : public CursorInserterTest, public ::testing::WithParamInterface<SpacingCase> {};

TEST_P(CursorInserterSpacing, AddsOneSpaceUnlessTheTextEndsInWhitespace) {
    m_keyboard.available = false; // keeps the text on the clipboard to be read
    insert(QString::fromUtf8(GetParam().text));
    // Tab, newline, no-break space and em space all count as whitespace, so only text that ends
    // otherwise gets the extra space, as "x." becomes "x. ".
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
    // Nothing is written and no chord is posted; the unchanged change count shows the clipboard
    // was not even rewritten with the same text.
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
    // The target fetched the text with its added space, and afterwards every type of the old item,
    // HTML and plain, is back.
    EXPECT_EQ(m_pasteboard.fetchedTexts, QStringList{"new words "});
    EXPECT_TRUE(sharedLogContains("paste attempt bundle=org.example.Editor hasEditableFocus=true"));
    EXPECT_EQ(m_pasteboard.contents, QList<PasteboardItem>{rich});
    EXPECT_EQ(m_keyboard.lastKeys, PasteKeys::ControlV);
}

TEST_F(CursorInserterTest, TheTargetsPasteChordIsTheOnePosted) {
    targetFetchesAfter(std::chrono::milliseconds(0));
    EXPECT_EQ(finish(m_inserter.insert("ls", PasteTarget{false, QString("kitty"), PasteKeys::ControlShiftV,
                                                         std::nullopt, false, std::nullopt})),
              PasteOutcome::pasted());
    EXPECT_EQ(m_keyboard.pastes, 1);
    EXPECT_EQ(m_keyboard.lastKeys, PasteKeys::ControlShiftV);
    // m_primary was never written.
    EXPECT_TRUE(m_primary.contents.isEmpty()) << "only Shift+Insert uses the primary selection";
}

// xterm's Shift+Insert pastes the primary selection, Emacs's the clipboard: the text is on both, and both
// come back with all their types once the target has fetched it from either.
TEST_F(CursorInserterTest, AShiftInsertTargetGetsTheTextOnBothSelectionsAndBothComeBack) {
    PasteboardItem clipboard{{"text/plain", "on the clipboard"},
                             {"text/plain;charset=utf-8", "on the clipboard"}};
    PasteboardItem primary{{"text/plain", "selected"}, {"COMPOUND_TEXT", "selected"}};
    m_pasteboard.writeItems({clipboard});
    m_primary.writeItems({primary});
    QString onPrimaryAtPaste;
    // Records what the primary selection held when the chord went out, then has the target fetch
    // from the primary rather than the clipboard.
    m_keyboard.onPaste = [&] {
        onPrimaryAtPaste = m_primary.text();
        QTimer::singleShot(0, [&] { m_primary.fetchByTarget(); });
    };
    EXPECT_EQ(finish(m_inserter.insert("ls", PasteTarget{false, QString("XTerm"), PasteKeys::ShiftInsert,
                                                         std::nullopt, false, std::nullopt})),
              PasteOutcome::pasted());
    EXPECT_EQ(m_keyboard.lastKeys, PasteKeys::ShiftInsert);
    EXPECT_EQ(onPrimaryAtPaste, "ls ");
    // Each selection gets back its own item with all its types, even though only the primary was
    // fetched.
    EXPECT_EQ(m_pasteboard.contents, QList<PasteboardItem>{clipboard});
    EXPECT_EQ(m_primary.contents, QList<PasteboardItem>{primary});
}

TEST_F(CursorInserterTest, AShiftInsertTargetThatNeverFetchesKeepsTheTextOnBoth) {
    m_primary.setString("selected");
    EXPECT_EQ(finish(m_inserter.insert("ls", PasteTarget{false, QString("XTerm"), PasteKeys::ShiftInsert,
                                                         std::nullopt, false, std::nullopt})),
              PasteOutcome::clipboardOnly());
    // With no fetch there is no restore, so the text stays on both selections.
    EXPECT_EQ(m_pasteboard.text(), "ls ");
    EXPECT_EQ(m_primary.text(), "ls ");
}

struct FrontCase {
    const char* description;
    std::optional<FrontmostWindow> inFront;
    PasteOutcome outcome;
    int keystrokes;
};

class CursorInserterWindow : public CursorInserterTest, public ::testing::WithParamInterface<FrontCase> {};

// The window dictated into closed, or the user went on in another one, while the text was transcribed.
TEST_P(CursorInserterWindow, PastesOnlyIntoTheWindowDictatedInto) {
    m_pasteboard.setString("before");
    m_windows.window = GetParam().inFront;
    targetFetchesAfter(std::chrono::milliseconds(0));
    // The target names the window dictated into; each case sets which window is in front.
    const PasteTarget target{true,        QString("org.example.Editor"), PasteKeys::ControlV, 0x400004, false,
                             std::nullopt};
    EXPECT_EQ(finish(m_inserter.insert("words", target)), GetParam().outcome) << GetParam().description;
    EXPECT_EQ(m_keyboard.pastes, GetParam().keystrokes);
    // When the chord is withheld, the text is still left on the clipboard so it can be pasted by
    // hand.
    if (GetParam().keystrokes == 0) {
        EXPECT_EQ(m_pasteboard.text(), "words ") << "left on the clipboard";
        EXPECT_TRUE(sharedLogContains("paste skipped: the window dictated into is no longer in front"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CursorInserterWindow,
    ::testing::Values(
        FrontCase{"the same window", FrontmostWindow{0x400004, QPoint(10, 20)}, PasteOutcome::pasted(), 1},
        FrontCase{"another window", FrontmostWindow{0x600003, QPoint(10, 20)}, PasteOutcome::targetGone(), 0},
        FrontCase{"no window in front", std::nullopt, PasteOutcome::targetGone(), 0}));

struct FieldCase {
    const char* description;
    bool available;
    std::optional<QString> focusedNow; // the focused element's object; nothing when none is told
    PasteOutcome outcome;
    int keystrokes;
};

class CursorInserterField : public CursorInserterTest, public ::testing::WithParamInterface<FieldCase> {};

// In the same window, the user went on in another field (a new tab, a search box), or the field went away.
TEST_P(CursorInserterField, PastesOnlyIntoTheFieldDictatedIntoWhereTheTreeTellsIt) {
    m_pasteboard.setString("before");
    m_windows.window = FrontmostWindow{0x400004, QPoint(10, 20)};
    m_windows.process = 4242;
    m_fields.available = GetParam().available;
    // When a case gives no object, the tree reports no focused element at all.
    if (GetParam().focusedNow)
        m_fields.focused = FocusedElement{"text", true, true, {}, {}, false, *GetParam().focusedNow};
    // The window changes while the tree is asked: it is checked once the answer is in.
    m_fields.answerLater = true;
    targetFetchesAfter(std::chrono::milliseconds(0));
    const PasteTarget target{true,
                             QString("org.example.Editor"),
                             PasteKeys::ControlV,
                             0x400004,
                             false,
                             QString(":1.42/org/a11y/atspi/accessible/7")};
    // The inserter waits for the tree's deferred answer before it decides anything.
    auto future = m_inserter.insert("words", target);
    if (GetParam().available) {
        // pending becomes non-null once the inserter has asked, which is the moment to check what
        // was asked and that nothing was posted yet.
        ASSERT_TRUE(waitUntil([&] { return m_fields.pending != nullptr; }, std::chrono::seconds(5)));
        EXPECT_EQ(m_fields.askedProcess, 4242) << "the focus of the window in front";
        EXPECT_EQ(m_keyboard.pastes, 0) << "nothing posted before the answer";
        m_fields.answer();
    }
    EXPECT_EQ(finish(future), GetParam().outcome) << GetParam().description;
    EXPECT_EQ(m_keyboard.pastes, GetParam().keystrokes) << GetParam().description;
    if (GetParam().keystrokes == 0) {
        EXPECT_EQ(m_pasteboard.text(), "words ") << "left on the clipboard";
        EXPECT_TRUE(sharedLogContains("paste skipped: the field dictated into no longer has the focus"));
    }
}

// Only a differing object path refuses the paste, and the third case differs just in its bus-name
// prefix. No focused element, an empty object name or an unavailable tree all let the paste go
// ahead.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorInserterField,
    ::testing::Values(FieldCase{"the same field", true, QString(":1.42/org/a11y/atspi/accessible/7"),
                                PasteOutcome::pasted(), 1},
                      FieldCase{"another field", true, QString(":1.42/org/a11y/atspi/accessible/9"),
                                PasteOutcome::targetGone(), 0},
                      FieldCase{"a field of another application", true,
                                QString(":1.57/org/a11y/atspi/accessible/7"), PasteOutcome::targetGone(), 0},
                      FieldCase{"no focused element told", true, std::nullopt, PasteOutcome::pasted(), 1},
                      FieldCase{"an element that does not say which it is", true, QString(),
                                PasteOutcome::pasted(), 1},
                      FieldCase{"no accessibility", false, QString(":1.42/org/a11y/atspi/accessible/9"),
                                PasteOutcome::pasted(), 1}));

TEST_F(CursorInserterTest, TheWindowIsCheckedAfterTheFieldsAnswer) {
    m_windows.window = FrontmostWindow{0x400004, QPoint(10, 20)};
    m_fields.focused = FocusedElement{"text", true, true, {}, {}, false, ":1.42/7"};
    m_fields.answerLater = true;
    targetFetchesAfter(std::chrono::milliseconds(0));
    const PasteTarget target{
        true, QString("org.example.Editor"), PasteKeys::ControlV, 0x400004, false, QString(":1.42/7")};
    auto future = m_inserter.insert("words", target);
    ASSERT_TRUE(waitUntil([&] { return m_fields.pending != nullptr; }, std::chrono::seconds(5)));
    // The window changes after the field query was sent but before its answer, so only a window
    // check made after the answer can see the change.
    m_windows.window = FrontmostWindow{0x600003, QPoint(10, 20)};
    m_fields.answer();
    EXPECT_EQ(finish(future), PasteOutcome::targetGone());
    EXPECT_EQ(m_keyboard.pastes, 0);
}

struct PasswordCase {
    const char* description;
    bool available;
    bool typing;
    bool typeSucceeds;
    std::optional<FrontmostWindow> inFront;
    PasteOutcome outcome;
    bool typed;
};

class CursorInserterPassword : public CursorInserterTest,
                               public ::testing::WithParamInterface<PasswordCase> {};

// A password field is typed into, exactly as dictated, or not at all: the clipboard, which every client
// can read, never carries it, and the log never shows it.
TEST_P(CursorInserterPassword, TypesAPasswordOrRefusesButNeverUsesTheClipboard) {
    // Each case is run with both chords, since a password must reach neither selection, whatever
    // chord the target uses.
    const auto& road = GetParam();
    m_pasteboard.setString("before");
    m_primary.setString("selected");
    const auto clipboardCount = m_pasteboard.changeCount();
    const auto primaryCount = m_primary.changeCount();
    const auto logFrom = sharedLogLines().size();
    m_keyboard.available = road.available;
    m_keyboard.typing = road.typing;
    m_keyboard.typeSucceeds = road.typeSucceeds;
    m_windows.window = road.inFront;
    // The non-ASCII characters check that the typed text matches exactly and that no part of it
    // reaches the log.
    const QString password = QString::fromUtf8("Pässwörd-€ß ñ");
    for (PasteKeys keys : {PasteKeys::ControlV, PasteKeys::ShiftInsert}) {
        m_keyboard.typed.clear();
        const PasteTarget target{true, QString("org.example.Login"), keys, 0x400004, true, std::nullopt};
        EXPECT_EQ(finish(m_inserter.insert(password, target)), road.outcome) << road.description;
        // "typing that fails" still records an attempt but reports notTyped; the other refusals
        // never type at all.
        EXPECT_EQ(m_keyboard.typed, road.typed ? QStringList{password} : QStringList{}) << road.description;
    }
    EXPECT_EQ(m_keyboard.pastes, 0) << road.description;
    // The change counts show that neither selection was written, not merely that the old text came
    // back.
    EXPECT_EQ(m_pasteboard.changeCount(), clipboardCount) << road.description;
    EXPECT_EQ(m_pasteboard.text(), "before");
    EXPECT_EQ(m_primary.changeCount(), primaryCount) << road.description;
    EXPECT_FALSE(sharedLogText(logFrom).contains(password)) << road.description;
    // Checking a prefix as well catches a log line that holds only part of the password.
    EXPECT_FALSE(sharedLogText(logFrom).contains("Pässw")) << road.description;
}

// Carries the same window id as the password targets, so it counts as the window dictated into.
const FrontmostWindow kLoginWindow{0x400004, QPoint(10, 20)};

// Only a keyboard that can type, types successfully and still faces the login window gives pasted;
// every other case ends notTyped.
INSTANTIATE_TEST_SUITE_P(
    Roads, CursorInserterPassword,
    ::testing::Values(
        PasswordCase{"a keyboard that types", true, true, true, kLoginWindow, PasteOutcome::pasted(), true},
        PasswordCase{"typing that fails", true, true, false, kLoginWindow, PasteOutcome::notTyped(), true},
        PasswordCase{"paste keys only (a Wayland virtual keyboard)", true, false, true, kLoginWindow,
                     PasteOutcome::notTyped(), false},
        PasswordCase{"a clipboard-only session", false, false, true, kLoginWindow, PasteOutcome::notTyped(),
                     false},
        PasswordCase{"the login window no longer in front", true, true, true,
                     FrontmostWindow{0x600003, QPoint(10, 20)}, PasteOutcome::notTyped(), false}));

// The user moved on to another field of the login window (the user name, a search box) while the password
// was transcribed: typing there would show the password.
TEST_F(CursorInserterTest, APasswordIsNotTypedIntoAnotherFieldOfItsWindow) {
    // The tree answers at once here. The first insert meets object :1.42/9 against the target's
    // :1.42/7 and types nothing; once the focus moves back, the same call types.
    m_keyboard.typing = true;
    m_windows.window = kLoginWindow;
    m_fields.focused = FocusedElement{"text", true, true, {}, {}, false, ":1.42/9"};
    const PasteTarget target{
        true, QString("org.example.Login"), PasteKeys::ControlV, 0x400004, true, QString(":1.42/7")};
    EXPECT_EQ(finish(m_inserter.insert("hunter2", target)), PasteOutcome::notTyped());
    EXPECT_TRUE(m_keyboard.typed.isEmpty());
    m_fields.focused->object = ":1.42/7";
    EXPECT_EQ(finish(m_inserter.insert("hunter2", target)), PasteOutcome::pasted());
    EXPECT_EQ(m_keyboard.typed, QStringList{"hunter2"});
}

// A target busy for a second (a locked database, a slow application) still receives the text: the
// previous clipboard waits for its request.
TEST_F(CursorInserterTest, ATargetThatFetchesLateStillGetsTheText) {
    m_pasteboard.setString("before");
    QString onClipboardAtFetch;
    m_keyboard.onPaste = [&] {
        // The fetch comes a full second after the chord and reads the clipboard at that moment,
        // which shows the snapshot is not restored early.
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
    // No fetch ever comes: the chord is posted once, and after the wait the text is left in place
    // and the outcome is clipboardOnly.
    EXPECT_EQ(insert("words", true), PasteOutcome::clipboardOnly());
    EXPECT_EQ(m_keyboard.pastes, 1);
    EXPECT_EQ(m_pasteboard.text(), "words ");
    EXPECT_TRUE(sharedLogContains("paste not fetched by the target, text left on the clipboard "
                                  "bundle=org.example.Editor hasEditableFocus=true"));
}

// Terminals and many other applications expose no accessibility: what they fetch was pasted.
TEST_F(CursorInserterTest, AWindowWithoutAccessibilityThatFetchesCountsAsPasted) {
    m_pasteboard.setString("before");
    targetFetchesAfter(std::chrono::milliseconds(50));
    // With no application identifier and no editable focus, a fetch after 50 ms still counts as
    // pasted, and the log writes ? for the missing identifier.
    EXPECT_EQ(insert("words", false, std::nullopt), PasteOutcome::pasted());
    EXPECT_TRUE(sharedLogContains("paste attempt bundle=? hasEditableFocus=false"));
    EXPECT_EQ(m_pasteboard.text(), "before");
}

TEST_F(CursorInserterTest, AnEmptyClipboardIsEmptyAgainAfterTheRestore) {
    targetFetchesAfter(std::chrono::milliseconds(0));
    EXPECT_EQ(insert("words"), PasteOutcome::pasted());
    // Restoring an empty snapshot clears the clipboard rather than leaving the pasted text there.
    EXPECT_TRUE(m_pasteboard.contents.isEmpty());
}

TEST_F(CursorInserterTest, ACopyBeforeTheRestoreIsKept) {
    m_pasteboard.setString("before");
    m_keyboard.onPaste = [this] {
        QTimer::singleShot(0, [this] {
            m_pasteboard.fetchByTarget();
            // The new copy is written after the fetch but before the restore, so the restore sees
            // a changed clipboard and keeps the copy.
            m_pasteboard.writeFromElsewhere("copied meanwhile");
        });
    };
    EXPECT_EQ(insert("words"), PasteOutcome::pasted());
    EXPECT_EQ(m_pasteboard.text(), "copied meanwhile");
    EXPECT_TRUE(sharedLogContains("paste restore skipped: pasteboard changed during paste window"));
}

TEST_F(CursorInserterTest, ALaterInsertionTakesOverTheClipboardFromAnUnfetchedOne) {
    m_pasteboard.setString("original");
    auto first = start("first");
    // The first insertion's chord is out and unfetched; only then is fetching turned on for the
    // second.
    ASSERT_TRUE(waitUntil([&] { return m_keyboard.pastes == 1; }));
    targetFetchesAfter(std::chrono::milliseconds(0));
    auto second = start("second");
    // Starting the second insertion ends the first without a fetch, so the first reports
    // clipboardOnly.
    EXPECT_EQ(finish(first), PasteOutcome::clipboardOnly());
    EXPECT_EQ(finish(second), PasteOutcome::pasted());
    EXPECT_EQ(m_pasteboard.fetchedTexts, QStringList{"second "});
    // The second insertion's snapshot held the first text.
    EXPECT_EQ(m_pasteboard.text(), "first ");
}

TEST_F(CursorInserterTest, WithoutSyntheticInputTheTextStaysOnTheClipboard) {
    // With no synthetic input no chord is posted, and the log line uses its "AX not trusted"
    // wording.
    m_keyboard.available = false;
    m_pasteboard.setString("before");
    EXPECT_EQ(insert("words"), PasteOutcome::clipboardOnly());
    EXPECT_EQ(m_keyboard.pastes, 0);
    EXPECT_TRUE(
        sharedLogContains("paste skipped (AX not trusted) bundle=org.example.Editor hasEditableFocus=true"));
    EXPECT_EQ(m_pasteboard.text(), "words ");
}

TEST_F(CursorInserterTest, AKeystrokeThatCannotBePostedLeavesTheTextOnTheClipboard) {
    // Posting fails after the text was written, so the text stays on the clipboard.
    m_keyboard.postSucceeds = false;
    m_pasteboard.setString("before");
    EXPECT_EQ(insert("words"), PasteOutcome::clipboardOnly());
    EXPECT_EQ(m_pasteboard.text(), "words ");
    EXPECT_TRUE(sharedLogContains("paste keystroke could not be posted"));
}

// An owner that never answers costs the read's bound; the paste goes on and nothing unknown is restored.
TEST_F(CursorInserterTest, AClipboardThatCannotBeReadIsNotRestored) {
    m_pasteboard.setString("held by a hung owner");
    // The fake owner never answers the read, so the snapshot is unknown. The paste still goes
    // through once the read's bound has passed, and the text stays in place rather than anything
    // being restored.
    m_pasteboard.ownerAnswers = false;
    targetFetchesAfter(std::chrono::milliseconds(0));
    EXPECT_EQ(insert("words"), PasteOutcome::pasted());
    EXPECT_EQ(m_pasteboard.text(), "words ");
    EXPECT_TRUE(sharedLogContains("paste restore skipped: the previous clipboard could not be read"));
}

} // namespace
