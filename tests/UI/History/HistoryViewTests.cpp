/*
 * Widget tests for the history section, using real history and correction stores in a scratch data
 * home and fakes for the pasteboard, audio playback and spell checker. The fixture saves entries
 * built from compact specs, opens HistoryView on its own or inside the main window, and finds
 * children by object name, driving them by mouse and keyboard through QTest. The tests pin the
 * list's order, text and painted marks; search and filter hiding rows while the selected detail
 * stays; the rule that an edit is stored, and its correction learned, only when the editor is left
 * with changed text; and copy, delete, play, re-transcribe and reveal. Several tests save
 * screenshots to an artifacts directory.
 */
#include "Fakes/FakeAudioFilePlayback.h"
#include "Fakes/FakeLoginItemService.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSpellChecker.h"
#include "Platform/AudioServer/AudioFilePlayer.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/StoreTestSupport.h"
#include "Style/BrandColors.h"
#include "Style/Contrast.h"
#include "Support/QtPrinters.h"
#include "Support/SavedHistory.h"
#include "Text/DateText.h"
#include "UI/History/DetailView.h"
#include "UI/History/HistoryItemDelegate.h"
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryView.h"
#include "UI/MainWindow/MainWindowController.h"
#include "UI/SectionPlaceholder.h"
#include "UI/Widgets/ElidedLabel.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// One instant shared by all entries, so minutesAgo alone decides which entry is newest.
const QDateTime kNow = QDateTime::currentDateTimeUtc();

// Tables fill these fields by position: id, minutesAgo, final, raw, paste status, audio path,
// edited, error, duration, target bundle. Inserting a field shifts every table row.
struct EntrySpec {
    QString id;
    int minutesAgo = 0;
    QString finalTranscript = "hello world";
    QString rawTranscript = "hello world";
    QString pasteStatus = "pasted";
    std::optional<QString> audioPath = {};
    bool edited = false;
    std::optional<QString> errorMessage = {};
    qint64 durationMs = 1500;
    std::optional<QString> targetBundleID = {};
};

// createdAt is kNow minus 60 seconds per minute ago; transcriptionStatus is "failed" only when the
// paste status is "failed"; an edited entry gets editedAt 30 seconds after creation.
TranscriptionEntry makeEntry(const EntrySpec& spec) {
    TranscriptionEntry entry;
    entry.id = spec.id;
    entry.createdAt = kNow.addSecs(-60 * spec.minutesAgo);
    entry.durationMs = spec.durationMs;
    entry.provider = "parakeet";
    entry.model = "tdt-0.6b-v2-int8";
    entry.rawTranscript = spec.rawTranscript;
    entry.finalTranscript = spec.finalTranscript;
    entry.audioPath = spec.audioPath;
    entry.targetBundleID = spec.targetBundleID;
    entry.pasteStatus = spec.pasteStatus;
    entry.transcriptionStatus = spec.pasteStatus == "failed" ? "failed" : "ok";
    entry.errorMessage = spec.errorMessage;
    if (spec.edited)
        entry.editedAt = entry.createdAt.addSecs(30);
    return entry;
}

// The window as it is once the events it posted to itself (layouts, scroll bars) are handled.
void saveScreenshot(QWidget& window, const QString& name) {
    // Fails the test when the artifacts variable is unset; as an ASSERT in a helper, it only
    // returns from here. processEvents runs the posted layout and scroll bar events first, so the
    // grab shows the settled window.
    const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
    ASSERT_FALSE(directory.isEmpty());
    ASSERT_TRUE(QDir().mkpath(directory));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.grab().save(directory + "/" + name)) << name.toStdString();
}

// Pixels of the image inside rect that are the colour, give or take the edges' antialiasing.
int pixelsOf(const QImage& image, const QRect& rect, const QColor& color) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green()) +
                    std::abs(pixel.blue() - color.blue()) <
                12)
                ++count;
        }
    return count;
}

class HistorySection : public ::testing::Test {
protected:
    // Both stores are bootstrapped before any test saves into them.
    HistorySection()
        : m_history(m_home.bundle(), m_log.logger()),
          m_corrections(m_home.bundle(), std::make_unique<FakeSpellChecker>(), m_log.logger()) {
        m_history.bootstrap();
        m_corrections.bootstrap();
    }

    void save(const EntrySpec& spec) { m_history.save(makeEntry(spec)); }

    // Returns an owning raw pointer: open() wraps it in a unique_ptr and the main window's factory
    // hands it to the window. The callbacks only record ids and paths so tests can check what was
    // handed on; the locale matches the DateText used in the detail test.
    HistoryView* createView() {
        return new HistoryView(
            HistoryServices{m_history, m_corrections, m_pasteboard, m_playback, m_log.logger(),
                            [this](const QString& id) { m_retranscribed.append(id); },
                            [this](const QString& path) { m_revealed.append(path); }, "en_US"});
    }

