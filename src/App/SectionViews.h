#pragma once

#include "UI/MainWindow/MainSection.h"

class AppEnvironment;
class SectionContent;

// The view the main window shows for a section, wired to the application's services.
SectionContent* createSectionView(AppEnvironment& env, MainSection section);
