/*
 * Runs whole dictations through the transcription service inside a DictationPipeline, which pairs
 * the service with fakes for the speech runtime, keyboard, pasteboard, accessibility,
 * applications, notices, sounds and HUD, and a history store backed by a database file. Most tests
 * call dictate or process and then read the results. Tests that must act mid-flight instead
 * deliver the future from process, retry or transcribe to the context and poll a done flag with
 * waitUntil. Assertions cover paste chord and status, the history entry's fields, usage rows,
 * notices, whether the audio file is kept or deleted, and the PERF stages in the shared log.
 */
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Support/DictationPipeline.h"
#include "Support/QtPrinters.h"
#include "Support/SharedLog.h"

#include <QProcess>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

class TranscriptionServiceTest : public ::testing::Test {
protected:
    // A fresh pipeline per test, so scripted answers, preferences and history do not carry over.
    // The shared log does carry over, which is why tests count lines or occurrences before acting.
    DictationPipeline p;
};

// A focused element with the role "terminal" in the frontmost application selects Control+Shift+V
// as the paste chord.
TEST_F(TranscriptionServiceTest, ADictationIntoATerminalIsPastedWithControlShiftV) {
    p.makeModelsReady();
    p.applications.frontmost = QString("kitty");
    p.accessibility.focused = FocusedElement{"terminal", false, false, std::nullopt, {}, false, {}};
    p.dictate("list the files");
    EXPECT_EQ(p.keyboard.pastes, 1);
    EXPECT_EQ(p.keyboard.lastKeys, PasteKeys::ControlShiftV);
}

// The probe answers off the main thread: the transcription goes ahead, the paste waits for the answer.
TEST_F(TranscriptionServiceTest, ThePasteWaitsForTheProbeAndUsesWhatItFound) {
    // The transcribeReturned PERF count is taken first, because the shared log already holds lines
    // from earlier tests. Seeing it rise proves transcription finished while the probe was still
    // unanswered, and at that point nothing is pasted and the delivery is not done. Only after
    // answer() does the paste happen, with the chord chosen from the answer.
    p.makeModelsReady();
    p.accessibility.answerLater = true;
    p.accessibility.focused = FocusedElement{"terminal", false, false, std::nullopt, {}, false, {}};
    p.speech->succeedWith({"list the files", 2.4, 0.05, {}});
    auto transcribed = [&] { return sharedLogText().count("PERF process transcribeReturned"); };
    const auto before = transcribed();
    bool done = false;
    deliver(p.service.process({{p.recording(), 2.5}, false}), &p.context,
            [&](const Outcome<void>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return transcribed() > before; }));
    EXPECT_EQ(p.keyboard.pastes, 0) << "not before the probe has answered";
    EXPECT_FALSE(done);
    p.accessibility.answer();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(p.keyboard.pastes, 1);
    EXPECT_EQ(p.keyboard.lastKeys, PasteKeys::ControlShiftV);
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    EXPECT_EQ(p.historyStore.entries().first().pasteStatus, "pasted");
}

