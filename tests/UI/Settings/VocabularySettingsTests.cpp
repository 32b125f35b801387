/*
 * Tests the vocabulary pane, which lists correction rules from a CorrectionStore in a table and
 * adds, edits and deletes them. Each fixture test removes the store's database and .unsaved file,
 * bootstraps the store and waits for it to be saved before the pane is shown. FileHolder takes an
 * exclusive transaction on the database through a second connection. With it, the tests check that
 * edits show at once, that failed writes are logged and retried, and that changes still pending
 * when the store is destroyed are kept in the .unsaved file and written by the next store's
 * bootstrap.
 */
#include "Core/Logger.h"
#include "Fakes/FakeSpellChecker.h"
#include "Storage/CorrectionStore.h"
#include "Storage/Database.h"
#include "Support/LogCapture.h"
#include "Support/SavedHistory.h"
#include "Support/TestSupport.h"
#include "UI/Settings/VocabularySettingsView.h"
#include "UI/Settings/VocabularyTableModel.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <utility>

namespace {

// Builds a row with lastSeen fixed at 1000 seconds after the epoch in UTC. It defaults to an Stt,
// user-managed rule; every other field keeps its default.
CorrectionRow rule(const QString& from, const QString& to, std::int64_t count,
                   CorrectionAppliesTo appliesTo = CorrectionAppliesTo::Stt, bool userManaged = true) {
    CorrectionRow row;
    row.fromText = from;
    row.toText = to;
    row.count = count;
    row.lastSeen = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    row.userManaged = userManaged;
    row.appliesTo = appliesTo;
    return row;
}

// Renders each table row as "from>to" from columns 0 and 1; the third column is not read.
QStringList listedIn(const QTableView& table) {
    QStringList rows;
    auto* model = table.model();
    for (int i = 0; i < model->rowCount(); ++i)
        rows << model->index(i, 0).data().toString() + ">" + model->index(i, 1).data().toString();
    return rows;
}

// Fills both add fields and presses Return in the To field, which is how a rule is added without
// the button.
void addIn(QWidget& pane, const QString& from, const QString& to) {
    auto* fromField = pane.findChild<QLineEdit*>("newFromField");
    auto* toField = pane.findChild<QLineEdit*>("newToField");
    fromField->setText(from);
    toField->setText(to);
    toField->setFocus();
    QTest::keyClick(toField, Qt::Key_Return);
}

// Fails the test when ORLAVINE_ARTIFACTS_DIR is unset rather than saving to an empty path.
void screenshotOf(QWidget& pane, const QString& name) {
    const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
    ASSERT_FALSE(directory.isEmpty());
    QDir().mkpath(directory);
    EXPECT_TRUE(pane.grab().save(directory + "/" + name));
}

// from>to of every stored row, through a connection of its own.
QStringList rowsIn(Database& database) {
    // Ordering by id gives insertion order. A NULL text in either column makes the SQL
    // concatenation NULL, which is read back as an empty string.
    QStringList rows;
    for (const auto& row :
         database.fetchAll("SELECT from_text || '>' || to_text FROM corrections ORDER BY id"))
        rows << row.at(0).text().value_or(QString());
    return rows;
}

// The store's file and its journal gone, for a store that starts afresh.
void removeStoreFiles(const CorrectionStore& store) {
    QFile::remove(store.databaseURL());
    QFile::remove(store.databaseURL() + ".unsaved");
}

// Another program (a backup, a sync tool) holding the corrections file exclusively.
class FileHolder {
public:
    // Holds an exclusive transaction on its own read-write connection from construction until
    // release or destruction.
    explicit FileHolder(const QString& path) : m_connection(path, Database::Access::ReadWrite) {
        m_connection.execute("BEGIN EXCLUSIVE");
    }
    ~FileHolder() { release(); }
    // Reads inside the holder's own transaction, so it sees what is in the file, not the store's
    // pending changes.
    QStringList rows() { return rowsIn(m_connection); }
    // std::exchange makes release run ROLLBACK only once, so the destructor does nothing after an
    // explicit release.
    void release() {
        if (std::exchange(m_holding, false))
            m_connection.execute("ROLLBACK");
    }

private:
    Database m_connection;
    bool m_holding = true;
};

// A busy test machine: the store tries the file again after a pause that doubles from one second.
constexpr auto kUntilWritten = std::chrono::seconds(30);

class VocabularyPane : public ::testing::Test {
protected:
    // Every test starts from an empty store whose file has been written.
    void SetUp() override {
        removeStoreFiles(m_store);
        m_store.bootstrap();
        ASSERT_TRUE(waitUntilSaved(m_store));
    }

