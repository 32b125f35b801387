/*
 * Shared styling helpers that work through widget palettes: faded text, the coral accent,
 * confirmation boxes, progress bars, dividers and wrapped labels. Colours that must read on their
 * background go through Ink::readable or Ink::fadedText. The brand coral, the brand amber and
 * kSystemRed are the starting colours for those.
 */
#include "UI/Widgets/ViewStyle.h"

#include "Style/BrandColors.h"
#include "Style/Contrast.h"
#include "Style/Icons.h"
#include "Style/Ink.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>

void setTextOpacity(QWidget& widget, qreal opacity) {
    auto palette = widget.palette();
    // Each colour group on its own, so disabled text stays greyed out.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, Ink::fadedText(palette, group, opacity));
    widget.setPalette(palette);
}

QColor secondaryText(const QWidget& widget) {
    // Only the Active group is used, so this colour suits painting by hand, not disabled states.
    return Ink::fadedText(widget.palette(), QPalette::Active, kSecondaryOpacity);
}

// linkColor reads the window's palette as it stands before this call. Highlight uses a fixed
// coral, and the highlighted text comes from Ink::onAccent.
void applyAccent(QWidget& window) {
    auto palette = window.palette();
    palette.setColor(QPalette::Highlight, Color::brandCoral());
    palette.setColor(QPalette::HighlightedText, Ink::onAccent());
    palette.setColor(QPalette::Link, linkColor(window));
    window.setPalette(palette);
}

QColor linkColor(const QWidget& widget) {
    return Ink::readable(widget.palette(), Color::brandCoral());
}

void styleConfirmation(QMessageBox& box, QAbstractButton& destructive) {
    constexpr int kSymbolSide = 48;
    // Wide enough that a two-sentence message wraps into a few long lines rather than a column.
    constexpr int kTextWidth = 380;
    box.setIconPixmap(Icons::pixmap("exclamationmark.triangle.fill", kSymbolSide,
                                    Ink::readable(box.palette(), Color::brandAmber()),
                                    box.devicePixelRatioF()));
    // Where the box's layout is a grid, a fixed-height empty spacer spanning every column in a new
    // bottom row holds the box at least kTextWidth wide. Otherwise no width is set.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(kTextWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    auto palette = destructive.palette();
    // Only the destructive button's palette changes, so the other buttons keep the desktop's text
    // colour.
    palette.setColor(QPalette::ButtonText, Ink::readable(palette, kSystemRed));
    destructive.setPalette(palette);
}

void styleProgressBar(QProgressBar& bar) {
    constexpr int kHeight = 8;
    auto palette = bar.palette();
    palette.setColor(QPalette::Highlight, Color::brandCoral());
    // The groove is drawn in the text-background colour: a faint tint of the text instead.
    auto groove = palette.color(QPalette::WindowText);
    groove.setAlphaF(groove.alphaF() * 0.12f);
    // The tinted text colour is composited over the window colour into an opaque Base. For
    // example, black text at 0.12 alpha over white gives a light grey.
    palette.setColor(QPalette::Base, Contrast::composite(groove, palette.color(QPalette::Window)));
    bar.setPalette(palette);
    bar.setFixedHeight(kHeight);
}

QFrame* createDivider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    // A rule, not text: as faint as asked.
    auto palette = divider->palette();
    auto color = palette.color(QPalette::WindowText);
    // Scales the existing alpha to 15 %, so an opaque text colour gives alpha 0.15.
    color.setAlphaF(color.alphaF() * 0.15f);
    palette.setColor(QPalette::WindowText, color);
    divider->setPalette(palette);
    return divider;
}

QLabel* createWrappedLabel(const QString& text, TextStyle style, qreal opacity, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Typography::textFont(style));
    // An opacity of 1 or more leaves the palette untouched.
    if (opacity < 1)
        setTextOpacity(*label, opacity);
    return label;
}
