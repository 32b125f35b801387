/*
 * Drives the Quick Dictate controller end to end over a rig with a real recorder, stores and
 * archive, and a speech engine faked at its client. The fixture moves the controller through its
 * phases (start, record, stop and transcribe, review, copy and save, reset). It then checks the
 * phase, editor text, clipboard, history entries, recordings left on disk and how many audio mutes
 * are live. Parameterised suites cover four cases: calls made in the wrong phase, which must
 * change nothing; failures that end in the error phase with no recording left; failures whose
 * audio is kept as a failed history entry that a later retry completes; and the copy step with and
 * without edits or kept audio. The last tests cover resets that race a pending mute, a recorder
 * start or a transcription, plus two static helpers that split the provider label and word
 * transcription errors.
 */
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Dictation/QuickDictateRig.h"
#include "Storage/Database.h"
#include "Support/LogCapture.h"
#include "Support/SavedHistory.h"

#include <QFile>
#include <QSignalSpy>
#include <functional>

using namespace std::chrono_literals;

namespace {

using Kind = QuickDictateController::Phase::Kind;

// The engine reply that review scripts by default: padded text and a 1.5 s length. The tests
// expect the phase and editor to get "Hello there" while the history's raw transcript is the
// trimmed "hello there", so the reply is both trimmed and cleaned on its way to review.
const QJsonObject kHelloThere{{"text", "  hello there  "}, {"durationSeconds", 1.5}};

// Each test gets a fresh rig and controller. m_controller is declared after rig, so it is built
// from the rig's services and destroyed before the rig goes.
class QuickDictateControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What earlier tests of this program left while their transcriptions were still running.
        QDir(QuickDictateRig::recordingsFolder()).removeRecursively();
        rig.waitForMicrophone();
    }

    QuickDictateController& controller() { return *m_controller; }
    Kind kind() const { return m_controller->phase().kind; }
    // Transitions finish asynchronously, so this polls the phase kind until it matches or the
    // timeout (8 s by default) passes. It returns false on timeout so callers can ASSERT on it.
    bool reach(Kind wanted, std::chrono::milliseconds timeout = 8s) {
        return waitUntil([&] { return kind() == wanted; }, timeout);
    }
    // Its ASSERTs only return from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. On
    // failure the message prints the numeric kind that was reached instead.
    void record() {
        controller().start();
        ASSERT_TRUE(reach(Kind::Recording)) << static_cast<int>(kind());
        ASSERT_TRUE(rig.recorder.isRecording());
    }
    // Readies the models and scripts the reply before recording, because the speech script answers
    // at the moment the file is handed over; with no reply scripted the request stays open. A
    // failed wait prints the phase message, which carries the error text.
    void review(const QJsonObject& result = kHelloThere) {
        rig.makeModelsReady();
        rig.speech.answer(result);
        ASSERT_NO_FATAL_FAILURE(record());
        controller().stopAndTranscribe();
        ASSERT_TRUE(reach(Kind::Reviewing)) << controller().phase().message.toStdString();
    }
    // The file the engine was asked to transcribe last.
    QString transcribedFile() const {
        // Files are appended in the order the engine received them, so the last is the most
        // recent; with none this gives an empty string.
        auto files = rig.speech.files();
        return files.isEmpty() ? QString() : files.last().first;
    }

    QuickDictateRig rig;
    LogCapture log;
    std::unique_ptr<QuickDictateController> m_controller =
        std::make_unique<QuickDictateController>(rig.services());
};

// A new controller is Idle with no message, zero level and an empty editor.
TEST_F(QuickDictateControllerTest, StartsIdleWithNothingPending) {
    EXPECT_EQ(controller().phase(), QuickDictateController::Phase::of(Kind::Idle));
    EXPECT_EQ(controller().level(), 0.0f);
    EXPECT_EQ(controller().editedText(), "");
}