    // Waits for exposure and activation so later focus checks and mouse clicks reach a real active
    // window.
    static void showActive(QWidget& window) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    std::unique_ptr<HistoryView> open() {
        std::unique_ptr<HistoryView> view(createView());
        view->resize(860, 620);
        showActive(*view);
        return view;
    }

    // The section in the main window, for screenshots as the user sees it.
    std::unique_ptr<MainWindowController> openInMainWindow() {
        auto window = std::make_unique<MainWindowController>(
            MainWindowController::Dependencies{m_preferences, [this](MainSection section) -> SectionContent* {
                                                   if (section == MainSection::History)
                                                       return createView();
                                                   return new SectionPlaceholder(section);
                                               }});
        window->selection().setCurrent(MainSection::History);
        showActive(*window);
        return window;
    }

    // Only valid while History is the current section; otherwise content() is a placeholder and
    // the cast is wrong.
    static HistoryView& historyIn(MainWindowController& window) {
        return *static_cast<HistoryView*>(window.content());
    }

    static QListView* list(HistoryView& view) { return view.findChild<QListView*>("historyList"); }
    static auto* model(HistoryView& view) { return static_cast<HistoryListModel*>(list(view)->model()); }

    static QStringList listedIDs(HistoryView& view) {
        QStringList ids;
        for (int row = 0; row < model(view)->rowCount(); ++row)
            ids.append(model(view)->entryAt(row).id);
        return ids;
    }

    static QModelIndex indexOf(HistoryView& view, const QString& id) {
        return model(view)->index(model(view)->rowOf(id));
    }

    // Clicks the centre of the row's visual rectangle in viewport coordinates, as a user selects
    // it.
    static void clickRow(HistoryView& view, const QString& id) {
        auto index = indexOf(view, id);
        ASSERT_TRUE(index.isValid()) << id.toStdString();
        QTest::mouseClick(list(view)->viewport(), Qt::LeftButton, {}, list(view)->visualRect(index).center());
    }

    // Reads ids from the selection model through the entry-id role, so it reflects what is
    // highlighted, which can differ from view.selection() once a row is filtered out.
    static QStringList selectedIDs(HistoryView& view) {
        QStringList ids;
        for (const auto& index : list(view)->selectionModel()->selectedRows())
            ids.append(index.data(HistoryListModel::kEntryIDRole).toString());
        return ids;
    }

    static QPlainTextEdit* editor(HistoryView& view) {
        return view.detail() ? view.detail()->findChild<QPlainTextEdit*>("finalTranscriptEditor") : nullptr;
    }

    // Clicks into the editor, selects everything and types the text, as a user replaces it.
    static void retype(HistoryView& view, const QString& text) {
        auto* field = editor(view);
        ASSERT_NE(field, nullptr);
        QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }

