/*
 * Builds the History section: a search bar and filter picker over a list of entries, beside a
 * detail pane that shows either an empty state or a DetailView for the selected entry. Every
 * change of search text, filter or store contents runs refresh. refresh reloads the model from the
 * store's filtered entries, marks the remembered entry's row in the list if that row is listed,
 * and then shows that entry's detail. The selection lives in m_selection as an entry id, so it
 * outlasts its row being hidden; the list's selection model only mirrors it, and
 * m_selectingListedRow keeps that mirroring from writing back into m_selection. Replacing the
 * detail first lets the old one commit in aboutToDiscard, and any refresh that commit triggers
 * waits until the old detail is gone.
 */
#include "UI/History/HistoryView.h"

#include "Storage/HistoryStore.h"
#include "Style/Icons.h"
#include "Style/Typography.h"
#include "UI/History/DetailView.h"
#include "UI/History/HistoryItemDelegate.h"
#include "UI/History/HistoryListModel.h"
#include "UI/Widgets/ViewStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int kSearchIconSize = 16;
constexpr int kEmptyStateIconSize = 48;

// The picker lists these in this order. Index 0, All, matches m_filter's starting value, and each
// item's data is the filter as an int, which the activated handler reads back.
const struct {
    HistoryFilter filter;
    const char* label;
} kFilters[] = {{HistoryFilter::All, "All"},
                {HistoryFilter::Edited, "Edited"},
                {HistoryFilter::NotPasted, "Not pasted"},
                {HistoryFilter::WithAudio, "With audio"}};

QColor secondaryColor(const QWidget& widget) {
    return secondaryText(widget);
}

} // namespace

// m_dates is built from m_services.localeName, which works because m_services is declared, and so
// initialised, before m_dates. The closing refresh fills the list and leaves the empty state
// showing, since nothing is selected yet.
HistoryView::HistoryView(HistoryServices services, QWidget* parent)
    : SectionContent(parent), m_services(std::move(services)), m_dates(m_services.localeName) {
    setObjectName("historyView");
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("historySplitter");
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(createBrowser());

    auto* detailPane = new QWidget;
    detailPane->setObjectName("detailPane");
    detailPane->setMinimumWidth(280);
    m_detailLayout = new QVBoxLayout(detailPane);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_emptyState = createEmptyState();
    m_detailLayout->addWidget(m_emptyState);
    splitter->addWidget(detailPane);
    // Only the detail pane grows with the window; the browser stays within the 220 to 340 width
    // set in createBrowser.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 500});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // A reload, addition or deletion in the store rebuilds the list and, if needed, the detail.
    connect(&m_services.history, &HistoryStore::entriesChanged, this, &HistoryView::refresh);
    refresh();
}

HistoryView::~HistoryView() = default;

QWidget* HistoryView::createBrowser() {
    auto* browser = new QWidget;
    browser->setObjectName("historyBrowser");
    browser->setMinimumWidth(220);
    browser->setMaximumWidth(340);
    auto* layout = new QVBoxLayout(browser);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(createSearchBar());
    layout->addWidget(createDivider(browser));

    m_model = new HistoryListModel(this);
    m_list = new QListView(browser);
    m_list->setObjectName("historyList");
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view then sizes every row from one row, which holds only while the delegate gives all
    // rows the same height.
    m_list->setUniformItemSizes(true);
    m_list->setItemDelegate(new HistoryItemDelegate(*m_model, m_dates, m_list));
    m_list->setModel(m_model);
    // Connected after setModel, because setModel gives the view a new selection model; a
    // connection made earlier would be to the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryView::takeListSelection);
    layout->addWidget(m_list, 1);

    m_noMatch = createWrappedLabel({}, TextStyle::Callout, kSecondaryOpacity);
    m_noMatch->setObjectName("noMatchLabel");
    m_noMatch->setAlignment(Qt::AlignCenter);
    m_noMatch->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label sits in a layout on the list's viewport, so it is drawn over the rows. Being
    // transparent to mouse events, it lets clicks through to the list.
    auto* over = new QVBoxLayout(m_list->viewport());
    over->setContentsMargins(8, 0, 8, 0);
    over->addWidget(m_noMatch);
    return browser;
}

QWidget* HistoryView::createSearchBar() {
    auto* bar = new QWidget;
    bar->setObjectName("searchBar");
    auto* icon = new QLabel(bar);
    icon->setPixmap(
        Icons::pixmap("magnifyingglass", kSearchIconSize, secondaryColor(*bar), bar->devicePixelRatioF()));

    auto* field = new QLineEdit(bar);
    field->setObjectName("searchField");
    field->setPlaceholderText("Search…");
    field->setClearButtonEnabled(false);
    // Each keystroke reruns refresh, so the list narrows as the user types.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_search = text;
        refresh();
    });

    auto* picker = new QComboBox(bar);
    picker->setObjectName("filterPicker");
    picker->setFixedWidth(120);
    for (const auto& option : kFilters)
        picker->addItem(option.label, int(option.filter));
    // The signal used below is activated, which fires only on a user's choice, so setting index 0
    // here runs no refresh.
    picker->setCurrentIndex(0);
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        m_filter = HistoryFilter(picker->itemData(index).toInt());
        refresh();
    });

    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(icon);
    layout->addWidget(field, 1);
    layout->addWidget(picker);
    return bar;
}

