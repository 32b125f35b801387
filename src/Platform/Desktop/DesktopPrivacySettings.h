#pragma once

#include "Platform/Desktop/PrivacySettings.h"

#include <QString>
#include <QStringList>
#include <vector>

// Starts the first known settings program found on PATH for the pane (GNOME, KDE Plasma, MATE, Xfce,
// pavucontrol); logs a warning when there is none.
class DesktopPrivacySettings final : public PrivacySettings {
public:
    struct Program {
        QString name;
        QStringList arguments;
        bool operator==(const Program&) const = default;
    };

    void open(PrivacyPane pane) override;

    static const std::vector<Program>& candidates(PrivacyPane pane);
};
