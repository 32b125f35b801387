#pragma once

#include "Platform/Permissions/ActivationSource.h"

// Activation of this application (Qt's application state turning active).
class QtActivationSource final : public ActivationSource {
    Q_OBJECT
public:
    explicit QtActivationSource(QObject* parent = nullptr);
};
