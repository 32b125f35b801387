#pragma once

#include "UI/Settings/SettingsPage.h"

#include <QMessageBox>
#include <QPointer>
#include <functional>

class AudioArchive;
class HistoryStore;
class Preferences;

// The storage pane: how long and how much history is kept, the database shown in the file manager, and
// clearing all history after a confirmation.
class StorageSettingsView : public SettingsPage {
    Q_OBJECT

public:
    struct Services {
        Preferences& preferences;
        HistoryStore& historyStore;
        AudioArchive& audioArchive;
        // Shows a file selected in the file manager.
        std::function<void(const QString&)> revealInFileManager;
    };

    explicit StorageSettingsView(Services services, QWidget* parent = nullptr);

    // The open "Delete all transcription history?" dialog, if any.
    QMessageBox* confirmation() const { return m_confirmation; }

private:
    void revealDatabase();
    void confirmClear();
    void clearAll();

    Services m_services;
    QPointer<QMessageBox> m_confirmation;
};
