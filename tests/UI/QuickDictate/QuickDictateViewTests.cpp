/*
 * Drives QuickDictateView through its controller's phases (Idle, Preparing, Recording,
 * Transcribing, Reviewing, Error, Done) with clicks and key presses. Each test then checks which
 * pane is visible, what reaches the rig's pasteboard and history store, and which files remain.
 * The view fixture readies the rig's microphone and models and queues a canned speech answer. It
 * then shows and activates the view so key clicks reach it. Two LevelVisual tests check circle
 * sizes and the walking lit bar on their own. The section fixture embeds the view in
 * MainWindowController to test leaving the section, focus, and closing the window.
 */
#include "Dictation/QuickDictateRig.h"
#include "Style/BrandColors.h"
#include "UI/MainWindow/MainWindowController.h"
#include "UI/QuickDictate/QuickDictateView.h"
#include "UI/SectionPlaceholder.h"
#include "UI/Widgets/BusyIndicator.h"
#include "UI/Widgets/LevelVisual.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using Kind = QuickDictateController::Phase::Kind;

// Canned transcription result. The review editor is expected to show it as "Hello there", so the
// padding spaces do not survive into the transcript.
const QJsonObject kHelloThere{{"text", "  hello there  "}, {"durationSeconds", 1.5}};

// Does nothing unless ORLAVINE_ARTIFACTS_DIR is set, so runs without an artifacts folder still
// pass. mkpath creates missing folders, and a failed save is a non-fatal expectation tagged with
// the shot's name.
void saveShot(QWidget& widget, const QString& name) {
    const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
    if (directory.isEmpty())
        return;
    QDir().mkpath(directory);
    EXPECT_TRUE(widget.grab().save(directory + "/quick-dictate-" + name + ".png")) << name.toStdString();
}

