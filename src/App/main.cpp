#include "App/AppDelegate.h"
#include "App/QuitOnTerminationSignals.h"
#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Platform/Files/OwnerOnlyFiles.h"
#include "Platform/SystemLog/JournalSystemLog.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

int main(int argc, char** argv) {
    // Dictations, their audio and the settings are the user's alone, whatever the umask was.
    restrictNewFilesToOwner();
    QApplication application(argc, argv);
    application.setApplicationName(appDisplayName());
    // The launcher entry's id, which the desktop matches windows and notifications against.
    QGuiApplication::setDesktopFileName(BundleInfo::main().bundleIdentifier());
    application.setQuitOnLastWindowClosed(false);
    if (QGuiApplication::platformName() != "xcb") {
        const char* reason =
            "Orlavine needs an X11 session: global shortcuts, pasting and the overlay use X11.";
        std::fprintf(stderr, "%s\n", reason);
        // Started from a menu, nobody reads standard error.
        QMessageBox::critical(nullptr, appDisplayName(), reason);
        return 1;
    }
    // Quitting through the event loop unmutes the other applications a dictation muted.
    QuitOnTerminationSignals termination;
    Logger::shared().installSink(
        std::make_unique<JournalSystemLog>(BundleInfo::main().bundleIdentifier().toStdString(), "app"));

    AppDelegate delegate;
    if (!delegate.applicationDidFinishLaunching())
        return 0;
    if (isTestMode())
        return 0;
    return application.exec();
}
