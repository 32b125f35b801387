/*
 * Paints each history row by hand: the view's themed background, a row of coloured status marks
 * followed by the entry's short date and time, then up to two lines of its text. The model
 * supplies the entry for a row index. The static text function also serves the model's display and
 * accessible text. The row height comes only from fonts and constants, so sizeHint gives every row
 * the same height.
 */
#include "UI/History/HistoryItemDelegate.h"

#include "Style/BrandColors.h"
#include "Style/Contrast.h"
#include "Style/Icons.h"
#include "Style/Ink.h"
#include "Style/Typography.h"
#include "Text/DateText.h"
#include "UI/History/HistoryListModel.h"
#include "UI/Widgets/ViewStyle.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace {

constexpr int kMargin = 4;
constexpr int kLineSpacing = 4;
constexpr int kInset = 8;
constexpr int kItemSpacing = 6;
// Body-sized symbols at the small image scale.
constexpr int kMarkSize = 12;
constexpr int kTextLines = 2;

const QString kEdited = "pencil.circle.fill";
const QString kNotPasted = "exclamationmark.triangle.fill";
const QString kAudio = "waveform";

// Edited marks are coral and not-pasted marks amber. Any other mark, here only the audio mark,
// takes the secondary text colour.
QColor markColor(const QString& mark, const QColor& secondary) {
    if (mark == kEdited)
        return Color::brandCoral();
    if (mark == kNotPasted)
        return Color::brandAmber();
    return secondary;
}

// Up to two lines of text at the width, the second elided when more would follow.
void drawTwoLines(QPainter& painter, const QRect& rect, const QString& text, const QFont& font) {
    QString laidOut = text;
    // Newlines become line separators so QTextLayout breaks lines at them. They are turned into
    // spaces again for an elided remainder.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetrics metrics(font);
    QTextLayout layout(laidOut, font, painter.device());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(rect.width());
    first.setPosition(QPointF(0, 0));
    QTextLine second = layout.createLine();
    // A second line exists only when text remains after the first. It sits one font line spacing
    // lower.
    if (second.isValid()) {
        second.setLineWidth(rect.width());
        second.setPosition(QPointF(0, metrics.lineSpacing()));
    }
    layout.endLayout();

    painter.setFont(font);
    first.draw(&painter, rect.topLeft());
    if (!second.isValid())
        return;
    // When the second line reaches the end of the text, it is drawn as laid out. Otherwise
    // everything from its start is squeezed into one elided line. Example: a paragraph that would
    // wrap to five lines shows its first line, then the start of the second ending in an ellipsis.
    if (second.textStart() + second.textLength() >= laidOut.size()) {
        second.draw(&painter, rect.topLeft());
        return;
    }
    QString rest = laidOut.mid(second.textStart());
    rest.replace(QChar::LineSeparator, QLatin1Char(' '));
    // drawText places text by its baseline, hence the ascent added to the second line's top.
    painter.drawText(QPointF(rect.left(), rect.top() + metrics.lineSpacing() + metrics.ascent()),
                     metrics.elidedText(rest, Qt::ElideRight, rect.width()));
}

} // namespace

HistoryItemDelegate::HistoryItemDelegate(const HistoryListModel& model, const DateText& dates,
                                         QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_dates(dates),
      m_timeFont(Typography::textFont(TextStyle::Caption)),
      m_textFont(Typography::textFont(TextStyle::Callout)) {}

QString HistoryItemDelegate::text(const TranscriptionEntry& entry) {
    if (!entry.finalTranscript.isEmpty())
        return entry.finalTranscript;
    if (!entry.rawTranscript.isEmpty())
        return entry.rawTranscript;
    return QStringLiteral("— empty —");
}

QStringList HistoryItemDelegate::marks(const TranscriptionEntry& entry) {
    QStringList marks;
    if (entry.editedAt)
        marks.append(kEdited);
    // Any paste status other than exactly "pasted" earns the warning mark.
    if (entry.pasteStatus != QLatin1String("pasted"))
        marks.append(kNotPasted);
    if (entry.audioPath)
        marks.append(kAudio);
    return marks;
}

int HistoryItemDelegate::markLineHeight() const {
    return std::max(kMarkSize, QFontMetrics(m_timeFont).height());
}

int HistoryItemDelegate::rowHeight() const {
    // Margins, the mark line, the gap and two text lines. Example: a 14-pixel time font makes the
    // mark line max(12, 14) = 14, and a text line spacing of 16 gives 4 + 14 + 4 + 32 + 4 = 58.
    return kMargin + markLineHeight() + kLineSpacing + kTextLines * QFontMetrics(m_textFont).lineSpacing() +
           kMargin;
}

QSize HistoryItemDelegate::sizeHint(const QStyleOptionViewItem& /*option*/,
                                    const QModelIndex& /*index*/) const {
    // Width 0 lets the view give each row its full width. The height is the same for every index.
    return {0, rowHeight()};
}

void HistoryItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style draws only the selection and hover background. The text is cleared so it does not
    // draw the display-role text as well.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const auto& entry = m_model.entryAt(index.row());
    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    // Secondary text is the primary colour at kSecondaryOpacity of its alpha.
    secondary.setAlphaF(static_cast<float>(primary.alphaF() * kSecondaryOpacity));
    // Made opaque enough to read on the row's own background.
    secondary = selected ? Contrast::legibleOpacity(secondary, {option.palette.color(QPalette::Highlight)})
                         : Ink::readable(option.palette, secondary);
    const QRect content = option.rect.adjusted(kInset, kMargin, -kInset, -kMargin);
    const int lineHeight = markLineHeight();

    painter->save();
    // The clip keeps marks and text inside this row; save and restore keep the changed pen, font,
    // brush and hints from reaching later rows.
    painter->setClipRect(option.rect);
    int x = content.left();
    const qreal ratio = painter->device()->devicePixelRatioF();
    for (const auto& mark : marks(entry)) {
        // Each mark is centred vertically on the mark line, which may be taller than the mark.
        const QRect markRect(x, content.top() + (lineHeight - kMarkSize) / 2, kMarkSize, kMarkSize);
        QColor tint = markColor(mark, secondary);
        if (selected && mark != kAudio) {
            // Coral and amber keep their meaning on the coral selection, on a disc of the list's own colour.
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(option.palette.color(QPalette::Base));
            painter->drawEllipse(QRectF(markRect).adjusted(-1, -1, 1, 1));
        } else if (selected) {
            // The audio mark on a selected row takes the highlighted text colour, with no disc.
            tint = primary;
        }
        painter->drawPixmap(markRect.topLeft(), Icons::pixmap(mark, kMarkSize, tint, ratio));
        x += kMarkSize + kItemSpacing;
    }
    painter->setFont(m_timeFont);
    painter->setPen(secondary);
    // The time takes what is left of the line after the marks. Its width is clamped at zero when
    // marks fill a narrow row.
    painter->drawText(QRect(x, content.top(), std::max(0, content.right() - x), lineHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, m_dates.shortDateTime(entry.createdAt));

    painter->setPen(primary);
    const QRect textRect(content.left(), content.top() + lineHeight + kLineSpacing, content.width(),
                         kTextLines * QFontMetrics(m_textFont).lineSpacing());
    drawTwoLines(*painter, textRect, text(entry), m_textFont);
    painter->restore();
}
