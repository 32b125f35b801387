#include "App/BundleInfo.h"
#include "Storage/Logger.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName(appDisplayName());
    application.setQuitOnLastWindowClosed(false);

    Logger::shared().bootstrap();

    if (isTestMode())
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return application.exec();
}
