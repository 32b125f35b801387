/*
 * Declares the vocabulary table's delegate. Its overrides treat the text cells and the delete
 * column differently, and its signal reports trash clicks by row.
 */
#pragma once

#include <QStyledItemDelegate>

// Line editors that hand every keystroke to the model, and the delete column's trash symbol.
class VocabularyItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

Q_SIGNALS:
    // Emitted on a left-button release inside a delete cell; the vocabulary view connects it to
    // the model's deleteRule.
    void deleteClicked(int row);
};
