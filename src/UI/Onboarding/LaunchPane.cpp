/*
 * Final onboarding pane, laid out as one centred column: a power symbol, a heading, an
 * explanation, a toggle bound to the "launchAtLogin" preference and a closing "ready" line. The
 * toggle writes the preference directly, so the pane keeps no state of its own.
 */
#include "UI/Onboarding/LaunchPane.h"

#include "UI/Onboarding/OnboardingPaneParts.h"
#include "UI/Widgets/PreferenceToggle.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

LaunchPane::LaunchPane(Preferences& preferences, QWidget* parent) : QWidget(parent) {
    auto* title = OnboardingPaneParts::createHeading("Start Orlavine at login?", this);
    title->setAlignment(Qt::AlignHCenter);
    auto* explanation =
        createWrappedLabel("Orlavine stays available from the system tray. Launching at login "
                           "keeps your dictation shortcut ready whenever you log in to your "
                           "computer.",
                           TextStyle::Body, kSecondaryOpacity, this);
    explanation->setObjectName("explanationLabel");
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setMaximumWidth(440);
    // The stretches on both sides, together with the label's stretch of 1 and its 440 px maximum
    // width, keep the wrapped text centred and no wider than 440 px in a wider pane.
    auto* explanationRow = new QHBoxLayout;
    explanationRow->addStretch();
    explanationRow->addWidget(explanation, 1);
    explanationRow->addStretch();
    // The toggle's setter stores the value, then registers or removes the login item, then announces it.
    auto* toggle = new PreferenceToggle(preferences, "launchAtLogin", "Launch Orlavine at login", this);
    toggle->setObjectName("launchAtLoginToggle");
    auto* ready = createWrappedLabel("You're ready. Hold your shortcut anywhere on your computer to dictate.",
                                     TextStyle::Body, kSecondaryOpacity, this);
    ready->setObjectName("readyLabel");
    ready->setAlignment(Qt::AlignHCenter);
    // This 8 px top margin adds to the layout's 18 px spacing, which sets the ready line a little
    // further apart from the toggle.
    ready->setContentsMargins(0, 8, 0, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    // Equal stretches above and below (here and at the end) split the spare height evenly, so the
    // whole column sits in the vertical middle of the pane.
    layout->addStretch(1);
    layout->addWidget(OnboardingPaneParts::createHeroSymbol("power.circle.fill", this), 0, Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addLayout(explanationRow);
    layout->addWidget(toggle, 0, Qt::AlignHCenter);
    layout->addWidget(ready);
    layout->addStretch(1);
}