// "  hello there  " is stored trimmed as raw and cleaned to "Hello there" as final. It is pasted
// with one trailing space, which the target fetched, but stored without it. durationMs 2500 comes
// from the 2.5 s recording, while usage counts the engine's 2.4 s. The recording moves to
// Audio/<id>.wav, so the original path is gone. After the paste the previous clipboard is
// restored.
TEST_F(TranscriptionServiceTest, ADictationIsPastedArchivedSavedAndCounted) {
    p.makeModelsReady();
    p.dictate("  hello there  ");
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    const auto& entry = p.historyStore.entries().first();
    EXPECT_EQ(entry.id, entry.id.toUpper());
    EXPECT_EQ(entry.provider, "parakeet");
    EXPECT_EQ(entry.model, "tdt-0.6b-v2-int8");
    EXPECT_EQ(entry.finalTranscript, "Hello there") << "cleaned, stored without the appended space";
    EXPECT_EQ(entry.rawTranscript, "hello there");
    EXPECT_EQ(entry.durationMs, 2500);
    EXPECT_EQ(entry.pasteStatus, "pasted");
    EXPECT_EQ(entry.transcriptionStatus, "ok");
    EXPECT_EQ(entry.targetBundleID, QString("org.example.Editor"));
    ASSERT_TRUE(entry.audioPath.has_value());
    EXPECT_TRUE(entry.audioPath->endsWith("/Audio/" + entry.id + ".wav"));
    EXPECT_TRUE(QFileInfo::exists(*entry.audioPath));
    EXPECT_FALSE(QFileInfo::exists(p.lastRecording));
    EXPECT_EQ(p.keyboard.pastes, 1);
    EXPECT_EQ(p.pasteboard.fetchedTexts, QStringList{"Hello there "});
    auto usage = p.usageRows();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].provider, "parakeet");
    EXPECT_DOUBLE_EQ(usage[0].audioSeconds, 2.4);
    EXPECT_EQ(p.sounds.played, std::vector<SystemSound>{SystemSound::Pop});
    EXPECT_EQ(p.hud.state(), HUDState::Hidden);
    EXPECT_TRUE(p.noticeTitles().isEmpty());
    for (const char* stage : {"enter", "clientBuilt", "transcribeReturned", "pasted"})
        EXPECT_TRUE(p.logged(QString("PERF process %1=+").arg(stage))) << stage;
    EXPECT_EQ(p.pasteboard.text(), "what the user had copied") << "the previous clipboard comes back";
}

// The trailing 0 gives an engine with no reported length, so usage falls back to the recording's
// 2.5 s. With no separate raw text, rawTranscript repeats the final one.
TEST_F(TranscriptionServiceTest, AnEngineWithoutALengthCountsTheRecordingsDuration) {
    p.makeModelsReady();
    p.preferences.setPlaySounds(false);
    p.dictate("Done.", false, 0);
    ASSERT_EQ(p.usageRows().size(), 1u);
    EXPECT_DOUBLE_EQ(p.usageRows()[0].audioSeconds, 2.5);
    EXPECT_EQ(p.historyStore.entries().first().rawTranscript, "Done.") << "no raw text: the final one";
    EXPECT_TRUE(p.sounds.played.empty());
}

// A whitespace-only transcript stops before any side effect, and the recording is still deleted.
TEST_F(TranscriptionServiceTest, AnEmptyTranscriptLeavesNoTrace) {
    p.makeModelsReady();
    p.dictate(" \n\t ");
    EXPECT_TRUE(p.historyStore.entries().isEmpty());
    EXPECT_TRUE(p.usageRows().empty());
    EXPECT_TRUE(p.sounds.played.empty());
    EXPECT_TRUE(p.noticeTitles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(p.lastRecording));
    EXPECT_EQ(p.hud.state(), HUDState::Hidden);
    EXPECT_EQ(p.keyboard.pastes, 0);
    EXPECT_TRUE(p.logged("empty transcript, nothing to paste"));
}

// Without makeModelsReady the speech runtime is never asked. A failed entry with provider
// "on-device" and an empty model keeps the audio, and the notice adds the audio-saved hint. Model
// preparation starts, so modelsReady eventually turns true.
TEST_F(TranscriptionServiceTest, ModelsNotReadySaveAFailedOnDeviceEntryAndStartPreparing) {
    p.speech->succeedWith({"never used", 1, 0, {}});
    p.process({{p.recording(), 1.2}, false});
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    const auto& entry = p.historyStore.entries().first();
    EXPECT_EQ(entry.provider, "on-device");
    EXPECT_EQ(entry.model, "");
    EXPECT_EQ(entry.pasteStatus, "failed");
    EXPECT_EQ(entry.transcriptionStatus, "failed");
    EXPECT_EQ(
        entry.errorMessage,
        QString("Orlavine is still preparing its on-device models. Open Settings → Transcription to see "
                "progress."));
    EXPECT_TRUE(entry.audioPath.has_value());
    ASSERT_EQ(p.notices->added.size(), 1u);
    EXPECT_EQ(p.notices->added[0].title, "Transcription failed");
    EXPECT_TRUE(p.notices->added[0].body.endsWith("progress. Audio saved — retry from History."));
    EXPECT_TRUE(p.usageRows().empty());
    EXPECT_TRUE(p.speech->requestedFiles().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return p.service.modelsReady(); })) << "preparation was started";
}

