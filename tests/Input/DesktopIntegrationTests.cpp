/*
 * Drives the cursor inserter and the focused-field probe against real X11 clients on a test
 * display. Helper processes open windows and report over standard output, and command-line X tools
 * set window properties, move focus and read selections. Each test checks the probe's answer or
 * the paste outcome, the target's text and the restored clipboard. Results are awaited through
 * waitUntil, so this process keeps serving selection requests while it waits. The password suite
 * reruns one test over toolkit, layout and Caps Lock, and restores the layout and lock state in
 * TearDown.
 */
#include "Input/CursorInserter.h"
#include "Input/FocusedFieldProbe.h"
#include "Platform/Accessibility/AtspiFocusTracker.h"
#include "Platform/Clipboard/QtPasteboard.h"
#include "Platform/Clipboard/X11SelectionReader.h"
#include "Platform/Keyboard/XTestKeyboard.h"
#include "Platform/Windows/X11ActiveApplication.h"
#include "Support/QtPrinters.h"
#include "Support/SharedLog.h"
#include "Support/TestSupport.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Generous: a loaded two-core machine starts the helper and its accessibility slowly.
constexpr std::chrono::seconds kPatience{15};

// Fails the calling test when the program exits non-zero; QProcess::execute returns a negative
// value when it cannot start or crashes. ASSERT_EQ only returns from this helper, so the caller's
// test body keeps running after a failure.
void run(const QString& program, const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(program, arguments), 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString();
}

// Another process showing a window, which reports what it prints line by line.
class HelperWindow {
public:
    // Returns once the helper has printed a window: line or the patience has run out, so callers
    // check windowId() for emptiness rather than trusting construction.
    explicit HelperWindow(const QString& program, const QStringList& arguments = {}) {
        // Connected before start() so that no early output is missed.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            // Only whole lines are taken, and chopped(1) drops the newline; a partial line stays
            // buffered until its newline arrives.
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).chopped(1);
        });
        // A relative program name is resolved against this test binary's directory; an absolute
        // path, such as the Python interpreter, is used as given.
        m_process.start(program.startsWith('/') ? program
                                                : QCoreApplication::applicationDirPath() + "/" + program,
                        arguments);
        waitUntil([this] { return !windowId().isEmpty(); }, kPatience);
    }
    // Resumes the helper first, because a test may have stopped it with SIGSTOP and a stopped
    // process cannot exit. Closing standard input lets a helper that reads commands see end of
    // input. A helper still running after 3 s is killed and then waited for again.
    ~HelperWindow() {
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    // The newest window: line wins; the result is empty until one has arrived.
    QString windowId() const { return lastWithPrefix("window:"); }
    // The newest text: line, so it reflects the field after the latest change.
    QString text() const { return lastWithPrefix("text:"); }
    // An exact whole-line match against every line received so far, not only the newest.
    bool printed(const QString& line) const { return m_lines.contains(line); }
    void send(const QString& line) { m_process.write((line + "\n").toUtf8()); }
    // --sync makes xdotool wait until the focus has actually moved before the test goes on.
    void focus() { run("xdotool", {"windowfocus", "--sync", windowId()}); }
    qint64 processId() const { return m_process.processId(); }

private:
    // Searches from newest to oldest. For example, after "text:Hello" and then "text:Hellosecond
    // ", the prefix "text:" gives "Hellosecond ". With no match it returns an empty string.
    QString lastWithPrefix(const QString& prefix) const {
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
            if (it->startsWith(prefix))
                return it->mid(prefix.size());
        return {};
    }

    QProcess m_process;
    // Grows for the helper's whole life; nothing is ever removed.
    QStringList m_lines;
};

// Members are initialised in declaration order, which matters: m_probe and m_inserter dereference
// m_applications and m_keyboard, so those two are created first.
class DesktopIntegrationTest : public ::testing::Test {
protected:
    // create() returns null when the display or XTest is missing; an ASSERT in SetUp stops the
    // test before its body runs.
    void SetUp() override {
        ASSERT_NE(m_applications, nullptr) << "needs the test display";
        ASSERT_NE(m_keyboard, nullptr);
        ASSERT_TRUE(m_keyboard->isAvailable());
    }

