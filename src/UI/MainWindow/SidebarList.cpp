/*
 * Builds a single-selection sidebar: for each group, one unselectable title item followed by one
 * selectable item per section, which stores its section's enum value under kSectionRole.
 * selectionCommand turns every click on a valid selectable row into a full replacement and ignores
 * all other clicks, so titles and empty space never take or clear the selection. select() finds a
 * section's row by that stored value and makes it current. Each change of the selection is read
 * back through selectedSection() and re-announced as sectionSelected.
 */
#include "UI/MainWindow/SidebarList.h"

#include "Style/BrandColors.h"
#include "Style/Icons.h"
#include "Style/Ink.h"
#include "Style/Typography.h"
#include "UI/Widgets/ViewStyle.h"

#include <QStandardItemModel>

namespace {

// Section rows hold static_cast<int>(section) under this role. Title items hold nothing here, so
// indexOf's match can only land on a section row.
constexpr int kSectionRole = Qt::UserRole;
constexpr int kIconSize = 16;
// Section rows are 28 px tall and group titles 30 px.
constexpr int kRowHeight = 28;
constexpr int kGroupTitleHeight = 30;

} // namespace

SidebarList::SidebarList(QWidget* parent) : QListView(parent), m_model(new QStandardItemModel(this)) {
    setObjectName("sidebarList");
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(8, 4, 8, 4);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setIconSize(QSize(kIconSize, kIconSize));
    setFont(Typography::textFont(TextStyle::Body));
    // The sidebar lies on the window's background, not on a text field's.
    auto sidebarPalette = palette();
    sidebarPalette.setColor(QPalette::Base, sidebarPalette.color(QPalette::Window));
    setPalette(sidebarPalette);

    const auto secondary = secondaryText(*this);
    const qreal ratio = devicePixelRatioF();
    for (auto group : kAllSidebarGroups) {
        auto* header = new QStandardItem(title(group));
        header->setFlags(Qt::NoItemFlags);
        header->setFont(Typography::textFont(TextStyle::Footnote));
        header->setForeground(secondary);
        // Bottom alignment uses the title row's extra height as space above the title, which keeps
        // the title next to its group's first row.
        header->setData(int(Qt::AlignLeft | Qt::AlignBottom), Qt::TextAlignmentRole);
        header->setSizeHint(QSize(0, kGroupTitleHeight));
        m_model->appendRow(header);
        for (auto section : sections(group)) {
            QIcon icon;
            const auto symbol = systemImage(section);
            icon.addPixmap(Icons::pixmap(symbol, kIconSize, Color::brandCoral(), ratio));
            // A second pixmap for QIcon::Selected makes a selected row draw its symbol in the
            // on-accent ink instead of coral, so it stays visible on the highlight.
            icon.addPixmap(Icons::pixmap(symbol, kIconSize, Ink::onAccent(), ratio), QIcon::Selected);
            auto* row = new QStandardItem(icon, title(section));
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            row->setData(static_cast<int>(section), kSectionRole);
            row->setSizeHint(QSize(0, kRowHeight));
            m_model->appendRow(row);
        }
    }
    // setModel replaces the view's selection model, so the connection below has to come after it.
    // Connecting earlier would attach to a selection model the view no longer uses.
    setModel(m_model);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // A change that leaves no single row selected emits nothing.
        if (auto section = selectedSection())
            Q_EMIT sectionSelected(*section);
    });
}

void SidebarList::select(MainSection section) {
    auto index = indexOf(section);
    // ClearAndSelect replaces any selection, which fires selectionChanged and so sectionSelected
    // as well.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

std::optional<MainSection> SidebarList::selectedSection() const {
    const auto selected = selectionModel()->selectedIndexes();
    // With no selection, or anything other than exactly one selected index, the result is nullopt.
    if (selected.size() != 1)
        return std::nullopt;
    return static_cast<MainSection>(selected.first().data(kSectionRole).toInt());
}

QItemSelectionModel::SelectionFlags SidebarList::selectionCommand(const QModelIndex& index,
                                                                  const QEvent*) const {
    // Clicks on a group title, below the last row or with Ctrl on the selected row would otherwise
    // leave no section selected.
    if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable))
        return QItemSelectionModel::NoUpdate;
    // Returned whatever the event was, so a Ctrl-click on the selected row keeps it selected
    // instead of toggling it off.
    return QItemSelectionModel::ClearAndSelect;
}

QModelIndex SidebarList::indexOf(MainSection section) const {
    auto matches =
        m_model->match(m_model->index(0, 0), kSectionRole, static_cast<int>(section), 1, Qt::MatchExactly);
    // value(0) gives a default, invalid QModelIndex when the section has no row.
    return matches.value(0);
}