    // Clears with select-all and Backspace, then types key by key so each keystroke reaches the
    // field's text-change handling.
    static void search(HistoryView& view, const QString& text) {
        auto* field = view.findChild<QLineEdit*>("searchField");
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Chooses the filter with the keyboard, as a closed drop-down takes it.
    static void chooseFilter(HistoryView& view, const QString& label) {
        auto* picker = view.findChild<QComboBox*>("filterPicker");
        picker->setFocus();
        QTest::keyClick(picker, Qt::Key_Home);
        while (picker->currentText() != label && picker->currentIndex() < picker->count() - 1)
            QTest::keyClick(picker, Qt::Key_Down);
        ASSERT_EQ(picker->currentText(), label);
    }

    template <class Widget> static Widget* detailChild(HistoryView& view, const char* name) {
        return view.detail() ? view.detail()->findChild<Widget*>(name) : nullptr;
    }

    // Playback failures are checked by this log prefix rather than by UI text.
    QStringList playbackWarnings() {
        return m_log.lines().filter(QRegularExpression("^WARN audio play failed: "));
    }

    DataHome m_home;
    LogCapture m_log;
    HistoryStore m_history;
    CorrectionStore m_corrections;
    FakePasteboard m_pasteboard;
    FakeAudioFilePlayback m_playback;
    ScratchDirectory m_files;
    // Initialised after m_files, which is declared earlier, so the preferences file path exists
    // when this runs.
    Preferences m_preferences{m_files.file("preferences.ini"), std::make_unique<FakeLoginItemService>()};
    QStringList m_retranscribed;
    QStringList m_revealed;
};

// With no entries the list is empty, no detail exists and the placeholder shows its two lines; the
// filter picker is 120 px wide, offers four filters and starts on All, and the no-match label
// stays hidden because no search was made.
TEST_F(HistorySection, AnEmptyHistoryShowsAnEmptyListAndNothingSelected) {
    auto window = openInMainWindow();
    auto* view = &historyIn(*window);
    EXPECT_EQ(model(*view)->rowCount(), 0);
    EXPECT_EQ(view->detail(), nullptr);
    auto* empty = view->findChild<QWidget*>("emptyState");
    ASSERT_TRUE(empty->isVisible());
    QStringList texts;
    for (auto* label : empty->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    EXPECT_EQ(texts, QStringList({"Nothing selected", "Choose a transcription on the left."}));
    EXPECT_EQ(view->findChild<QLineEdit*>("searchField")->placeholderText(), "Search…");
    auto* picker = view->findChild<QComboBox*>("filterPicker");
    EXPECT_EQ(picker->width(), 120);
    QStringList filters;
    for (int index = 0; index < picker->count(); ++index)
        filters.append(picker->itemText(index));
    EXPECT_EQ(filters, QStringList({"All", "Edited", "Not pasted", "With audio"}));
    EXPECT_EQ(picker->currentText(), "All");
    EXPECT_FALSE(view->findChild<QLabel*>("noMatchLabel")->isVisible()) << "nothing was searched for";
    saveScreenshot(*window, "history-empty.png");
}

TEST_F(HistorySection, ASearchThatMatchesNothingSaysSoOverTheList) {
    save({"meeting", 2, "The meeting moved to Thursday"});
    auto window = openInMainWindow();
    auto* view = &historyIn(*window);
    search(*view, "kubernetes");
    auto* noMatch = view->findChild<QLabel*>("noMatchLabel");
    ASSERT_TRUE(noMatch->isVisible());
    EXPECT_EQ(noMatch->text(), "No transcriptions match your search.");
    // Readable in the list's width, not cut.
    EXPECT_TRUE(list(*view)->viewport()->rect().contains(noMatch->geometry()));
    EXPECT_GE(noMatch->height(), noMatch->heightForWidth(noMatch->width()));
    saveScreenshot(*window, "history-no-match.png");
}

// Each row pairs a spec with the text the list shows and its marks. Shown text falls back to the
// raw transcript when the final one is empty, shows "— empty —" when both are, and keeps a
// whitespace-only final text as it is. Only the first five rows are compared; the long row only
// has to keep the common row height.
TEST_F(HistorySection, RowsShowTheirMarksAndTextNewestFirst) {
    const QString recording = m_files.file("kept.wav");
    const struct {
        EntrySpec spec;
        QString text;
        QStringList marks;
    } table[] = {
        {{"pasted", 1, "Final words", "raw words", "pasted", recording}, "Final words", {"waveform"}},
        {{"clipboard", 2, "", "Only the raw text", "clipboard_only"},
         "Only the raw text",
         {"exclamationmark.triangle.fill"}},
        {{"failed", 3, "", "", "failed", recording, false, "The model is not ready."},
         "— empty —",
         {"exclamationmark.triangle.fill", "waveform"}},
        {{"edited", 4, "Corrected by hand", "corrected bye hand", "pasted", {}, true},
         "Corrected by hand",
         {"pencil.circle.fill"}},
        {{"blank", 5, "   ", "raw under spaces"}, "   ", {}},
        {{"long", 6,
          "A much longer dictation that goes on about the meeting moved to Thursday because the cluster "
          "needs a restart and we should review the backups before launch, and then some more words so "
          "that it cannot fit on two lines of the list."},
         {},
         {}},
    };
    for (const auto& row : table)
        save(row.spec);
    auto window = openInMainWindow();
    auto* view = &historyIn(*window);
    ASSERT_EQ(listedIDs(*view), QStringList({"pasted", "clipboard", "failed", "edited", "blank", "long"}));
    for (int index = 0; index < 5; ++index) {
        const auto& entry = model(*view)->entryAt(index);
        EXPECT_EQ(model(*view)->index(index).data().toString(), table[index].text) << entry.id.toStdString();
        EXPECT_EQ(HistoryItemDelegate::marks(entry), table[index].marks) << entry.id.toStdString();
    }

    // The painted marks: coral only on the edited row, amber only on the two not pasted.
    auto* listView = list(*view);
    // The grab is in device pixels, so each logical row rectangle is scaled by the image's ratio
    // before counting.
    const QImage image = listView->viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    for (int index = 0; index < 5; ++index) {
        const QRect rect = listView->visualRect(model(*view)->index(index));
        const QRect pixels(QPoint(int(rect.left() * ratio), int(rect.top() * ratio)),
                           QPoint(int(rect.right() * ratio), int(rect.bottom() * ratio)));
        const auto& marks = table[index].marks;
        // More than 10 matching pixels counts as a painted mark, enough to ignore stray
        // antialiased pixels.
        EXPECT_EQ(pixelsOf(image, pixels, Color::brandCoral()) > 10, marks.contains("pencil.circle.fill"))
            << index;
        EXPECT_EQ(pixelsOf(image, pixels, Color::brandAmber()) > 10,
                  marks.contains("exclamationmark.triangle.fill"))
            << index;
    }
    // Every row has the first row's height, including the long text, which is cut off rather than
    // adding lines.
    const int height = listView->visualRect(model(*view)->index(0)).height();
    for (int index = 1; index < model(*view)->rowCount(); ++index)
        EXPECT_EQ(listView->visualRect(model(*view)->index(index)).height(), height);
    saveScreenshot(*window, "history-rows.png");
}

TEST_F(HistorySection, ASelectedRowKeepsItsMarksColoursAndReadableText) {
    save({"clipboard", 2, "", "Only the raw text", "clipboard_only"});
    save({"edited", 1, "Corrected by hand", "corrected bye hand", "pasted", {}, true});
    auto window = openInMainWindow();
    auto* view = &historyIn(*window);
    auto* listView = list(*view);
    // Selects row 1 (not pasted, amber) and then row 0 (edited, coral), grabbing after each. The
    // 14 × 14 square 7 px in from the left and 3 px down is where the mark's disc sits, and
    // base-colour pixels there show the disc is drawn over the highlight.
    for (const auto& [row, mark] : {std::pair{1, Color::brandAmber()}, {0, Color::brandCoral()}}) {
        listView->selectionModel()->setCurrentIndex(model(*view)->index(row),
                                                    QItemSelectionModel::ClearAndSelect);
        const QImage image = listView->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QRect rect = listView->visualRect(model(*view)->index(row));
        // The mark's square at the row's top left, on its disc.
        const QRect markArea(QPoint(int((rect.left() + 7) * ratio), int((rect.top() + 3) * ratio)),
                             QSize(int(14 * ratio), int(14 * ratio)));
        const QColor base = listView->palette().color(QPalette::Base);
        EXPECT_GT(pixelsOf(image, markArea, base), 10) << row << ": the mark sits on a disc";
        if (row == 1) {
            EXPECT_GT(pixelsOf(image, markArea, mark), 10) << "the triangle stays amber";
        } else {
            saveScreenshot(*window, "history-selected-edited.png");
        }
    }
    const auto palette = listView->palette();
    // Selected text must meet the minimum contrast ratio against the highlight colour.
    EXPECT_GE(Contrast::ratio(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)),
              Contrast::kMinimumTextRatio);
}

// Each table row sets the filter and then the search, and the table runs in order, so its last row
// restores both and lists both entries. A search with surrounding spaces and capitals still finds
// "meeting". When both search and filter are active and nothing matches, the search message wins.
// Through every row the detail object and view.selection() stay on "meeting", while the list's own
// selection is empty whenever that row is hidden.
TEST_F(HistorySection, SearchAndFilterThatHideTheSelectedRowKeepItsDetail) {
    save({"meeting", 2, "The meeting moved to Thursday"});
    save({"cluster", 1, "Kubernetes needs a restart", "kubernetes needs a restart", "clipboard_only"});
    auto view = open();
    clickRow(*view, "meeting");
    auto* detail = view->detail();
    ASSERT_NE(detail, nullptr);
    ASSERT_EQ(detail->entryID(), "meeting");

    const QString noSearchMatch = "No transcriptions match your search.";
    const QString noFilterMatch = "No transcriptions match this filter.";
    const struct {
        QString search;
        QString filter;
        QStringList listed;
        QString emptyLine;
    } table[] = {
        {"kubernetes", "All", {"cluster"}, {}},        {"", "Not pasted", {"cluster"}, {}},
        {"nothing like it", "All", {}, noSearchMatch}, {"", "Edited", {}, noFilterMatch},
        {"  MEETING ", "All", {"meeting"}, {}},        {"", "With audio", {}, noFilterMatch},
        {"meeting", "With audio", {}, noSearchMatch},  {"", "All", {"cluster", "meeting"}, {}},
    };
    auto* noMatch = view->findChild<QLabel*>("noMatchLabel");
    ASSERT_NE(noMatch, nullptr);
    for (const auto& row : table) {
        chooseFilter(*view, row.filter);
        search(*view, row.search);
        EXPECT_EQ(listedIDs(*view), row.listed)
            << row.search.toStdString() << " " << row.filter.toStdString();
        EXPECT_EQ(noMatch->isVisible() ? noMatch->text() : QString(), row.emptyLine)
            << row.search.toStdString() << " " << row.filter.toStdString();
        EXPECT_EQ(view->detail(), detail) << row.search.toStdString();
        EXPECT_EQ(view->selection(), QString("meeting"));
        EXPECT_EQ(selectedIDs(*view),
                  row.listed.contains("meeting") ? QStringList{"meeting"} : QStringList{});
    }
}

TEST_F(HistorySection, ClickingIntoTheEditorAndOutWritesNothing) {
    // Each text has a form the editor could turn into something else: a no-break space, a line
    // separator, empty text, a trailing space. Focusing and leaving without typing must store
    // nothing, learn nothing and keep the draft exactly equal to the stored text.
    const QString texts[] = {"plain words", u"two\u00A0words"_qs, u"one line\u2028and another"_qs, "",
                             "trailing space "};
    for (const auto& text : texts) {
        save({"entry", 1, text});
        auto view = open();
        clickRow(*view, "entry");
        QSignalSpy reloads(&m_history, &HistoryStore::entriesChanged);
        QSignalSpy learned(&m_corrections, &CorrectionStore::allChanged);
        auto* field = editor(*view);
        QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        ASSERT_TRUE(field->hasFocus());
        clickRow(*view, "entry");
        EXPECT_FALSE(field->hasFocus());
        // aboutToDiscard is what the view gets before it is thrown away; it must not write an
        // untouched draft either.
        view->aboutToDiscard();
        EXPECT_EQ(reloads.count(), 0) << text.toStdString();
        EXPECT_EQ(learned.count(), 0) << text.toStdString();
        EXPECT_EQ(m_history.entry("entry")->editedAt, std::nullopt) << text.toStdString();
        EXPECT_EQ(view->detail()->finalDraft(), text);
    }
}

TEST_F(HistorySection, TypingAndUndoingItWritesNothing) {
    // The editor shows no-break spaces and line separators as plain ones; the text it stands for stays.
    const QString texts[] = {"plain words", u"two\u00A0words"_qs, u"one line\u2028and another"_qs};
    for (const auto& text : texts) {
        save({"entry", 1, text});
        auto view = open();
        clickRow(*view, "entry");
        auto* field = editor(*view);
        QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        // Ctrl+End then typing X and Backspace ends on the original text, so leaving must count as
        // no change even though keys were typed.
        QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_X);
        QTest::keyClick(field, Qt::Key_Backspace);
        QSignalSpy reloads(&m_history, &HistoryStore::entriesChanged);
        clickRow(*view, "entry");
        EXPECT_EQ(reloads.count(), 0) << text.toStdString();
        EXPECT_EQ(view->detail()->finalDraft(), text);
        EXPECT_EQ(m_history.entry("entry")->editedAt, std::nullopt) << text.toStdString();
    }
}

