#pragma once

#include "Storage/TranscriptionEntry.h"

#include <QFont>
#include <QStringList>
#include <QStyledItemDelegate>

class DateText;
class HistoryListModel;

// One painted row of the history list: the entry's marks and time over two lines of its text.
// Every row has the same height, so a list of thousands lays out at once.
class HistoryItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    HistoryItemDelegate(const HistoryListModel& model, const DateText& dates, QObject* parent = nullptr);

    // The final text, else the raw text, else "— empty —"; white space counts as text.
    static QString text(const TranscriptionEntry& entry);
    // The symbols before the time, left to right: edited, not pasted, audio kept.
    static QStringList marks(const TranscriptionEntry& entry);

    int rowHeight() const;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    int markLineHeight() const;

    const HistoryListModel& m_model;
    const DateText& m_dates;
    const QFont m_timeFont;
    const QFont m_textFont;
};
