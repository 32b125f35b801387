#include "App/AppDelegate.h"
#include "App/QuitOnTerminationSignals.h"
#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Platform/Files/OwnerOnlyFiles.h"
#include "Platform/Keyboard/DictationCommandService.h"
#include "Platform/SystemLog/JournalSystemLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

namespace {

// `orlavine --dictation begin|end|toggle`: tells the running copy and exits; never starts one.
int sendDictationCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    auto command = argc == 3 ? parseDictationCommand(QString::fromLocal8Bit(argv[2])) : std::nullopt;
    if (!command) {
        std::fprintf(stderr, "usage: orlavine [--dictation begin|end|toggle]\n");
        return 2;
    }
    auto sent = DictationCommandService::send(*command);
    switch (sent.result) {
    case DictationCommandService::SendResult::Delivered:
        return 0;
    case DictationCommandService::SendResult::NotRunning:
        std::fprintf(stderr, "orlavine: Orlavine is not running; start it first, then bind the command.\n");
        return 1;
    case DictationCommandService::SendResult::Refused:
        break;
    }
    std::fprintf(stderr, "orlavine: the running Orlavine refused the command: %s\n",
                 qPrintable(sent.message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--dictation") == 0)
        return sendDictationCommand(argc, argv);
    // Dictations, their audio and the settings are the user's alone, whatever the umask was.
    restrictNewFilesToOwner();
    QApplication application(argc, argv);
    application.setApplicationName(appDisplayName());
    // The launcher entry's id, which the desktop matches windows and notifications against.
    QGuiApplication::setDesktopFileName(BundleInfo::main().bundleIdentifier());
    application.setQuitOnLastWindowClosed(false);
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
