#pragma once

#include "UI/Onboarding/OnboardingServices.h"

#include <QWidget>
#include <functional>

class OnboardingView;

// The first-run window: a fixed-size titled window holding the onboarding flow. Closing it only hides
// it, so showing it again comes back to the same step; onFinish is called by "Done".
class OnboardingWindowController : public QWidget {
    Q_OBJECT

public:
    OnboardingWindowController(OnboardingServices services, std::function<void()> onFinish,
                               QWidget* parent = nullptr);

    OnboardingView* view() const { return m_view; }

private:
    OnboardingView* m_view;
};
