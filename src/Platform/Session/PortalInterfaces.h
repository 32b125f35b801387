#pragma once

#include "Platform/Session/SessionDescription.h"

#include <QDBusConnection>
#include <QList>
#include <chrono>

// The interfaces the desktop portal offers on the bus, each with its "version" property. Blocks for at most
// the budget in all (the portal may be started by the first call); whatever did not answer in time is left
// out. Empty when no portal answers.
QList<PortalInterface> queryPortalInterfaces(const QDBusConnection& bus, std::chrono::milliseconds budget);
