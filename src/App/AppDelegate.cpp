/*
 * Drives application start-up and owns the top-level controllers. applicationDidFinishLaunching
 * takes the single-instance lock, builds and starts the environment, then the tray controller, the
 * shortcut manager and the first window, and wires model states, shortcut failures and typing
 * consent into the tray. Callbacks that can outlive a call capture a QPointer to the delegate and
 * do nothing once it is gone. The main window is created lazily, and its menu bar is rebuilt when
 * the window is created and whenever the application becomes active; the menu's edit commands go
 * to the focused widget by slot name. Tray actions and menu items end in the same few methods.
 */
#include "App/AppDelegate.h"

#include "App/AppEnvironment.h"
#include "App/OrlavineInstanceLock.h"
#include "App/SectionViews.h"
#include "App/ShortcutManager.h"
#include "Audio/AudioRecorder.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Input/GlobalShortcuts.h"
#include "Notices/Notifier.h"
#include "Permissions/PermissionCoordinator.h"
#include "Platform/Desktop/FileManagerReveal.h"
#include "Platform/Desktop/KeyboardSettings.h"
#include "Platform/Keyboard/DictationCommandService.h"
#include "Platform/Windows/SystemTrayColors.h"
#include "Platform/Windows/WindowActivation.h"
#include "Storage/Preferences.h"
#include "Style/Typography.h"
#include "Transcription/ParakeetModelManager.h"
#include "Tray/MenuBarController.h"
#include "UI/MainWindow/MainWindowController.h"
#include "UI/Onboarding/OnboardingWindowController.h"
#include "Updates/UpdaterController.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>

namespace {

// Edit commands go to whichever widget has the keyboard focus, as a responder chain would.
void sendToFocusedWidget(const char* slot) {
    // Only widgets exposing a method with that name and no arguments are invoked; "copy" is looked
    // up as the signature copy(). With nothing focused, or no such method, the command is dropped.
    auto* widget = QApplication::focusWidget();
    if (!widget || widget->metaObject()->indexOfMethod(QByteArray(slot) + "()") < 0)
        return;
    QMetaObject::invokeMethod(widget, slot);
}

// Delete has no common slot, so each text widget type is handled on its own: a line edit's del
// removes the selection or the character after the cursor, the two text edits remove only selected
// text, and any other widget is ignored.
void deleteSelectionOfFocusedWidget() {
    auto* widget = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        line->del();
    else if (auto* text = qobject_cast<QTextEdit*>(widget))
        text->textCursor().removeSelectedText();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        plain->textCursor().removeSelectedText();
}

} // namespace