    // The pane must be the active window so that keyboard focus and key clicks reach its fields
    // and cell editors.
    void show() {
        m_pane = std::make_unique<VocabularySettingsView>(m_store);
        m_pane->resize(620, 480);
        m_pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pane.get()));
        m_pane->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pane.get()));
        m_table = m_pane->findChild<QTableView*>("vocabularyTable");
        ASSERT_TRUE(m_table);
    }

    QStringList listed() const { return listedIn(*m_table); }

    // Returns the first stored row whose From and To both match, or nullopt when none does.
    std::optional<CorrectionRow> stored(const QString& from, const QString& to) const {
        for (const auto& row : m_store.all())
            if (row.fromText == from && row.toText == to)
                return row;
        return std::nullopt;
    }

    // Includes each row's applies-to text, for example "akme>ACME:local".
    QStringList storedPairs() const {
        QStringList pairs;
        for (const auto& row : m_store.all())
            pairs << row.fromText + ">" + row.toText + ":" + appliesToText(row.appliesTo);
        return pairs;
    }

    void add(const QString& from, const QString& to) { addIn(*m_pane, from, to); }

    QLineEdit* openEditor(int row, int column) {
        auto index = m_table->model()->index(row, column);
        // A click on another cell opens the editor; the current cell opens with the edit key.
        QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, m_table->visualRect(index).center());
        if (!qobject_cast<QLineEdit*>(QApplication::focusWidget()))
            QTest::keyClick(m_table, Qt::Key_F2);
        // Returns nullptr when neither the click nor F2 put a line editor in focus.
        return qobject_cast<QLineEdit*>(QApplication::focusWidget());
    }

    void screenshot(const QString& name) { screenshotOf(*m_pane, name); }

    // One store per test, built with a fake spell checker and the shared logger.
    CorrectionStore m_store{BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared()};
    std::unique_ptr<VocabularySettingsView> m_pane;
    QTableView* m_table = nullptr;
};

TEST_F(VocabularyPane, ListsTheDictationRulesInTheStoresOrderWithTheirColumns) {
    // Rules are added in this order. The Local rule is not listed, and eye phone is listed before
    // kubernetis, which differs from the order in which the rules were added.
    m_store.upsert(rule("kubernetis", "Kubernetes", 2));
    m_store.upsert(rule("teh", "the", 9, CorrectionAppliesTo::Local));
    m_store.upsert(rule("eye phone", "iPhone", 5, CorrectionAppliesTo::Stt, false));
    show();
    EXPECT_EQ(listed(), (QStringList{"eye phone>iPhone", "kubernetis>Kubernetes"}));
    auto* header = m_table->horizontalHeader();
    EXPECT_EQ(m_table->model()->headerData(0, Qt::Horizontal).toString(), "From");
    EXPECT_EQ(m_table->model()->headerData(1, Qt::Horizontal).toString(), "To");
    EXPECT_EQ(m_table->model()->headerData(2, Qt::Horizontal).toString(), "");
    // The third column has no header text and a fixed width of 44 pixels.
    EXPECT_EQ(header->sectionSize(2), 44);
    EXPECT_GE(m_table->minimumHeight(), 240);
    EXPECT_EQ(m_pane->findChild<QLineEdit*>("newFromField")->placeholderText(), "From (misheard)");
    EXPECT_EQ(m_pane->findChild<QLineEdit*>("newToField")->placeholderText(), "To (correct)");
    screenshot("vocabulary.png");
}

