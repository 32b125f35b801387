#pragma once

#include "UI/MainWindow/MainSection.h"
#include "UI/Widgets/CompositorBindingCard.h"

#include <optional>

class AppEnvironment;
class SectionContent;

// The view the main window shows for a section, wired to the application's services.
SectionContent* createSectionView(AppEnvironment& env, MainSection section);
// Where the compositor binds the keys, what the views need to show the bindings; else nothing.
std::optional<CompositorBindingSource> compositorBindingSource(AppEnvironment& env);