AppDelegate::AppDelegate() {
    // Before any window: controls without a text style of their own are body text.
    Typography::applyApplicationFont();
}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::applicationDidFinishLaunching() {
    // Test mode skips the lock, tray, shortcuts and windows, and only builds and starts the
    // environment.
    if (isTestMode()) {
        m_env = std::make_unique<AppEnvironment>();
        m_env->start();
        return true;
    }
    // A copy that is about to say another one runs touches nothing: no log line, no worker, no
    // restore of the other copy's muted streams.
    if (!acquireInstanceLock())
        return false;
    // The environment is built only after the lock is held, so a second copy creates none of its
    // services.
    m_env = std::make_unique<AppEnvironment>();
    QPointer<AppDelegate> self(this);
    // A zero-delay timer runs once control is back in the event loop; installMainMenu then does
    // nothing unless a main window exists by that time.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->installMainMenu();
    });
    m_env->start();
    m_menuBar = std::make_unique<MenuBarController>(
        MenuBarController::Dependencies{m_env->preferences(), m_env->hudController(), m_env->audioRecorder(),
                                        m_env->shortcuts(), systemTrayForeground},
        [self](MenuBarAction action) {
            if (self)
                self->handleMenuBarAction(action);
        });
    // Installed before the reporting methods below, which all call into m_menuBar and would
    // dereference null otherwise.
    m_menuBar->install();
    // Shown once now for the current states, then again on each stateChanged of either model
    // manager.
    showModelStates();
    connect(&m_env->parakeetModel(), &ParakeetModelManager::stateChanged, this,
            &AppDelegate::showModelStates);
    connect(&m_env->qwenCleanupModel(), &QwenCleanupModelManager::stateChanged, this,
            &AppDelegate::showModelStates);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the main window is the only way to the sections and to Quit.
        Logger::shared().warn("no system tray on this desktop, opening the main window");
        openMainWindow();
    }
    // Both must run after m_menuBar is created, since their handlers write problems and consent
    // state into it.
    reportShortcutProblems();
    reportTypingConsent();
    m_shortcutManager = std::make_unique<ShortcutManager>(
        ShortcutManager::Services{m_env->preferences(), m_env->permissions(), m_env->dictationSession(),
                                  m_env->hudController(), m_env->notifier(), m_env->transcriptionService(),
                                  m_env->shortcuts(), m_env->globeKey(), m_env->sounds()});
    // Dictation commands arriving on the session bus go to the same manager that handles the
    // keyboard shortcuts.
    m_shortcutManager->start();
    connect(&m_env->dictationCommands(), &DictationCommandService::commandReceived, m_shortcutManager.get(),
            &ShortcutManager::handleDictationCommand);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Not under an open dialog or menu: their actions may belong to the bar being replaced.
        if (state == Qt::ApplicationActive && !QApplication::activeModalWidget() &&
            !QApplication::activePopupWidget())
            installMainMenu();
    });
    auto& preferences = m_env->preferences();
    // Both conditions must hold to skip onboarding; for example onboardingCompleted true with
    // localOnlySetupVersion 0 shows onboarding again. finishOnboarding writes both values
    // together.
    if (preferences.onboardingCompleted() && preferences.localOnlySetupVersion() > 0)
        openMainWindow();
    else
        showOnboarding();
    return true;
}

bool AppDelegate::acquireInstanceLock() {
    try {
        // The lock lives in m_instanceLock for as long as the delegate does.
        m_instanceLock = std::make_unique<OrlavineInstanceLock>(OrlavineInstanceLock::defaultLockURL(),
                                                                OrlavineInstanceLock::Owner::current());
        return true;
    } catch (const OrlavineInstanceLock::LockError& error) {
        // Any failure other than another copy running is only logged, and the launch carries on
        // without the lock.
        if (error.kind() != OrlavineInstanceLock::LockError::Kind::alreadyRunning) {
            Logger::shared().error("Instance lock unavailable: " + error.description());
            return true;
        }
        QString name = "Another copy of Orlavine";
        // With a known owner its windows are brought forward and the alert names it; otherwise the
        // generic name is used.
        if (error.owner()) {
            activateWindowsOfProcess(error.owner()->processID);
            name = error.owner()->displayName;
        }
        QMessageBox alert(QMessageBox::Information, appDisplayName(), name + " is already running",
                          QMessageBox::Ok);
        alert.setInformativeText(
            "Only one Orlavine app can own the microphone and dictation shortcut at a time. "
            "Quit " +
            name + " before opening " + appDisplayName() + ".");
        // Modal: blocks until dismissed, then false tells the caller to quit.
        alert.exec();
        return false;
    }
}

void AppDelegate::showModelStates() {
    // No-op until the tray controller exists.
    if (m_menuBar)
        m_menuBar->setModelStates(m_env->parakeetModel().state(), m_env->qwenCleanupModel().state());
}

void AppDelegate::reportShortcutProblems() {
    auto& shortcuts = m_env->shortcuts();
    // As the shortcuts pane labels them.
    auto title = [](const QString& name) {
        // pushToTalk gets the hold label; any other name gets the tap label.
        return name == "pushToTalk" ? QString("Hold to record") : QString("Tap to start / tap to stop");
    };
    connect(&shortcuts, &GlobalShortcuts::registrationFailed, this,
            [this, title](const QString& name, const QString& reason) {
                m_env->notifier().notifyShortcutUnavailable(title(name), reason);
                m_menuBar->setShortcutProblem(
                    name, QString::fromUtf8("“%1” does not work: %2").arg(title(name), reason));
            });
    connect(&shortcuts, &GlobalShortcuts::shortcutChanged, this, [this, &shortcuts](const QString& name) {
        // The problem is cleared when the shortcut now registers or has been unset; a shortcut
        // that is set but still inactive keeps its problem text.
        if (shortcuts.isActive(name) || !shortcuts.shortcut(name))
            m_menuBar->setShortcutProblem(name, {});
    });
}

