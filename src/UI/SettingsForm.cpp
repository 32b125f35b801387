/*
 * Provides a scroll area whose content is a vertical stack of group boxes above a trailing
 * stretch, plus a helper for secondary footnote labels. addSection inserts each new box just
 * before the stretch. Boxes therefore keep their order and stay at the top when the pane is taller
 * than its content.
 */
#include "UI/SettingsForm.h"

#include "Style/Typography.h"
#include "UI/ViewStyle.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

SettingsForm::SettingsForm(QWidget* parent) : QScrollArea(parent) {
    // The content follows the viewport's width, and there is no horizontal scroll bar, so wrapped
    // labels wrap to the viewport.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(this);
    m_sections = new QVBoxLayout(content);
    m_sections->setContentsMargins(20, 20, 20, 20);
    m_sections->setSpacing(20);
    m_sections->addStretch(1);
    setWidget(content);
}

QVBoxLayout* SettingsForm::addSection(const QString& title) {
    auto* box = new QGroupBox(title, widget());
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(10);
    // Before the closing stretch.
    m_sections->insertWidget(m_sections->count() - 1, box);
    return layout;
}

QLabel* createFootnote(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so characters that look like markup show as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Typography::textFont(TextStyle::Footnote));
    setTextOpacity(*label, kSecondaryOpacity);
    return label;
}
