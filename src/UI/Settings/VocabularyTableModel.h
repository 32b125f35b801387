#pragma once

#include "Storage/CorrectionRow.h"

#include <QAbstractTableModel>
#include <QList>

class CorrectionStore;

// The store's dictation rules (its stt rows, in its order) as From, To and delete columns. Edits go to
// the store at once; the rows follow the store's, and a change with the same rows in the same order
// updates the changed rows in place, so an open cell editor stays open. A rule the file has not stored
// yet has no database id to write an edit or a deletion by, so it is neither editable nor deletable until
// it has one.
class VocabularyTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { FromColumn, ToColumn, DeleteColumn, ColumnCount };

    explicit VocabularyTableModel(CorrectionStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Stores the whole new text of a From or To cell, untrimmed.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    void deleteRule(int row);
    const CorrectionRow& rule(int row) const { return m_rows.at(row); }

private:
    void refresh();

    CorrectionStore& m_store;
    QList<CorrectionRow> m_rows;
};