    // The probe's answer, with the event loop running.
    FocusedFieldProbeResult probe() {
        auto future = m_probe.probe();
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, kPatience));
        // An unfinished or empty future gives a default result, whose hasEditableFocus is false,
        // so the polling loops simply try again.
        return future.isFinished() && future.resultCount() > 0 ? future.result() : FocusedFieldProbeResult{};
    }

    QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    // The outcome, with the event loop running: the other clients are served while the paste waits.
    PasteOutcome insert(const QString& text, bool editable, const QString& bundle,
                        PasteKeys keys = PasteKeys::ControlV, const std::optional<QString>& field = {}) {
        // The first three target fields come from the arguments, and the field identifier goes
        // last.
        auto future =
            m_inserter.insert(text, PasteTarget{editable, bundle, keys, std::nullopt, false, field});
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, kPatience));
        // failed("unfinished") makes the comparison fail instead of blocking on result() for a
        // paste that never ended.
        return future.isFinished() ? future.result() : PasteOutcome::failed("unfinished");
    }

    std::unique_ptr<X11ActiveApplication> m_applications = X11ActiveApplication::create();
    AtspiFocusTracker m_accessibility;
    FocusedFieldProbe m_probe{*m_applications, m_accessibility};
    std::unique_ptr<XTestKeyboard> m_keyboard = XTestKeyboard::create();
    // The two pasteboards wrap the same QClipboard in its two modes, so the inserter can save and
    // restore both the clipboard and the primary selection.
    QtPasteboard m_pasteboard{QGuiApplication::clipboard(), QClipboard::Clipboard};
    QtPasteboard m_primary{QGuiApplication::clipboard(), QClipboard::Selection};
    CursorInserter m_inserter{m_pasteboard, m_primary, *m_keyboard, *m_applications, m_accessibility};
};

TEST_F(DesktopIntegrationTest, TheFocusedTextFieldIsFoundWithItsApplicationAndCaret) {
    HelperWindow field("TestFieldWindow");
    ASSERT_FALSE(field.windowId().isEmpty());
    field.focus();
    FocusedFieldProbeResult result;
    // Polled, because the window's accessibility registration and the focus change arrive some
    // time after the window shows.
    EXPECT_TRUE(waitUntil(
        [&] {
            result = probe();
            return result.hasEditableFocus;
        },
        kPatience));
    // The helper's program name is expected back as the window's application identifier.
    EXPECT_EQ(result.bundleIdentifier, QString("TestFieldWindow"));
    EXPECT_EQ(m_applications->frontmostProcessId(), field.processId());
    ASSERT_TRUE(result.caretRect.has_value());
    // The field sits at (100, 100), 400 wide; the caret stands after "Hello", inside it.
    EXPECT_GT(result.caretRect->x(), 100);
    EXPECT_LT(result.caretRect->x(), 500);
    EXPECT_GT(result.caretRect->height(), 0);

    // A desktop-file id takes precedence over the class.
    run("xprop", {"-id", field.windowId(), "-f", "_GTK_APPLICATION_ID", "8u", "-set", "_GTK_APPLICATION_ID",
                  "org.example.Field"});
    // Once the property is set, the same window reports the property's value instead of its class.
    EXPECT_EQ(m_applications->frontmostApplicationId(), QString("org.example.Field"));
}

// The probe's answer through its own tracker, with the event loop running.
FocusedFieldProbeResult probeWith(const FocusedFieldProbe& probe) {
    auto future = probe.probe();
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, kPatience));
    return future.isFinished() && future.resultCount() > 0 ? future.result() : FocusedFieldProbeResult{};
}

