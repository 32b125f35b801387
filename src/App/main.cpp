#include "App/AppDelegate.h"
#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Platform/SystemLog/JournalSystemLog.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName(appDisplayName());
    application.setQuitOnLastWindowClosed(false);
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr,
                     "Orlavine needs an X11 session: global shortcuts, pasting and the overlay use X11.\n");
        return 1;
    }
    Logger::shared().installSink(
        std::make_unique<JournalSystemLog>(BundleInfo::main().bundleIdentifier().toStdString(), "app"));

    AppDelegate delegate;
    if (!delegate.applicationDidFinishLaunching())
        return 0;
    if (isTestMode())
        return 0;
    return application.exec();
}
