#pragma once

#include <QMetaProperty>
#include <QSpinBox>
#include <functional>

class Preferences;
class QLabel;

// Up and down arrows over an Int preference: a click, Up/Down or PageUp/PageDown moves the value by
// its step and never past its range, and each move is written at once. There is no text field, as
// typed values would skip the step and every typed prefix would be written.
class StepperArrows : public QSpinBox {
    Q_OBJECT

public:
    // Wide enough to hit without aiming, as the arrows of other desktops' steppers are.
    static constexpr int kArrowWidth = 22;

    explicit StepperArrows(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// The row of a stepper bound to an Int preference by its key: "title — flexible space — value —
// arrows". The value is the stored one, read again whenever the preferences change, in its format;
// a value stored out of range elsewhere is shown as it is, not corrected.
class PreferenceStepper : public QWidget {
    Q_OBJECT

public:
    struct Range {
        int minimum;
        int maximum;
        int step;
    };

    PreferenceStepper(Preferences& preferences, const char* key, const QString& title, Range range,
                      std::function<QString(int)> format, QWidget* parent = nullptr);

    StepperArrows* arrows() const { return m_arrows; }
    QString valueText() const;

private:
    void refresh();

    Preferences& m_preferences;
    QMetaProperty m_property;
    std::function<QString(int)> m_format;
    QLabel* m_value;
    StepperArrows* m_arrows;
};
