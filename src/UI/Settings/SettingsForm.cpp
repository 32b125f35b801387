#include "UI/Settings/SettingsForm.h"

#include "Style/Typography.h"
#include "UI/Widgets/ViewStyle.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SettingsForm::SettingsForm(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    m_sections = new QVBoxLayout(content);
    m_sections->setContentsMargins(20, 20, 20, 20);
    m_sections->setSpacing(16);
    m_sections->addStretch(1);
    setWidget(content);
}

QVBoxLayout* SettingsForm::addSection(const QString& title) {
    auto* box = new QGroupBox(title);
    auto* rows = new QVBoxLayout(box);
    rows->setSpacing(8);
    // Before the stretch that keeps the sections at the top.
    m_sections->insertWidget(m_sections->count() - 1, box);
    return rows;
}

QLabel* createFootnote(const QString& text, QWidget* parent) {
    return createWrappedLabel(text, TextStyle::Footnote, kSecondaryOpacity, parent);
}

QHBoxLayout* createLabeledRow(const QString& label, QWidget* control) {
    auto* title = new QLabel(label);
    // Screen readers name the control after it, and it takes the focus on the label's mnemonic.
    title->setBuddy(control);
    auto* row = new QHBoxLayout;
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(control);
    return row;
}