// With no time to search, only the focus events can name the field.
TEST_F(DesktopIntegrationTest, TheFocusIsFollowedInAWindowOfThousandsOfWidgets) {
    // The last duration is zero, which is what gives this tracker no time to search.
    AtspiFocusTracker events(FocusCoordinates::ScreenWhereTheToolkitKnows, std::chrono::milliseconds(250),
                             std::chrono::milliseconds(0));
    FocusedFieldProbe probe(*m_applications, events);
    // The result is ignored; the call only gets the tracker listening before any focus event can
    // happen.
    probeWith(probe); // subscribed before the window shows
    HelperWindow crowded("CrowdedFieldWindow");
    ASSERT_FALSE(crowded.windowId().isEmpty());
    crowded.focus();
    FocusedFieldProbeResult result;
    EXPECT_TRUE(waitUntil(
        [&] {
            result = probeWith(probe);
            return result.hasEditableFocus;
        },
        kPatience));
    EXPECT_EQ(result.bundleIdentifier, QString("CrowdedFieldWindow"));
    ASSERT_TRUE(result.caretRect.has_value());
    EXPECT_GT(result.caretRect->x(), 100) << "in the first field, at (100, 600), 400 wide";
    EXPECT_LT(result.caretRect->x(), 500);

    // The helper moves focus to its second field and acknowledges with focused:second, which is
    // awaited before probing again.
    crowded.send("focus:second");
    ASSERT_TRUE(waitUntil([&] { return crowded.printed("focused:second"); }, kPatience));
    EXPECT_TRUE(waitUntil(
        [&] {
            result = probeWith(probe);
            // Any x above 700 means the caret has left the first field, which ends at 500.
            return result.caretRect && result.caretRect->x() > 700;
        },
        kPatience));
    EXPECT_TRUE(result.hasEditableFocus);
    EXPECT_LT(result.caretRect->x(), 1100) << "in the second field, at (700, 600), 400 wide";
}

// A tracker that starts after the focus was given has seen no event: it searches the active window.
TEST_F(DesktopIntegrationTest, WithoutAFocusEventTheActiveApplicationIsSearched) {
    HelperWindow crowded("CrowdedFieldWindow");
    ASSERT_FALSE(crowded.windowId().isEmpty());
    crowded.focus();
    // The fixture's tracker confirms that focus has settled before the late tracker is created, so
    // that the late tracker has missed every event.
    ASSERT_TRUE(waitUntil([&] { return probe().hasEditableFocus; }, kPatience));
    // A loaded test machine lists 3,000 children slowly; the search itself is what is tested here.
    AtspiFocusTracker late(FocusCoordinates::ScreenWhereTheToolkitKnows, std::chrono::seconds(2),
                           std::chrono::seconds(10));
    FocusedFieldProbe probe(*m_applications, late);
    auto result = probeWith(probe);
    EXPECT_TRUE(result.hasEditableFocus);
    EXPECT_EQ(result.bundleIdentifier, QString("CrowdedFieldWindow"));
    ASSERT_TRUE(result.caretRect.has_value());
    EXPECT_GT(result.caretRect->x(), 100);
    EXPECT_LT(result.caretRect->x(), 500);
}

// The focus an event named belongs to another application than the active window's: not the target.
TEST_F(DesktopIntegrationTest, AFocusOutsideTheActiveApplicationIsNotTheTarget) {
    AtspiFocusTracker events(FocusCoordinates::ScreenWhereTheToolkitKnows, std::chrono::milliseconds(250),
                             std::chrono::milliseconds(0));
    FocusedFieldProbe probe(*m_applications, events);
    // Subscribes before the field's window exists, so the field's focus event is seen.
    probeWith(probe);
    HelperWindow field("TestFieldWindow");
    field.focus();
    ASSERT_TRUE(waitUntil([&] { return probeWith(probe).hasEditableFocus; }, kPatience));
    HelperWindow bare("BareX11Window");
    bare.focus();
    // The bare window has no accessibility, so no new focus event replaces the field's. Setting
    // its _NET_WM_PID to 1 makes the active window belong to a process other than the field's, and
    // the remembered focus must then be rejected.
    run("xprop", {"-id", bare.windowId(), "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", "1"});
    EXPECT_FALSE(probeWith(probe).hasEditableFocus);
}

