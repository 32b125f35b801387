/*
 * Builds the widget for each main-window section, giving each view references to the services that
 * AppEnvironment owns. compositorBindingSource gives the Shortcuts view the compositor, the
 * command text to bind and a callback that copies text to the clipboard. It does so only when the
 * compositor-bindings backend was chosen.
 */
#include "App/SectionViews.h"

#include "App/AppEnvironment.h"
#include "Core/BundleInfo.h"
#include "Core/Logger.h"
#include "Platform/Clipboard/Pasteboard.h"
#include "Platform/Desktop/FileManagerReveal.h"
#include "Platform/Desktop/KeyboardSettings.h"
#include "Transcription/TranscriptionService.h"
#include "UI/History/HistoryView.h"
#include "UI/QuickDictate/QuickDictateView.h"
#include "UI/Settings/AboutSettingsView.h"
#include "UI/Settings/AudioSettingsView.h"
#include "UI/Settings/GeneralSettingsView.h"
#include "UI/Settings/LocalOnlyTranscriptionSettingsView.h"
#include "UI/Settings/ShortcutsSettingsView.h"
#include "UI/Settings/StorageSettingsView.h"
#include "UI/Settings/VocabularySettingsView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

std::optional<CompositorBindingSource> compositorBindingSource(AppEnvironment& env) {
    if (env.backends().shortcuts != ShortcutBackend::CompositorBindings)
        return std::nullopt;
    // Symlinks are resolved on both sides, so a PATH entry that links to this executable compares
    // equal to it.
    const auto self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const auto onPath = QStandardPaths::findExecutable("orlavine");
    // The bare command name is offered only when a PATH lookup finds this very executable;
    // otherwise the full path is used, so the binding starts this copy and not another one on
    // PATH.
    const bool found = !onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == self;
    // Captured as a pointer because the environment keeps its services for the life of the
    // process.
    auto* pasteboard = &env.pasteboard();
    return CompositorBindingSource{env.session().compositor, found ? QString("orlavine") : self,
                                   [pasteboard](const QString& text) { pasteboard->setString(text); }};
}

SectionContent* createSectionView(AppEnvironment& env, MainSection section) {
    switch (section) {
    case MainSection::QuickDictate:
        return new QuickDictateView(env.quickDictate());
    case MainSection::General:
        return new GeneralSettingsView(env.preferences());
    case MainSection::Shortcuts:
        // The binding source is empty outside the compositor-bindings backend, and the portal
        // pointer is null unless the portal binds the shortcuts.
        return new ShortcutsSettingsView(env.preferences(), env.shortcuts(), openKeyboardSettings,
                                         compositorBindingSource(env), env.portalShortcuts(),
                                         env.session().compositor);
    case MainSection::Audio:
        return new AudioSettingsView(env.preferences(), env.deviceMonitor());
    case MainSection::History:
        return new HistoryView(HistoryServices{
            env.historyStore(), env.correctionStore(), env.pasteboard(), env.audioFilePlayback(),
            Logger::shared(), [&env](const QString& entryID) { env.transcriptionService().retry(entryID); },
            &revealInFileManager, QLocale::system().name()});
    case MainSection::Transcription:
        return new LocalOnlyTranscriptionSettingsView({env.permissions(), env.dictationSession(),
                                                       env.parakeetModel(), env.qwenCleanupModel(),
                                                       env.transcriptionService()});
    case MainSection::Vocabulary:
        return new VocabularySettingsView(env.correctionStore());
    case MainSection::Storage:
        return new StorageSettingsView(
            {env.preferences(), env.historyStore(), env.audioArchive(), &revealInFileManager});
    case MainSection::About:
        return new AboutSettingsView(BundleInfo::main(), env.updater());
    }
    // Reached only for a section value outside the enum.
    return nullptr;
}
