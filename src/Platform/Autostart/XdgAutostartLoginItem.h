#pragma once

#include "Platform/Autostart/LoginItemService.h"

// An XDG autostart entry (<autostart folder>/<id>.desktop) that starts the given executable.
// Enabled: the entry exists, is not hidden or switched off, and its program exists;
// requires approval: the user switched the entry off in the desktop's settings;
// not found: the entry names a program that no longer exists.
class XdgAutostartLoginItem final : public LoginItemService {
public:
    XdgAutostartLoginItem(QString autostartDirectory, QString entryId, QString displayName,
                          QString executable);

    // $XDG_CONFIG_HOME/autostart, the running executable, named after the bundle.
    static XdgAutostartLoginItem forThisApplication();

    Status status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

    QString entryPath() const;

private:
    QString m_autostartDirectory;
    QString m_entryId;
    QString m_displayName;
    QString m_executable;
};
