#pragma once

#include <QWidget>

class Preferences;

// The last step: whether Orlavine starts at login.
class LaunchPane : public QWidget {
    Q_OBJECT

public:
    explicit LaunchPane(Preferences& preferences, QWidget* parent = nullptr);
};
