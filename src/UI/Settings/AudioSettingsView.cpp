/*
 * Builds the audio pane: a microphone picker filled from the device monitor, two steppers for the
 * recording length limits, and an audio-retention toggle with a clip-count stepper. The picker's
 * first entry always stands for the system default, which maps to no stored device. Only a user's
 * pick writes the preference. A change in the device list rebuilds the picker, and any preference
 * change reselects the stored device. "Keep last" is enabled only while keeping audio is on.
 */
#include "UI/Settings/AudioSettingsView.h"

#include "Audio/DeviceMonitor.h"
#include "Storage/Preferences.h"
#include "UI/Settings/SettingsForm.h"
#include "UI/Widgets/PreferenceStepper.h"
#include "UI/Widgets/PreferenceToggle.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

AudioSettingsView::AudioSettingsView(Preferences& preferences, DeviceMonitor& devices, QWidget* parent)
    : SettingsPage(parent), m_preferences(preferences), m_devices(devices), m_microphone(new QComboBox) {
    auto* input = addSection("Input");
    m_microphone->setObjectName("microphonePicker");
    m_microphone->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_microphone->setMinimumWidth(200);
    m_microphone->setMaximumWidth(320);
    input->addLayout(createLabeledRow("Microphone", m_microphone));

    auto* limits = addSection("Limits");
    auto* minimum = new PreferenceStepper(preferences, "minDurationMs", "Minimum duration", {0, 2000, 50},
                                          &AudioSettingsView::minimumDurationText);
    minimum->arrows()->setObjectName("minimumDurationStepper");
    // The maximum is stored in seconds and shown as minutes and seconds by maximumDurationText.
    auto* maximum = new PreferenceStepper(preferences, "maxDurationSec", "Maximum duration", {60, 900, 30},
                                          &AudioSettingsView::maximumDurationText);
    maximum->arrows()->setObjectName("maximumDurationStepper");
    limits->addWidget(minimum);
    limits->addWidget(maximum);

    auto* retention = addSection("Audio retention");
    auto* keep = new PreferenceToggle(preferences, "keepAudio", "Keep audio for recent transcriptions");
    keep->setObjectName("keepAudioForRecentTranscriptionsToggle");
    m_keepLast = new PreferenceStepper(preferences, "keepAudioCount", "Keep last", {0, 200, 1},
                                       &AudioSettingsView::clipsText);
    m_keepLast->arrows()->setObjectName("keepLastStepper");
    retention->addWidget(keep);
    retention->addWidget(m_keepLast);

    // Only a choice of the user writes: rebuilding and reselecting change the index too.
    connect(m_microphone, &QComboBox::activated, this, &AudioSettingsView::chooseMicrophone);
    connect(&m_devices, &DeviceMonitor::inputsChanged, this, &AudioSettingsView::rebuildMicrophones);
    // Any preference change, not only the device or keepAudio, reselects the picker and sets the
    // stepper's enabled state again. Repeating both has no further effect.
    connect(&m_preferences, &Preferences::changed, this, [this] {
        selectMicrophone();
        m_keepLast->setEnabled(m_preferences.keepAudio());
    });
    // rebuildMicrophones ends by selecting the stored device, so the picker starts on the saved
    // choice.
    rebuildMicrophones();
    m_keepLast->setEnabled(m_preferences.keepAudio());
}

QString AudioSettingsView::minimumDurationText(int milliseconds) {
    return QString::number(milliseconds) + " ms";
}

QString AudioSettingsView::maximumDurationText(int seconds) {
    // Integer division and remainder split the seconds. For example, 150 gives "2 min 30 s" and 60
    // gives "1 min 0 s".
    return QString::number(seconds / 60) + " min " + QString::number(seconds % 60) + " s";
}

QString AudioSettingsView::clipsText(int count) {
    return QString::number(count) + " clips";
}

void AudioSettingsView::rebuildMicrophones() {
    // The box's signals are blocked while it is cleared and refilled, so the index changes along
    // the way reach no listener.
    const QSignalBlocker blocker(m_microphone);
    m_microphone->clear();
    // Each item's data is the device uid, or the default tag for the first entry. chooseMicrophone
    // reads this data back.
    m_microphone->addItem("System default", QString::fromUtf8(kSystemDefaultTag));
    for (const auto& device : m_devices.inputs())
        m_microphone->addItem(device.name, device.uid);
    selectMicrophone();
}

void AudioSettingsView::selectMicrophone() {
    const auto stored = m_preferences.inputDeviceUID();
    const QSignalBlocker blocker(m_microphone);
    // A stored device that is not listed selects nothing, so the picker shows no entry.
    m_microphone->setCurrentIndex(stored ? m_microphone->findData(*stored) : 0);
}

void AudioSettingsView::chooseMicrophone(int index) {
    const QString tag = m_microphone->itemData(index).toString();
    // The default tag clears the stored uid. Any other tag is a device uid and is stored as it is.
    if (tag == QString::fromUtf8(kSystemDefaultTag))
        m_preferences.setInputDeviceUID(std::nullopt);
    else
        m_preferences.setInputDeviceUID(tag);
}
