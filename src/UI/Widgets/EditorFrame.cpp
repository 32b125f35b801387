/*
 * Wraps a plain text editor in a frame that paints the rounded fill and the outline itself; the
 * editor's frame, viewport fill and base colour are cleared, so only this painting shows around
 * its text, inset by the padding.
 */
#include "UI/Widgets/EditorFrame.h"

#include "UI/Widgets/ViewStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

EditorFrame::EditorFrame(QPlainTextEdit* editor, QWidget* parent) : QFrame(parent) {
    editor->setParent(this);
    editor->setFrameShape(QFrame::NoFrame);
    editor->viewport()->setAutoFillBackground(false);
    auto colors = editor->palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(colors);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->addWidget(editor);
}

void EditorFrame::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(shape, palette().color(QPalette::Base));
    auto border = palette().color(QPalette::WindowText);
    // The outline is the text colour at a fifth of the secondary opacity; the half-pixel inset
    // puts the 1 px line on whole pixels, and the radius shrinks by the same amount to follow the
    // fill's corner.
    border.setAlphaF(border.alphaF() * static_cast<float>(kSecondaryOpacity * 0.2));
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
}
