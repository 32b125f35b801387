#pragma once

#include "Style/Typography.h"

#include <QString>

class QLabel;
class QWidget;

// The pieces the onboarding panes share.
namespace OnboardingPaneParts {
// A pane heading, semibold in its style.
QLabel* createHeading(const QString& text, QWidget* parent, TextStyle style = TextStyle::Title2);
// A large coral symbol, 68 px square, above a centred pane's heading.
QLabel* createHeroSymbol(const QString& symbol, QWidget* parent);
} // namespace OnboardingPaneParts