QWidget* HistoryView::createEmptyState() {
    auto* state = new QWidget;
    state->setObjectName("emptyState");
    auto* icon = new QLabel(state);
    icon->setPixmap(Icons::pixmap("text.bubble", kEmptyStateIconSize, secondaryColor(*state),
                                  state->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignHCenter);
    auto* title = new QLabel("Nothing selected", state);
    auto titleFont = Typography::textFont(TextStyle::Title3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    auto* description = new QLabel("Choose a transcription on the left.", state);
    description->setFont(Typography::textFont(TextStyle::Body));
    description->setAlignment(Qt::AlignHCenter);
    description->setWordWrap(true);
    setTextOpacity(*description, kSecondaryOpacity);

    auto* layout = new QVBoxLayout(state);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch(1);
    return state;
}

// Lets the open detail commit before the section is deleted; with the empty state showing there is
// nothing to do.
void HistoryView::aboutToDiscard() {
    if (m_detail)
        m_detail->aboutToDiscard();
}

void HistoryView::refresh() {
    // While discardDetail runs the leaving detail's aboutToDiscard, a store reload must not
    // rebuild the list or create a new detail under it. The request is only noted, and showDetail
    // replays it once the old detail is removed.
    if (m_discarding) {
        m_refreshPending = true;
        return;
    }
    m_model->setEntries(m_services.history.filtered(m_search, m_filter));
    // With an empty search, only the filter can have removed every row, so the wording names the
    // filter.
    m_noMatch->setText(m_search.isEmpty() ? QStringLiteral("No transcriptions match this filter.")
                                          : QStringLiteral("No transcriptions match your search."));
    // The label shows only when the store has entries but none passes; an empty store leaves both
    // the list and the label blank.
    m_noMatch->setVisible(m_model->rowCount() == 0 && !m_services.history.entries().isEmpty());
    // selectListedRow suppresses takeListSelection, so the detail is brought up to date here
    // instead.
    selectListedRow();
    showDetail();
}

// Makes the list show m_selection without changing it. row is -1 when nothing is selected or the
// entry is filtered out; the list is then cleared, but the id stays. Example: select entry A and
// type a search that hides it, so row is -1 and the list is cleared. Clear the search and A's row
// is found and selected again.
void HistoryView::selectListedRow() {
    const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
    auto* selection = m_list->selectionModel();
    // Nothing is done when the list already matches, so a refresh that keeps the selection emits
    // no selectionChanged.
    const bool shown = row >= 0 ? selection->isRowSelected(row) : !selection->hasSelection();
    if (shown)
        return;
    // setCurrentIndex and clearSelection emit selectionChanged at once. Without this flag,
    // takeListSelection would reset m_selection when a hidden entry's row is cleared.
    m_selectingListedRow = true;
    if (row >= 0)
        selection->setCurrentIndex(m_model->index(row), QItemSelectionModel::ClearAndSelect);
    else
        selection->clearSelection();
    m_selectingListedRow = false;
}

// Takes a user's click into m_selection. In single-selection mode there is at most one selected
// row.
void HistoryView::takeListSelection() {
    if (m_selectingListedRow)
        return;
    const auto rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        m_selection.reset();
    else
        m_selection = rows.first().data(HistoryListModel::kEntryIDRole).toString();
    showDetail();
}

// Searches every stored entry, not only the listed ones, so a selection hidden by the search keeps
// its detail. Returns nullptr when nothing is selected or the selected id is no longer in the
// store.
const TranscriptionEntry* HistoryView::selectedEntry() const {
    if (!m_selection)
        return nullptr;
    const auto& entries = m_services.history.entries();
    auto found = std::find_if(entries.cbegin(), entries.cend(),
                              [&](const TranscriptionEntry& entry) { return entry.id == *m_selection; });
    return found == entries.cend() ? nullptr : &*found;
}

void HistoryView::showDetail() {
    const auto* entry = selectedEntry();
    // A detail already showing the selected entry is kept, so a refresh does not rebuild it and
    // lose what it holds.
    if (m_detail && entry && m_detail->entryID() == entry->id)
        return;
    if (m_detail) {
        discardDetail();
        // A reload deferred during the discard is replayed here. That refresh calls showDetail
        // itself, so this call stops.
        if (std::exchange(m_refreshPending, false)) {
            refresh();
            return;
        }
        // Looked up again because the leaving detail's commit may have changed the store's
        // entries, and the earlier pointer could refer to a moved or removed entry.
        entry = selectedEntry();
    }
    m_emptyState->setVisible(entry == nullptr);
    if (!entry)
        return;
    // The view is made without a parent; adding it to the layout puts it in the detail pane, and
    // show displays it at once instead of when the layout next runs.
    m_detail = new DetailView(*entry, m_services, m_dates);
    m_detailLayout->addWidget(m_detail);
    m_detail->show();
}

void HistoryView::discardDetail() {
    // m_detail is cleared before the leaving view commits, so any showDetail reached during the
    // commit finds no detail to compare or discard.
    auto* leaving = std::exchange(m_detail, nullptr);
    // Set only around aboutToDiscard, so refresh defers just the reloads that the commit itself
    // causes.
    m_discarding = true;
    leaving->aboutToDiscard();
    m_discarding = false;
    leaving->hide();
    m_detailLayout->removeWidget(leaving);
    // Later: the leaving view may be inside one of its own signals, such as its delete confirmation.
    leaving->deleteLater();
}