// Typing alone stores nothing; clicking a row, even the same one, ends the edit. The edit is then
// stored with editedAt between just before the click and now, the changed words are learned as one
// capitalised correction, and the row gets the edited mark while staying selected.
TEST_F(HistorySection, ChangingAWordAndClickingElsewhereStoresAndLearnsTheEdit) {
    save({"entry", 1, "I use cooper netties daily", "i use cooper netties daily"});
    auto view = open();
    clickRow(*view, "entry");
    retype(*view, "I use Kubernetes daily");
    EXPECT_EQ(m_history.entry("entry")->finalTranscript, "I use cooper netties daily")
        << "typing writes nothing";

    const auto before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    clickRow(*view, "entry");
    const auto stored = m_history.entry("entry");
    EXPECT_EQ(stored->finalTranscript, "I use Kubernetes daily");
    ASSERT_TRUE(stored->editedAt.has_value());
    EXPECT_GE(*stored->editedAt, before);
    EXPECT_LE(*stored->editedAt, QDateTime::currentDateTimeUtc().addMSecs(1));
    ASSERT_EQ(m_corrections.all().size(), 1);
    EXPECT_EQ(m_corrections.all()[0].fromText, "cooper netties");
    EXPECT_EQ(m_corrections.all()[0].toText, "Kubernetes");
    EXPECT_TRUE(m_corrections.all()[0].isProperNoun);
    EXPECT_EQ(HistoryItemDelegate::marks(model(*view)->entryAt(0)), QStringList{"pencil.circle.fill"});
    EXPECT_EQ(selectedIDs(*view), QStringList{"entry"});

    // The detail's own copy moved on: leaving now writes nothing more.
    QSignalSpy reloads(&m_history, &HistoryStore::entriesChanged);
    view->aboutToDiscard();
    EXPECT_EQ(reloads.count(), 0);
}

