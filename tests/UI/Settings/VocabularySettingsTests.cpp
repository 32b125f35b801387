#include "Core/Logger.h"
#include "Fakes/FakeSpellChecker.h"
#include "Storage/CorrectionStore.h"
#include "Support/LogCapture.h"
#include "Support/TestSupport.h"
#include "UI/Settings/VocabularySettingsView.h"
#include "UI/Settings/VocabularyTableModel.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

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

class VocabularyPane : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(m_store.databaseURL());
        m_store.bootstrap();
    }

    void show() {
        m_pane = std::make_unique<VocabularySettingsView>(m_store, Logger::shared());
        m_pane->resize(620, 480);
        m_pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pane.get()));
        m_pane->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pane.get()));
        m_table = m_pane->findChild<QTableView*>("vocabularyTable");
        ASSERT_TRUE(m_table);
    }

    QStringList listed() const {
        QStringList rows;
        auto* model = m_table->model();
        for (int i = 0; i < model->rowCount(); ++i)
            rows << model->index(i, 0).data().toString() + ">" + model->index(i, 1).data().toString();
        return rows;
    }

    std::optional<CorrectionRow> stored(const QString& from, const QString& to) const {
        for (const auto& row : m_store.all())
            if (row.fromText == from && row.toText == to)
                return row;
        return std::nullopt;
    }

    QStringList storedPairs() const {
        QStringList pairs;
        for (const auto& row : m_store.all())
            pairs << row.fromText + ">" + row.toText + ":" + appliesToText(row.appliesTo);
        return pairs;
    }

    void add(const QString& from, const QString& to) {
        auto* fromField = m_pane->findChild<QLineEdit*>("newFromField");
        auto* toField = m_pane->findChild<QLineEdit*>("newToField");
        fromField->setText(from);
        toField->setText(to);
        toField->setFocus();
        QTest::keyClick(toField, Qt::Key_Return);
    }

    QLineEdit* openEditor(int row, int column) {
        auto index = m_table->model()->index(row, column);
        // A click on another cell opens the editor; the current cell opens with the edit key.
        QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, m_table->visualRect(index).center());
        if (!qobject_cast<QLineEdit*>(QApplication::focusWidget()))
            QTest::keyClick(m_table, Qt::Key_F2);
        return qobject_cast<QLineEdit*>(QApplication::focusWidget());
    }

    void screenshot(const QString& name) {
        const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
        ASSERT_FALSE(directory.isEmpty());
        QDir().mkpath(directory);
        EXPECT_TRUE(m_pane->grab().save(directory + "/" + name));
    }

    CorrectionStore m_store{BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared()};
    std::unique_ptr<VocabularySettingsView> m_pane;
    QTableView* m_table = nullptr;
};

TEST_F(VocabularyPane, ListsTheDictationRulesInTheStoresOrderWithTheirColumns) {
    m_store.upsert(rule("kubernetis", "Kubernetes", 2));
    m_store.upsert(rule("teh", "the", 9, CorrectionAppliesTo::Local));
    m_store.upsert(rule("eye phone", "iPhone", 5, CorrectionAppliesTo::Stt, false));
    show();
    EXPECT_EQ(listed(), (QStringList{"eye phone>iPhone", "kubernetis>Kubernetes"}));
    auto* header = m_table->horizontalHeader();
    EXPECT_EQ(m_table->model()->headerData(0, Qt::Horizontal).toString(), "From");
    EXPECT_EQ(m_table->model()->headerData(1, Qt::Horizontal).toString(), "To");
    EXPECT_EQ(m_table->model()->headerData(2, Qt::Horizontal).toString(), "");
    EXPECT_EQ(header->sectionSize(2), 44);
    EXPECT_GE(m_table->minimumHeight(), 240);
    EXPECT_EQ(m_pane->findChild<QLineEdit*>("newFromField")->placeholderText(), "From (misheard)");
    EXPECT_EQ(m_pane->findChild<QLineEdit*>("newToField")->placeholderText(), "To (correct)");
    screenshot("vocabulary.png");
}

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

TEST_F(VocabularyPane, ABlankFieldAddsNothingAndKeepsBothTexts) {
    show();
    for (auto [from, to] : {std::pair{"teh", "  \n"}, std::pair{"", "the"}, std::pair{" ", ""}}) {
        add(from, to);
        EXPECT_TRUE(m_store.all().isEmpty()) << from << "|" << to;
        EXPECT_EQ(m_pane->findChild<QLineEdit*>("newFromField")->text(), from);
        EXPECT_EQ(m_pane->findChild<QLineEdit*>("newToField")->text(), to);
    }
}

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

TEST_F(VocabularyPane, EveryKeystrokeInACellIsWrittenWhileTheEditorStaysOpen) {
    m_store.upsert(rule("teh", "the", 3));
    m_store.upsert(rule("kubernetis", "Kubernetes", 2, CorrectionAppliesTo::Stt, false));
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
    EXPECT_EQ(m_store.sttReplaceRules(200), (QList<ReplaceRule>{{"kubernetis", "Kubernetes"}}));

    QTest::keyClick(editor, Qt::Key_Escape);
    editor = openEditor(1, 1);
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, " Engine");
    EXPECT_EQ(stored("kubernetis", "Kubernetes Engine").value_or(CorrectionRow{}).userManaged, false);
    screenshot("vocabulary-editing.png");
}

TEST_F(VocabularyPane, AnEditThatDuplicatesAnotherPairFailsAndIsLogged) {
    m_store.upsert(rule("a", "A", 3));
    m_store.upsert(rule("b", "A", 2));
    show();
    LogCapture log;
    QPointer<QLineEdit> editor = openEditor(1, 0);
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_A);
    EXPECT_TRUE(log.contains("upsert correction failed: "));
    EXPECT_TRUE(stored("b", "A").has_value());
    EXPECT_EQ(m_table->model()->index(1, 0).data().toString(), "b");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->text(), "a");
}

TEST_F(VocabularyPane, TheTrashButtonDeletesItsRowOnly) {
    m_store.upsert(rule("teh", "the", 3));
    m_store.upsert(rule("learned", "Learned", 2, CorrectionAppliesTo::Stt, false));
    m_store.upsert(rule("keep", "Keep", 1));
    show();
    auto index = m_table->model()->index(1, 2);
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, m_table->visualRect(index).center());
    EXPECT_EQ(listed(), (QStringList{"teh>the", "keep>Keep"}));
    EXPECT_FALSE(stored("learned", "Learned").has_value());
    EXPECT_EQ(m_store.all().size(), 2);
}

TEST(VocabularyPaneWithoutDatabase, ChangesNothingAndLogsNothing) {
    CorrectionStore store(BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared());
    LogCapture log;
    VocabularySettingsView pane(store, Logger::shared());
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.findChild<QLineEdit*>("newFromField")->setText("teh");
    pane.findChild<QLineEdit*>("newToField")->setText("the");
    QTest::mouseClick(pane.findChild<QPushButton*>("addButton"), Qt::LeftButton);
    EXPECT_TRUE(store.all().isEmpty());
    EXPECT_FALSE(log.contains("correction failed"));
}

} // namespace
