#pragma once

#include <QScrollArea>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// The grouped form of a settings pane: one box per section, one under another with 20 px around
// them, in a scroll area; the space left over stays below the last section.
class SettingsForm : public QScrollArea {
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // A new last section, without a header when title is empty; its rows go into the returned layout.
    QVBoxLayout* addSection(const QString& title = {});

private:
    QVBoxLayout* m_sections;
};

// A note under a control: footnote style, secondary colour, wrapped within the section's width.
QLabel* createFootnote(const QString& text, QWidget* parent = nullptr);
// "label — flexible space — control", the row of a labelled control.
QHBoxLayout* createLabeledRow(const QString& label, QWidget* control);