TEST_F(DesktopIntegrationTest, TheWindowManagersActiveWindowComesBeforeTheInputFocus) {
    HelperWindow field("TestFieldWindow");
    HelperWindow bare("BareX11Window");
    bare.focus();
    // The bare window sets no class, so there is no identifier.
    EXPECT_EQ(m_applications->frontmostApplicationId(), std::nullopt) << "a window without a class";
    // The log prints the window in hexadecimal while windowId() holds it in decimal; for example,
    // 12582919 becomes 0xc00007.
    EXPECT_TRUE(sharedLogContains("Frontmost window 0x" + QString::number(bare.windowId().toULong(), 16) +
                                  " has no application id or class"));
    // The root's active-window property now names the field, while X input focus stays on the bare
    // window.
    run("xprop",
        {"-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", field.windowId()});
    auto frontmost = m_applications->frontmostApplicationId();
    // Removed right after the read, before any check, so the root property does not outlast this
    // test.
    run("xprop", {"-root", "-remove", "_NET_ACTIVE_WINDOW"});
    EXPECT_EQ(frontmost, QString("TestFieldWindow"));
}

// What a selection holds as another client sees it, with the event loop running: this process may
// be the owner that answers.
QByteArray selectionAs(const QString& selection, const QString& target) {
    // Waited on through the event loop rather than with waitForFinished: xclip's request may have
    // to be answered by this process, which could not answer while blocked. On timeout, whatever
    // was read so far is returned.
    QProcess reader;
    reader.start("xclip", {"-o", "-selection", selection, "-t", target});
    EXPECT_TRUE(waitUntil([&] { return reader.state() == QProcess::NotRunning; }, kPatience));
    return reader.readAllStandardOutput();
}

QStringList targetsOf(const QString& selection) {
    // Sorted so that comparisons ignore the order in which the owner lists its targets.
    auto targets = QString::fromUtf8(selectionAs(selection, "TARGETS")).split('\n', Qt::SkipEmptyParts);
    targets.sort();
    return targets;
}

TEST_F(DesktopIntegrationTest, TheTextIsPastedAndThePreviousClipboardComesBackWithEveryTarget) {
    HelperWindow field("TestFieldWindow");
    field.focus();
    FocusedFieldProbeResult focus;
    ASSERT_TRUE(waitUntil(
        [&] {
            focus = probe();
            return focus.hasEditableFocus;
        },
        kPatience));
    // The field is asked for again before the keystroke, and is the same one.
    ASSERT_TRUE(focus.field.has_value()) << "AT-SPI tells which field it is";
    // A password manager's copy: the hint keeps clipboard histories from recording it.
    const QList<std::pair<QString, QByteArray>> previous{{"text/plain;charset=utf-8", "previous clipboard"},
                                                         {"text/html", "<b>previous clipboard</b>"},
                                                         {"x-kde-passwordManagerHint", "secret"},
                                                         {"COMPOUND_TEXT", "previous clipboard"}};
    // setMimeData hands ownership of the data to the clipboard, so there is no delete here.
    auto* data = new QMimeData;
    data->setText("previous clipboard");
    for (const auto& [target, bytes] : previous)
        data->setData(target, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
    // Recorded as another client sees it, protocol targets included, so that the restored
    // clipboard can be compared target for target.
    const auto offered = targetsOf("clipboard");
    ASSERT_TRUE(offered.contains("x-kde-passwordManagerHint"));

    // The field identifier from the probe lets the inserter check, before the keystroke, that it
    // still has the same field.
    EXPECT_EQ(insert("dictated words", true, "TestFieldWindow", PasteKeys::ControlV, focus.field),
              PasteOutcome::pasted());
    // The helper's field starts with "Hello" and its caret at the end; the inserted text gains a
    // trailing space, giving "Hellodictated words ".
    EXPECT_EQ(field.text(), "Hellodictated words ");
    EXPECT_EQ(clipboardText(), "previous clipboard");
    EXPECT_EQ(targetsOf("clipboard"), offered);
    for (const auto& [target, bytes] : previous)
        EXPECT_EQ(selectionAs("clipboard", target), bytes) << target.toStdString();
}

TEST_F(DesktopIntegrationTest, ACopyRightAfterThePasteIsNotOverwritten) {
    HelperWindow field("TestFieldWindow");
    field.focus();
    ASSERT_TRUE(waitUntil([&] { return probe().hasEditableFocus; }, kPatience));
    QGuiApplication::clipboard()->setText("previous clipboard");

    // Called directly rather than through insert(), because the test has to act while the paste is
    // still pending.
    auto future =
        m_inserter.insert("second", PasteTarget{true, QString("TestFieldWindow"), PasteKeys::ControlV,
                                                std::nullopt, false, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return field.text() == "Hellosecond "; }));
    // The user copies while the inserter is still waiting to restore the old clipboard; the
    // restore must not overwrite that copy.
    field.send("copy:copied by the user");
    ASSERT_TRUE(waitUntil([&] { return field.printed("copied") && future.isFinished(); }));
    EXPECT_EQ(future.result(), PasteOutcome::pasted());
    EXPECT_EQ(clipboardText(), "copied by the user");
}

