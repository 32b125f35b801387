#pragma once

#include "UI/MainWindow/SectionContent.h"

class QVBoxLayout;
class SettingsForm;

// A settings pane made of the grouped sections of one SettingsForm, which fills the pane.
class SettingsPage : public SectionContent {
    Q_OBJECT

public:
    explicit SettingsPage(QWidget* parent = nullptr);

protected:
    // A new last section, without a header when title is empty; its rows go into the returned layout.
    QVBoxLayout* addSection(const QString& title = {});

private:
    SettingsForm* m_form;
};
