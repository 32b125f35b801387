#pragma once

#include "Platform/Windows/ActiveApplicationSource.h"

// Where the compositor does not say which window is in front.
class NoActiveApplication final : public ActiveApplicationSource {
public:
    std::optional<QString> frontmostApplicationId() override { return std::nullopt; }
    std::optional<qint64> frontmostProcessId() override { return std::nullopt; }
    std::optional<FrontmostWindow> frontmostWindow() override { return std::nullopt; }
};
