#include "UI/Widgets/IconLabel.h"

#include "Style/Icons.h"
#include "Style/Ink.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QtMath>

IconLabel::IconLabel(QWidget* parent) : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this)) {
    m_icon->setObjectName("symbol");
    m_text->setTextFormat(Qt::PlainText);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_text, 1);
}

void IconLabel::setContent(const QString& symbol, const QString& text, const QColor& tint) {
    m_symbol = symbol;
    m_tint = tint;
    // A symbol beside text is 1.2 times the text's size.
    const int side = qRound(1.2 * QFontInfo(m_text->font()).pixelSize());
    // The colour asked where it reads on this window, else its nearest shade that does.
    const QColor shown = Ink::readable(palette(), tint);
    m_icon->setPixmap(Icons::pixmap(symbol, side, shown, devicePixelRatioF()));
    m_icon->setFixedSize(side, side);
    m_text->setText(text);
    auto palette = m_text->palette();
    palette.setColor(QPalette::WindowText, shown);
    m_text->setPalette(palette);
}

QString IconLabel::text() const {
    return m_text->text();
}