void AppDelegate::reportTypingConsent() {
    auto& permissions = m_env->permissions();
    // When the desktop needs no consent nothing is wired and the tray flag is never set.
    if (!permissions.needsTypingConsent())
        return;
    auto show = [this](PermissionState state) {
        m_menuBar->setTypingConsentMissing(state != PermissionState::granted);
    };
    // Applied once with the current state, then on every typingChanged.
    show(permissions.typing());
    connect(&permissions, &PermissionCoordinator::typingChanged, this, show);
}

void AppDelegate::openMainWindow(std::optional<MainSection> section) {
    // Created once and kept; the menu is installed right after creation because the launch-time
    // install found no window.
    if (!m_mainWindow) {
        auto* env = m_env.get();
        // The section factory captures the environment pointer, not the delegate, so section views
        // depend only on the environment.
        m_mainWindow = std::make_unique<MainWindowController>(MainWindowController::Dependencies{
            env->preferences(), [env](MainSection section) { return createSectionView(*env, section); }});
        installMainMenu();
    }
    // Without a section the window keeps whichever section it last showed.
    if (section)
        m_mainWindow->selection().setCurrent(*section);
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void AppDelegate::showOnboarding() {
    if (!m_onboardingWindow) {
        // The finish callback is stored in the window controller and may run late, hence the
        // QPointer guard.
        QPointer<AppDelegate> self(this);
        auto& env = *m_env;
        m_onboardingWindow = std::make_unique<OnboardingWindowController>(
            OnboardingServices{env.preferences(), env.permissions(), env.historyStore(), env.parakeetModel(),
                               env.qwenCleanupModel(), env.transcriptionService(), env.shortcuts(),
                               openKeyboardSettings, compositorBindingSource(env), env.portalShortcuts(),
                               env.session().compositor},
            [self] {
                if (self)
                    self->finishOnboarding();
            });
    }
    m_onboardingWindow->show();
    m_onboardingWindow->raise();
    m_onboardingWindow->activateWindow();
}

void AppDelegate::finishOnboarding() {
    // Written in one call so the launch check in applicationDidFinishLaunching sees both values or
    // neither.
    m_env->preferences().setValues({{"localOnlySetupVersion", 1}, {"onboardingCompleted", true}});
    if (m_onboardingWindow) {
        m_onboardingWindow->close();
        // release hands the controller to Qt's deferred deletion instead of destroying it here,
        // since this can run from the controller's own finish callback and must not delete it
        // mid-call.
        m_onboardingWindow.release()->deleteLater();
    }
    // After onboarding the main window opens on its current section.
    openMainWindow();
}

void AppDelegate::checkForUpdates() {
    m_env->updater().checkForUpdates();
}

void AppDelegate::handleMenuBarAction(MenuBarAction action) {
    switch (action) {
    case MenuBarAction::OpenMain:
        openMainWindow();
        break;
    case MenuBarAction::OpenSettings:
        openMainWindow(MainSection::General);
        break;
    case MenuBarAction::OpenHistory:
        openMainWindow(MainSection::History);
        break;
    case MenuBarAction::OpenQuickDictate:
        openMainWindow(MainSection::QuickDictate);
        break;
    case MenuBarAction::OpenOnboarding:
        showOnboarding();
        break;
    case MenuBarAction::RevealLogs:
        revealInFileManager(Logger::shared().logFile());
        break;
    case MenuBarAction::CheckForUpdates:
        checkForUpdates();
        break;
    case MenuBarAction::StartToggleRecording:
        // Ignored until the shortcut manager exists.
        if (m_shortcutManager)
            m_shortcutManager->toggleRecording();
        break;
    case MenuBarAction::AllowTyping:
        m_env->permissions().requestTyping();
        break;
    case MenuBarAction::Quit:
        QApplication::quit();
        break;
    }
}

void AppDelegate::installMainMenu() {
    // Without a main window there is nothing to attach the bar to, and the freshly built bar is
    // not created.
    if (m_mainWindow)
        m_mainWindow->setMenuBar(buildMainMenu());
}

QMenuBar* AppDelegate::buildMainMenu() {
    auto* bar = new QMenuBar;
    const QString name = appDisplayName();
    // The menu is the connection's context, so each handler is disconnected when its menu is
    // destroyed; an empty key sequence leaves the item without a shortcut.
    auto add = [](QMenu* menu, const QString& title, const QKeySequence& key, auto handler) {
        auto* action = menu->addAction(title);
        action->setShortcut(key);
        QObject::connect(action, &QAction::triggered, menu, handler);
        return action;
    };

    auto* app = bar->addMenu(name);
    // name is captured by value because the handler outlives this call.
    add(app, "About " + name, {}, [name] {
        QMessageBox::about(nullptr, "About " + name,
                           name + " " + BundleInfo::main().shortVersion() + "\nOn-device dictation.");
    });
    app->addSeparator();
    add(app, "Open Window", QKeySequence("Ctrl+O"), [this] { openMainWindow(); });
    app->addSeparator();
    add(app, "Settings…", QKeySequence("Ctrl+,"), [this] { openMainWindow(MainSection::General); });
    add(app, "Check for Updates…", {}, [this] { checkForUpdates(); });
    app->addSeparator();
    add(app, "Quit " + name, QKeySequence("Ctrl+Q"), [] { QApplication::quit(); });

    auto* edit = bar->addMenu("Edit");
    // Each edit item relays to the focused widget by slot name, so the same bar serves any text
    // widget in any window.
    add(edit, "Undo", QKeySequence("Ctrl+Z"), [] { sendToFocusedWidget("undo"); });
    add(edit, "Redo", QKeySequence("Shift+Ctrl+Z"), [] { sendToFocusedWidget("redo"); });
    edit->addSeparator();
    add(edit, "Cut", QKeySequence("Ctrl+X"), [] { sendToFocusedWidget("cut"); });
    add(edit, "Copy", QKeySequence("Ctrl+C"), [] { sendToFocusedWidget("copy"); });
    add(edit, "Paste", QKeySequence("Ctrl+V"), [] { sendToFocusedWidget("paste"); });
    // Delete needs per-type handling and has no shortcut.
    add(edit, "Delete", {}, [] { deleteSelectionOfFocusedWidget(); });
    add(edit, "Select All", QKeySequence("Ctrl+A"), [] { sendToFocusedWidget("selectAll"); });

    auto* view = bar->addMenu("View");
    add(view, "Quick Dictate", QKeySequence("Ctrl+1"), [this] { openMainWindow(MainSection::QuickDictate); });
    add(view, "History", QKeySequence("Ctrl+2"), [this] { openMainWindow(MainSection::History); });
    add(view, "Settings", QKeySequence("Ctrl+3"), [this] { openMainWindow(MainSection::General); });

    auto* window = bar->addMenu("Window");
    add(window, "Show " + name, QKeySequence("Ctrl+0"), [this] { openMainWindow(); });
    window->addSeparator();
    add(window, "Minimize", QKeySequence("Ctrl+M"), [] {
        // Acts on whichever top-level window is active, not only the main window, and does nothing
        // when no window of this application is active.
        if (auto* active = QApplication::activeWindow())
            active->showMinimized();
    });
    // A second press restores the window, as the title bar's button does.
    add(window, "Maximize", {}, [] {
        if (auto* active = QApplication::activeWindow())
            active->isMaximized() ? active->showNormal() : active->showMaximized();
    });

    auto* help = bar->addMenu("Help");
    add(help, "Show Onboarding", {}, [this] { showOnboarding(); });
    add(help, "Reveal Logs in File Manager", {}, [] { revealInFileManager(Logger::shared().logFile()); });
    return bar;
}
