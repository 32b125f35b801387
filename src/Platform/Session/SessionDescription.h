#pragma once

#include "Platform/Wayland/WaylandConnection.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// One interface of the desktop portal (org.freedesktop.portal.Desktop) with its "version" property.
struct PortalInterface {
    QString name;
    quint32 version = 0;

    bool operator==(const PortalInterface&) const = default;
};

// What the session offers, as far as the choice of desktop backends goes. Only what the session itself
// says: its variables, the compositor's registry and the portal; never the distribution.
struct SessionDescription {
    QString sessionType;    // XDG_SESSION_TYPE
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString x11Display;     // DISPLAY
    // "sway" (SWAYSOCK), "Hyprland" (HYPRLAND_INSTANCE_SIGNATURE), else the last XDG_CURRENT_DESKTOP name.
    QString compositor;
    QStringList desktopNames; // XDG_CURRENT_DESKTOP
    QList<WaylandGlobal> waylandGlobals;
    QList<PortalInterface> portalInterfaces;

    bool operator==(const SessionDescription&) const = default;

    // The variables only; the globals and the portal are probed separately.
    static SessionDescription fromEnvironment(const QProcessEnvironment& environment);

    bool isWayland() const;
    bool hasGlobal(const QString& interface) const;
    std::optional<quint32> portalVersion(const QString& name) const;
};
