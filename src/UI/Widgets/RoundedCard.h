#pragma once

#include <QWidget>

// Content on a faint rounded panel, 10 px in from its edges: the onboarding's cards.
class RoundedCard : public QWidget {
    Q_OBJECT

public:
    explicit RoundedCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
