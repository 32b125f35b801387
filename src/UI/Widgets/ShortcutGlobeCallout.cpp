/*
 * Builds an info callout: an amber symbol in a column of its own, beside a title, two footnotes
 * and a flat, link-styled button that runs the openKeyboardSettings callback. The texts come from
 * the class's constants, decoded as UTF-8 and shown as plain text. paintEvent fills the whole
 * widget as a rounded shape in the callout colour, behind the children.
 */
#include "UI/Widgets/ShortcutGlobeCallout.h"

#include "Style/BrandColors.h"
#include "Style/Icons.h"
#include "Style/Ink.h"
#include "Style/Typography.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr qreal kCornerRadius = 8;
// The symbol beside body-sized text.
constexpr int kSymbolSize = 16;

// Plain-text format keeps characters in the constants from being read as rich text, and UTF-8
// decoding keeps the curly quotes and dashes intact.
QLabel* wrappedFootnote(const char* text, qreal opacity, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Typography::textFont(TextStyle::Footnote));
    setTextOpacity(*label, opacity);
    return label;
}

} // namespace

ShortcutGlobeCallout::ShortcutGlobeCallout(std::function<void()> openKeyboardSettings, QWidget* parent)
    : QWidget(parent) {
    auto* symbol = new QLabel(this);
    symbol->setObjectName("calloutSymbol");
    // The pixmap is rendered for the widget's device pixel ratio, so it stays sharp at kSymbolSize
    // on scaled screens.
    symbol->setPixmap(
        Icons::pixmap("info.circle.fill", kSymbolSize, Color::brandAmber(), devicePixelRatioF()));
    symbol->setFixedSize(kSymbolSize, kSymbolSize);

    auto* title = new QLabel(QString::fromUtf8(kTitle), this);
    title->setTextFormat(Qt::PlainText);
    // The title has the same pixel size as callout text but is demibold, so it heads the column.
    title->setFont(
        Typography::systemFont(Typography::textFont(TextStyle::Callout).pixelSize(), QFont::DemiBold));

    auto* button = new QPushButton(QString::fromUtf8(kButton), this);
    button->setObjectName("openKeyboardSettingsButton");
    button->setFont(Typography::textFont(TextStyle::Footnote));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    // A link: its text alone, in the link colour, flush with the lines above.
    button->setStyleSheet(
        "QPushButton { border: none; padding: 0px; color: palette(link); text-align: left; }");
    // The callback is moved into the lambda, so the connection keeps its own copy for as long as
    // the button exists.
    connect(button, &QPushButton::clicked, this, [open = std::move(openKeyboardSettings)] { open(); });

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title);
    texts->addWidget(wrappedFootnote(kAdvice, kSecondaryOpacity, this));
    // The reassurance is fainter than the advice: 0.8 of the secondary opacity, which is 0.4 with
    // kSecondaryOpacity at 0.5.
    texts->addWidget(wrappedFootnote(kReassurance, kSecondaryOpacity * 0.8, this));
    texts->addSpacing(2);
    texts->addWidget(button, 0, Qt::AlignLeft);

    auto* symbolColumn = new QVBoxLayout;
    // The 1-pixel top margin and the stretch below keep the symbol at the top of the text column
    // rather than centred on it.
    symbolColumn->setContentsMargins(0, 1, 0, 0);
    symbolColumn->addWidget(symbol);
    symbolColumn->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addLayout(symbolColumn);
    layout->addLayout(texts, 1);
}

void ShortcutGlobeCallout::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // Only the rounded shape is filled, so the corners outside it show the parent's background.
    painter.fillPath(shape, Ink::calloutFill());
}
