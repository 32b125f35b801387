#pragma once

#include "Storage/TranscriptionEntry.h"
#include "Text/DateText.h"
#include "UI/History/HistoryServices.h"
#include "UI/MainWindow/SectionContent.h"

#include <optional>

class DetailView;
class HistoryListModel;
class QLabel;
class QListView;
class QVBoxLayout;

// The History section: search and filter over the list of past dictations beside the selected one's
// detail. The selection is an entry id kept while search, filter and reloads hide or show its row.
class HistoryView : public SectionContent {
    Q_OBJECT

public:
    explicit HistoryView(HistoryServices services, QWidget* parent = nullptr);
    ~HistoryView() override;

    void aboutToDiscard() override;

    const std::optional<QString>& selection() const { return m_selection; }
    // The detail of the selected entry, or nullptr while the empty state shows.
    DetailView* detail() const { return m_detail; }

private:
    QWidget* createBrowser();
    QWidget* createSearchBar();
    QWidget* createEmptyState();
    // The list again for the current entries, search and filter, then the detail.
    void refresh();
    void selectListedRow();
    void takeListSelection();
    void showDetail();
    void discardDetail();
    const TranscriptionEntry* selectedEntry() const;

    const HistoryServices m_services;
    const DateText m_dates;
    QString m_search;
    HistoryFilter m_filter = HistoryFilter::All;
    std::optional<QString> m_selection;
    HistoryListModel* m_model = nullptr;
    QListView* m_list = nullptr;
    // Over the list when entries exist but none matches the search and filter.
    QLabel* m_noMatch = nullptr;
    QWidget* m_emptyState = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    DetailView* m_detail = nullptr;
    bool m_selectingListedRow = false;
    // A leaving detail's commit reloads the store; the list waits until the detail is gone.
    bool m_discarding = false;
    bool m_refreshPending = false;
};
