#pragma once

#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/Windows/ActiveApplicationSource.h"

class FakeActiveApplicationSource final : public ActiveApplicationSource {
public:
    std::optional<QString> frontmost;
    std::optional<qint64> process;
    std::optional<QString> frontmostApplicationId() override { return frontmost; }
    std::optional<qint64> frontmostProcessId() override { return process; }
};

class FakeAccessibilityTree final : public AccessibilityTree {
public:
    bool available = true;
    std::optional<FocusedElement> focused;
    int queries = 0;
    std::optional<qint64> askedProcess;

    bool isAvailable() override { return available; }
    QFuture<std::optional<FocusedElement>> focusedElement(std::optional<qint64> process) override {
        ++queries;
        askedProcess = process;
        return QtFuture::makeReadyFuture(focused);
    }
};
