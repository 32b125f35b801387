/*
 * Runs the five onboarding steps, numbered 0 to 4. createPane builds a fresh pane for the current
 * step, and showPane swaps it in and gives keyboard focus to its first tab-focusable control.
 * updateFooter sets which buttons are shown and whether Continue is enabled, using canContinue. It
 * runs again on every service signal that feeds that check. The shortcut trial compares the number
 * of "ok" history entries with a baseline taken on the first visit to step 3.
 */
#include "UI/Onboarding/OnboardingView.h"

#include "Cleanup/QwenCleanupModelManager.h"
#include "Input/GlobalShortcuts.h"
#include "Permissions/PermissionCoordinator.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Transcription/ParakeetModelManager.h"
#include "UI/Onboarding/LaunchPane.h"
#include "UI/Onboarding/LocalSetupPane.h"
#include "UI/Onboarding/PermissionsPane.h"
#include "UI/Onboarding/ShortcutTryPane.h"
#include "UI/Onboarding/WelcomePane.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The same index selects the step's pane in createPane and the step's rule in canContinue.
constexpr int kShortcutStep = 3;

} // namespace

OnboardingView::OnboardingView(OnboardingServices services, std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_onFinish(std::move(onFinish)),
      m_paneLayout(new QVBoxLayout), m_back(new QPushButton("Back", this)),
      m_continue(new QPushButton("Continue", this)), m_done(new QPushButton("Done", this)) {
    // A resizable scroll area keeps its content at least as tall as what it shows, so a short pane
    // fills the step area and centres what it centres.
    auto* content = new QWidget;
    content->setLayout(m_paneLayout);
    m_paneLayout->setContentsMargins(32, 28, 32, 20);
    auto* stepArea = new QScrollArea(this);
    stepArea->setObjectName("stepArea");
    stepArea->setWidgetResizable(true);
    stepArea->setFrameShape(QFrame::NoFrame);
    stepArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stepArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stepArea->setWidget(content);

    m_back->setObjectName("backButton");
    m_continue->setObjectName("continueButton");
    m_done->setObjectName("doneButton");
    // setStep ignores -1, so Back on step 0 does nothing, and the button is hidden there anyway.
    connect(m_back, &QPushButton::clicked, this, [this] { setStep(m_step - 1); });
    connect(m_continue, &QPushButton::clicked, this, [this] {
        // Advancing is checked against canContinue at the moment of the click.
        if (canContinue())
            setStep(m_step + 1);
    });
    connect(m_done, &QPushButton::clicked, this, [this] { m_onFinish(); });
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    footer->addWidget(m_back);
    footer->addStretch(1);
    footer->addWidget(m_continue);
    footer->addWidget(m_done);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(stepArea, 1);
    layout->addWidget(createDivider(this));
    layout->addLayout(footer);

    // Return presses Continue or Done wherever the focus is, except in the demo field, which takes it.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // WindowShortcut context makes Return work anywhere in this window, not just on the
        // focused button.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &OnboardingView::pressDefaultButton);
    }

    // Each of these signals can change a condition in canContinue, so each one re-runs
    // updateFooter.
    connect(&m_services.preferences, &Preferences::changed, this, &OnboardingView::updateFooter);
    connect(&m_services.shortcuts, &GlobalShortcuts::shortcutChanged, this, &OnboardingView::updateFooter);
    connect(&m_services.permissions, &PermissionCoordinator::micChanged, this, &OnboardingView::updateFooter);
    connect(&m_services.permissions, &PermissionCoordinator::accessibilityChanged, this,
            &OnboardingView::updateFooter);
    connect(&m_services.parakeetModel, &ParakeetModelManager::stateChanged, this,
            &OnboardingView::updateFooter);
    connect(&m_services.qwenCleanupModel, &QwenCleanupModelManager::stateChanged, this,
            &OnboardingView::updateFooter);
    // A change in history can complete the shortcut trial, so it goes to noteHistory.
    connect(&m_services.historyStore, &HistoryStore::entriesChanged, this, &OnboardingView::noteHistory);

    // The pane is built first, so the footer's first update reads the step it belongs to.
    showPane();
    updateFooter();
}

