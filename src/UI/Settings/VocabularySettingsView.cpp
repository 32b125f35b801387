/*
 * Builds the vocabulary page: a table over VocabularyTableModel with VocabularyItemDelegate, an
 * empty-state label laid over the table's viewport, and a From/To/Add row below. New rules go to
 * the store rather than the model: addRule upserts a row, and the model picks it up when the store
 * emits allChanged. Return and Enter are window-wide shortcuts for Add, but the delegate claims
 * both first while a cell editor is open. The label shows or hides on the model's reset, insert
 * and remove signals, and it follows viewport resizes through this view's event filter.
 */
#include "UI/Settings/VocabularySettingsView.h"

#include "Storage/CorrectionStore.h"
#include "Style/Typography.h"
#include "Text/DiffEngine.h"
#include "Text/UnicodeText.h"
#include "UI/Settings/SettingsForm.h"
#include "UI/Settings/VocabularyItemDelegate.h"
#include "UI/Settings/VocabularyTableModel.h"
#include "UI/Widgets/ViewStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Width of the trash column; with the 14-pixel symbol it leaves 15 pixels on each side.
constexpr int kDeleteColumnWidth = 44;
constexpr int kTableMinimumHeight = 240;

} // namespace

VocabularySettingsView::VocabularySettingsView(CorrectionStore& store, QWidget* parent)
    : SectionContent(parent), m_store(store), m_model(new VocabularyTableModel(store, this)) {
    auto* delegate = new VocabularyItemDelegate(this);
    // Trash clicks go straight to the model, which deletes the rule by its database id.
    connect(delegate, &VocabularyItemDelegate::deleteClicked, m_model, &VocabularyTableModel::deleteRule);
    m_table = new QTableView(this);
    m_table->setObjectName("vocabularyTable");
    m_table->setModel(m_model);
    m_table->setItemDelegate(delegate);
    // CurrentChanged opens a cell's editor as soon as the cell becomes current, so moving between
    // cells moves between editors. AnyKeyPressed starts editing when the user types.
    m_table->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                             QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    // Single cells are selected rather than whole rows, matching per-cell editing.
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->setMinimumHeight(kTableMinimumHeight);
    auto* header = m_table->horizontalHeader();
    // From and To split the width left after the fixed delete column.
    header->setSectionResizeMode(VocabularyTableModel::FromColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(VocabularyTableModel::ToColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(VocabularyTableModel::DeleteColumn, QHeaderView::Fixed);
    header->resizeSection(VocabularyTableModel::DeleteColumn, kDeleteColumnWidth);

    m_newFrom = new QLineEdit(this);
    m_newFrom->setObjectName("newFromField");
    m_newFrom->setPlaceholderText("From (misheard)");
    m_newTo = new QLineEdit(this);
    m_newTo->setObjectName("newToField");
    m_newTo->setPlaceholderText("To (correct)");
    m_addButton = new QPushButton("Add", this);
    m_addButton->setObjectName("addButton");
    connect(m_addButton, &QPushButton::clicked, this, &VocabularySettingsView::addRule);
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(m_newFrom, 1, Qt::AlignVCenter);
    addRow->addWidget(m_newTo, 1, Qt::AlignVCenter);
    addRow->addWidget(m_addButton, 0, Qt::AlignVCenter);

    // "Add" is the window's default action.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // One shortcut for each key, because Return and keypad Enter are separate key codes.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Fires only while the button is visible and enabled, so the shortcut does nothing
            // while this pane is hidden.
            if (m_addButton->isVisible() && m_addButton->isEnabled())
                m_addButton->click();
        });
    }

    // Parented to the table's viewport so that it draws over the empty grid; placeEmptyState sizes
    // it to the viewport.
    m_emptyState =
        createWrappedLabel("No words yet. Add one below: what Orlavine hears, then what it should write.",
                           TextStyle::Callout, kSecondaryOpacity, m_table->viewport());
    m_emptyState->setObjectName("emptyStateLabel");
    m_emptyState->setAlignment(Qt::AlignCenter);
    // The view watches the viewport's events to catch its resizes.
    m_table->viewport()->installEventFilter(this);
    // Only changes to the set of rows can change emptiness, so dataChanged is not connected.
    connect(m_model, &QAbstractItemModel::modelReset, this, &VocabularySettingsView::showEmptyState);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &VocabularySettingsView::showEmptyState);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &VocabularySettingsView::showEmptyState);

    auto* layout = new QVBoxLayout(this);
    // The margins of the other settings panes.
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(createFootnote(
        "Words and phrases Orlavine replaces after on-device transcription. Add proper nouns, preferred "
        "written forms, or terms Orlavine consistently mishears. Similar spellings of an approved name can "
        "be learned from corrections you make in History.",
        this));
    layout->addWidget(m_table, 1);
    layout->addWidget(createDivider(this));
    layout->addLayout(addRow);
    // Sets the first visibility, because the rows loaded in the model's constructor fire no
    // signal.
    showEmptyState();
}

void VocabularySettingsView::showEmptyState() {
    m_emptyState->setVisible(m_model->rowCount() == 0);
    placeEmptyState();
}

void VocabularySettingsView::placeEmptyState() {
    // The viewport rect narrowed by 20 pixels on each side; for example, a 400-wide viewport gives
    // a label 360 wide starting at x = 20.
    const QRect area = m_table->viewport()->rect().adjusted(20, 0, -20, 0);
    m_emptyState->setGeometry(area);
}

bool VocabularySettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        placeEmptyState();
    // Never consumes the event; the placement only reacts to it.
    return SectionContent::eventFilter(watched, event);
}

void VocabularySettingsView::addRule() {
    // Both fields are trimmed. If either is empty after trimming, nothing is stored and both
    // fields keep their text.
    const auto from = UnicodeText::trimmedWhitespace(m_newFrom->text());
    const auto to = UnicodeText::trimmedWhitespace(m_newTo->text());
    if (from.isEmpty() || to.isEmpty())
        return;
    CorrectionRow row;
    row.fromText = from;
    row.toText = to;
    // A new rule starts with a count of one, the current UTC time and user ownership. Its
    // proper-noun flag is derived from the To text.
    row.count = 1;
    row.lastSeen = QDateTime::currentDateTimeUtc();
    row.isProperNoun = DiffEngine::isProperNounLike(to);
    row.userManaged = true;
    // Marked as a dictation rule, so the model's stt filter lists it.
    row.appliesTo = CorrectionAppliesTo::Stt;
    // The table is not touched here; the model rereads the store when the store emits allChanged.
    m_store.upsert(row);
    // The fields are cleared only after a non-empty pair has been stored.
    m_newFrom->clear();
    m_newTo->clear();
}
