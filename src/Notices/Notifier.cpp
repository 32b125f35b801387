/*
 * Turns each kind of dictation mishap into a title and a body, and posts it through the
 * UserNotificationCenter it owns. Every notify method goes through post. post asks the center for
 * its authorization status first, and adds the request only when the answer is authorized; a
 * failed or different answer drops the notice. Several bodies add a full stop to a passed-in
 * message only when it lacks one, so the sentence that follows reads correctly.
 */
#include "Notices/Notifier.h"

#include "Core/Deliver.h"
#include "Core/Outcome.h"

#include <QUuid>

Notifier::Notifier(std::unique_ptr<UserNotificationCenter> center, QObject* parent)
    : QObject(parent), m_center(std::move(center)) {}

Notifier::~Notifier() = default;

void Notifier::notifyPasteFailed(const QString& pasteChord) {
    post("Copied to clipboard",
         QString::fromUtf8("Couldn't paste where your cursor is — paste manually with ") + pasteChord + ".");
}

void Notifier::notifyPasteTargetGone() {
    post("Copied to clipboard",
         QString::fromUtf8("The window you dictated into is no longer in front, so nothing was pasted — "
                           "paste it where you want it."));
}

void Notifier::notifyPasswordNotTyped() {
    post("Password not typed",
         QString::fromUtf8("Your dictation was not typed into the password field, and Orlavine never puts a "
                           "password on the clipboard — type it yourself."));
}

void Notifier::notifyTranscriptionFailed(const QString& message, bool audioSaved) {
    post("Transcription failed", transcriptionFailureBody(message, audioSaved));
}

void Notifier::notifyModelsPreparing() {
    post("Orlavine is getting ready",
         QString::fromUtf8(
             "The on-device models are still being prepared. Check Settings → Transcription for progress."));
}

void Notifier::notifyModelsUnavailable(const QString& message) {
    // Nothing retries on a timer: say how the user retries, not that Orlavine is doing it.
    auto sentence = message.endsWith('.') ? message : message + '.';
    post("Models unavailable",
         sentence + QString::fromUtf8(" To retry, press the shortcut again or choose Try again in Settings → "
                                      "Transcription."));
}

void Notifier::notifyStillTranscribing() {
    post("Still transcribing", "The last dictation is not finished yet. Try again in a moment.");
}

void Notifier::notifyMaxDurationReached(int minutes) {
    // Example: minutes = 10 gives "Transcribing the first 10 minutes."
    post("Reached max recording length", "Transcribing the first " + QString::number(minutes) + " minutes.");
}

void Notifier::notifyRecordingCutShort() {
    post("Recording cut short", "The sound server stopped. Transcribing what was recorded.");
}

void Notifier::notifyMicrophoneDenied() {
    post("Microphone access needed", "Open Settings to enable.");
}

void Notifier::notifyAccessibilityDenied() {
    post("Accessibility access needed", "Orlavine needs it to paste at your cursor.");
}

void Notifier::notifyTypingConsentAskedAgain(const QString& reason) {
    post("Allow Orlavine to type into other applications", reason);
}

void Notifier::notifyShortcutUnavailable(const QString& title, const QString& reason) {
    // The two-argument arg fills %1 and %2 in a single pass, so a % sign inside the title is not
    // substituted again by the reason.
    post("Shortcut not available",
         QString::fromUtf8("The “%1” shortcut is not working: %2. Choose another in "
                           "Settings → Shortcuts.")
             .arg(title, reason));
}

void Notifier::notifyHistoryUnavailable(const QString& path, const QString& reason) {
    auto sentence = reason.endsWith('.') ? reason : reason + '.';
    post("Dictations cannot be saved",
         path + ": " + sentence +
             " Orlavine keeps them and saves them once the file can be written; make it writable or move "
             "it aside. Dictations are still pasted.");
}

// Example: "Timeout" with audio saved gives "Timeout. Audio saved — retry from History." Without
// saved audio the message is returned unchanged, with no full stop added.
QString Notifier::transcriptionFailureBody(const QString& message, bool audioSaved) {
    if (!audioSaved)
        return message;
    auto sentence = message.endsWith('.') ? message : message + '.';
    return sentence + QString::fromUtf8(" Audio saved — retry from History.");
}

void Notifier::post(const QString& title, const QString& body) {
    // Each request gets its own freshly generated id, uppercase and without braces.
    UserNotificationRequest request{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), title,
                                    body};
    // The request is captured by value, so the callback does not depend on post's locals.
    deliver(m_center->authorizationStatus(), this,
            [this, request](const Outcome<NotificationAuthorization>& outcome) {
                // An error outcome, or any status other than authorized, drops the notice without
                // a message.
                if (outcome.hasValue() && outcome.value() == NotificationAuthorization::authorized)
                    m_center->add(request);
            });
}
