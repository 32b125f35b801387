#pragma once

#include <QtGlobal>

// Brings the visible top-level windows of another process forward (found by their _NET_WM_PID).
// Returns whether any window was found. No effect off X11.
bool activateWindowsOfProcess(qint64 processId);
