#pragma once

#include <QMargins>
#include <QPushButton>

// A large push button with a symbol beside its label: prominent (coral with white text) for a pane's
// main action, standard for the others. The label margins widen the button beyond its text.
class ActionButton : public QPushButton {
    Q_OBJECT

public:
    enum class Look { Prominent, Standard };
    static constexpr int kMinimumHeight = 28;
    static constexpr int kSymbolSide = 16;
    static constexpr QMargins kBorderedPadding{10, 0, 10, 0};

    // An empty symbol makes a text-only button.
    ActionButton(const QString& text, const QString& symbol, Look look, QMargins labelMargins,
                 QWidget* parent = nullptr);

    // A text button of a pane, with room on both sides of its label.
    static ActionButton* bordered(const QString& text, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QSize grown(QSize size) const;

    QMargins m_labelMargins;
};
