#include "UI/Widgets/PreferenceStepper.h"

#include "Storage/Preferences.h"
#include "UI/Widgets/ViewStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QStyleOptionSpinBox>

namespace {

// The style sizes spin-box arrows for a field beside them (Fusion: 14 pixels, hard to hit); with no field
// they take the whole width inside the frame.
class StepperStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
        if (control != CC_SpinBox)
            return rect;
        // From the frame's own left line, so that the line the style draws before the arrows falls on it.
        if (part == SC_SpinBoxUp || part == SC_SpinBoxDown)
            rect.setLeft(option->rect.left());
        else if (part == SC_SpinBoxEditField)
            rect.setWidth(0);
        return rect;
    }
};

} // namespace

StepperArrows::StepperArrows(QWidget* parent) : QSpinBox(parent) {
    // A style of its own, parented here: QProxyStyle would take an existing one over.
    auto* style = new StepperStyle(QApplication::style()->name());
    style->setParent(this);
    setStyle(style);
    lineEdit()->setReadOnly(true);
    lineEdit()->hide();
    // The hidden field cannot take the focus for the arrows, so the arrows take it themselves.
    setFocusProxy(nullptr);
    setFocusPolicy(Qt::StrongFocus);
    // What the style still shows of the field is part of the buttons, not a white gap.
    auto colors = palette();
    colors.setColor(QPalette::Base, colors.color(QPalette::Button));
    setPalette(colors);
}

QSize StepperArrows::sizeHint() const {
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const int frame = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this).top();
    return {kArrowWidth + 2 * frame, QSpinBox::sizeHint().height()};
}

QSize StepperArrows::minimumSizeHint() const {
    return sizeHint();
}

PreferenceStepper::PreferenceStepper(Preferences& preferences, const char* key, const QString& title,
                                     Range range, std::function<QString(int)> format, QWidget* parent)
    : QWidget(parent), m_preferences(preferences),
      m_property(preferences.metaObject()->property(preferences.metaObject()->indexOfProperty(key))),
      m_format(std::move(format)), m_value(new QLabel(this)), m_arrows(new StepperArrows(this)) {
    Q_ASSERT(m_property.isValid());
    m_arrows->setRange(range.minimum, range.maximum);
    m_arrows->setSingleStep(range.step);
    m_arrows->setAccessibleName(title);
    setTextOpacity(*m_value, kSecondaryOpacity);

    auto* label = new QLabel(title, this);
    label->setBuddy(m_arrows);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(m_value);
    layout->addWidget(m_arrows);

    connect(m_arrows, &QSpinBox::valueChanged, this,
            [this](int value) { m_property.write(&m_preferences, value); });
    connect(&m_preferences, &Preferences::changed, this, &PreferenceStepper::refresh);
    refresh();
}

QString PreferenceStepper::valueText() const {
    return m_value->text();
}

void PreferenceStepper::refresh() {
    const int stored = m_property.read(&m_preferences).toInt();
    m_value->setText(m_format(stored));
    const QSignalBlocker blocker(m_arrows);
    m_arrows->setValue(stored);
}
