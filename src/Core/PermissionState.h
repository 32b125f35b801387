#pragma once

#include <QMetaType>
#include <QString>

enum class PermissionState { notDetermined, granted, denied };

// The case name, as the permission log lines write it.
inline QString permissionStateName(PermissionState state) {
    switch (state) {
    case PermissionState::notDetermined:
        return "notDetermined";
    case PermissionState::granted:
        return "granted";
    case PermissionState::denied:
        return "denied";
    }
    return {};
}

Q_DECLARE_METATYPE(PermissionState)