// The runtime's message is prefixed with "Local transcription error: " in the entry, the notice
// and a WARN log line. The audio is kept and no usage is counted.
TEST_F(TranscriptionServiceTest, AFailedTranscriptionIsRecordedWithItsAudio) {
    p.makeModelsReady();
    p.speech->failWith(std::make_exception_ptr(std::runtime_error("The engine stopped unexpectedly.")));
    p.process({{p.recording(), 3}, false});
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    const auto& entry = p.historyStore.entries().first();
    EXPECT_EQ(entry.provider, "parakeet");
    EXPECT_EQ(entry.model, "tdt-0.6b-v2-int8");
    EXPECT_EQ(entry.transcriptionStatus, "failed");
    EXPECT_EQ(entry.pasteStatus, "failed");
    EXPECT_EQ(entry.errorMessage, QString("Local transcription error: The engine stopped unexpectedly."));
    EXPECT_TRUE(entry.audioPath.has_value());
    EXPECT_TRUE(p.usageRows().empty());
    ASSERT_EQ(p.notices->added.size(), 1u);
    EXPECT_EQ(
        p.notices->added[0].body,
        "Local transcription error: The engine stopped unexpectedly. Audio saved — retry from History.");
    EXPECT_TRUE(p.logged("WARN local transcription failed: Local transcription error: The engine stopped"));
}

// A toggle may start the next recording while this one is still transcribing.
struct EndOfADictation {
    const char* name;
    // Scripts how this dictation ends: with text, with whitespace only, or with a failure.
    std::function<void(ScriptedParakeetRuntime&)> script;
};

class DictationEndingDuringTheNextRecording : public TranscriptionServiceTest,
                                              public ::testing::WithParamInterface<EndOfADictation> {};

// The HUD is switched to preparing and then recording right after process starts, as the next
// recording would do. Whichever way the first dictation ends, it must leave the HUD in Recording
// rather than hiding it.
TEST_P(DictationEndingDuringTheNextRecording, LeavesTheNextRecordingsOverlayAlone) {
    p.makeModelsReady();
    GetParam().script(*p.speech);
    bool done = false;
    deliver(p.service.process({{p.recording(), 2.5}, false}), &p.context,
            [&](const Outcome<void>&) { done = true; });
    p.hud.showPreparing();
    p.hud.showRecording();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(p.hud.state(), HUDState::Recording);
}

// The lambda turns each case's name into the test name suffix.
INSTANTIATE_TEST_SUITE_P(Endings, DictationEndingDuringTheNextRecording,
                         ::testing::Values(EndOfADictation{"Text",
                                                           [](auto& runtime) {
                                                               runtime.succeedWith({"hello", 1, 0.05, {}});
                                                           }},
                                           EndOfADictation{"Empty",
                                                           [](auto& runtime) {
                                                               runtime.succeedWith({" ", 1, 0.05, {}});
                                                           }},
                                           EndOfADictation{"Failure",
                                                           [](auto& runtime) {
                                                               runtime.failWith(std::make_exception_ptr(
                                                                   std::runtime_error("bad file")));
                                                           }}),
                         [](const auto& info) { return std::string(info.param.name); });

// With keepAudio off the recording is deleted and the entry has no audioPath, so the notice drops
// the "Audio saved" suffix.
TEST_F(TranscriptionServiceTest, WithoutKeptAudioFailuresSayNothingOfSavedAudio) {
    p.makeModelsReady();
    p.preferences.setKeepAudio(false);
    p.speech->failWith(std::make_exception_ptr(std::runtime_error("bad file")));
    p.process({{p.recording(), 3}, false});
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    EXPECT_FALSE(p.historyStore.entries().first().audioPath.has_value());
    EXPECT_FALSE(QFileInfo::exists(p.lastRecording));
    ASSERT_EQ(p.notices->added.size(), 1u);
    EXPECT_EQ(p.notices->added[0].body, "Local transcription error: bad file");
}

