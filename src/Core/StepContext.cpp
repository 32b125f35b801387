#include "Core/WhenCancelled.h"

#include <QThread>

QObject* async_detail::stepContext() {
    // Never stopped: a future may be cancelled, and a step may end, until the process exits.
    static QObject* const context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("orlavine.steps"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}