TEST_F(HistorySection, EditingThenSelectingAnotherEntrySavesTheFirst) {
    const struct {
        const char* how;
        bool byMouse;
    } table[] = {{"a click on the other row", true}, {"a selection made without the mouse", false}};
    for (const auto& row : table) {
        save({"first", 2, "teh cat sat", "teh cat sat"});
        save({"second", 1, "another entry"});
        auto view = open();
        clickRow(*view, "first");
        retype(*view, "the cat sat");
        if (row.byMouse) {
            clickRow(*view, "second");
        } else {
            list(*view)->selectionModel()->setCurrentIndex(indexOf(*view, "second"),
                                                           QItemSelectionModel::ClearAndSelect);
        }
        EXPECT_EQ(m_history.entry("first")->finalTranscript, "the cat sat") << row.how;
        EXPECT_TRUE(m_history.entry("first")->editedAt.has_value()) << row.how;
        ASSERT_NE(view->detail(), nullptr) << row.how;
        EXPECT_EQ(view->detail()->entryID(), "second") << row.how;
        EXPECT_EQ(editor(*view)->toPlainText(), "another entry") << row.how;
        EXPECT_EQ(selectedIDs(*view), QStringList{"second"}) << row.how;
        // "second" was saved one minute ago and "first" two, so it stays on top: the edit does not
        // move "first" up.
        EXPECT_EQ(listedIDs(*view), QStringList({"second", "first"})) << row.how;
        ASSERT_EQ(m_corrections.all().size(), 1) << row.how;
        EXPECT_EQ(m_corrections.all()[0].fromText, "teh");
        EXPECT_EQ(m_corrections.all()[0].toText, "the");
        // Resets between iterations: the view is dropped first so it cannot write again, then the
        // history is cleared and the corrections table emptied directly once pending saves have
        // finished, and the store is reloaded until it reads empty.
        view.reset();
        m_history.deleteAll();
        ASSERT_TRUE(waitUntilSaved(m_corrections));
        RawDatabase(m_corrections.databaseURL()).exec("DELETE FROM corrections");
        m_corrections.reload();
        ASSERT_TRUE(waitUntil([&] { return m_corrections.all().isEmpty(); }));
    }
}

