#include "Platform/Permissions/QtActivationSource.h"

#include <QGuiApplication>

QtActivationSource::QtActivationSource(QObject* parent) : ActivationSource(parent) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            Q_EMIT activated();
    });
}
