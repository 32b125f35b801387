#pragma once

#include <QString>
#include <functional>

class AudioFilePlayback;
class CorrectionStore;
class HistoryStore;
class Logger;
class Pasteboard;

// What the History section works with: the application's services, or fakes in tests.
struct HistoryServices {
    HistoryStore& history;
    CorrectionStore& corrections;
    Pasteboard& pasteboard;
    AudioFilePlayback& playback;
    Logger& logger;
    // Transcribes an entry's archived recording again; the result arrives as a new entry.
    std::function<void(const QString& entryID)> retranscribe;
    std::function<void(const QString& filePath)> revealInFileManager;
    // The locale dates are written in, such as "en_US".
    QString localeName;
};