// Spaces, tabs and newlines are trimmed from both texts. Each added rule has count 1, applies to
// Stt, is user managed and was last seen within 5 seconds of now, and both fields are cleared
// afterwards. The properNoun column is the store's expected flag for each To text.
TEST_F(VocabularyPane, AddsATrimmedRuleOnReturnAndClearsTheFields) {
    show();
    const struct {
        const char* from;
        const char* to;
        const char* storedFrom;
        const char* storedTo;
        bool properNoun;
    } table[] = {{"  teh \n", "\t the  ", "teh", "the", false},
                 {"eye phone", " iPhone\n", "eye phone", "iPhone", true},
                 {"bee two bee", "b2b", "bee two bee", "b2b", true},
                 {"open ai", "open ai", "open ai", "open ai", false}};
    for (const auto& row : table) {
        add(row.from, row.to);
        auto added = stored(row.storedFrom, row.storedTo);
        ASSERT_TRUE(added) << row.from;
        EXPECT_EQ(added->isProperNoun, row.properNoun) << row.to;
        EXPECT_TRUE(added->userManaged);
        EXPECT_EQ(added->count, 1);
        EXPECT_EQ(added->appliesTo, CorrectionAppliesTo::Stt);
        EXPECT_LE(qAbs(added->lastSeen.secsTo(QDateTime::currentDateTimeUtc())), 5);
        EXPECT_TRUE(m_pane->findChild<QLineEdit*>("newFromField")->text().isEmpty());
        EXPECT_TRUE(m_pane->findChild<QLineEdit*>("newToField")->text().isEmpty());
    }
    EXPECT_EQ(listed().size(), 4);
}

// When either field is empty or only whitespace, nothing is stored and both texts stay exactly as
// typed, untrimmed.
TEST_F(VocabularyPane, ABlankFieldAddsNothingAndKeepsBothTexts) {
    show();
    for (auto [from, to] : {std::pair{"teh", "  \n"}, std::pair{"", "the"}, std::pair{" ", ""}}) {
        add(from, to);
        EXPECT_TRUE(m_store.all().isEmpty()) << from << "|" << to;
        EXPECT_EQ(m_pane->findChild<QLineEdit*>("newFromField")->text(), from);
        EXPECT_EQ(m_pane->findChild<QLineEdit*>("newToField")->text(), to);
    }
}

// Two identical ingests produce one Local row with count 2, which the table does not list. Adding
// the same pair converts that row in place: count 1, user managed and Stt, with the store still
// holding a single row.
TEST_F(VocabularyPane, AddingTheSamePairAsARecordedEditMakesItARule) {
    m_store.ingest({{"akme", "ACME", true}});
    m_store.ingest({{"akme", "ACME", true}});
    ASSERT_EQ(storedPairs(), QStringList{"akme>ACME:local"});
    ASSERT_EQ(m_store.all().at(0).count, 2);
    show();
    EXPECT_TRUE(listed().isEmpty());
    add("akme", "ACME");
    auto row = stored("akme", "ACME");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->count, 1);
    EXPECT_TRUE(row->userManaged);
    EXPECT_EQ(row->appliesTo, CorrectionAppliesTo::Stt);
    EXPECT_EQ(m_store.all().size(), 1);
    EXPECT_EQ(listed(), QStringList{"akme>ACME"});
}