// Switching the main window to another section stores the pending edit even with the entry
// filtered out of the list; returning builds a new view with empty search, All filter, no
// selection and no detail.
TEST_F(HistorySection, LeavingTheSectionSavesTheEditAndComingBackStartsAfresh) {
    save({"other", 2, "another entry"});
    save({"entry", 1, "before"});
    auto window = openInMainWindow();
    auto* view = &historyIn(*window);
    clickRow(*view, "entry");
    chooseFilter(*view, "Not pasted");
    search(*view, "nothing");
    retype(*view, "after leaving");
    window->selection().setCurrent(MainSection::General);
    EXPECT_EQ(m_history.entry("entry")->finalTranscript, "after leaving");

    window->selection().setCurrent(MainSection::History);
    view = &historyIn(*window);
    EXPECT_EQ(view->findChild<QLineEdit*>("searchField")->text(), "");
    EXPECT_EQ(view->findChild<QComboBox*>("filterPicker")->currentText(), "All");
    EXPECT_EQ(view->selection(), std::nullopt);
    EXPECT_EQ(view->detail(), nullptr);
    EXPECT_EQ(listedIDs(*view), QStringList({"entry", "other"}));
}

// The first copy takes the stored text, no-break space included. After retyping, Copy takes the
// unsaved draft, replaces what was written elsewhere (one item on the pasteboard), leaves the
// focus in the editor and still stores nothing.
TEST_F(HistorySection, CopyTakesTheTypedTextBeforeItIsSaved) {
    save({"entry", 1, u"keep\u00A0this exactly"_qs});
    auto view = open();
    clickRow(*view, "entry");
    auto* copy = detailChild<QToolButton>(*view, "copyButton");
    copy->click();
    EXPECT_EQ(m_pasteboard.text(), u"keep\u00A0this exactly"_qs) << "an untouched text is copied as stored";

    retype(*view, "typed, not yet saved");
    m_pasteboard.writeFromElsewhere("something else");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(m_pasteboard.contents.size(), 1);
    EXPECT_EQ(m_pasteboard.text(), "typed, not yet saved");
    EXPECT_TRUE(editor(*view)->hasFocus()) << "the icon button leaves the focus in the editor";
    EXPECT_EQ(m_history.entry("entry")->finalTranscript, u"keep\u00A0this exactly"_qs);
}

TEST_F(HistorySection, DeleteAsksFirstAndCancelKeepsTheEntry) {
    save({"older", 2, "stays"});
    save({"entry", 1, "goes"});
    auto view = open();
    clickRow(*view, "entry");
    auto* detail = view->detail();

    // Clicks Delete and waits until the confirmation box is visible, returning it or null when it
    // never appears.
    auto confirmation = [&] {
        detailChild<QToolButton>(*view, "deleteButton")->click();
        QMessageBox* box = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            box = view->findChild<QMessageBox*>("deleteConfirmation");
            return box && box->isVisible();
        }));
        return box;
    };
    auto* box = confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Delete this transcription?");
    box->button(QMessageBox::Cancel)->click();
    EXPECT_TRUE(m_history.entry("entry").has_value());
    EXPECT_EQ(view->detail(), detail);
    // Deletes the closed box now so the next lookup finds the new box rather than this one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    box = confirmation();
    ASSERT_NE(box, nullptr);
    QAbstractButton* remove = nullptr;
    for (auto* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            remove = button;
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), "Delete");
    remove->click();
    // After a confirmed delete the entry is gone, the list and detail drop it and the empty state
    // shows, yet view.selection() still names the deleted id. The DetailView itself is destroyed
    // only once deferred deletions run.
    EXPECT_FALSE(m_history.entry("entry").has_value());
    EXPECT_EQ(listedIDs(*view), QStringList{"older"});
    EXPECT_EQ(view->detail(), nullptr);
    EXPECT_TRUE(view->findChild<QWidget*>("emptyState")->isVisible());
    EXPECT_EQ(view->selection(), QString("entry"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChild<DetailView*>(), nullptr);
}

