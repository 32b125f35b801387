#pragma once

#include "Platform/Wayland/WaylandConnection.h"

#include <QList>
#include <chrono>

// The compositor's globals once its first list is complete, waiting for it with the event loop running
// (user input aside) for at most the budget; what has arrived by then otherwise.
QList<WaylandGlobal> waitForWaylandGlobals(WaylandConnection& connection, std::chrono::milliseconds budget);
