#pragma once

#include "UI/MainWindow/SectionContent.h"

class CorrectionStore;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class VocabularyTableModel;

// The vocabulary pane: the dictation rules, edited in place, deleted with their trash button, and added
// from the row under the table.
class VocabularySettingsView : public SectionContent {
    Q_OBJECT

public:
    explicit VocabularySettingsView(CorrectionStore& store, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showEmptyState();
    void placeEmptyState();
    void addRule();

    CorrectionStore& m_store;
    VocabularyTableModel* m_model;
    QTableView* m_table = nullptr;
    QLineEdit* m_newFrom = nullptr;
    QLineEdit* m_newTo = nullptr;
    QPushButton* m_addButton = nullptr;
    QLabel* m_emptyState = nullptr;
};
