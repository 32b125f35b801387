#pragma once

#include "Tray/MenuBarAction.h"
#include "UI/MainWindow/MainSection.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

class AppEnvironment;
class MainWindowController;
class MenuBarController;
class OnboardingWindowController;
class OrlavineInstanceLock;
class QMenuBar;
class ShortcutManager;

// The launch sequence, the main menu, the main and onboarding windows, and the tray item's actions.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    AppDelegate();
    ~AppDelegate() override;

    // Returns false when the application must quit at once (another copy is running).
    bool applicationDidFinishLaunching();

    void openMainWindow(std::optional<MainSection> section = std::nullopt);
    void showOnboarding();
    void finishOnboarding();
    void handleMenuBarAction(MenuBarAction action);
    void installMainMenu();
    // The main window's menu bar, owned by the caller.
    QMenuBar* buildMainMenu();

    // Built once the launch holds the instance lock.
    AppEnvironment& environment() { return *m_env; }

private:
    bool acquireInstanceLock();
    void reportShortcutProblems();
    // The tray says while the desktop's consent to typing is missing.
    void reportTypingConsent();
    void showModelStates();
    void checkForUpdates();

    std::unique_ptr<AppEnvironment> m_env;
    std::unique_ptr<OrlavineInstanceLock> m_instanceLock;
    std::unique_ptr<MenuBarController> m_menuBar;
    std::unique_ptr<ShortcutManager> m_shortcutManager;
    std::unique_ptr<MainWindowController> m_mainWindow;
    std::unique_ptr<OnboardingWindowController> m_onboardingWindow;
};
