/*
 * Builds the storage settings page: two steppers for retention preferences and a section with two
 * buttons. One button reveals the database file and the other clears all history. Both buttons
 * call private slots that reach the stores through the Services bundle this view holds. Clearing
 * goes through a message box tracked by a QPointer, so only one confirmation exists at a time. The
 * pointer empties itself once the box deletes itself on close.
 */
#include "UI/Settings/StorageSettingsView.h"

#include "Audio/AudioArchive.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/StorageError.h"
#include "Style/Ink.h"
#include "UI/Settings/SettingsForm.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/PreferenceStepper.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

StorageSettingsView::StorageSettingsView(Services services, QWidget* parent)
    : SettingsPage(parent), m_services(std::move(services)) {
    auto* retention = addSection("Retention");
    // The formatter turns a stored value such as 30 into the text "30 days".
    auto* keepFor = new PreferenceStepper(
        m_services.preferences, "retentionDays", "Keep for", {1, 365, 1},
        [](int days) { return QString::number(days) + " days"; }, this);
    keepFor->setObjectName("keepForStepper");
    retention->addWidget(keepFor);
    // The formatter turns 500 into "500 entries".
    auto* keepAtMost = new PreferenceStepper(
        m_services.preferences, "maxHistoryEntries", "Keep at most", {50, 10000, 50},
        [](int entries) { return QString::number(entries) + " entries"; }, this);
    keepAtMost->setObjectName("keepAtMostStepper");
    retention->addWidget(keepAtMost);

    // An untitled section holding only the two buttons. Each is left-aligned, so it keeps its
    // hinted width instead of stretching across the box.
    auto* actions = addSection({});
    auto* reveal = ActionButton::bordered("Reveal database in File Manager", this);
    reveal->setObjectName("revealDatabaseInFileManagerButton");
    connect(reveal, &QPushButton::clicked, this, &StorageSettingsView::revealDatabase);
    auto* clear = ActionButton::bordered("Clear all history…", this);
    clear->setObjectName("clearAllHistoryButton");
    auto palette = clear->palette();
    // The clear button's text colour comes from Ink::readable, given the button's palette and
    // kSystemRed, marking the destructive action.
    palette.setColor(QPalette::ButtonText, Ink::readable(palette, kSystemRed));
    clear->setPalette(palette);
    connect(clear, &QPushButton::clicked, this, &StorageSettingsView::confirmClear);
    actions->addWidget(reveal, 0, Qt::AlignLeft);
    actions->addWidget(clear, 0, Qt::AlignLeft);
}

// If the store cannot report its database location and throws StorageError, nothing is revealed
// and the error goes no further.
void StorageSettingsView::revealDatabase() {
    QString path;
    try {
        path = m_services.historyStore.databaseURL();
    } catch (const StorageError&) {
        return;
    }
    m_services.revealInFileManager(path);
}

// A second click while the box is still open returns here. Once the box is deleted on close, the
// QPointer turns null and the next click builds a new box.
void StorageSettingsView::confirmClear() {
    if (m_confirmation)
        return;
    auto* box = new QMessageBox(this);
    // The box deletes itself when closed, which is what nulls m_confirmation.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText("Delete all transcription history?");
    box->setInformativeText(
        "This removes every transcription, all edits, and all archived audio. This cannot be undone.");
    auto* deleteButton = box->addButton("Delete everything", QMessageBox::DestructiveRole);
    deleteButton->setObjectName("deleteEverythingButton");
    auto* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName("cancelButton");
    styleConfirmation(*box, *deleteButton);
    // Cancel is both the default and the escape button, so Return or Escape in the box never
    // deletes anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Only a click on the destructive button calls clearAll; the lambda compares button pointers,
    // not roles.
    connect(box, &QMessageBox::buttonClicked, this, [this, deleteButton](QAbstractButton* button) {
        if (button == deleteButton)
            clearAll();
    });
    m_confirmation = box;
    box->open();
}

// History is deleted before the audio archive. If the history store's deleteAll throws, the
// archive's deleteAll is never reached.
void StorageSettingsView::clearAll() {
    m_services.historyStore.deleteAll();
    m_services.audioArchive.deleteAll();
}
