/*
 * Builds the onboarding welcome step: a hero microphone symbol, a centred title and a wrapped,
 * secondary-opacity introduction, stacked in one column.
 */
#include "UI/Onboarding/WelcomePane.h"

#include "UI/Onboarding/OnboardingPaneParts.h"
#include "UI/Widgets/ViewStyle.h"

#include <QLabel>
#include <QVBoxLayout>

WelcomePane::WelcomePane(QWidget* parent) : QWidget(parent) {
    auto* title = OnboardingPaneParts::createHeading("Welcome to Orlavine", this, TextStyle::Title);
    title->setObjectName("titleLabel");
    title->setAlignment(Qt::AlignHCenter);
    // fromUtf8 keeps the em dash intact, and the newline forces the privacy sentence onto its own
    // line.
    auto* text = createWrappedLabel(
        QString::fromUtf8(
            "Hold a shortcut, speak, release — polished text appears at your cursor in any app.\n"
            "Your recordings and transcripts never leave your computer."),
        TextStyle::Body, kSecondaryOpacity, this);
    text->setObjectName("introductionLabel");
    text->setAlignment(Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // Equal stretches above and below keep the group vertically centred in whatever height the
    // pane gets.
    layout->addStretch(1);
    layout->addWidget(OnboardingPaneParts::createHeroSymbol("mic.fill", this), 0, Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addStretch(1);
}