bool OnboardingView::canContinue() const {
    switch (m_step) {
    case 1:
        // Continue on the model step needs both models to be ready.
        return m_services.parakeetModel.state().isReady() && m_services.qwenCleanupModel.state().isReady();
    case 2:
        // Continue on the permissions step needs both the microphone and accessibility to be
        // granted.
        return m_services.permissions.mic() == PermissionState::granted &&
               m_services.permissions.accessibility() == PermissionState::granted;
    case kShortcutStep:
        // Continue on the shortcut step needs either the globe key or a "pushToTalk" shortcut to
        // be set.
        return m_services.preferences.useGlobeKey() ||
               m_services.shortcuts.shortcut("pushToTalk").has_value();
    default:
        // The welcome and launch steps, 0 and 4, never block.
        return true;
    }
}

void OnboardingView::setStep(int step) {
    // An out-of-range step is ignored, and so is a request for the current step, so the pane is
    // never rebuilt for nothing.
    if (step < 0 || step > kLastStep || step == m_step)
        return;
    m_step = step;
    // Taken on the first visit only, so coming back keeps what counted as already there.
    if (m_step == kShortcutStep && !m_shortcutBaseline)
        m_shortcutBaseline = okEntryCount();
    showPane();
    updateFooter();
}

void OnboardingView::showPane() {
    if (m_pane) {
        m_pane->hide();
        // The old pane is hidden at once, but deletion waits for the event loop. This way a pane
        // whose own button click led here is not destroyed while its code is still running.
        m_pane->deleteLater();
    }
    m_pane = createPane();
    // With a stretch of 1, the pane takes the whole step area.
    m_paneLayout->addWidget(m_pane, 1);
    m_pane->show();
    // The keyboard goes on in the new step, on its first control.
    auto* widget = m_pane->nextInFocusChain();
    while (widget != m_pane && !(m_pane->isAncestorOf(widget) && widget->isVisibleTo(m_pane) &&
                                 widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)))
        widget = widget->nextInFocusChain();
    if (widget != m_pane)
        widget->setFocus(Qt::TabFocusReason);
}

QWidget* OnboardingView::createPane() {
    switch (m_step) {
    case 0:
        return new WelcomePane;
    case 1:
        return new LocalSetupPane(m_services.transcriptionService, m_services.parakeetModel,
                                  m_services.qwenCleanupModel);
    case 2:
        return new PermissionsPane(m_services.permissions);
    case kShortcutStep:
        // Passing m_shortcutTried lets a rebuilt shortcut pane start in the tried state when the
        // user comes back.
        return new ShortcutTryPane(
            m_services.preferences, m_services.shortcuts, m_services.openKeyboardSettings, m_shortcutTried,
            m_services.compositorBindings, m_services.portalShortcuts, m_services.desktop);
    default:
        // This default covers kLastStep, the launch step.
        return new LaunchPane(m_services.preferences);
    }
}

void OnboardingView::updateFooter() {
    // On step 0 only Continue shows. On step 4, Back and Done show and Continue is hidden.
    m_back->setVisible(m_step >= 1);
    m_continue->setVisible(m_step < kLastStep);
    m_continue->setEnabled(canContinue());
    m_done->setVisible(m_step == kLastStep);
}

void OnboardingView::noteHistory() {
    // Nothing happens if the trial is already done, if the shortcut step has never been shown (so
    // there is no baseline), or if the count has not passed the baseline.
    if (m_shortcutTried || !m_shortcutBaseline || *m_shortcutBaseline >= okEntryCount())
        return;
    m_shortcutTried = true;
    // Only a shortcut pane that is current is told now. Otherwise m_shortcutTried carries the
    // result into the next shortcut pane created.
    if (auto* pane = qobject_cast<ShortcutTryPane*>(m_pane))
        pane->setTried(true);
}

int OnboardingView::okEntryCount() const {
    const auto& entries = m_services.historyStore.entries();
    // Counts history entries whose transcriptionStatus is exactly "ok".
    return static_cast<int>(
        std::count_if(entries.begin(), entries.end(),
                      [](const TranscriptionEntry& entry) { return entry.transcriptionStatus == "ok"; }));
}

void OnboardingView::pressDefaultButton() {
    // Continue is tried before Done, and only a visible, enabled button is clicked. On a step
    // where Continue is shown but disabled, Return does nothing.
    for (auto* button : {m_continue, m_done})
        if (button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
}