// Each key is written to the store and the model at once while the editor keeps focus. The caret
// trace: after End, the caret is at 3. X gives "tehx" at 4. Two Lefts move the caret to 2. Y
// inserts there, giving "teyhx" at 3. Backspace removes the y and returns the caret to 2. Home and
// four Deletes then empty the text at 0.
TEST_F(VocabularyPane, EveryKeystrokeInACellIsWrittenWhileTheEditorStaysOpen) {
    m_store.upsert(rule("teh", "the", 3));
    m_store.upsert(rule("kubernetis", "Kubernetes", 2, CorrectionAppliesTo::Stt, false));
    ASSERT_TRUE(waitUntilSaved(m_store));
    show();
    QPointer<QLineEdit> editor = openEditor(0, 0);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->text(), "teh");
    QTest::keyClick(editor, Qt::Key_End);
    const struct {
        Qt::Key key;
        const char* text;
        int caret;
    } keys[] = {{Qt::Key_X, "tehx", 4},     {Qt::Key_Left, "tehx", 3},      {Qt::Key_Left, "tehx", 2},
                {Qt::Key_Y, "teyhx", 3},    {Qt::Key_Backspace, "tehx", 2}, {Qt::Key_Home, "tehx", 0},
                {Qt::Key_Delete, "ehx", 0}, {Qt::Key_Delete, "hx", 0},      {Qt::Key_Delete, "x", 0},
                {Qt::Key_Delete, "", 0}};
    for (const auto& key : keys) {
        QTest::keyClick(editor, key.key);
        ASSERT_TRUE(editor) << key.text;
        EXPECT_TRUE(editor->hasFocus()) << key.text;
        EXPECT_EQ(editor->text(), key.text);
        EXPECT_EQ(editor->cursorPosition(), key.caret) << key.text;
        EXPECT_EQ(m_store.all().at(0).fromText, key.text);
        EXPECT_EQ(m_table->model()->index(0, 0).data().toString(), key.text);
    }
    // An emptied From is stored as it is, and never becomes a rule that matches.
    EXPECT_EQ(m_store.all().at(0).toText, "the");
    EXPECT_EQ(m_store.all().at(0).count, 3);
    // The learned kubernetis rule is still a replace rule even though it is not user managed; only
    // the emptied rule drops out.
    EXPECT_EQ(m_store.sttReplaceRules(200), (QList<ReplaceRule>{{"kubernetis", "Kubernetes"}}));

    // Escape closes the first editor before the second cell is opened.
    QTest::keyClick(editor, Qt::Key_Escape);
    editor = openEditor(1, 1);
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, " Engine");
    // Editing the To text of a learned rule leaves it not user managed.
    EXPECT_EQ(stored("kubernetis", "Kubernetes Engine").value_or(CorrectionRow{}).userManaged, false);
    screenshot("vocabulary-editing.png");
    ASSERT_TRUE(waitUntilSaved(m_store));
    // Reads through a separate read-only connection after the save, so the check is against disk:
    // the emptied From is stored as an empty string.
    Database file(m_store.databaseURL(), Database::Access::ReadOnly);
    EXPECT_EQ(rowsIn(file), (QStringList{">the", "kubernetis>Kubernetes Engine"}));
}

// While the holder keeps the file, the edit shows at once as one unsaved change, and no failure is
// logged yet. A failed upsert is logged later when a write is attempted. After release, the change
// is written with its count unchanged, the .unsaved file is gone and the editor is still open.
TEST_F(VocabularyPane, AnEditWhileAnotherConnectionHoldsTheFileShowsAtOnceAndIsWrittenOnceItLetsGo) {
    m_store.upsert(rule("teh", "the", 3));
    ASSERT_TRUE(waitUntilSaved(m_store));
    show();
    LogCapture log;
    FileHolder holder(m_store.databaseURL());
    QPointer<QLineEdit> editor = openEditor(0, 1);
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, "m");
    // Answered without waiting for the file: shown, the editor open, nothing tried and failed yet.
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->text(), "them");
    EXPECT_EQ(listed(), QStringList{"teh>them"});
    EXPECT_EQ(m_store.unsavedChanges(), 1);
    EXPECT_FALSE(log.contains("correction failed"));
    // The holder still reads the old To text from the file.
    EXPECT_EQ(holder.rows(), QStringList{"teh>the"});

    ASSERT_TRUE(waitUntil([&] { return log.contains("upsert correction failed: "); }, kUntilWritten));
    EXPECT_EQ(listed(), QStringList{"teh>them"}) << "kept while the file is held";
    holder.release();
    ASSERT_TRUE(waitUntil([&] { return m_store.unsavedChanges() == 0; }, kUntilWritten));
    Database file(m_store.databaseURL(), Database::Access::ReadOnly);
    EXPECT_EQ(rowsIn(file), QStringList{"teh>them"});
    EXPECT_EQ(m_store.all().at(0).count, 3);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(listed(), QStringList{"teh>them"});
    EXPECT_FALSE(QFileInfo::exists(m_store.databaseURL() + ".unsaved"));
}

TEST_F(VocabularyPane, AnEmptyTableSaysSoAndThePaneSitsInTheCommonMargins) {
    show();
    auto* empty = m_pane->findChild<QLabel*>("emptyStateLabel");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_TRUE(m_table->viewport()->rect().contains(empty->geometry().center()));
    // The pane uses 20-pixel margins on every side, and no label repeats the pane's name.
    EXPECT_EQ(m_pane->layout()->contentsMargins(), QMargins(20, 20, 20, 20));
    for (auto* label : m_pane->findChildren<QLabel*>())
        EXPECT_NE(label->text(), "Vocabulary") << "the breadcrumb already names the pane";
    screenshot("vocabulary-empty.png");
    add("kubernetis", "Kubernetes");
    EXPECT_FALSE(empty->isVisible());
    // The row can be deleted once the store has written it and knows its id.
    ASSERT_TRUE(waitUntil([&] { return !m_store.all().isEmpty() && m_store.all().at(0).dbID.has_value(); }));
    // Deletes by row index directly through the model rather than through the trash button.
    qobject_cast<VocabularyTableModel*>(m_table->model())->deleteRule(0);
    EXPECT_TRUE(waitUntil([&] { return empty->isVisible(); }));
}