// When the target never fetches, the status is clipboard_only and the dictated text with its
// trailing space stays on the clipboard instead of the earlier contents coming back.
TEST_F(TranscriptionServiceTest, WhenTheTargetNeverFetchesTheTextStaysOnTheClipboard) {
    p.makeModelsReady();
    p.accessibility.focused = FocusedElement{"label", false, false, std::nullopt, {}, false, {}};
    p.targetFetches = false;
    p.dictate("Note to self.");
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    EXPECT_EQ(p.historyStore.entries().first().pasteStatus, "clipboard_only");
    EXPECT_EQ(p.noticeTitles(), QStringList{"Copied to clipboard"});
    EXPECT_EQ(p.pasteboard.text(), "Note to self. ") << "the notice is true";
}

// The notice names the chord that pastes in the target: Ctrl+V does nothing of the kind in xterm.
TEST_F(TranscriptionServiceTest, ThePasteFailedNoticeNamesTheTargetsChord) {
    // With no focused element in this frontmost application, the notice names Shift+Insert, and
    // the text goes to the primary selection as well.
    p.makeModelsReady();
    p.applications.frontmost = QString("XTerm");
    p.accessibility.focused = std::nullopt;
    p.targetFetches = false;
    p.dictate("Note to self.");
    ASSERT_EQ(p.notices->added.size(), 1u);
    EXPECT_EQ(
        p.notices->added[0].body,
        QString::fromUtf8("Couldn't paste where your cursor is \u2014 paste manually with Shift+Insert."));
    EXPECT_EQ(p.primarySelection.text(), "Note to self. ") << "where Shift+Insert finds it in xterm";
}

struct WindowChange {
    const char* name;
    // The frontmost window at paste time; nullopt means there is none.
    std::optional<FrontmostWindow> atPaste;
};

class TranscriptionServiceWindowChange : public TranscriptionServiceTest,
                                         public ::testing::WithParamInterface<WindowChange> {};

// The window dictated into closed, or the user switched windows, while the recording was transcribed.
TEST_P(TranscriptionServiceWindowChange, NothingIsPastedIntoAnotherWindow) {
    // The window set before process is recorded as the target. Replacing it right after process
    // starts, while transcription still runs, means the paste stage sees a different window or
    // none. The entry keeps the original targetBundleID, nothing is pasted, and the text stays on
    // the clipboard.
    p.makeModelsReady();
    p.applications.window = FrontmostWindow{0x400004, QPoint(0, 0)};
    p.speech->succeedWith({"Note to self.", 2.4, 0.05, {}});
    bool done = false;
    deliver(p.service.process({{p.recording(), 2.5}, false}), &p.context,
            [&](const Outcome<void>&) { done = true; });
    p.applications.window = GetParam().atPaste;
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(p.keyboard.pastes, 0);
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    EXPECT_EQ(p.historyStore.entries().first().pasteStatus, "clipboard_only");
    EXPECT_EQ(p.historyStore.entries().first().targetBundleID, QString("org.example.Editor"));
    ASSERT_EQ(p.notices->added.size(), 1u);
    EXPECT_EQ(p.notices->added[0].body,
              QString::fromUtf8("The window you dictated into is no longer in front, so nothing was pasted "
                                "\u2014 paste it where you want it."));
    EXPECT_EQ(p.pasteboard.text(), "Note to self. ");
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscriptionServiceWindowChange,
                         ::testing::Values(WindowChange{"Closed", std::nullopt},
                                           WindowChange{"Switched", FrontmostWindow{0x600003, QPoint(0, 0)}}),
                         [](const auto& info) { return std::string(info.param.name); });

// typing says whether the keyboard fake can type. The other fields hold the expected status, the
// typed strings and the notice titles.
struct PasswordRoad {
    const char* name;
    bool typing;
    const char* pasteStatus;
    QStringList typed;
    QStringList noticeTitles;
};

class TranscriptionServicePassword : public TranscriptionServiceTest,
                                     public ::testing::WithParamInterface<PasswordRoad> {};