// findChildren searches all descendants, so labels on hidden panes are found too. Returns the
// first exact match, or nullptr when none matches.
QLabel* labelWithText(QWidget& root, const QString& text) {
    for (auto* label : root.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

class QuickDictateViewTest : public ::testing::Test {
protected:
    // Empties the recordings folder so files left by earlier runs cannot affect the file-existence
    // checks. The microphone, models and answer are set up before the view is built. The ASSERTs
    // stop the test if the window never becomes exposed or active, since key clicks would
    // otherwise go nowhere.
    void SetUp() override {
        QDir(QuickDictateRig::recordingsFolder()).removeRecursively();
        rig.waitForMicrophone();
        rig.makeModelsReady();
        rig.speech.answer(kHelloThere);
        m_view = std::make_unique<QuickDictateView>(rig.quickDictate);
        m_view->resize(760, 620);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    }

    QuickDictateView& view() { return *m_view; }
    Kind kind() { return view().controller().phase().kind; }
    // Starting a recording and transcribing are asynchronous, so this polls for up to 8 seconds.
    // It returns false on timeout so callers can ASSERT on it.
    bool reach(Kind wanted) {
        return waitUntil([&] { return kind() == wanted; }, 8s);
    }
    // Looks up by object name among all descendants, with QPushButton as the default type. A
    // missing widget records a failure tagged with the name and yields nullptr.
    template <class T = QPushButton> T* find(const char* name) {
        auto* widget = view().findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // The pane on show, by its object name; empty when not exactly one is.
    QString shownPane() {
        QStringList shown;
        // Each of the seven names goes through find, so a pane missing from the view also fails
        // the test.
        for (const char* name : {"idlePane", "preparingPane", "recordingPane", "transcribingPane",
                                 "reviewingPane", "errorPane", "donePane"})
            if (find<QWidget>(name)->isVisible())
                shown << name;
        // Two visible panes at once give an empty string, which matches no expected pane name.
        return shown.size() == 1 ? shown.first() : QString();
    }
    void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(target, key, modifiers);
    }

    // Declared before m_view, so the view is destroyed first and never outlives the rig whose
    // controller it was given.
    QuickDictateRig rig;
    std::unique_ptr<QuickDictateView> m_view;
};

TEST_F(QuickDictateViewTest, ReturnStartsAndStopsThenCtrlReturnInTheEditorCopies) {
    EXPECT_EQ(shownPane(), "idlePane");
    saveShot(view(), "idle");
    // The preparing pane shows at once after the key press, with no waiting.
    press(&view(), Qt::Key_Return);
    EXPECT_EQ(shownPane(), "preparingPane");
    ASSERT_TRUE(reach(Kind::Recording));
    EXPECT_EQ(shownPane(), "recordingPane");
    // Return on the stop button activates it, just like a click.
    press(find("stopAndTranscribeButton"), Qt::Key_Return);
    ASSERT_TRUE(reach(Kind::Reviewing));
    EXPECT_EQ(shownPane(), "reviewingPane");

    auto* editor = find<QPlainTextEdit>("reviewEditor");
    EXPECT_EQ(editor->toPlainText(), "Hello there");
    editor->setFocus();
    // With the cursor at the end, the Return below adds a line break after "there" rather than
    // splitting the text.
    editor->moveCursor(QTextCursor::End);
    press(editor, Qt::Key_Return);
    EXPECT_EQ(kind(), Kind::Reviewing) << "Return in the editor is a line break";
    QTest::keyClicks(editor, "Friend");
    // The controller's edited text follows the editor on every keystroke, with no separate commit
    // step.
    EXPECT_EQ(view().controller().editedText(), "Hello there\nFriend") << "the editor writes through";
    saveShot(view(), "reviewing");
    // Copying is synchronous: the phase is checked with no wait, and the text goes to both the
    // pasteboard and a single history entry.
    press(editor, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(kind(), Kind::Done);
    EXPECT_EQ(editor->toPlainText(), "Hello there\nFriend") << "the shortcut typed nothing";
    EXPECT_EQ(rig.pasteboard.text(), "Hello there\nFriend");
    ASSERT_EQ(rig.historyStore.entries().size(), 1);
    EXPECT_EQ(rig.historyStore.entries().first().finalTranscript, "Hello there\nFriend");
    EXPECT_EQ(shownPane(), "donePane");
    saveShot(view(), "done");

    // In Done, Return acts as Record another and goes back to Idle rather than starting a
    // recording.
    press(&view(), Qt::Key_Return);
    EXPECT_EQ(kind(), Kind::Idle) << "Record another";
    // The keypad's Enter arrives as Key_Enter with KeypadModifier, which is distinct from
    // Key_Return.
    press(&view(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(reach(Kind::Recording)) << "the keypad's Enter starts too";
    // Resets the controller so the test ends with no recording in progress.
    view().controller().reset();
}

TEST_F(QuickDictateViewTest, CtrlEnterCopiesAndTheOtherPanesIgnoreTheirShortcuts) {
    // Holding the rig's mutes keeps the controller in Preparing until release, which leaves time
    // to check the pane and its ignored shortcut.
    rig.mutes.hold();
    find("startRecordingButton")->click();
    ASSERT_EQ(shownPane(), "preparingPane");
    saveShot(view(), "preparing");
    press(&view(), Qt::Key_Return);
    EXPECT_EQ(kind(), Kind::Preparing) << "no shortcut while preparing";
    rig.mutes.release();
    ASSERT_TRUE(reach(Kind::Recording));

    // While the speech fake is held, the phase stays Transcribing until the engine is told to
    // succeed. Seeing one file reach the fake proves the stop went through.
    rig.speech.hold();
    find("stopAndTranscribeButton")->click();
    ASSERT_TRUE(waitUntil([&] { return rig.speech.files().size() == 1; }));
    EXPECT_EQ(shownPane(), "transcribingPane");
    saveShot(view(), "transcribing");
    press(&view(), Qt::Key_Return);
    press(&view(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(kind(), Kind::Transcribing);
    rig.engine->succeed(0, kHelloThere);
    ASSERT_TRUE(reach(Kind::Reviewing));

    // Ctrl with the keypad's Enter copies the same way Ctrl+Return does.
    press(find<QPlainTextEdit>("reviewEditor"), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(kind(), Kind::Done);
}

TEST_F(QuickDictateViewTest, CancelAndDiscardGoBackToTheStartScreen) {
    find("startRecordingButton")->click();
    ASSERT_TRUE(reach(Kind::Recording));
    // Cancelling during Recording skips review entirely and stops the recorder.
    find("cancelButton")->click();
    EXPECT_EQ(kind(), Kind::Idle);
    EXPECT_FALSE(rig.recorder.isRecording());
    EXPECT_EQ(shownPane(), "idlePane");

    find("startRecordingButton")->click();
    ASSERT_TRUE(reach(Kind::Recording));
    find("stopAndTranscribeButton")->click();
    ASSERT_TRUE(reach(Kind::Reviewing));
    // The path of the last file passed to the speech fake, kept so the test can check that Discard
    // deletes it.
    const QString recording = rig.speech.files().last().first;
    find("discardButton")->click();
    EXPECT_EQ(kind(), Kind::Idle);
    EXPECT_FALSE(QFileInfo::exists(recording));
    EXPECT_TRUE(rig.historyStore.entries().isEmpty());
    // A change count of 0 means Discard never touched the pasteboard.
    EXPECT_EQ(rig.pasteboard.changeCount(), 0u);
}

TEST_F(QuickDictateViewTest, StartRecordingSaysWhyWhileAnotherRecordingHoldsTheMicrophone) {
    auto* start = find("startRecordingButton");
    auto* reason = find<QLabel>("startBlockedReason");
    EXPECT_FALSE(reason->isVisible());
    // A recording owned by TestRecording holds the shared session. The view has to notice this
    // without the Quick Dictate controller starting anything.
    rig.session.start(DictationOwner::TestRecording, false);
    ASSERT_TRUE(waitUntil([&] { return rig.session.isRecording(DictationOwner::TestRecording); }));
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text(), "The test recording is using the microphone.");
    saveShot(view(), "start-blocked");
    press(&view(), Qt::Key_Return);
    EXPECT_EQ(shownPane(), "idlePane") << "Return does not start either";
    // Cancelling the other recording re-enables Start and hides the reason at once, with no wait.
    rig.session.cancel(DictationOwner::TestRecording);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(reason->isVisible());
}

TEST_F(QuickDictateViewTest, TryAgainStartsANewRecordingAtOnceAndALongMessageWraps) {
    // The sentence is repeated twice and its trailing space trimmed, giving a message long enough
    // to need several lines.
    rig.speech.fail(
        QString("The speech engine stopped while reading the recording, and it could not be restarted "
                "because the model folder is no longer where it was. ")
            .repeated(2)
            .trimmed());
    find("startRecordingButton")->click();
    ASSERT_TRUE(reach(Kind::Recording));
    find("stopAndTranscribeButton")->click();
    ASSERT_TRUE(reach(Kind::Error));
    EXPECT_EQ(shownPane(), "errorPane");
    auto* message = find<QLabel>("errorMessage");
    EXPECT_EQ(message->text(), view().controller().phase().message);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    // Together with the next check, the label's width must fall between 400 and 460 pixels.
    EXPECT_LE(message->width(), 460);
    EXPECT_GT(message->width(), 400) << "wraps at the column's width, not narrower";
    EXPECT_GT(message->height(), 3 * message->fontMetrics().height()) << "on several lines";
    EXPECT_EQ(message->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // The label's centre is mapped into view coordinates. Doubling it and comparing with the
    // view's width (tolerance 24) allows the centre to sit up to 12 pixels off the middle. For a
    // 760-wide view, that is any x from 368 to 392.
    const int centre = message->mapTo(&view(), message->rect().center()).x();
    EXPECT_NEAR(centre * 2, view().width(), 24);
    saveShot(view(), "error");

    press(&view(), Qt::Key_Return);
    EXPECT_EQ(kind(), Kind::Error) << "no shortcut on the error pane";
    // The fake was set to fail, so a fresh answer is queued before retrying. Try again then moves
    // straight to Preparing with no wait.
    rig.speech.answer(kHelloThere);
    find("tryAgainButton")->click();
    EXPECT_EQ(kind(), Kind::Preparing);
    EXPECT_TRUE(reach(Kind::Recording));
    view().controller().reset();
}

TEST_F(QuickDictateViewTest, RecordingShowsTheLevelOnTheCircles) {
    find("startRecordingButton")->click();
    ASSERT_TRUE(reach(Kind::Recording));
    auto* visual = find<LevelVisual>("levelVisual");
    EXPECT_EQ(visual->size(), QSize(320, 320));
    EXPECT_TRUE(visual->isAnimatingSymbol());
    // espeak-ng writes a spoken phrase to a WAV file. paplay then plays it with 50 ms latency into
    // the sink named by ORLAVINE_TEST_SINK, or "vsink", so the recorder hears real speech.
    const QString phrase = rig.directory.file("phrase.wav");
    ASSERT_EQ(
        QProcess::execute("espeak-ng", {"-w", phrase, "Testing the level of the microphone, one two three"}),
        0);
    QProcess player;
    player.start("paplay",
                 {"--latency-msec=50", "-d", qEnvironmentVariable("ORLAVINE_TEST_SINK", "vsink"), phrase});
    // A diameter above 200 needs real input, since at rest the outer circle is 160 and at full
    // level it is 320.
    EXPECT_TRUE(waitUntil([&] { return visual->outerDiameter() > 200; }, 10s))
        << "the circles swell as it speaks";
    saveShot(view(), "recording");
    player.waitForFinished();
    find("cancelButton")->click();
    // Cancelling stops both animations immediately.
    EXPECT_FALSE(visual->isAnimatingSymbol());
    EXPECT_FALSE(visual->isAnimatingCircles());
}

TEST_F(QuickDictateViewTest, ShowsTheTextsSymbolsAndFontsOfEachPane) {
    // Each row gives a label's exact text with its expected pixel size and weight. Labels on
    // hidden panes are found as well.
    const struct {
        const char* text;
        int pixelSize;
        QFont::Weight weight;
    } labels[] = {
        {"Quick Dictate", 22, QFont::DemiBold},
        {"Record, review, and copy. The transcript lands on your clipboard so you can paste it anywhere.", 12,
         QFont::Normal},
        {"Preparing microphone…", 13, QFont::Normal},
        {"Listening…", 15, QFont::Medium},
        {"Transcribing…", 15, QFont::Normal},
        {"Review and edit", 13, QFont::Bold},
        {"Copied to clipboard", 15, QFont::DemiBold},
        {"Saved to History. Paste anywhere with Ctrl+V.", 12, QFont::Normal},
    };
    for (const auto& row : labels) {
        auto* label = labelWithText(view(), row.text);
        ASSERT_NE(label, nullptr) << row.text;
        EXPECT_EQ(label->font().pixelSize(), row.pixelSize) << row.text;
        EXPECT_EQ(label->font().weight(), row.weight) << row.text;
    }
    // prominent means the Button palette colour is brand coral, headline means a bold font, and
    // symbol means the button has an icon.
    const struct {
        const char* name;
        const char* text;
        bool prominent;
        bool headline;
        bool symbol;
    } buttons[] = {
        {"startRecordingButton", "Start recording", true, true, true},
        {"cancelButton", "Cancel", false, false, true},
        {"stopAndTranscribeButton", "Stop & transcribe", true, true, true},
        {"discardButton", "Discard", false, false, true},
        {"copyButton", "Copy", true, true, true},
        {"tryAgainButton", "Try again", true, false, false},
        {"recordAnotherButton", "Record another", true, true, true},
    };
    for (const auto& row : buttons) {
        auto* button = find(row.name);
        ASSERT_NE(button, nullptr);
        // The stored text doubles each ampersand so Qt draws a literal "&" instead of making a
        // mnemonic. The accessible name still uses the single "&".
        EXPECT_EQ(button->text(), QString(row.text).replace("&", "&&")) << "shows an ampersand, no mnemonic";
        EXPECT_EQ(button->palette().color(QPalette::Button) == Color::brandCoral(), row.prominent)
            << row.name;
        EXPECT_EQ(button->font().weight() == QFont::Bold, row.headline) << row.name;
        EXPECT_EQ(!button->icon().isNull(), row.symbol) << row.name;
        EXPECT_GE(button->sizeHint().height(), 28) << row.name;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), row.text)
            << row.name;
    }
    // Label margins of 8 on each side and 4 above and below.
    auto* start = find("startRecordingButton");
    // A plain button with the same text, font and icon gives the baseline size. For example, a
    // plain height of 22 expects 30, and a plain height of 18 is raised to the 28 floor.
    QPushButton plain(start->text());
    plain.setFont(start->font());
    plain.setIcon(start->icon());
    plain.setIconSize(start->iconSize());
    EXPECT_EQ(start->sizeHint().width(), plain.sizeHint().width() + 16);
    EXPECT_EQ(start->sizeHint().height(), std::max(28, plain.sizeHint().height() + 8));
    auto* editor = find<QPlainTextEdit>("reviewEditor");
    EXPECT_EQ(editor->font().pixelSize(), 13);
    // The editor's parent keeps at least 220 pixels of height.
    EXPECT_GE(editor->parentWidget()->minimumHeight(), 220);
    auto* scroll = find<QScrollArea>("quickDictateScroll");
    EXPECT_TRUE(scroll->widgetResizable());
    // Resizable content with no horizontal scroll bar makes long text wrap to the visible width.
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(QuickDictateViewTest, SpinnersTurnOnlyWhileTheirPaneIsShown) {
    const auto spinners = view().findChildren<BusyIndicator*>();
    // The view has exactly two spinners, and none turns while Idle is shown.
    ASSERT_EQ(spinners.size(), 2);
    for (auto* spinner : spinners)
        EXPECT_FALSE(spinner->isSpinning());
    // Holding mutes keeps Preparing on screen long enough to see its spinner turn. reset() stops
    // the spinner at once, and release comes last so the held step does not linger.
    rig.mutes.hold();
    find("startRecordingButton")->click();
    auto* preparing = find<QWidget>("preparingPane")->findChild<BusyIndicator*>();
    EXPECT_TRUE(preparing->isSpinning());
    view().controller().reset();
    EXPECT_FALSE(preparing->isSpinning());
    rig.mutes.release();
}

// The checked sizes fit a linear rule: outer = 160 + 160·level and middle = 150 + 90·level. For
// level 0.5 that gives 240 and 195.
TEST(QuickDictateLevelVisual, CirclesSettleOnTheLevelsSizes) {
    LevelVisual visual;
    visual.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&visual));
    EXPECT_EQ(visual.outerDiameter(), 160.0);
    EXPECT_EQ(visual.middleDiameter(), 150.0);
    EXPECT_FALSE(visual.isAnimatingCircles()) << "at rest on level 0";
    visual.setLevel(1);
    EXPECT_TRUE(visual.isAnimatingCircles());
    ASSERT_TRUE(waitUntil([&] { return !visual.isAnimatingCircles(); }));
    EXPECT_EQ(visual.outerDiameter(), 320.0);
    EXPECT_EQ(visual.middleDiameter(), 240.0);
    visual.setLevel(0);
    ASSERT_TRUE(waitUntil([&] { return !visual.isAnimatingCircles(); }));
    EXPECT_EQ(visual.outerDiameter(), 160.0);
    EXPECT_EQ(visual.middleDiameter(), 150.0);

    // Once hidden, the symbol stops animating, and setLevel jumps straight to the new sizes
    // without animating the circles.
    visual.hide();
    EXPECT_FALSE(visual.isAnimatingSymbol());
    visual.setLevel(0.5);
    EXPECT_FALSE(visual.isAnimatingCircles()) << "hidden, it only takes the size";
    EXPECT_EQ(visual.outerDiameter(), 240.0);
    EXPECT_EQ(visual.middleDiameter(), 195.0);
}

TEST(QuickDictateLevelVisual, TheWaveformsLitBarWalksForthAndBack) {
    LevelVisual visual;
    visual.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&visual));
    // Starts from the current bar and appends only changes, so repeated samples of the same bar do
    // not count. Ten distinct steps must appear within 5 seconds, and the expected bounce from 0
    // up to 4 and back assumes the walk starts at bar 0.
    std::vector<int> lit{visual.litBar()};
    ASSERT_TRUE(waitUntil(
        [&] {
            if (visual.litBar() != lit.back())
                lit.push_back(visual.litBar());
            return lit.size() >= 10;
        },
        5s));
    EXPECT_EQ(lit, (std::vector<int>{0, 1, 2, 3, 4, 3, 2, 1, 0, 1}));
}

// The main window with Quick Dictate over the rig and placeholders for the other sections.
class QuickDictateSectionTest : public ::testing::Test {
protected:
    // Unlike the view fixture, models are not readied here. The factory builds a fresh
    // QuickDictateView for the Quick Dictate section and a placeholder for every other section.
    void SetUp() override {
        QDir(QuickDictateRig::recordingsFolder()).removeRecursively();
        rig.waitForMicrophone();
        m_window = std::make_unique<MainWindowController>(MainWindowController::Dependencies{
            rig.preferences, [this](MainSection section) -> SectionContent* {
                if (section == MainSection::QuickDictate)
                    return new QuickDictateView(rig.quickDictate);
                return new SectionPlaceholder(section);
            }});
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Yields nullptr whenever the current content is not a QuickDictateView.
    QuickDictateView* view() { return qobject_cast<QuickDictateView*>(m_window->content()); }

    QuickDictateRig rig;
    std::unique_ptr<MainWindowController> m_window;
};

TEST_F(QuickDictateSectionTest, LeavingWhileRecordingCancelsAndComingBackShowsTheStartScreen) {
    ASSERT_NE(view(), nullptr);
    view()->findChild<QPushButton*>("startRecordingButton")->click();
    ASSERT_TRUE(waitUntil([&] { return view()->controller().phase().kind == Kind::Recording; }, 8s));
    saveShot(*m_window, "window-recording");
    // Switching sections cancels the recording. The recorder stops at once, while the mutes count
    // and the temporary recordings drop to zero only later, so those two are polled.
    m_window->selection().setCurrent(MainSection::History);
    EXPECT_FALSE(rig.recorder.isRecording());
    EXPECT_TRUE(waitUntil([&] { return rig.mutes.live() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return QuickDictateRig::temporaryRecordings().isEmpty(); }));
    m_window->selection().setCurrent(MainSection::QuickDictate);
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->controller().phase().kind, Kind::Idle);
    EXPECT_TRUE(view()->findChild<QWidget*>("idlePane")->isVisible());
}

TEST_F(QuickDictateSectionTest, AReviewTakesTheFocusAndWaitsWhileAnotherSectionIsShown) {
    rig.makeModelsReady();
    rig.speech.answer(kHelloThere);
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    auto* sidebar = m_window->findChild<QListView*>("sidebarList");
    ASSERT_NE(sidebar, nullptr);
    // The sidebar takes focus first, so the test can show that entering review moves focus into
    // the editor.
    sidebar->setFocus();
    // QPointer becomes null if the view is deleted, so later comparisons can tell the same review
    // object apart from a rebuilt one.
    QPointer<QuickDictateView> kept = view();
    kept->findChild<QPushButton*>("startRecordingButton")->click();
    ASSERT_TRUE(waitUntil([&] { return kept->controller().phase().kind == Kind::Recording; }, 8s));
    kept->findChild<QPushButton*>("stopAndTranscribeButton")->click();
    ASSERT_TRUE(waitUntil([&] { return kept->controller().phase().kind == Kind::Reviewing; }, 8s));
    auto* editor = kept->findChild<QPlainTextEdit*>("reviewEditor");
    EXPECT_EQ(QApplication::focusWidget(), editor) << "typing goes into the review, not the sidebar";
    // Ctrl+End moves within the text and must not move the sidebar selection.
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(editor, " again");
    EXPECT_EQ(m_window->selection().current(), MainSection::QuickDictate) << "Ctrl+End stayed in the text";
    saveShot(*m_window, "window-reviewing");

    sidebar->setFocus();
    // Down in the sidebar list selects History, which leaves the section while a review is
    // pending.
    QTest::keyClick(sidebar, Qt::Key_Down);
    ASSERT_EQ(m_window->selection().current(), MainSection::History);
    EXPECT_EQ(kept->controller().phase().kind, Kind::Reviewing) << "nothing saved yet, so nothing dropped";
    // Closing the window keeps an unsaved review in Reviewing, unlike a recording, which the last
    // test shows is cancelled on close.
    m_window->close();
    EXPECT_EQ(kept->controller().phase().kind, Kind::Reviewing);
    m_window->show();
    m_window->selection().setCurrent(MainSection::QuickDictate);
    ASSERT_EQ(view(), kept.data()) << "the same review comes back";
    EXPECT_TRUE(kept->findChild<QWidget*>("reviewingPane")->isVisible());
    EXPECT_EQ(editor->toPlainText(), "Hello there again");
    EXPECT_EQ(m_window->focusWidget(), editor);

    kept->findChild<QPushButton*>("copyButton")->click();
    ASSERT_TRUE(waitUntil([&] { return kept->controller().phase().kind == Kind::Done; }));
    EXPECT_EQ(rig.pasteboard.text(), "Hello there again");
    // After a copy, leaving and coming back yields a new view instead of the kept one.
    m_window->selection().setCurrent(MainSection::History);
    m_window->selection().setCurrent(MainSection::QuickDictate);
    // Still alive until its deferred delete: the address cannot have been reused.
    EXPECT_NE(view(), kept.data()) << "once copied, leaving discards it as before";
}

TEST_F(QuickDictateSectionTest, ClosingTheWindowCancelsTheRecording) {
    view()->findChild<QPushButton*>("startRecordingButton")->click();
    ASSERT_TRUE(waitUntil([&] { return view()->controller().phase().kind == Kind::Recording; }, 8s));
    // Closing the window cancels the recording at once: the phase returns to Idle and the recorder
    // stops, with no wait.
    m_window->close();
    EXPECT_EQ(view()->controller().phase().kind, Kind::Idle);
    EXPECT_FALSE(rig.recorder.isRecording());
}

} // namespace
