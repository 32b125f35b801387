/*
 * Builds the history settings pane: two steppers for how many days and how many entries history
 * keeps, plus buttons that reveal the database file and clear everything. Each stepper writes
 * straight to Preferences. Preferences::changed drives refresh, which copies the stored values
 * back into the steppers and their text labels. Clearing asks first in a window-modal box, then
 * empties both the history store and the audio archive.
 */
#include "UI/HistorySettingsView.h"

#include "Audio/AudioArchive.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/StorageError.h"
#include "UI/SettingsForm.h"
#include "UI/StepperSpinBox.h"
#include "UI/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

const QColor kSystemRed(0xFF, 0x3B, 0x30);

QLabel* valueLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    setTextOpacity(*label, kSecondaryOpacity);
    return label;
}

// The row's caption is parented to the stepper's parent. The stretch pushes the value label and
// the stepper to the right edge.
void addStepperRow(QVBoxLayout* section, const QString& text, QLabel* value, StepperSpinBox* stepper) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(text, stepper->parentWidget()));
    row->addStretch(1);
    row->addWidget(value);
    row->addWidget(stepper);
    section->addLayout(row);
}

} // namespace

HistorySettingsView::HistorySettingsView(Services services, QWidget* parent)
    : SectionContent(parent), m_services(std::move(services)) {
    auto* form = new SettingsForm(this);
    auto* retention = form->addSection("Retention");
    m_retention = new StepperSpinBox(1, 365, 1, this);
    m_retention->setObjectName("keepForStepper");
    m_retentionValue = valueLabel(this);
    m_retentionValue->setObjectName("keepForValueLabel");
    addStepperRow(retention, "Keep for", m_retentionValue, m_retention);
    m_maxEntries = new StepperSpinBox(50, 10000, 50, this);
    m_maxEntries->setObjectName("keepAtMostStepper");
    m_maxEntriesValue = valueLabel(this);
    m_maxEntriesValue->setObjectName("keepAtMostValueLabel");
    addStepperRow(retention, "Keep at most", m_maxEntriesValue, m_maxEntries);
    // Each step is saved at once; refresh then updates the text beside the stepper.
    connect(m_retention, &QSpinBox::valueChanged, this, [this](int value) {
        m_services.preferences.setRetentionDays(value);
        refresh();
    });
    connect(m_maxEntries, &QSpinBox::valueChanged, this, [this](int value) {
        m_services.preferences.setMaxHistoryEntries(value);
        refresh();
    });

    // An untitled section that holds only the two action buttons.
    auto* actions = form->addSection({});
    auto* reveal = new QPushButton("Reveal database in File Manager", this);
    reveal->setObjectName("revealDatabaseInFileManagerButton");
    connect(reveal, &QPushButton::clicked, this, &HistorySettingsView::revealDatabase);
    auto* clear = new QPushButton("Clear all history…", this);
    clear->setObjectName("clearAllHistoryButton");
    auto palette = clear->palette();
    palette.setColor(QPalette::ButtonText, kSystemRed);
    clear->setPalette(palette);
    connect(clear, &QPushButton::clicked, this, &HistorySettingsView::confirmClear);
    actions->addWidget(reveal, 0, Qt::AlignLeft);
    actions->addWidget(clear, 0, Qt::AlignLeft);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    connect(&m_services.preferences, &Preferences::changed, this, &HistorySettingsView::refresh);
    refresh();
}

// Reads the stored values rather than the steppers, so the pane follows changes made anywhere. The
// blockers keep setValue silent; without them valueChanged would write the same value back to
// Preferences and call refresh again.
void HistorySettingsView::refresh() {
    const int days = m_services.preferences.retentionDays();
    const int entries = m_services.preferences.maxHistoryEntries();
    {
        const QSignalBlocker blockRetention(m_retention);
        const QSignalBlocker blockEntries(m_maxEntries);
        m_retention->setValue(days);
        m_maxEntries->setValue(entries);
    }
    m_retentionValue->setText(QString::number(days) + " days");
    m_maxEntriesValue->setText(QString::number(entries) + " entries");
}

void HistorySettingsView::revealDatabase() {
    QString path;
    // If the store cannot give its database location, the click does nothing and shows no message.
    try {
        path = m_services.historyStore.databaseURL();
    } catch (const StorageError&) {
        return;
    }
    m_services.revealInFileManager(path);
}

void HistorySettingsView::confirmClear() {
    // At most one confirmation box: while m_confirmation is set, another click does nothing.
    if (m_confirmation)
        return;
    auto* box = new QMessageBox(this);
    // The box deletes itself when it closes, whatever button closed it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText("Delete all transcription history?");
    box->setInformativeText(
        "This removes every transcription, all edits, and all archived audio. This cannot be undone.");
    auto* deleteButton = box->addButton("Delete everything", QMessageBox::DestructiveRole);
    deleteButton->setObjectName("deleteEverythingButton");
    auto* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName("cancelButton");
    // Cancel is both default and escape button, so Return or Escape never deletes anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Only the destructive button clears; any other button just closes the box.
    connect(box, &QMessageBox::buttonClicked, this, [this, deleteButton](QAbstractButton* button) {
        if (button == deleteButton)
            clearAll();
    });
    m_confirmation = box;
    box->open();
}

// Reached only through the confirmation box. Empties the history store first and then the archived
// recordings.
void HistorySettingsView::clearAll() {
    m_services.historyStore.deleteAll();
    m_services.audioArchive.deleteAll();
}
