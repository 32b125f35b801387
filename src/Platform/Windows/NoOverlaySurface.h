#pragma once

#include "Platform/Windows/OverlaySurface.h"

// Where no protocol lets an application draw above other windows: the overlay's frames go nowhere, so no
// window of ours appears that the desktop could give the focus to.
class NoOverlaySurface final : public OverlaySurface {
public:
    void show(const QImage&, QPoint) override {}
    void hide() override {}
    bool reachesTheScreen() const override { return false; }
};
