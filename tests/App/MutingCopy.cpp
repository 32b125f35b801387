// Mutes other playback as a dictation does, prints "muted" and runs until a signal ends it, with the
// application's handling of termination signals. argv[1]: the preferences file.
#include "App/QuitOnTerminationSignals.h"
#include "Audio/SystemAudioMuter.h"
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Core/SerialQueue.h"
#include "Fakes/FakeLoginItemService.h"
#include "Platform/AudioServer/PulseAudioPlaybackStreams.h"
#include "Storage/Preferences.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    QCoreApplication application(argc, argv);
    QuitOnTerminationSignals termination;
    Preferences preferences(QString::fromLocal8Bit(argv[1]), std::make_unique<FakeLoginItemService>());
    preferences.setDuckAudioDuringDictation(true);
    SystemAudioMuter muter(
        preferences, SystemAudioMuter::mutingOtherStreams(std::make_shared<PulseAudioPlaybackStreams>()),
        std::make_shared<SerialQueue>(), std::chrono::seconds(2));
    deliver(muter.mute(), &application, [](const Outcome<void>&) {
        std::printf("muted\n");
        std::fflush(stdout);
    });
    return application.exec();
}
