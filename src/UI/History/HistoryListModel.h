#pragma once

#include "Storage/TranscriptionEntry.h"

#include <QAbstractListModel>
#include <QList>

// The entries the history list shows, in the store's order. Rows are told apart by entry id.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kEntryIDRole = Qt::UserRole;

    using QAbstractListModel::QAbstractListModel;

    // The same ids in the same order only change the rows' data, so the view keeps its layout,
    // selection and scroll position; anything else resets the list.
    void setEntries(QList<TranscriptionEntry> entries);
    const TranscriptionEntry& entryAt(int row) const { return m_entries[row]; }
    // The row of the entry with that id, or -1 when it is not listed.
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<TranscriptionEntry> m_entries;
};