// A terminal-like window without accessibility, busy for a second before it asks for the clipboard.
TEST_F(DesktopIntegrationTest, AWindowWithoutAccessibilityThatFetchesLateGetsTheText) {
    HelperWindow target("PastingX11Window", {"1000"});
    target.focus();
    QGuiApplication::clipboard()->setText("previous clipboard");
    // Passed as not editable, as it would be for a window with no accessibility.
    EXPECT_EQ(insert("dictated words", false, "PastingX11Window"), PasteOutcome::pasted());
    EXPECT_EQ(target.text(), "dictated words ");
    EXPECT_EQ(clipboardText(), "previous clipboard");
}

// A stock xterm: Ctrl+V is the literal next character and Ctrl+Shift+V is not bound; Shift+Insert
// inserts the primary selection.
TEST_F(DesktopIntegrationTest, AStockXtermReceivesTheTextThroughThePrimarySelection) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QString received = directory.filePath("received");
    QProcess terminal;
    // The shell switches the terminal to non-canonical input without echo and with a minimum of
    // one byte, so each byte reaches cat at once. cat writes into the file named by $0, which is
    // the received path passed after the script.
    terminal.start("xterm", {"-e", "sh", "-c", "stty -icanon -echo min 1; exec cat > \"$0\"", received});
    ASSERT_TRUE(terminal.waitForStarted());
    QString window;
    ASSERT_TRUE(waitUntil(
        [&] {
            QProcess search;
            search.start("xdotool",
                         {"search", "--onlyvisible", "--pid", QString::number(terminal.processId())});
            search.waitForFinished();
            // Only the first window id that xdotool prints is used.
            window = QString::fromUtf8(search.readAllStandardOutput()).section('\n', 0, 0).trimmed();
            return !window.isEmpty();
        },
        kPatience));
    run("xdotool", {"windowfocus", "--sync", window});
    FocusedFieldProbeResult focus;
    ASSERT_TRUE(waitUntil(
        [&] {
            focus = probe();
            // Polled until the probe sees the terminal's class, which also proves that focus has
            // moved there.
            return focus.bundleIdentifier == QString("XTerm");
        },
        kPatience));
    // The probe, not the test, picks Shift+Insert for this class; the insert below passes that
    // choice on unchanged.
    ASSERT_EQ(focus.pasteKeys, PasteKeys::ShiftInsert);
    // The shell's redirection creates the file, so its existence shows cat is ready to read.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(received); }, kPatience));

    QGuiApplication::clipboard()->setText("previous clipboard");
    QGuiApplication::clipboard()->setText("previous selection", QClipboard::Selection);
    const auto clipboardTargets = targetsOf("clipboard");
    const auto primaryTargets = targetsOf("primary");
    // Built from the probe's full answer, the window included, as a real caller would pass it.
    auto outcome =
        m_inserter.insert("dictated words", PasteTarget{focus.hasEditableFocus, focus.bundleIdentifier,
                                                        focus.pasteKeys, focus.window, false, focus.field});
    ASSERT_TRUE(waitUntil([&] { return outcome.isFinished(); }, kPatience));
    EXPECT_EQ(outcome.result(), PasteOutcome::pasted());
    EXPECT_TRUE(waitUntil([&] { return readFile(received) == "dictated words "; }, kPatience))
        << readFile(received).toStdString();
    EXPECT_EQ(clipboardText(), "previous clipboard");
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), "previous selection");
    EXPECT_EQ(targetsOf("clipboard"), clipboardTargets);
    EXPECT_EQ(targetsOf("primary"), primaryTargets);
    // Terminated, then killed if still running after 3 s, so no terminal outlives the test.
    terminal.terminate();
    if (!terminal.waitForFinished(3000))
        terminal.kill();
    terminal.waitForFinished(3000);
}

