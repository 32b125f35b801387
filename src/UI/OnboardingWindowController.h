#pragma once

#include <QWidget>
#include <functional>

// The first-run window: for now a titled window whose one button finishes onboarding.
class OnboardingWindowController : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingWindowController(std::function<void()> onFinish, QWidget* parent = nullptr);
};
