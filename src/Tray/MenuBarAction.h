#pragma once

enum class MenuBarAction {
    OpenMain,
    OpenSettings,
    OpenHistory,
    OpenQuickDictate,
    OpenOnboarding,
    RevealLogs,
    CheckForUpdates,
    StartToggleRecording,
    Quit,
};
