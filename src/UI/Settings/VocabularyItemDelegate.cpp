/*
 * Shapes the vocabulary table's cells. From and To cells get line editors that write every edit
 * straight into the model. The delete column paints a trash symbol and turns a left-button release
 * into deleteClicked with the row. The textEdited hookup and the equal-text guards in
 * setEditorData and setModelData work together: each keystroke reaches the model once, and the
 * model's refresh does not reset the caret. The event filter keeps Return inside an open editor
 * instead of letting it reach the window's Add shortcut.
 */
#include "UI/Settings/VocabularyItemDelegate.h"

#include "Style/Icons.h"
#include "UI/Settings/VocabularyTableModel.h"
#include "UI/Widgets/ViewStyle.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Side of the trash symbol in logical pixels, used both for the pixmap request and for the target
// rect.
constexpr int kTrashSize = 14;

bool isDeleteColumn(const QModelIndex& index) {
    return index.column() == VocabularyTableModel::DeleteColumn;
}

} // namespace

QWidget* VocabularyItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    // The delete column never gets an editor; the model also leaves it without the editable flag.
    if (isDeleteColumn(index))
        return nullptr;
    // Only line editors are used; if the base delegate returns any other editor type, this returns
    // nullptr.
    auto* editor = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
    if (!editor)
        return nullptr;
    // No commit step: each change of the text is written.
    connect(editor, &QLineEdit::textEdited, this,
            [this, editor] { Q_EMIT const_cast<VocabularyItemDelegate*>(this)->commitData(editor); });
    return editor;
}

void VocabularyItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    const auto text = index.data(Qt::EditRole).toString();
    // Setting the text again would move the caret to the end while the user types.
    if (line && line->text() == text)
        return;
    // Only a differing text, such as one changed in the store by another path, replaces the
    // editor's content.
    QStyledItemDelegate::setEditorData(editor, index);
}

void VocabularyItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                          const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    // An unchanged text is not written, so opening and closing a cell without typing causes no
    // store upsert.
    if (!line || line->text() == index.data(Qt::EditRole).toString())
        return;
    model->setData(index, line->text(), Qt::EditRole);
}

void VocabularyItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    if (!isDeleteColumn(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The window text colour with its alpha scaled by kSecondaryOpacity; for example, opaque text
    // and a factor of 0.5 would give alpha 0.5.
    auto tint = option.palette.color(QPalette::WindowText);
    tint.setAlphaF(tint.alphaF() * static_cast<float>(kSecondaryOpacity));
    // Falls back to a ratio of 1 when the painter has no device.
    const auto ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const auto symbol = Icons::pixmap("trash", kTrashSize, tint, ratio);
    QRect target(0, 0, kTrashSize, kTrashSize);
    // Centres the 14-pixel square in the cell. The view fixes the delete column at 44 pixels,
    // which leaves (44 - 14) / 2 = 15 pixels on each side.
    target.moveCenter(option.rect.center());
    painter->drawPixmap(target, symbol);
}

bool VocabularyItemDelegate::eventFilter(QObject* object, QEvent* event) {
    // Return in a cell ends the edit, as in any table: the editor claims the key before the pane's
    // window-wide "Add" shortcut can, and the base filter then commits and closes the cell.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Accepting the override lets the key go to the editor as a normal key press instead
            // of firing the shortcut. Returning true ends the filtering of this event.
            event->accept();
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

bool VocabularyItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                         const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Acts on the release, and only inside the cell's rect, so pressing and then dragging out of
    // the cell does not delete.
    if (isDeleteColumn(index) && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint())) {
            // Returns true so the base delegate does not also handle this click.
            Q_EMIT deleteClicked(index.row());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
