#pragma once

#include "Platform/Keyboard/GlobeKeyMonitor.h"

// Where no client may watch keys typed into other applications: the Fn key option has no effect.
class NoGlobeKeyMonitor final : public GlobeKeyMonitor {
public:
    bool start(Handler) override { return false; }
    void stop() override {}
};
