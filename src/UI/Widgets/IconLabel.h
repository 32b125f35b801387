#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

// A symbol beside a text, both drawn in one colour.
class IconLabel : public QWidget {
    Q_OBJECT

public:
    explicit IconLabel(QWidget* parent = nullptr);

    void setContent(const QString& symbol, const QString& text, const QColor& tint);
    QString text() const;
    QString symbol() const { return m_symbol; }
    QColor tint() const { return m_tint; }

private:
    QLabel* m_icon;
    QLabel* m_text;
    QString m_symbol;
    QColor m_tint;
};