TEST_F(QuickDictateControllerTest, RecordsSpeechFromTheMicrophoneAndOffersTheTranscriptForReview) {
    rig.makeModelsReady();
    rig.speech.answer(kHelloThere);
    // Text is put in the editor first so the test can show that start clears it.
    controller().setEditedText("left over from before");
    // The spy is attached before start so every level emission during the recording is captured.
    QSignalSpy levels(&controller(), &QuickDictateController::levelChanged);
    controller().start();
    // Start enters Preparing synchronously; this is read at once, without waiting.
    EXPECT_EQ(kind(), Kind::Preparing);
    EXPECT_EQ(controller().editedText(), "") << "a start clears the editor";
    ASSERT_TRUE(reach(Kind::Recording));
    // The rig turns on ducking, so exactly one mute is live while recording.
    EXPECT_EQ(rig.mutes.live(), 1) << "other audio is muted while recording";
    rig.speak("Hello there, this is a quick dictation.");
    controller().stopAndTranscribe();
    // Stopping switches to Transcribing, zeroes the level and stops the recorder before returning;
    // only the review itself is awaited.
    EXPECT_EQ(kind(), Kind::Transcribing);
    EXPECT_EQ(controller().level(), 0.0f);
    EXPECT_FALSE(rig.recorder.isRecording());
    ASSERT_TRUE(reach(Kind::Reviewing));

    bool heard = false;
    // Passes if any emitted level rose above 0.05, which silence would not reach.
    for (const auto& arguments : levels)
        heard = heard || arguments.at(0).toFloat() > 0.05f;
    EXPECT_TRUE(heard) << "the level follows the speech";
    ASSERT_EQ(rig.speech.files().size(), 1);
    // 16 kHz 16-bit audio is 16000 × 2 = 32000 bytes a second, so a larger file holds more than
    // one second.
    EXPECT_GT(rig.speech.files().first().second, 16000 * 2) << "over a second of 16 kHz 16-bit audio";
    const auto& phase = controller().phase();
    EXPECT_EQ(phase.rawText, "Hello there") << "the cleaned text, trimmed";
    EXPECT_EQ(phase.audioSeconds, 1.5) << "the engine's length";
    EXPECT_EQ(phase.providerModel, "parakeet tdt-0.6b-v2-int8");
    EXPECT_EQ(controller().editedText(), "Hello there");
    EXPECT_TRUE(QFileInfo::exists(transcribedFile())) << "kept for review";
    // Unmuting happens asynchronously after review, so it is polled.
    EXPECT_TRUE(waitUntil([&] { return rig.mutes.live() == 0; }));
}

// The reply has no durationSeconds, so the controller falls back to measuring the recording, which
// must lie between 0 and 5 s.
TEST_F(QuickDictateControllerTest, AnEngineWithoutALengthGivesTheRecordingsLength) {
    ASSERT_NO_FATAL_FAILURE(review({{"text", "no length"}}));
    EXPECT_GT(controller().phase().audioSeconds, 0.0);
    EXPECT_LT(controller().phase().audioSeconds, 5.0);
}

// Everything a call in the wrong phase could have touched.
struct Snapshot {
    // The defaulted equality compares all six fields, so any change an ignored call makes fails
    // the comparison.
    QuickDictateController::Phase phase;
    QString editedText;
    qsizetype entries;
    quint64 pasteboardChanges;
    bool recording;
    qsizetype transcriptions;

    bool operator==(const Snapshot&) const = default;
};

using Operation = void (QuickDictateController::*)();

// One phase to reach and the calls that must do nothing there; calls left out of the list are the
// ones valid in that phase.
struct GuardCase {
    const char* name;
    Kind phase;
    std::vector<std::pair<const char*, Operation>> ignored;
};

class QuickDictatePhaseGuard : public QuickDictateControllerTest,
                               public ::testing::WithParamInterface<GuardCase> {
protected:
    // Each parameter runs on a fresh controller, so every case starts from Idle.
    void bringTo(Kind phase) {
        switch (phase) {
        case Kind::Idle:
            return;
        case Kind::Preparing:
            // Holding the mutes blocks the mute factory, so start stays in Preparing until release
            // at the end of the test.
            rig.mutes.hold();
            controller().start();
            ASSERT_EQ(kind(), Kind::Preparing);
            return;
        case Kind::Recording:
            ASSERT_NO_FATAL_FAILURE(record());
            return;
        case Kind::Transcribing:
            rig.makeModelsReady();
            // With no reply scripted the engine keeps the request open. The wait for its one file
            // shows the handoff is done while the phase is still Transcribing.
            rig.speech.hold();
            ASSERT_NO_FATAL_FAILURE(record());
            controller().stopAndTranscribe();
            ASSERT_TRUE(waitUntil([&] { return rig.speech.files().size() == 1; }));
            ASSERT_EQ(kind(), Kind::Transcribing);
            return;
        case Kind::Reviewing:
            ASSERT_NO_FATAL_FAILURE(review());
            return;
        case Kind::Error:
            // A denied microphone makes start fail synchronously, so Error is checked without
            // waiting.
            rig.setMicrophone(MicrophoneAuthorization::denied);
            controller().start();
            ASSERT_EQ(kind(), Kind::Error);
            return;
        case Kind::Done:
            ASSERT_NO_FATAL_FAILURE(review());
            // Copy and save finishes synchronously, so Done is reached before it returns.
            controller().copyAndSave();
            ASSERT_EQ(kind(), Kind::Done);
            return;
        }
    }
    Snapshot snapshot() {
        return {controller().phase(),         controller().editedText(),  rig.historyStore.entries().size(),
                rig.pasteboard.changeCount(), rig.recorder.isRecording(), rig.speech.files().size()};
    }
};

