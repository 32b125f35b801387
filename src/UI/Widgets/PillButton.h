#pragma once

#include <QAbstractButton>
#include <QColor>

// A plain button drawn as a rounded pill: its text with 10 px left and right and 4 px above and below,
// over a filled rounded rectangle with an optional border stroked inside its edge. The whole pill is
// the click target.
class PillButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr qreal kCornerRadius = 6;
    static constexpr qreal kBorderWidth = 1.5;

    explicit PillButton(QWidget* parent = nullptr);

    // A transparent border draws none.
    void setColors(const QColor& fill, const QColor& border);
    QColor fillColor() const { return m_fill; }
    QColor borderColor() const { return m_border; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    QColor m_border = Qt::transparent;
};
