#include "App/SectionViews.h"

#include "App/AppEnvironment.h"
#include "UI/QuickDictateView.h"
#include "UI/SectionPlaceholder.h"

SectionContent* createSectionView(AppEnvironment& env, MainSection section) {
    switch (section) {
    case MainSection::QuickDictate:
        return new QuickDictateView({env.audioRecorder(), env.historyStore(), env.preferences(),
                                     env.audioArchive(), env.correctionStore(), env.audioMuter(),
                                     env.transcriptionService(), env.permissions(), env.pasteboard()});
    default:
        return new SectionPlaceholder(section);
    }
}