// Neither a password nor its audio is kept anywhere: the entry has no text and the audio is deleted. The
// password is typed where the session can type, and goes nowhere otherwise; never on the clipboard.
TEST_P(TranscriptionServicePassword, APasswordFieldsDictationKeepsNoTextAndNoAudio) {
    // keepAudio is switched on so that deleting the audio is shown to come from the password
    // field, not from the preference. The clipboard's changeCount is taken first to prove the
    // clipboard was never written, even temporarily. The log from logFrom is searched for a word
    // of the password.
    p.makeModelsReady();
    p.preferences.setKeepAudio(true);
    p.keyboard.typing = GetParam().typing;
    p.accessibility.focused = FocusedElement{"password text", true, true, std::nullopt, {}, false, {}};
    const auto clipboardCount = p.pasteboard.changeCount();
    const auto logFrom = sharedLogLines().size();
    p.dictate("correct horse battery staple");
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    const auto entry = p.historyStore.entries().first();
    EXPECT_EQ(entry.pasteStatus, GetParam().pasteStatus);
    EXPECT_EQ(entry.finalTranscript, "");
    EXPECT_EQ(entry.rawTranscript, "");
    EXPECT_FALSE(entry.audioPath.has_value());
    EXPECT_FALSE(QFileInfo::exists(p.lastRecording));
    EXPECT_EQ(p.keyboard.typed, GetParam().typed);
    EXPECT_EQ(p.keyboard.pastes, 0);
    EXPECT_EQ(p.pasteboard.changeCount(), clipboardCount);
    EXPECT_EQ(p.pasteboard.text(), "what the user had copied");
    EXPECT_EQ(p.noticeTitles(), GetParam().noticeTitles);
    EXPECT_FALSE(sharedLogText(logFrom).contains("horse"));
}

