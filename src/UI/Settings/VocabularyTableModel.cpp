/*
 * Keeps a cached list of the store's dictation (stt) rows and shows it as a three-column table.
 * Reads come from the cache. setData and deleteRule write to the store and leave the cache alone.
 * refresh, run on the store's allChanged signal, brings the cache back in line. It resets the
 * model only when the sequence of ids differs; otherwise it replaces and reports just the changed
 * rows, so open editors survive.
 */
#include "UI/Settings/VocabularyTableModel.h"

#include "Storage/CorrectionStore.h"

namespace {

// Keeps the store's order and drops rows meant for other targets.
QList<CorrectionRow> dictationRules(const QList<CorrectionRow>& all) {
    QList<CorrectionRow> rules;
    for (const auto& row : all)
        if (row.appliesTo == CorrectionAppliesTo::Stt)
            rules.append(row);
    return rules;
}

// Order matters: the same ids in a different order count as different and force a reset.
bool sameIds(const QList<CorrectionRow>& a, const QList<CorrectionRow>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const CorrectionRow& x, const CorrectionRow& y) { return x.id() == y.id(); });
}

} // namespace

VocabularyTableModel::VocabularyTableModel(CorrectionStore& store, QObject* parent)
    : QAbstractTableModel(parent), m_store(store), m_rows(dictationRules(store.all())) {
    connect(&m_store, &CorrectionStore::allChanged, this, &VocabularyTableModel::refresh);
}

int VocabularyTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int VocabularyTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant VocabularyTableModel::data(const QModelIndex& index, int role) const {
    // Display and edit roles return the same text, which the delegate compares against the
    // editor's text.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const auto& row = m_rows.at(index.row());
    switch (index.column()) {
    case FromColumn:
        return row.fromText;
    case ToColumn:
        return row.toText;
    default:
        return {};
    }
}

QVariant VocabularyTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case FromColumn:
        return QStringLiteral("From");
    case ToColumn:
        return QStringLiteral("To");
    default:
        return QString();
    }
}

Qt::ItemFlags VocabularyTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A row without a database id gets no flags at all: it is neither enabled, selectable nor
    // editable.
    if (!m_rows.at(index.row()).dbID)
        return Qt::NoItemFlags;
    // A delete cell is enabled, but neither selectable nor editable.
    if (index.column() == DeleteColumn)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool VocabularyTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.column() == DeleteColumn)
        return false;
    // The listed row with one text replaced; the store writes every column by id and logs a failure.
    auto edited = m_rows.at(index.row());
    (index.column() == FromColumn ? edited.fromText : edited.toText) = value.toString();
    // m_rows is not changed here; the new text arrives through refresh when the store reports the
    // change.
    m_store.upsert(edited);
    // Reports success whatever the outcome of the store write.
    return true;
}

void VocabularyTableModel::deleteRule(int row) {
    // A row without a database id is left alone.
    if (const auto id = m_rows.at(row).dbID)
        m_store.deleteRow(*id);
}

void VocabularyTableModel::refresh() {
    auto rows = dictationRules(m_store.all());
    // Different ids, or a different order, trigger a full reset, which closes any open editor.
    if (!sameIds(rows, m_rows)) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // The ids matched at every position, so rows and m_rows have the same length and index i is
    // valid in both.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i))
            continue;
        m_rows[i] = rows.at(i);
        // Only the two text columns are reported, because the delete column holds no data.
        Q_EMIT dataChanged(index(i, FromColumn), index(i, ToColumn));
    }
}
