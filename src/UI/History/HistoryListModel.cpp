/*
 * Holds the entries the history list shows and reports them through the list-model interface.
 * setEntries chooses between a full reset and a data-changed signal, rowOf finds a row by entry
 * id, and data serves the delegate's text and the entry id role.
 */
#include "UI/History/HistoryListModel.h"

#include "UI/History/HistoryItemDelegate.h"

#include <algorithm>

void HistoryListModel::setEntries(QList<TranscriptionEntry> entries) {
    // Giving std::equal both ranges also compares the lengths, so a different number of entries
    // counts as different rows.
    const bool sameRows = std::equal(m_entries.cbegin(), m_entries.cend(), entries.cbegin(), entries.cend(),
                                     [](const auto& a, const auto& b) { return a.id == b.id; });
    if (!sameRows) {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
        return;
    }
    m_entries = std::move(entries);
    // An empty list sends no signal, as there is no row range to report.
    if (!m_entries.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_entries.size()) - 1));
}

int HistoryListModel::rowOf(const QString& id) const {
    auto found = std::find_if(m_entries.cbegin(), m_entries.cend(),
                              [&](const TranscriptionEntry& entry) { return entry.id == id; });
    return found == m_entries.cend() ? -1 : int(found - m_entries.cbegin());
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    // A row past the end of the list gets an empty value instead of an out-of-range read.
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const auto& entry = m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return HistoryItemDelegate::text(entry);
    case kEntryIDRole:
        return entry.id;
    default:
        return {};
    }
}