// Return inside a cell editor commits that cell only, closes the editor, returns focus to the
// table and leaves the add fields untouched. Return in the To field still adds a rule.
TEST_F(VocabularyPane, ReturnInACellCommitsTheCellAndAddsNothing) {
    m_store.upsert(rule("teh", "the", 3));
    show();
    auto* newFrom = m_pane->findChild<QLineEdit*>("newFromField");
    auto* newTo = m_pane->findChild<QLineEdit*>("newToField");
    newFrom->setText("kubernetis");
    newTo->setText("Kubernetes");
    // A rule opens for editing once the file has given it its id.
    ASSERT_TRUE(waitUntilSaved(m_store));
    {
        QPointer<QLineEdit> editor = openEditor(0, 1);
        ASSERT_TRUE(editor);
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, "m");
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] { return editor.isNull(); })) << "the cell's editor closes";
        EXPECT_TRUE(m_table->hasFocus());
        EXPECT_EQ(m_store.all().size(), 1) << "Add was not pressed";
        EXPECT_EQ(newFrom->text(), "kubernetis");
        EXPECT_EQ(newTo->text(), "Kubernetes");
    }
    EXPECT_EQ(m_store.all().at(0).toText, "them");
    newTo->setFocus();
    QTest::keyClick(newTo, Qt::Key_Return);
    EXPECT_EQ(m_store.all().size(), 2) << "outside the table Return still adds";
}

// Changing "b" to "a" would duplicate the existing "a>A" pair. The store logs the failure and
// keeps b>A, and the table shows "b" again while the open editor still holds the typed "a".
TEST_F(VocabularyPane, AnEditThatDuplicatesAnotherPairFailsAndIsLogged) {
    m_store.upsert(rule("a", "A", 3));
    m_store.upsert(rule("b", "A", 2));
    ASSERT_TRUE(waitUntilSaved(m_store));
    show();
    LogCapture log;
    QPointer<QLineEdit> editor = openEditor(1, 0);
    ASSERT_TRUE(editor);
    editor->selectAll();
    // selectAll followed by an unshifted A replaces the whole text with "a".
    QTest::keyClick(editor, Qt::Key_A);
    ASSERT_TRUE(waitUntil([&] { return log.contains("upsert correction failed: "); }));
    EXPECT_TRUE(stored("b", "A").has_value());
    EXPECT_EQ(m_table->model()->index(1, 0).data().toString(), "b");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->text(), "a");
}

TEST_F(VocabularyPane, TheTrashButtonDeletesItsRowOnly) {
    m_store.upsert(rule("teh", "the", 3));
    m_store.upsert(rule("learned", "Learned", 2, CorrectionAppliesTo::Stt, false));
    m_store.upsert(rule("keep", "Keep", 1));
    ASSERT_TRUE(waitUntilSaved(m_store));
    show();
    // Column 2 of row 1 is the trash cell of the learned rule; clicking it deletes that row alone
    // from the table, the store and the file.
    auto index = m_table->model()->index(1, 2);
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, m_table->visualRect(index).center());
    EXPECT_EQ(listed(), (QStringList{"teh>the", "keep>Keep"}));
    EXPECT_FALSE(stored("learned", "Learned").has_value());
    EXPECT_EQ(m_store.all().size(), 2);
    ASSERT_TRUE(waitUntilSaved(m_store));
    Database file(m_store.databaseURL(), Database::Access::ReadOnly);
    EXPECT_EQ(rowsIn(file), (QStringList{"teh>the", "keep>Keep"}));
}

