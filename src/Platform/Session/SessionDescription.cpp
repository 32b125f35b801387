/*
 * Fills a SessionDescription from the session's environment variables, and answers lookups against
 * the Wayland globals and portal interfaces, which are filled in elsewhere.
 */
#include "Platform/Session/SessionDescription.h"

#include <algorithm>

SessionDescription SessionDescription::fromEnvironment(const QProcessEnvironment& environment) {
    SessionDescription description;
    description.sessionType = environment.value("XDG_SESSION_TYPE");
    description.waylandDisplay = environment.value("WAYLAND_DISPLAY");
    description.x11Display = environment.value("DISPLAY");
    // SkipEmptyParts means an unset variable or stray colons, as in "GNOME::", leave no empty
    // names.
    description.desktopNames = environment.value("XDG_CURRENT_DESKTOP").split(':', Qt::SkipEmptyParts);
    // Precedence is SWAYSOCK, then the Hyprland signature, then the last desktop name. For
    // example, "ubuntu:GNOME" with neither socket variable gives "GNOME".
    if (!environment.value("SWAYSOCK").isEmpty())
        description.compositor = "sway";
    else if (!environment.value("HYPRLAND_INSTANCE_SIGNATURE").isEmpty())
        description.compositor = "Hyprland";
    // Distributions put their own name first ("ubuntu:GNOME"): the desktop is the last one.
    else if (!description.desktopNames.isEmpty())
        description.compositor = description.desktopNames.last();
    return description;
}

bool SessionDescription::isWayland() const {
    // Either sign is enough: WAYLAND_DISPLAY alone counts even when XDG_SESSION_TYPE is unset.
    return !waylandDisplay.isEmpty() || sessionType == "wayland";
}

bool SessionDescription::hasGlobal(const QString& interface) const {
    return std::any_of(waylandGlobals.begin(), waylandGlobals.end(),
                       [&](const WaylandGlobal& global) { return global.interface == interface; });
}

// The first entry with a matching name wins. A stored version of 0 still yields a present
// optional.
std::optional<quint32> SessionDescription::portalVersion(const QString& name) const {
    for (const auto& portal : portalInterfaces)
        if (portal.name == name)
            return portal.version;
    return std::nullopt;
}
