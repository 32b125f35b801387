#pragma once

#include <QObject>

// Tells when an application (ours or another) comes to the front.
class ActivationSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void activated();
};
