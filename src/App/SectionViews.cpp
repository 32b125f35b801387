#include "App/SectionViews.h"

#include "App/AppEnvironment.h"
#include "UI/SectionPlaceholder.h"

SectionContent* createSectionView(AppEnvironment& /*env*/, MainSection section) {
    return new SectionPlaceholder(section);
}