TEST_P(QuickDictatePhaseGuard, CallsOutsideTheirPhaseChangeNothing) {
    const auto& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(bringTo(row.phase));
    for (const auto& [name, operation] : row.ignored) {
        const auto before = snapshot();
        QSignalSpy phases(&controller(), &QuickDictateController::phaseChanged);
        (controller().*operation)();
        EXPECT_EQ(snapshot(), before) << name;
        EXPECT_EQ(phases.count(), 0) << name;
    }
    // Lets a mute held for the Preparing case complete, so the pending start can finish before
    // teardown.
    rig.mutes.release();
}

// Named pairs, so a failing expectation names the call that changed something.
const std::pair<const char*, Operation> kStart{"start", &QuickDictateController::start};
const std::pair<const char*, Operation> kStop{"stopAndTranscribe",
                                              &QuickDictateController::stopAndTranscribe};
const std::pair<const char*, Operation> kCopy{"copyAndSave", &QuickDictateController::copyAndSave};

// For example, Recording ignores start and copy but not stop, Reviewing ignores start and stop but
// not copy, and Idle ignores everything except start. The name generator turns each row's name
// into the test name.
INSTANTIATE_TEST_SUITE_P(Phases, QuickDictatePhaseGuard,
                         ::testing::Values(GuardCase{"idle", Kind::Idle, {kStop, kCopy}},
                                           GuardCase{"preparing", Kind::Preparing, {kStart, kStop, kCopy}},
                                           GuardCase{"recording", Kind::Recording, {kStart, kCopy}},
                                           GuardCase{
                                               "transcribing", Kind::Transcribing, {kStart, kStop, kCopy}},
                                           GuardCase{"reviewing", Kind::Reviewing, {kStart, kStop}},
                                           GuardCase{"error", Kind::Error, {kStart, kStop, kCopy}},
                                           GuardCase{"done", Kind::Done, {kStart, kStop, kCopy}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    // Brings the controller to the failure; returns the message it must show.
    std::function<QString(QuickDictateControllerTest&)> fail;
};

// Republishes the fixture's protected members as public, so the free lambdas in the table can
// reach them once they cast the base reference back.
class QuickDictateFailure : public QuickDictateControllerTest,
                            public ::testing::WithParamInterface<FailureCase> {
public:
    using QuickDictateControllerTest::controller;
    using QuickDictateControllerTest::log;
    using QuickDictateControllerTest::reach;
    using QuickDictateControllerTest::record;
    using QuickDictateControllerTest::review;
    using QuickDictateControllerTest::rig;
};

TEST_P(QuickDictateFailure, ShowsItsMessageAndLeavesNoRecordingBehind) {
    // The row drives the failure and returns the message expected in the Error phase.
    const QString expected = GetParam().fail(*this);
    ASSERT_TRUE(reach(Kind::Error)) << static_cast<int>(kind());
    EXPECT_EQ(controller().phase().message, expected);
    EXPECT_FALSE(rig.recorder.isRecording());
    EXPECT_TRUE(rig.historyStore.entries().isEmpty());
    EXPECT_EQ(rig.pasteboard.changeCount(), 0u);
    EXPECT_TRUE(waitUntil([&] { return rig.mutes.live() == 0; })) << "other audio comes back";
    // Temporary recordings are checked after the reset, so any file still pending at the error
    // must be gone by then.
    controller().reset();
    EXPECT_TRUE(QuickDictateRig::temporaryRecordings().isEmpty())
        << QuickDictateRig::temporaryRecordings().join(", ").toStdString();
}

// Sets the status the microphone reports now and the status it gives once asked. All three
// microphone rows expect the same kMicrophoneOff message.
QString microphoneState(QuickDictateControllerTest& test, int status, int afterRequest) {
    // The cast is valid because the object passed in is always a QuickDictateFailure.
    auto& self = static_cast<QuickDictateFailure&>(test);
    self.rig.microphone->statusAfterRequest = afterRequest;
    self.rig.setMicrophone(status);
    self.controller().start();
    return QuickDictateController::kMicrophoneOff;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, QuickDictateFailure,
    ::testing::Values(FailureCase{"microphoneDenied",
                                  [](auto& test) {
                                      return microphoneState(test, MicrophoneAuthorization::denied,
                                                             MicrophoneAuthorization::denied);
                                  }},
                      FailureCase{"microphoneRestricted",
                                  [](auto& test) {
                                      return microphoneState(test, MicrophoneAuthorization::restricted,
                                                             MicrophoneAuthorization::restricted);
                                  }},
                      FailureCase{"microphoneRefusedWhenAsked",
                                  [](auto& test) {
                                      // Undecided at first and denied once asked covers a refused
                                      // permission prompt.
                                      return microphoneState(test, MicrophoneAuthorization::notDetermined,
                                                             MicrophoneAuthorization::denied);
                                  }},
                      FailureCase{"recorderCannotCreateItsFile",
                                  [](auto& test) {
                                      auto& self = static_cast<QuickDictateFailure&>(test);
                                      // A file where the recordings' folder belongs.
                                      QDir(QuickDictateRig::recordingsFolder()).removeRecursively();
                                      // A plain file at the folder's path keeps the recorder from
                                      // creating its recording there.
                                      writeFile(QuickDictateRig::recordingsFolder(), "in the way");
                                      self.controller().start();
                                      EXPECT_TRUE(self.reach(Kind::Error));
                                      // Removes the blocking file once Error is reached, so the
                                      // recordings folder can be made again.
                                      QFile::remove(QuickDictateRig::recordingsFolder());
                                      QString message = self.controller().phase().message;
                                      EXPECT_TRUE(message.startsWith("Couldn't start recording: "))
                                          << message.toStdString();
                                      // The warning logged must carry the same detail as the
                                      // message after its fixed prefix.
                                      EXPECT_TRUE(self.log.contains(
                                          " WARN Quick Dictate start failed: " +
                                          message.mid(QString("Couldn't start recording: ").size()) + "\n"));
                                      return message;
                                  }},
                      FailureCase{"recordingTakenAwayBeforeTheStop",
                                  [](auto& test) {
                                      auto& self = static_cast<QuickDictateFailure&>(test);
                                      self.record();
                                      // The recorder is cancelled behind the controller's back, so
                                      // the stop finds no audio and reports kNoAudio.
                                      self.rig.recorder.cancel();
                                      self.controller().stopAndTranscribe();
                                      return QString(QuickDictateController::kNoAudio);
                                  }},
                      FailureCase{"onlyWhitespaceRecognised",
                                  [](auto& test) {
                                      auto& self = static_cast<QuickDictateFailure&>(test);
                                      self.rig.makeModelsReady();
                                      // A reply of only whitespace trims to nothing and is
                                      // reported as kNothingHeard.
                                      self.rig.speech.answer({{"text", " \n\t "}});
                                      self.record();
                                      self.controller().stopAndTranscribe();
                                      return QString(QuickDictateController::kNothingHeard);
                                  }},
                      FailureCase{"editorEmptied",
                                  [](auto& test) {
                                      auto& self = static_cast<QuickDictateFailure&>(test);
                                      self.review();
                                      // An editor holding only whitespace makes copy fail with
                                      // kNothingToSave. The test also checks that no history entry
                                      // or clipboard change results.
                                      self.controller().setEditedText(" \n ");
                                      self.controller().copyAndSave();
                                      return QString(QuickDictateController::kNothingToSave);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// message is what the history entry stores; shown is what the error pane displays, the same text
// followed by a note that the audio was saved.
struct KeptFailureCase {
    const char* name;
    // Brings the recording to its failure.
    std::function<void(QuickDictateControllerTest&)> fail;
    QString message;
    QString provider;
    QString model;
    // What the error pane shows.
    QString shown;
};

class QuickDictateKeptFailure : public QuickDictateControllerTest,
                                public ::testing::WithParamInterface<KeptFailureCase> {
public:
    using QuickDictateControllerTest::controller;
    using QuickDictateControllerTest::record;
    using QuickDictateControllerTest::rig;
};

// A recording that could not be transcribed is kept in the history with its audio, as a shortcut
// dictation's is, and the message says where it went; History's retry transcribes it.
TEST_P(QuickDictateKeptFailure, KeepsTheRecordingAsAFailedEntryToRetry) {
    rig.preferences.setKeepAudio(true);
    ASSERT_NO_FATAL_FAILURE(record());
    // Speech is played so the kept audio exceeds the durationMs > 500 and file size > 16000 byte
    // checks below.
    rig.speak("Keep this recording.");
    GetParam().fail(*this);
    ASSERT_TRUE(reach(Kind::Error)) << static_cast<int>(kind());
    EXPECT_EQ(controller().phase().message, GetParam().shown);
    EXPECT_FALSE(rig.recorder.isRecording());
    EXPECT_EQ(rig.pasteboard.changeCount(), 0u);
    EXPECT_TRUE(waitUntil([&] { return rig.mutes.live() == 0; })) << "other audio comes back";

    // Exactly one entry, marked failed for both transcription and paste, with the stored error and
    // the provider and model that were tried.
    ASSERT_EQ(rig.historyStore.entries().size(), 1);
    const auto failed = rig.historyStore.entries().first();
    EXPECT_EQ(failed.transcriptionStatus, "failed");
    EXPECT_EQ(failed.pasteStatus, "failed");
    EXPECT_EQ(failed.errorMessage, GetParam().message);
    EXPECT_EQ(failed.provider, GetParam().provider);
    EXPECT_EQ(failed.model, GetParam().model);
    EXPECT_GT(failed.durationMs, 500);
    ASSERT_TRUE(failed.audioPath.has_value());
    // More than 16000 bytes is over half a second of 16 kHz 16-bit audio.
    EXPECT_GT(QFileInfo(*failed.audioPath).size(), 16000) << "the recording itself";
    // The audio moved into the history, so nothing stays in the temporary folder.
    EXPECT_TRUE(QuickDictateRig::temporaryRecordings().isEmpty());

    rig.makeModelsReady();
    rig.speech.answer({{"text", "Kept and retried"}});
    bool retried = false;
    // deliver runs the callback when the retry's future finishes. The retry adds a second entry,
    // which the list then holds first with the new transcript.
    deliver(rig.service.retry(failed.id), &rig.service, [&](const Outcome<void>&) { retried = true; });
    ASSERT_TRUE(waitUntil([&] { return retried; }));
    ASSERT_EQ(rig.historyStore.entries().size(), 2);
    EXPECT_EQ(rig.historyStore.entries().first().finalTranscript, "Kept and retried");
    controller().reset();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, QuickDictateKeptFailure,
    ::testing::Values(
        KeptFailureCase{
            "modelsStillPreparing",
            [](auto& test) {
                // The models were never made ready, so the stop fails before the engine receives
                // any file.
                auto& self = static_cast<QuickDictateKeptFailure&>(test);
                self.controller().stopAndTranscribe();
                EXPECT_TRUE(self.rig.speech.files().isEmpty());
            },
            QuickDictateController::kStillPreparing, "on-device", "",
            "Orlavine is still preparing its on-device models. Check Settings → Transcription for "
            "progress. Audio saved — retry from History."},
        KeptFailureCase{"modelsFailed",
                        [](auto& test) {
                            auto& self = static_cast<QuickDictateKeptFailure&>(test);
                            // Preparing the cleanup model with loads failing stores a model
                            // failure on the service. The stop then reports that stored failure,
                            // naming the provider as on-device with no model.
                            self.rig.cleanup->failLoadsWith("Could not reach the model hub.");
                            self.rig.qwenCleanupModel.prepare();
                            ASSERT_TRUE(
                                waitUntil([&] { return self.rig.service.modelFailure().has_value(); }));
                            self.rig.cleanup->failLoadsWith({});
                            self.controller().stopAndTranscribe();
                        },
                        "Orlavine's on-device models could not be prepared: Could not reach the model hub. "
                        "Try again in Settings → Transcription.",
                        "on-device", "",
                        "Orlavine's on-device models could not be prepared: Could not reach the model hub. "
                        "Try again in Settings → Transcription. Audio saved — retry from History."},
        KeptFailureCase{"workerDiedWhileTranscribing",
                        [](auto& test) {
                            auto& self = static_cast<QuickDictateKeptFailure&>(test);
                            self.rig.makeModelsReady();
                            // Here the engine is reached but fails the request, so the entry names
                            // the parakeet provider and model that were tried.
                            self.rig.speech.fail("The on-device engine stopped unexpectedly");
                            self.controller().stopAndTranscribe();
                        },
                        "Local transcription error: The on-device engine stopped unexpectedly", "parakeet",
                        "tdt-0.6b-v2-int8",
                        "Local transcription error: The on-device engine stopped unexpectedly. Audio saved — "
                        "retry from History."}),
    [](const auto& info) { return std::string(info.param.name); });

// A reset during transcription returns to Idle but keeps the request. Its later answer still
// brings the review, and copying it saves normally.
TEST_F(QuickDictateControllerTest, ATranscriptionUnderWayAtAResetStillEndsInItsReview) {
    rig.makeModelsReady();
    rig.speech.hold();
    ASSERT_NO_FATAL_FAILURE(record());
    controller().stopAndTranscribe();
    ASSERT_TRUE(waitUntil([&] { return rig.speech.files().size() == 1; }));
    controller().reset();
    EXPECT_EQ(kind(), Kind::Idle);
    // Finishes the held request by hand.
    rig.engine->succeed(0, {{"text", "Finished while away"}});
    ASSERT_TRUE(reach(Kind::Reviewing));
    EXPECT_EQ(controller().editedText(), "Finished while away");
    controller().copyAndSave();
    ASSERT_EQ(kind(), Kind::Done);
    ASSERT_EQ(rig.historyStore.entries().size(), 1);
    EXPECT_EQ(rig.historyStore.entries().first().finalTranscript, "Finished while away");
}

TEST_F(QuickDictateControllerTest, MicrophoneGrantedWhenAskedRecords) {
    // An undecided microphone that grants access when asked goes on to record.
    rig.microphone->statusAfterRequest = MicrophoneAuthorization::authorized;
    rig.setMicrophone(MicrophoneAuthorization::notDetermined);
    controller().start();
    EXPECT_TRUE(reach(Kind::Recording));
    controller().reset();
}

// edit is a null QString when the editor is left as transcribed; learned lists the corrections
// expected in the store.
struct CopyCase {
    const char* name;
    QString edit;
    bool keepAudio;
    QString finalTranscript;
    std::vector<std::pair<QString, QString>> learned;
};

class QuickDictateCopy : public QuickDictateControllerTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(QuickDictateCopy, PutsTheTextOnTheClipboardAndInTheHistory) {
    const auto& row = GetParam();
    rig.preferences.setKeepAudio(row.keepAudio);
    rig.preferences.setKeepAudioCount(10);
    ASSERT_NO_FATAL_FAILURE(review());
    const QString recording = transcribedFile();
    // isNull tells the no-edit rows apart from an edit to an empty string.
    if (!row.edit.isNull())
        controller().setEditedText(row.edit);
    // One second of slack below createdAt.
    const auto before = QDateTime::currentDateTimeUtc().addSecs(-1);
    controller().copyAndSave();
    ASSERT_EQ(kind(), Kind::Done);

    EXPECT_EQ(rig.pasteboard.text(), row.finalTranscript);
    ASSERT_EQ(rig.historyStore.entries().size(), 1);
    const auto entry = rig.historyStore.entries().first();
    // The id must be an uppercase string that parses as a UUID.
    EXPECT_EQ(entry.id, entry.id.toUpper());
    EXPECT_FALSE(QUuid::fromString(entry.id).isNull());
    EXPECT_GE(entry.createdAt, before);
    EXPECT_GT(entry.durationMs, 0);
    EXPECT_EQ(entry.provider, "parakeet");
    EXPECT_EQ(entry.model, "tdt-0.6b-v2-int8");
    // The raw transcript is the recogniser's trimmed text, while the final one is what was copied.
    EXPECT_EQ(entry.rawTranscript, "hello there") << "the recogniser's text";
    EXPECT_EQ(entry.finalTranscript, row.finalTranscript);
    EXPECT_FALSE(entry.cleanupApplied);
    EXPECT_EQ(entry.targetBundleID, std::nullopt);
    EXPECT_EQ(entry.pasteStatus, "pasted");
    EXPECT_EQ(entry.transcriptionStatus, "ok");
    EXPECT_EQ(entry.errorMessage, std::nullopt);
    // editedAt is set only when corrections were learned, so adding spaces around unchanged text
    // counts as no edit.
    EXPECT_EQ(entry.editedAt.has_value(), !row.learned.empty());

    std::vector<std::pair<QString, QString>> learned;
    for (const auto& correction : rig.correctionStore.all())
        learned.emplace_back(correction.fromText, correction.toText);
    EXPECT_EQ(learned, row.learned);

    // Either way, the pending recording does not remain where it was transcribed from.
    EXPECT_FALSE(QFileInfo::exists(recording)) << "moved or deleted";
    if (row.keepAudio) {
        // Kept audio is archived as the entry id plus ".wav" in the archive directory.
        const QString archived = rig.archive.directoryURL() + "/" + entry.id + ".wav";
        EXPECT_EQ(entry.audioPath, archived);
        EXPECT_TRUE(QFileInfo::exists(archived));
    } else {
        EXPECT_EQ(entry.audioPath, std::nullopt);
    }
    // Quick Dictate saves no usage row.
    EXPECT_EQ(readSavedHistory(
                  rig.historyStore,
                  [](Database& database) { return database.fetchAll("SELECT provider FROM usage").size(); }),
              0u)
        << "no usage row";
    controller().reset();
    EXPECT_TRUE(rig.historyStore.entries().size() == 1) << "reset after done keeps the entry";
}

// Only the "edited" row learns a correction, expected as the pair ("there", "their friend");
// surrounding whitespace is trimmed before comparing.
INSTANTIATE_TEST_SUITE_P(
    Copies, QuickDictateCopy,
    ::testing::Values(
        CopyCase{"unchangedKeepingAudio", QString(), true, "Hello there", {}},
        CopyCase{"unchangedWithoutAudio", QString(), false, "Hello there", {}},
        CopyCase{"onlySpacesAddedAroundIt", "\n  Hello there \n", false, "Hello there", {}},
        CopyCase{"edited", "Hello their, friend", true, "Hello their, friend", {{"there", "their friend"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reset while recording stops the recorder, releases the mute and deletes the temporary file,
// but leaves the editor's text alone.
TEST_F(QuickDictateControllerTest, ResetWhileRecordingDiscardsTheRecordingAndUnmutes) {
    ASSERT_NO_FATAL_FAILURE(record());
    EXPECT_EQ(rig.mutes.live(), 1);
    controller().setEditedText("kept");
    controller().reset();
    EXPECT_EQ(kind(), Kind::Idle);
    EXPECT_FALSE(rig.recorder.isRecording());
    EXPECT_TRUE(waitUntil([&] { return rig.mutes.live() == 0; }));
    EXPECT_TRUE(QuickDictateRig::temporaryRecordings().isEmpty());
    EXPECT_EQ(controller().editedText(), "kept") << "the editor keeps its text";
}

// A reset while reviewing deletes the pending recording and saves nothing to history.
TEST_F(QuickDictateControllerTest, ResetWhileReviewingDeletesThePendingRecording) {
    ASSERT_NO_FATAL_FAILURE(review());
    const QString recording = transcribedFile();
    ASSERT_TRUE(QFileInfo::exists(recording));
    controller().reset();
    EXPECT_EQ(kind(), Kind::Idle);
    EXPECT_FALSE(QFileInfo::exists(recording));
    EXPECT_TRUE(rig.historyStore.entries().isEmpty());
}

// A mute taken directly on the muter survives the controller's reset and destruction, so the
// controller undoes only mutes it made. The test undoes this one itself.
TEST_F(QuickDictateControllerTest, ResetWhileIdleLeavesAMuteItDidNotMakeAlone) {
    // The push-to-talk dictation's mute.
    bool muted = false;
    deliver(rig.muter.mute(), &rig.muter, [&](const Outcome<void>&) { muted = true; });
    ASSERT_TRUE(waitUntil([&] { return muted; }));
    ASSERT_EQ(rig.mutes.live(), 1);
    controller().reset();
    m_controller.reset();
    EXPECT_EQ(rig.mutes.live(), 1);
    rig.muter.unmute(false);
}

TEST_F(QuickDictateControllerTest, AStartResetWhileMutingNeverRecords) {
    // Holding the mutes keeps start in Preparing, so the reset lands while the mute is pending.
    rig.mutes.hold();
    controller().start();
    ASSERT_EQ(kind(), Kind::Preparing);
    controller().reset();
    EXPECT_EQ(kind(), Kind::Idle);
    rig.mutes.release();
    // Once released, the mute is created exactly once and then undone.
    EXPECT_TRUE(waitUntil([&] { return rig.mutes.created() == 1 && rig.mutes.live() == 0; }))
        << "the late mute is undone";
    // Nothing may start for half a second: no engine start logged and no phase change from Idle.
    EXPECT_FALSE(waitUntil([&] { return log.contains("Engine starting") || kind() != Kind::Idle; }, 500ms));
    EXPECT_FALSE(rig.recorder.isRecording());
}

// The controller is destroyed mid-start. The start still succeeds, but its recording is then
// stopped, the mute released and the file removed.
TEST_F(QuickDictateControllerTest, AStartThatFinishesAfterTheViewIsGoneGivesTheMicrophoneBack) {
    QSignalSpy phases(&controller(), &QuickDictateController::phaseChanged);
    controller().start();
    // Gone the moment the recorder has been asked to start.
    ASSERT_TRUE(waitUntil([&] {
        // The reset and destruction run inside the poll, as soon as the log shows the recorder was
        // asked to start.
        if (!log.contains("Engine starting"))
            return false;
        controller().reset();
        m_controller.reset();
        return true;
    }));
    EXPECT_TRUE(waitUntil([&] { return log.contains("Recording started"); })) << "the start did succeed";
    EXPECT_TRUE(waitUntil([&] { return !rig.recorder.isRecording(); }));
    EXPECT_TRUE(waitUntil([&] { return rig.mutes.live() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return QuickDictateRig::temporaryRecordings().isEmpty(); }));
}

// A held transcription answered after a reset and a new recording deletes its own file without
// touching the new recording or the editor.
TEST_F(QuickDictateControllerTest,
       ATranscriptionThatEndsAfterAResetDeletesItsFileAndLeavesTheNewAttemptAlone) {
    rig.makeModelsReady();
    rig.speech.hold();
    ASSERT_NO_FATAL_FAILURE(record());
    controller().stopAndTranscribe();
    ASSERT_TRUE(waitUntil([&] { return rig.speech.files().size() == 1; }));
    const QString first = transcribedFile();
    controller().reset();
    ASSERT_NO_FATAL_FAILURE(record());
    rig.engine->succeed(0, {{"text", "late"}});
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(first); }));
    EXPECT_EQ(kind(), Kind::Recording) << "the late transcript does not replace the new recording";
    EXPECT_EQ(controller().editedText(), "");
    controller().reset();
}

// Leading spaces are dropped, the label splits at its first space, the model keeps any further
// spaces (as in "a  b" to " b"), and an empty or blank label gives "auto".
TEST(QuickDictateProviderModel, SplitsTheLabelAtItsFirstSpace) {
    const struct {
        const char* label;
        const char* provider;
        const char* model;
    } table[] = {
        {"parakeet tdt-0.6b-v2-int8", "parakeet", "tdt-0.6b-v2-int8"},
        {"parakeet", "parakeet", ""},
        {"", "auto", ""},
        {"   ", "auto", ""},
        {"  parakeet v2", "parakeet", "v2"},
        {"parakeet ", "parakeet", ""},
        {"a b c", "a", "b c"},
        {"a  b", "a", " b"},
    };
    for (const auto& row : table) {
        const auto [provider, model] = QuickDictateController::splitProviderModel(row.label);
        EXPECT_EQ(provider, row.provider) << row.label;
        EXPECT_EQ(model, row.model) << row.label;
    }
}

// Transcription errors get their own wording. Any other exception gives its own what() text, as
// "disk full" shows.
TEST(QuickDictateErrorMessage, NamesTheTranscriptionFailure) {
    const struct {
        std::exception_ptr error;
        const char* message;
    } table[] = {
        {std::make_exception_ptr(TranscriptionError::empty()), "No speech detected."},
        {std::make_exception_ptr(TranscriptionError::canceled()), "Canceled."},
        {std::make_exception_ptr(TranscriptionError::localModel("worker exited")),
         "Local transcription error: worker exited"},
        {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
    };
    for (const auto& row : table)
        EXPECT_EQ(QuickDictateController::transcriptionErrorMessage(row.error), row.message);
}

} // namespace
