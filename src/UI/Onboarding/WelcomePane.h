#pragma once

#include <QWidget>

// The first step: what Orlavine does, and that nothing leaves the computer.
class WelcomePane : public QWidget {
    Q_OBJECT

public:
    explicit WelcomePane(QWidget* parent = nullptr);
};