// Our own windows read the clipboard we own without asking the X server, as the onboarding's trial
// field does.
TEST_F(DesktopIntegrationTest, AFieldInOurOwnWindowThatPastesCountsAsPasted) {
    // A widget in this process, so the clipboard it pastes from is owned here and is read without
    // a round trip to another client.
    QLineEdit field;
    field.setWindowTitle("Try it now");
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    field.setFocus();
    QGuiApplication::clipboard()->setText("previous clipboard");
    EXPECT_EQ(insert("dictated words", true, "Orlavine"), PasteOutcome::pasted());
    EXPECT_EQ(field.text(), "dictated words ");
    EXPECT_EQ(clipboardText(), "previous clipboard");
}

TEST_F(DesktopIntegrationTest, AWindowThatNeverFetchesLeavesTheTextOnTheClipboard) {
    HelperWindow bare("BareX11Window");
    bare.focus();
    QGuiApplication::clipboard()->setText("previous clipboard");
    // The bare window never requests the selection, so the inserter reports clipboardOnly and
    // leaves the dictated text, with its trailing space, on the clipboard.
    EXPECT_EQ(insert("dictated words", true, "BareX11Window"), PasteOutcome::clipboardOnly());
    EXPECT_EQ(clipboardText(), "dictated words ");
    EXPECT_TRUE(sharedLogContains("paste not fetched by the target, text left on the clipboard"));
}

TEST_F(DesktopIntegrationTest, AClipboardOwnedByAnotherProcessComesBackWithItsTargets) {
    HelperWindow owner("TestFieldWindow");
    // The helper takes the clipboard, so the snapshot has to be read from another process.
    owner.send("copy:owned elsewhere");
    ASSERT_TRUE(waitUntil([&] { return owner.printed("copied"); }, kPatience));
    const auto offered = targetsOf("clipboard");
    HelperWindow target("PastingX11Window", {"0"});
    target.focus();
    EXPECT_EQ(insert("dictated words", true, "PastingX11Window"), PasteOutcome::pasted());
    EXPECT_EQ(target.text(), "dictated words ");
    const QMimeData* restored = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->text(), "owned elsewhere");
    EXPECT_EQ(targetsOf("clipboard"), offered);
    // These targets exist only to run the selection protocol, so the restored data must not claim
    // them as formats of its own.
    for (const char* protocol : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"})
        EXPECT_FALSE(restored->hasFormat(protocol)) << protocol << " is the selection protocol's own";
}

