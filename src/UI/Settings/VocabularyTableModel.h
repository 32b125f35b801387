#pragma once

#include "Storage/CorrectionRow.h"

#include <QAbstractTableModel>
#include <QList>

class CorrectionStore;
class Logger;

// The store's dictation rules (its stt rows, in its order) as From, To and delete columns. Edits write
// the row at once; the rows change only when the store reloads, and a reload with the same rows in the
// same order updates the changed rows in place, so an open cell editor stays open.
class VocabularyTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { FromColumn, ToColumn, DeleteColumn, ColumnCount };

    VocabularyTableModel(CorrectionStore& store, Logger& logger, QObject* parent = nullptr);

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
    Logger& m_logger;
    QList<CorrectionRow> m_rows;
};
