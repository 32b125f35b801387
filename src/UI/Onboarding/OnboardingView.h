#pragma once

#include "UI/Onboarding/OnboardingServices.h"

#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

// The first-run flow: five steps, one pane each, and a footer that moves one step at a time. Continue
// waits on each step for what it sets up; the shortcut trial counts dictations that succeed after the
// shortcut step was first shown.
class OnboardingView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLastStep = 4;

    OnboardingView(OnboardingServices services, std::function<void()> onFinish, QWidget* parent = nullptr);

    int step() const { return m_step; }
    QWidget* pane() const { return m_pane; }
    std::optional<int> shortcutBaseline() const { return m_shortcutBaseline; }
    bool shortcutTried() const { return m_shortcutTried; }
    bool canContinue() const;

private:
    void setStep(int step);
    void showPane();
    QWidget* createPane();
    void updateFooter();
    void noteHistory();
    int okEntryCount() const;
    void pressDefaultButton();

    OnboardingServices m_services;
    std::function<void()> m_onFinish;
    int m_step = 0;
    std::optional<int> m_shortcutBaseline;
    bool m_shortcutTried = false;
    QVBoxLayout* m_paneLayout;
    QWidget* m_pane = nullptr;
    QPushButton* m_back;
    QPushButton* m_continue;
    QPushButton* m_done;
};
