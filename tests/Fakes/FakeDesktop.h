/*
 * Two desktop fakes that answer with whatever the test puts in their public fields. The
 * accessibility tree also counts queries and remembers the last process asked about. With
 * answerLater set, it hands out an unfinished future that answer() later fills with the current
 * value of focused.
 */
#pragma once

#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/Windows/ActiveApplicationSource.h"

#include <QPromise>
#include <memory>

class FakeActiveApplicationSource final : public ActiveApplicationSource {
public:
    std::optional<QString> frontmost;
    std::optional<qint64> process;
    std::optional<FrontmostWindow> window;
    std::optional<QString> frontmostApplicationId() override { return frontmost; }
    std::optional<qint64> frontmostProcessId() override { return process; }
    std::optional<FrontmostWindow> frontmostWindow() override { return window; }
};

class FakeAccessibilityTree final : public AccessibilityTree {
public:
    bool available = true;
    std::optional<FocusedElement> focused;
    int queries = 0;
    std::optional<qint64> askedProcess;
    // When set, answers come only when the test calls answer().
    bool answerLater = false;
    std::shared_ptr<QPromise<std::optional<FocusedElement>>> pending;

    bool isAvailable() override { return available; }
    QFuture<std::optional<FocusedElement>> focusedElement(std::optional<qint64> process) override {
        // Counted and recorded before the answer path is chosen, so deferred queries count too.
        ++queries;
        askedProcess = process;
        if (!answerLater)
            return QtFuture::makeReadyFuture(focused);
        // Each deferred query replaces pending, so answer() finishes only the latest one, and it
        // needs a deferred query first because pending starts empty.
        pending = std::make_shared<QPromise<std::optional<FocusedElement>>>();
        pending->start();
        return pending->future();
    }
    void answer() {
        pending->addResult(focused);
        pending->finish();
    }
};
