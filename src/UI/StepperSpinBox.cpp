/*
 * Sets the spin box's range and step and makes its text field read-only.
 */
#include "UI/StepperSpinBox.h"

#include <QLineEdit>

StepperSpinBox::StepperSpinBox(int minimum, int maximum, int step, QWidget* parent) : QSpinBox(parent) {
    setRange(minimum, maximum);
    setSingleStep(step);
    lineEdit()->setReadOnly(true);
}