// Read in chunks, a large clipboard keeps data coming: the bound still ends the read.
TEST_F(DesktopIntegrationTest, ALargeClipboardIsReadWithinTheBound) {
    QTemporaryDir directory;
    QFile large(directory.filePath("large"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // 40 MiB, 41,943,040 bytes, is more than the reader can take in within the 100 ms bound.
    large.write(QByteArray(40 * 1024 * 1024, 'x'));
    large.close();
    QProcess owner;
    // -quiet keeps xclip in the foreground serving requests until it is killed.
    owner.start("xclip", {"-selection", "clipboard", "-quiet", "-i", large.fileName()});
    ASSERT_TRUE(owner.waitForStarted());
    // Once STRING is offered, xclip owns the clipboard.
    ASSERT_TRUE(waitUntil([&] { return targetsOf("clipboard").contains("STRING"); }, kPatience));
    constexpr std::chrono::milliseconds kBound{100};
    QElapsedTimer clock;
    clock.start();
    auto items = X11SelectionReader::read("CLIPBOARD", kBound);
    const auto elapsed = clock.elapsed();
    // Killed only after the time is taken, so that its shutdown is not counted.
    owner.kill();
    owner.waitForFinished(3000);
    // A successful read means the machine was fast enough that the bound never applied, so nothing
    // about the bound can be checked.
    if (items)
        GTEST_SKIP() << "this machine read 40 MiB within " << kBound.count() << " ms";
    // The reader's own work past the deadline is one chunk; a loaded machine may add a scheduling delay.
    EXPECT_LT(elapsed, kBound.count() + 700);
}

// Qt would wait 5 s for each type; the snapshot is read off the main thread within its own bound.
TEST_F(DesktopIntegrationTest, AnOwnerThatNeverAnswersDoesNotHoldTheMainThread) {
    HelperWindow owner("TestFieldWindow");
    owner.send("copy:held by a hung owner");
    ASSERT_TRUE(waitUntil([&] { return owner.printed("copied"); }, kPatience));
    HelperWindow target("PastingX11Window", {"0"});
    target.focus();
    ::kill(pid_t(owner.processId()), SIGSTOP);

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    // Each tick records the time since the previous tick; with 20 ms ticks, a gap near a second
    // would mean the main thread was blocked.
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(20);
    auto outcome = insert("dictated words", true, "PastingX11Window");
    ticker.stop();
    ::kill(pid_t(owner.processId()), SIGCONT);

    EXPECT_EQ(outcome, PasteOutcome::pasted());
    EXPECT_EQ(target.text(), "dictated words ");
    EXPECT_LT(longestGap, 1000) << "the main thread kept running";
    // The previous clipboard could not be read, so the dictated text is left in place rather than
    // replaced by unknown data.
    EXPECT_EQ(clipboardText(), "dictated words ") << "nothing unknown is restored";
    EXPECT_TRUE(sharedLogContains("paste restore skipped: the previous clipboard could not be read"));
}

TEST_F(DesktopIntegrationTest, AHungApplicationCostsAShortWaitNotAFreeze) {
    HelperWindow field("TestFieldWindow");
    field.focus();
    ASSERT_TRUE(waitUntil([&] { return probe().hasEditableFocus; }, kPatience));
    ::kill(pid_t(field.processId()), SIGSTOP);
    QElapsedTimer clock;
    clock.start();
    auto pending = m_probe.probe();
    // Checked immediately after the call: a finished future here would mean the calling thread had
    // waited.
    EXPECT_FALSE(pending.isFinished()) << "the answer is waited for off the calling thread";
    ASSERT_TRUE(waitUntil([&] { return pending.isFinished(); }, kPatience));
    auto elapsed = clock.elapsed();
    ::kill(pid_t(field.processId()), SIGCONT);
    auto result = pending.result();
    EXPECT_FALSE(result.hasEditableFocus);
    // The identifier still comes from the window's X properties, which the stopped process does
    // not need to serve.
    EXPECT_EQ(result.bundleIdentifier, QString("TestFieldWindow"));
    EXPECT_LT(elapsed, 10000) << "bounded by the call timeouts";
    EXPECT_TRUE(sharedLogContains("AT-SPI: "));
}

} // namespace

// What a command prints, run to the end.
QByteArray outputOf(const QString& program, const QStringList& arguments) {
    // Blocks for up to 30 s, which is fine only for commands that never ask this process for a
    // selection.
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    return process.readAllStandardOutput();
}

// The keyboard as the X server maps it: every keycode's keysyms, and the whole XKB description.
QByteArray keyboardMapping() {
    // Concatenated into one value so that a single comparison covers both the keysym table and the
    // XKB description.
    return outputOf("xmodmap", {"-pke"}) +
           outputOf("xkbcomp", {"-xkb", qEnvironmentVariable("DISPLAY"), "-"});
}

bool capsLocked() {
    // Matches the "Caps Lock:" field of xset's report, followed by spaces and "on".
    return QString::fromUtf8(outputOf("xset", {"q"})).contains(QRegularExpression("Caps Lock: +on"));
}

// One case of the password test; name becomes the test's suffix through the generator in
// INSTANTIATE_TEST_SUITE_P.
struct PasswordEntry {
    const char* name;
    bool gtk; // or Qt
    const char* layout;
    bool capsLock;
};

class DesktopIntegrationPassword : public DesktopIntegrationTest,
                                   public ::testing::WithParamInterface<PasswordEntry> {
protected:
    // Records the current layout so that TearDown can put it back. For example, "layout:
    // us,de" gives "us,de". Without a layout line, "us" stays.
    void SetUp() override {
        DesktopIntegrationTest::SetUp();
        for (const auto& line : QString::fromUtf8(outputOf("setxkbmap", {"-query"})).split('\n'))
            if (line.startsWith("layout:"))
                m_layout = line.section(':', 1).trimmed();
    }
    // Runs even after a failed test: Caps Lock is toggled off only if it is on, and then the saved
    // layout is set again.
    void TearDown() override {
        if (capsLocked())
            run("xdotool", {"key", "Caps_Lock"});
        run("setxkbmap", {m_layout});
    }

    QString m_layout = "us";
};

// Two passwords, the second dictated before the first is typed, go into a real password entry of each
// toolkit exactly, characters outside the layout and under Caps Lock included; the keyboard mapping and
// Caps Lock are as they were afterwards, and the clipboard never changed.
TEST_P(DesktopIntegrationPassword, APasswordIsTypedWithoutTheClipboard) {
    // The layout is set before the entry opens, so the window starts under the layout being
    // tested.
    run("setxkbmap", {GetParam().layout});
    // The script path comes from the source directory named in the environment.
    const QString script = qEnvironmentVariable("ORLAVINE_SOURCE_DIR") + "/tests/Input/gtk_password_entry.py";
    auto entry = GetParam().gtk
                     ? std::make_unique<HelperWindow>("/usr/bin/python3", QStringList{script})
                     : std::make_unique<HelperWindow>("TestFieldWindow", QStringList{"--password"});
    ASSERT_FALSE(entry->windowId().isEmpty());
    entry->focus();
    // Toggled after focus has moved into the entry, so the lock state applies while typing into
    // it.
    if (GetParam().capsLock)
        run("xdotool", {"key", "Caps_Lock"});
    ASSERT_EQ(capsLocked(), GetParam().capsLock);
    QGuiApplication::clipboard()->setText("previous clipboard");
    QGuiApplication::clipboard()->setText("previous selection", QClipboard::Selection);
    int clipboardChanges = 0;
    // Counts changes to every clipboard mode. Typing must not touch any of them, so the count must
    // stay at zero.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [&] { ++clipboardChanges; });
    const QByteArray mapping = keyboardMapping();
    ASSERT_FALSE(mapping.isEmpty());

    // Both strings contain non-ASCII characters and spaces.
    const QString first = QString::fromUtf8("P\u00e4ssw\u00f6rd-\u20ac\u00df \u00f1\u00d1");
    const QString second = QString::fromUtf8("\u00e7a 2");
    const PasteTarget target{true,        QString("PasswordEntry"), PasteKeys::ControlV, std::nullopt, true,
                             std::nullopt};
    // The second insert is queued before the first has finished, and the entry must end with the
    // two texts in call order.
    auto typedFirst = m_inserter.insert(first, target);
    auto typedSecond = m_inserter.insert(second, target);
    ASSERT_TRUE(waitUntil([&] { return typedFirst.isFinished() && typedSecond.isFinished(); }, kPatience));
    EXPECT_EQ(typedFirst.result(), PasteOutcome::pasted());
    EXPECT_EQ(typedSecond.result(), PasteOutcome::pasted());
    EXPECT_TRUE(waitUntil([&] { return entry->text() == first + second; }, kPatience))
        << entry->text().toStdString();
    // The mapping must be exactly as it was, so any keysyms bound temporarily for typing were
    // removed again.
    EXPECT_EQ(keyboardMapping(), mapping);
    EXPECT_EQ(capsLocked(), GetParam().capsLock);
    EXPECT_EQ(clipboardChanges, 0);
    EXPECT_EQ(clipboardText(), "previous clipboard");
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), "previous selection");
    // The typed password must never reach the shared log.
    EXPECT_FALSE(sharedLogText().contains(first));
}

// Four cases, toolkit by layout and Caps Lock, named for example
// Entries/DesktopIntegrationPassword.APasswordIsTypedWithoutTheClipboard/GtkUS.
INSTANTIATE_TEST_SUITE_P(Entries, DesktopIntegrationPassword,
                         ::testing::Values(PasswordEntry{"QtUS", false, "us", false},
                                           PasswordEntry{"QtGermanCapsLock", false, "de", true},
                                           PasswordEntry{"GtkUS", true, "us", false},
                                           PasswordEntry{"GtkGermanCapsLock", true, "de", true}),
                         [](const auto& info) { return std::string(info.param.name); });