// When the file cannot be opened, a warning is logged, the button stays on Play, nothing is
// playing and open is the only playback call.
TEST_F(HistorySection, PlayingAPrunedRecordingLogsAndStaysOnPlay) {
    const QString pruned = m_files.file("pruned.wav");
    save({"entry", 1, "words", "words", "pasted", pruned});
    auto view = open();
    clickRow(*view, "entry");
    auto* play = detailChild<QPushButton>(*view, "playButton");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->text(), "Play");
    m_playback.failOpen(pruned, "No such file or directory");
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !playbackWarnings().isEmpty(); }));
    EXPECT_EQ(playbackWarnings(), QStringList{"WARN audio play failed: No such file or directory"});
    EXPECT_EQ(play->text(), "Play");
    EXPECT_FALSE(view->detail()->isPlayingAudio());
    EXPECT_EQ(m_playback.calls(), QStringList{"open " + pruned});
}

TEST_F(HistorySection, PlayPausesAndResumesTheSamePlayer) {
    const QString kept = m_files.file("kept.wav");
    writeFile(kept, "RIFF....WAVEfmt ");
    save({"entry", 1, "words", "words", "pasted", kept});
    auto view = open();
    clickRow(*view, "entry");
    auto* play = detailChild<QPushButton>(*view, "playButton");
    // The file is read off the main thread; it plays once read.
    QTest::mouseClick(play, Qt::LeftButton);
    // Still "Play" straight after the click, because playback starts only once the file has been
    // read.
    EXPECT_EQ(play->text(), "Play");
    ASSERT_TRUE(waitUntil([&] { return play->text() == "Pause"; }));
    for (const auto* label : {"Play", "Pause"}) {
        QTest::mouseClick(play, Qt::LeftButton);
        EXPECT_EQ(play->text(), label);
    }
    EXPECT_EQ(m_playback.calls(),
              QStringList({"open " + kept, "play " + kept, "pause " + kept, "play " + kept}));
    EXPECT_TRUE(playbackWarnings().isEmpty());

    // At the end of the file the button offers to play it again, from the start, with the same player.
    m_playback.finishPlaying();
    EXPECT_TRUE(waitUntil([&] { return play->text() == "Play"; }));
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(play->text(), "Pause");
    EXPECT_EQ(m_playback.calls().last(), "play " + kept);
    EXPECT_EQ(m_playback.calls().count("open " + kept), 1);
}

