#pragma once

#include "UI/Settings/SettingsPage.h"

class DeviceMonitor;
class Preferences;
class PreferenceStepper;
class QComboBox;

// The Audio settings pane: the microphone, the duration limits and how many recordings are kept.
class AudioSettingsView : public SettingsPage {
    Q_OBJECT

public:
    // The tag of "System default"; it is never stored: choosing it removes "inputDeviceUID".
    static constexpr const char* kSystemDefaultTag = "__default__";

    AudioSettingsView(Preferences& preferences, DeviceMonitor& devices, QWidget* parent = nullptr);

    QComboBox* microphonePicker() const { return m_microphone; }

    static QString minimumDurationText(int milliseconds);
    static QString maximumDurationText(int seconds);
    static QString clipsText(int count);

private:
    void rebuildMicrophones();
    void selectMicrophone();
    void chooseMicrophone(int index);

    Preferences& m_preferences;
    DeviceMonitor& m_devices;
    QComboBox* m_microphone;
    PreferenceStepper* m_keepLast = nullptr;
};
