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
    // Has the desktop ask again for its consent to typing into other applications.
    AllowTyping,
    Quit,
};