// Each row gives the information line the detail must show: place, duration to one decimal (1250
// ms as 1.2s, 1350 ms as 1.4s, 61949 ms as 61.9s, 0 as 0.0s), paste status, and the target only
// when set. The raw label is plain, selectable, fixed-pitch text, showing "(empty)" for an empty
// transcript and markup as literal characters. The play and re-transcribe buttons and the Audio
// box appear only with a recording; the error label only with an error.
TEST_F(HistorySection, DetailShowsTheEntrysFactsAndOnlyTheBoxesItHas) {
    const QString recording =
        m_files.file("a/rather/deep/folder/of/recordings/that/cannot/fit/2024-12-16-14-05-09-entry.wav");
    const struct {
        EntrySpec spec;
        QString information;
        QString raw;
        bool hasAudio;
        QString error;
    } table[] = {
        {{"ok", 1, "Final", "Raw", "pasted", recording, false, {}, 1250, "org.example.Editor"},
         "On this computer • 1.2s • pasted • org.example.Editor",
         "Raw",
         true,
         {}},
        {{"failed", 2, "", "", "failed", {}, false, "The model is not ready.", 61949},
         "On this computer • 61.9s • failed",
         "(empty)",
         false,
         "Error: The model is not ready."},
        {{"short", 3, "a", "b", "clipboard_only", {}, false, {}, 1350},
         "On this computer • 1.4s • clipboard_only",
         "b",
         false,
         {}},
        {{"none", 4, "a", "<b>not markup</b>", "pasted", {}, false, {}, 0},
         "On this computer • 0.0s • pasted",
         "<b>not markup</b>",
         false,
         {}},
    };
    for (const auto& row : table)
        save(row.spec);
    auto window = openInMainWindow();
    auto* view = &historyIn(*window);
    const DateText dates("en_US");
    for (const auto& row : table) {
        const std::string id = row.spec.id.toStdString();
        clickRow(*view, row.spec.id);
        ASSERT_NE(view->detail(), nullptr) << id;
        const auto entry = makeEntry(row.spec);
        EXPECT_EQ(detailChild<QLabel>(*view, "createdLabel")->text(), dates.mediumDateTime(entry.createdAt));
        EXPECT_EQ(detailChild<QLabel>(*view, "informationLabel")->text(), row.information) << id;
        auto* raw = detailChild<QLabel>(*view, "rawTranscriptLabel");
        EXPECT_EQ(raw->text(), row.raw) << id;
        EXPECT_EQ(raw->textFormat(), Qt::PlainText);
        EXPECT_TRUE(raw->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(QFontInfo(raw->font()).fixedPitch());
        EXPECT_EQ(editor(*view)->toPlainText(), row.spec.finalTranscript) << id;
        EXPECT_GE(editor(*view)->height(), 160);
        EXPECT_EQ(detailChild<QPushButton>(*view, "playButton") != nullptr, row.hasAudio) << id;
        EXPECT_EQ(detailChild<QToolButton>(*view, "reTranscribeButton") != nullptr, row.hasAudio) << id;
        auto* error = detailChild<QLabel>(*view, "errorLabel");
        EXPECT_EQ(error ? error->text() : QString(), row.error) << id;
        QStringList boxes;
        for (auto* box : view->detail()->findChildren<QGroupBox*>())
            boxes.append(box->title());
        QStringList expected{"Raw transcript", "Final transcript (edits are saved on blur)"};
        if (row.hasAudio)
            expected.append("Audio");
        EXPECT_EQ(boxes, expected) << id;
    }

    clickRow(*view, "ok");
    const struct {
        const char* name;
        QString label;
        QString tooltip;
    } buttons[] = {{"copyButton", "Copy", "Copy transcript"},
                   {"reTranscribeButton", "Re-transcribe", "Re-transcribe from saved audio"},
                   {"deleteButton", "Delete", "Delete this entry"}};
    // The action buttons are icon-only: no visible text, a non-null icon, and the name given to
    // tooltips and assistive technology.
    for (const auto& button : buttons) {
        auto* widget = detailChild<QToolButton>(*view, button.name);
        ASSERT_NE(widget, nullptr) << button.name;
        EXPECT_EQ(widget->text(), QString()) << "icon only";
        EXPECT_FALSE(widget->icon().isNull()) << button.name;
        EXPECT_EQ(widget->toolTip(), button.tooltip);
        EXPECT_EQ(widget->accessibleName(), button.label);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name), button.label);
    }
    // The long path keeps its full text and tooltip but shows an ellipsis and still ends with the
    // file name.
    auto* path = detailChild<ElidedLabel>(*view, "audioPathLabel");
    EXPECT_EQ(path->text(), recording);
    EXPECT_EQ(path->toolTip(), recording);
    EXPECT_TRUE(path->displayedText().contains(u'…')) << path->displayedText().toStdString();
    EXPECT_TRUE(path->displayedText().endsWith("entry.wav"));
    EXPECT_EQ(detailChild<QPushButton>(*view, "showInFileManagerButton")->text(), "Show in File Manager");
    saveScreenshot(*window, "history-detail-audio.png");
}

TEST_F(HistorySection, ReTranscribeAndRevealHandTheRecordingOn) {
    const QString recording = m_files.file("kept.wav");
    save({"entry", 5, "words", "words", "pasted", recording});
    auto view = open();
    clickRow(*view, "entry");
    auto* detail = view->detail();
    // Both buttons only hand on data: the entry id to the re-transcribe callback and the audio
    // path to the reveal callback.
    QTest::mouseClick(detailChild<QToolButton>(*view, "reTranscribeButton"), Qt::LeftButton);
    EXPECT_EQ(m_retranscribed, QStringList{"entry"});
    QTest::mouseClick(detailChild<QPushButton>(*view, "showInFileManagerButton"), Qt::LeftButton);
    EXPECT_EQ(m_revealed, QStringList{recording});

    // What the transcription service saves comes in at the top; the selection stays.
    save({"retried", 0, "words again", "words again", "pasted", m_files.file("retried.wav")});
    EXPECT_EQ(listedIDs(*view), QStringList({"retried", "entry"}));
    EXPECT_EQ(view->detail(), detail);
    EXPECT_EQ(selectedIDs(*view), QStringList{"entry"});
}

TEST_F(HistorySection, TheDetailKeepsItsOwnCopyWhenTheStoreChanges) {
    save({"entry", 1, "as first shown"});
    auto view = open();
    clickRow(*view, "entry");
    // A change made to the store elsewhere refreshes the list row but not the open editor, which
    // keeps the text it was shown.
    m_history.updateFinalTranscript("entry", "changed elsewhere", kNow);
    EXPECT_EQ(editor(*view)->toPlainText(), "as first shown");
    EXPECT_EQ(model(*view)->index(0).data().toString(), "changed elsewhere");
}

} // namespace