// With typing, the password is typed once and the status is "pasted". Without it, the status is
// "failed" and the only notice is "Password not typed".
INSTANTIATE_TEST_SUITE_P(
    Roads, TranscriptionServicePassword,
    ::testing::Values(PasswordRoad{"TypedAsHeard", true, "pasted", {"correct horse battery staple"}, {}},
                      PasswordRoad{"NoTypingHere", false, "failed", {}, {"Password not typed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A window without accessibility (a terminal, a bare X window) that takes the text was pasted into.
TEST_F(TranscriptionServiceTest, AFetchedPasteCountsWithoutAnEditableField) {
    // With no accessibility element, a target that fetches the text still counts as pasted, with
    // no notice, and the clipboard is restored.
    p.makeModelsReady();
    p.accessibility.focused = std::nullopt;
    p.dictate("Note to self.");
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    EXPECT_EQ(p.historyStore.entries().first().pasteStatus, "pasted");
    EXPECT_TRUE(p.noticeTitles().isEmpty());
    EXPECT_EQ(p.pasteboard.text(), "what the user had copied");
}

// Another process holds the history database while the target, busy for a second, fetches the text.
TEST_F(TranscriptionServiceTest, ADatabaseLockedDuringThePasteDoesNotPasteTheOldClipboard) {
    // The onPaste hook runs at paste time. It starts python3 to hold an exclusive SQLite lock on
    // the history database for 1.5 s, and blocks until "locked" is printed so the lock is surely
    // held. It then schedules the target's fetch 1 s later. The fetch must still find the
    // dictation rather than the restored clipboard. waitForFinished at the end keeps the child
    // process from outliving the QProcess.
    p.makeModelsReady();
    QProcess holder;
    p.keyboard.onPaste = [&] {
        holder.start("/usr/bin/python3", {"-c",
                                          "import sqlite3, sys, time\n"
                                          "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                          "c.execute('BEGIN EXCLUSIVE')\n"
                                          "print('locked', flush=True)\n"
                                          "time.sleep(1.5)\n"
                                          "c.execute('COMMIT')\n",
                                          p.historyStore.databaseURL()});
        ASSERT_TRUE(holder.waitForReadyRead(10000));
        QTimer::singleShot(1000, &p.context, [&] { p.pasteboard.fetchByTarget(); });
    };
    p.dictate("Locked out.");
    EXPECT_EQ(p.pasteboard.fetchedTexts, QStringList{"Locked out. "});
    EXPECT_EQ(p.pasteboard.text(), "what the user had copied");
    ASSERT_TRUE(waitUntil([&] { return p.historyStore.entries().size() == 1; }));
    EXPECT_EQ(p.historyStore.entries().first().pasteStatus, "pasted");
    holder.waitForFinished();
}

// Traced: 300 s gives 5 minutes; 90 and 119 round down to 1; 120 and 150 give 2; 30 reads as 60
// and gives 1. The true argument marks each dictation as having hit the maximum. Notices are
// cleared first, so index 0 is this iteration's.
TEST_F(TranscriptionServiceTest, TheMaximumLengthNoticeNamesWholeMinutes) {
    p.makeModelsReady();
    // 30 lies outside the 60 to 900 s the settings offer and reads as the nearest bound, 60.
    const std::pair<int, int> cases[] = {{300, 5}, {30, 1}, {60, 1}, {90, 1}, {150, 2}, {119, 1}, {120, 2}};
    for (auto [maxDurationSec, minutes] : cases) {
        p.notices->added.clear();
        p.preferences.setMaxDurationSec(maxDurationSec);
        p.dictate("Long talk.", true);
        ASSERT_FALSE(p.notices->added.empty());
        EXPECT_EQ(p.notices->added[0].title, "Reached max recording length");
        EXPECT_EQ(p.notices->added[0].body, QString("Transcribing the first %1 minutes.").arg(minutes))
            << maxDurationSec;
    }
}

// Retrying an unknown id completes and adds nothing. A real retry transcribes a retry copy of the
// audio and adds a new entry with a new id and the same duration. The original entry and its audio
// file stay as they were. Entry order is not assumed, so the new entry is picked by id.
TEST_F(TranscriptionServiceTest, RetryRunsAgainOnACopyAndLeavesTheEntryAlone) {
    p.makeModelsReady();
    p.dictate("First take.");
    auto original = p.historyStore.entries().first();

    bool done = false;
    deliver(p.service.retry("NO-SUCH-ID"), &p.context, [&](const Outcome<void>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(p.historyStore.entries().size(), 1);

    p.speech->succeedWith({"second take", 2.4, 0.05, {}});
    done = false;
    deliver(p.service.retry(original.id), &p.context, [&](const Outcome<void>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(p.historyStore.entries().size(), 2);
    auto retried = p.historyStore.entries();
    EXPECT_TRUE(retried.contains(original)) << "the retried entry is unchanged";
    auto fresh = retried.first().id == original.id ? retried.last() : retried.first();
    EXPECT_NE(fresh.id, original.id);
    EXPECT_EQ(fresh.durationMs, original.durationMs);
    EXPECT_TRUE(p.speech->requestedFiles().last().contains("/Orlavine-retry-"));
    EXPECT_TRUE(QFileInfo::exists(*original.audioPath));
}

// With no audio kept, retry completes without adding an entry.
TEST_F(TranscriptionServiceTest, RetryOfAnEntryWithoutAudioDoesNothing) {
    p.makeModelsReady();
    p.preferences.setKeepAudio(false);
    p.dictate("No audio kept.");
    bool done = false;
    deliver(p.service.retry(p.historyStore.entries().first().id), &p.context,
            [&](const Outcome<void>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(p.historyStore.entries().size(), 1);
}

class RetriedDuration : public TranscriptionServiceTest, public ::testing::WithParamInterface<qint64> {};

// The engine reports length 0, so the stored duration comes from the recording's seconds,
// GetParam()/1000 as a double. For 1001, 1.001 is stored just below itself, so truncating after
// multiplying by 1000 would give 1000. Both the original and the retried entry must hold the exact
// milliseconds.
TEST_P(RetriedDuration, IsTheStoredOneToTheMillisecond) {
    p.makeModelsReady();
    p.speech->succeedWith({"first take", 0, 0.05, {}});
    p.process({{p.recording(), static_cast<double>(GetParam()) / 1000}, false});
    ASSERT_EQ(p.historyStore.entries().size(), 1);
    auto original = p.historyStore.entries().first();
    ASSERT_EQ(original.durationMs, GetParam());
    bool done = false;
    deliver(p.service.retry(original.id), &p.context, [&](const Outcome<void>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(p.historyStore.entries().size(), 2);
    for (const auto& entry : p.historyStore.entries())
        EXPECT_EQ(entry.durationMs, GetParam());
}

// Durations that seconds in a double do not hold exactly, and ones that they do.
INSTANTIATE_TEST_SUITE_P(Milliseconds, RetriedDuration,
                         ::testing::Values(qint64{1001}, qint64{1003}, qint64{128003}, qint64{524286},
                                           qint64{2500}, qint64{900000}));

// Once the archived file is removed, retry neither adds an entry nor asks the speech runtime
// again, which leaves the single request from the dictation.
TEST_F(TranscriptionServiceTest, RetryOfAnEntryWhoseAudioWasPrunedDoesNothing) {
    p.makeModelsReady();
    p.dictate("Audio pruned later.");
    auto original = p.historyStore.entries().first();
    ASSERT_TRUE(QFile::remove(*original.audioPath));
    bool done = false;
    deliver(p.service.retry(original.id), &p.context, [&](const Outcome<void>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(p.historyStore.entries().size(), 1);
    EXPECT_EQ(p.speech->requestedFiles().size(), 1);
}

// Plain transcribe fails at once while the models prepare, and it leaves the recording file in
// place.
TEST_F(TranscriptionServiceTest, PlainTranscriptionFailsWhileTheModelsPrepare) {
    std::optional<QString> failure;
    deliver(p.service.transcribe({p.recording(), 1}), &p.context,
            [&](const Outcome<TranscriptionResult>& outcome) {
                try {
                    outcome.rethrow();
                } catch (const TranscriptionError& error) {
                    failure = error.description();
                }
            });
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, "Local transcription error: Orlavine is still preparing its on-device models.");
    EXPECT_TRUE(QFileInfo::exists(p.lastRecording)) << "the file stays the caller's";
}

// Wired as the composition root does: the history's failure becomes the notice.
TEST_F(TranscriptionServiceTest, DictationsWhileTheHistoryFileIsHeldArePastedShownAndSavedOnceItLetsGo) {
    // waitUntilSaved makes sure the database file is written before the holder takes its exclusive
    // transaction, which blocks every write. Both dictations are pasted and listed in memory, and
    // a retry finds the audio of an entry not yet written. The cannotSave connection raises the
    // notice within 10 s. After COMMIT, unsavedChanges drains to 0 and all three rows and usage
    // rows are saved, with the notice shown only once.
    p.makeModelsReady();
    ASSERT_TRUE(waitUntilSaved(p.historyStore));
    QObject::connect(&p.historyStore, &HistoryStore::cannotSave, &p.notifier,
                     &Notifier::notifyHistoryUnavailable);
    Database holder(p.historyStore.databaseURL(), Database::Access::ReadWrite);
    holder.execute("BEGIN EXCLUSIVE");

    p.dictate("First words.");
    p.dictate("Second words.");
    EXPECT_EQ(p.keyboard.pastes, 2);
    ASSERT_EQ(p.historyStore.entries().size(), 2) << "shown at once";
    // The retry finds the audio of an entry the file has not taken yet.
    bool retried = false;
    deliver(p.service.retry(p.historyStore.entries().last().id), &p.context,
            [&](const Outcome<void>&) { retried = true; });
    ASSERT_TRUE(waitUntil([&] { return retried; }));
    EXPECT_EQ(p.historyStore.entries().size(), 3);
    ASSERT_TRUE(waitUntil([&] { return p.noticeTitles().contains("Dictations cannot be saved"); },
                          std::chrono::seconds(10)));

    holder.execute("COMMIT");
    ASSERT_TRUE(waitUntil([&] { return p.historyStore.unsavedChanges() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(p.usageRows().size(), 3u);
    EXPECT_EQ(readSavedHistory(p.historyStore,
                               [](Database& database) {
                                   return database.fetchAll("SELECT id FROM transcriptions").size();
                               }),
              3u);
    EXPECT_EQ(p.noticeTitles().count("Dictations cannot be saved"), 1);
}

} // namespace
