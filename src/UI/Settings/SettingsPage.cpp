/*
 * Lays one SettingsForm over the whole pane with no margins, and passes section creation straight
 * through to it.
 */
#include "UI/Settings/SettingsPage.h"

#include "UI/Settings/SettingsForm.h"

#include <QVBoxLayout>

SettingsPage::SettingsPage(QWidget* parent) : SectionContent(parent), m_form(new SettingsForm(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);
}

QVBoxLayout* SettingsPage::addSection(const QString& title) {
    return m_form->addSection(title);
}