// The holder takes the file before the add, so the new rule is not written and has no id yet. Its
// From cell is not editable and its trash cell is disabled until the release lets the write
// through.
TEST_F(VocabularyPane, ARuleNotYetInTheFileCannotBeEditedOrDeletedUntilItIs) {
    FileHolder holder(m_store.databaseURL());
    show();
    add("teh", "the");
    ASSERT_EQ(listed(), QStringList{"teh>the"});
    auto* model = m_table->model();
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(0, 2)) & Qt::ItemIsEnabled);
    holder.release();
    ASSERT_TRUE(waitUntil([&] { return m_store.unsavedChanges() == 0; }, kUntilWritten));
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->flags(model->index(0, 2)) & Qt::ItemIsEnabled);
}

// The pane works before bootstrap: an added rule is listed and no file is created. Bootstrap then
// writes the pending rule without logging any failure.
TEST(VocabularyPaneBeforeTheFileOpens, ShowsAnAddedRuleAtOnceAndStoresItOnceTheFileOpens) {
    CorrectionStore store(BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared());
    removeStoreFiles(store);
    LogCapture log;
    VocabularySettingsView pane(store);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.findChild<QLineEdit*>("newFromField")->setText("teh");
    pane.findChild<QLineEdit*>("newToField")->setText("the");
    QTest::mouseClick(pane.findChild<QPushButton*>("addButton"), Qt::LeftButton);
    EXPECT_EQ(listedIn(*pane.findChild<QTableView*>("vocabularyTable")), QStringList{"teh>the"});
    EXPECT_FALSE(QFileInfo::exists(store.databaseURL()));
    store.bootstrap();
    ASSERT_TRUE(waitUntilSaved(store));
    Database file(store.databaseURL(), Database::Access::ReadOnly);
    EXPECT_EQ(rowsIn(file), QStringList{"teh>the"});
    EXPECT_FALSE(log.contains("correction failed"));
}

// A rule added while another program holds the file, and the application quit before it let go.
TEST(VocabularyPaneHeldFile, ARuleAddedWhileTheFileIsHeldIsShownAtOnceAndStoredAtTheNextLaunch) {
    // Created before the store so it also captures what the store logs when it is destroyed.
    LogCapture log;
    // Declared outside the inner scope so the file is still held when the store and pane are
    // destroyed at the closing brace.
    std::unique_ptr<FileHolder> holder;
    {
        CorrectionStore store(BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared());
        removeStoreFiles(store);
        store.bootstrap();
        ASSERT_TRUE(waitUntilSaved(store));
        holder = std::make_unique<FileHolder>(store.databaseURL());
        VocabularySettingsView pane(store);
        pane.resize(620, 480);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        pane.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
        addIn(pane, "kubernetis", "Kubernetes");
        EXPECT_EQ(listedIn(*pane.findChild<QTableView*>("vocabularyTable")),
                  QStringList{"kubernetis>Kubernetes"});
        EXPECT_TRUE(pane.findChild<QLineEdit*>("newFromField")->text().isEmpty());
        EXPECT_TRUE(pane.findChild<QLineEdit*>("newToField")->text().isEmpty());
        EXPECT_FALSE(log.contains("correction failed"));
        ASSERT_TRUE(waitUntil([&] { return log.contains("upsert correction failed: "); }, kUntilWritten));
        EXPECT_TRUE(QFileInfo::exists(store.databaseURL() + ".unsaved"));
        screenshotOf(pane, "vocabulary-file-held.png");
    }
    // Destroying the store while the file is held logs one kept change, and the file itself still
    // has no rows.
    EXPECT_TRUE(log.contains("correction changes kept for the next launch: 1"));
    EXPECT_TRUE(holder->rows().isEmpty());
    holder.reset();

    // A second store built the same way and bootstrapped writes the kept rule as user managed and
    // removes the .unsaved file.
    CorrectionStore again(BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared());
    again.bootstrap();
    ASSERT_TRUE(waitUntilSaved(again));
    ASSERT_EQ(again.all().size(), 1);
    EXPECT_EQ(again.all()[0].toText, "Kubernetes");
    EXPECT_TRUE(again.all()[0].userManaged);
    Database file(again.databaseURL(), Database::Access::ReadOnly);
    EXPECT_EQ(rowsIn(file), QStringList{"kubernetis>Kubernetes"});
    EXPECT_FALSE(QFileInfo::exists(again.databaseURL() + ".unsaved"));
}

} // namespace
