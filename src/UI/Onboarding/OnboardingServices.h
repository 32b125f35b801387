#pragma once

#include "UI/Widgets/CompositorBindingCard.h"

#include <functional>
#include <optional>

class GlobalShortcuts;
class HistoryStore;
class ParakeetModelManager;
class PermissionCoordinator;
class PortalGlobalShortcuts;
class Preferences;
class QwenCleanupModelManager;
class TranscriptionService;

// What the first-run window and its panes read, observe and start.
struct OnboardingServices {
    Preferences& preferences;
    PermissionCoordinator& permissions;
    HistoryStore& historyStore;
    ParakeetModelManager& parakeetModel;
    QwenCleanupModelManager& qwenCleanupModel;
    TranscriptionService& transcriptionService;
    GlobalShortcuts& shortcuts;
    std::function<void()> openKeyboardSettings;
    // Where the compositor binds the keys: the shortcut step shows the bindings.
    std::optional<CompositorBindingSource> compositorBindings;
    // Where the desktop portal binds the keys: the shortcut step shows what the desktop assigned.
    PortalGlobalShortcuts* portalShortcuts = nullptr;
    QString desktop = {};
};
