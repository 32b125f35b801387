#pragma once

#include "UI/MainWindow/MainSection.h"

#include <QListView>
#include <optional>

class QStandardItemModel;

// The sidebar: each group's title over its sections. Titles select nothing and one section is
// always selected.
class SidebarList : public QListView {
    Q_OBJECT

public:
    explicit SidebarList(QWidget* parent = nullptr);

    void select(MainSection section);
    std::optional<MainSection> selectedSection() const;

Q_SIGNALS:
    // The selected section changed, by the user or through select().
    void sectionSelected(MainSection section);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    QModelIndex indexOf(MainSection section) const;

    QStandardItemModel* m_model;
};
