#pragma once

#include "Platform/Notifications/UserNotificationCenter.h"

#include <QObject>
#include <QString>
#include <memory>

// Short, silent, immediate notices about a dictation that did not end as expected. Each is posted only
// while the desktop allows notices; otherwise it is dropped without a word.
class Notifier : public QObject {
    Q_OBJECT
public:
    explicit Notifier(std::unique_ptr<UserNotificationCenter> center, QObject* parent = nullptr);
    ~Notifier() override;

    // pasteChord: the keys that paste in the target, as the user types them.
    void notifyPasteFailed(const QString& pasteChord);
    // The window dictated into closed or lost the focus before the paste.
    void notifyPasteTargetGone();
    // A password field's text could not be typed, and it never goes on the clipboard.
    void notifyPasswordNotTyped();
    void notifyTranscriptionFailed(const QString& message, bool audioSaved);
    void notifyModelsPreparing();
    // A model failed to prepare; message is its manager's.
    void notifyModelsUnavailable(const QString& message);
    void notifyStillTranscribing();
    void notifyMaxDurationReached(int minutes);
    void notifyRecordingCutShort();
    void notifyMicrophoneDenied();
    void notifyAccessibilityDenied();
    // The desktop's consent to typing no longer held and it asks again; reason says why.
    void notifyTypingConsentAskedAgain(const QString& reason);
    // title: the shortcut as the settings label it; reason: what keeps it from working.
    void notifyShortcutUnavailable(const QString& title, const QString& reason);
    // The history file cannot be opened or written: dictations are pasted, and kept until the file takes
    // them or Orlavine quits.
    void notifyHistoryUnavailable(const QString& path, const QString& reason);

    // The failure notice's body: a kept recording adds one full stop and the retry hint.
    static QString transcriptionFailureBody(const QString& message, bool audioSaved);

private:
    void post(const QString& title, const QString& body);

    std::unique_ptr<UserNotificationCenter> m_center;
};
