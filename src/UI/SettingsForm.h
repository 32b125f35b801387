#pragma once

#include <QScrollArea>
#include <QString>

class QGroupBox;
class QLabel;
class QVBoxLayout;

// A settings pane's grouped form: titled boxes one under the other in a scroll area.
class SettingsForm : public QScrollArea {
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // A new box at the end; an empty title gives a box without a header.
    QVBoxLayout* addSection(const QString& title);

private:
    QVBoxLayout* m_sections;
};

// Secondary text in the footnote style, wrapped to the width it is given.
QLabel* createFootnote(const QString& text, QWidget* parent);
