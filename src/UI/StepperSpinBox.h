#pragma once

#include <QSpinBox>

// A spin box changed only by its arrows and keys, never by typing: typed text would emit every prefix
// and ignore the step.
class StepperSpinBox : public QSpinBox {
    Q_OBJECT

public:
    StepperSpinBox(int minimum, int maximum, int step, QWidget* parent = nullptr);
};
