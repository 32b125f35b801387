/*
 * Builds the main window: a splitter with the sidebar of sections on the left and, on the right, a
 * breadcrumb header over the current section's content. MainSectionStore holds the current
 * section. The sidebar's choice sets it, and its currentChanged signal runs showSection, which
 * updates the sidebar and title and then swaps the content. Leaving a section either discards its
 * content after aboutToDiscard or, when keepsUnsavedWork is true, parks it in m_keptContent until
 * the section is chosen again. Window geometry is restored from preferences when the window is
 * built and saved on close and on quit.
 */
#include "UI/MainWindow/MainWindowController.h"

#include "Core/BundleInfo.h"
#include "Storage/Preferences.h"
#include "Style/BrandColors.h"
#include "Style/Typography.h"
#include "UI/MainWindow/SectionContent.h"
#include "UI/MainWindow/SidebarList.h"
#include "UI/Widgets/BrandHeader.h"
#include "UI/Widgets/ViewStyle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString kFrameKey = "windowGeometry/OrlavineMainWindow";

// Box layouts cannot align on a baseline: bottom-aligned labels raised by the difference of their
// font's descent from the row's largest share one.
void alignBaselines(const QList<QLabel*>& labels) {
    int largestDescent = 0;
    for (auto* label : labels)
        largestDescent = std::max(largestDescent, label->fontMetrics().descent());
    for (auto* label : labels) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        // Example: descents of 3 and 5 give the first label a bottom margin of 2 and the second 0,
        // so both baselines sit 5 pixels above the row's bottom.
        label->setContentsMargins(0, 0, 0, largestDescent - label->fontMetrics().descent());
    }
}

} // namespace

MainWindowController::MainWindowController(Dependencies dependencies, QWidget* parent)
    : QMainWindow(parent), m_env(std::move(dependencies)) {
    setObjectName("OrlavineMainWindow");
    setWindowTitle(appDisplayName());
    applyAccent(*this);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName("mainSplitter");
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(createSidebar());
    m_splitter->addWidget(createDetail());
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({230, 750});
    setCentralWidget(m_splitter);

    // The default size is set before placeOnScreen, which centres this size when no saved frame
    // can be restored.
    resize(980, 660);
    setMinimumSize(820, 560);
    placeOnScreen();

    connect(&m_selection, &MainSectionStore::currentChanged, this, &MainWindowController::showSection);
    // Only a different section is stored, so choosing the current one again emits no
    // currentChanged.
    connect(m_sidebar, &SidebarList::sectionSelected, this, [this](MainSection section) {
        if (section != m_selection.current())
            m_selection.setCurrent(section);
    });
    // Quitting the application does not pass through closeEvent, so the frame is saved here as
    // well.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindowController::saveFrame);

    // The store's starting section emits nothing, so the first section is shown directly.
    m_sidebar->select(m_selection.current());
    showContent(m_selection.current());
}

QWidget* MainWindowController::createSidebar() {
    auto* sidebar = new QWidget;
    sidebar->setObjectName("sidebar");
    sidebar->setMinimumWidth(210);
    sidebar->setMaximumWidth(280);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new BrandHeader(sidebar);
    header->setContentsMargins(12, 14, 12, 8);
    layout->addWidget(header);
    layout->addWidget(createDivider(sidebar));
    m_sidebar = new SidebarList(sidebar);
    layout->addWidget(m_sidebar, 1);
    return sidebar;
}

QWidget* MainWindowController::createDetail() {
    auto* detail = new QWidget;
    detail->setObjectName("detail");
    detail->setMinimumWidth(560);
    auto* layout = new QVBoxLayout(detail);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(createBreadcrumb());
    layout->addWidget(createDivider(detail));
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_contentLayout, 1);
    return detail;
}

QWidget* MainWindowController::createBreadcrumb() {
    auto* breadcrumb = new QWidget;
    breadcrumb->setObjectName("breadcrumb");
    auto* app = new QLabel("Orlavine", breadcrumb);
    app->setFont(Typography::systemFont(13, QFont::DemiBold));
    setTextOpacity(*app, kSecondaryOpacity);
    auto* separator = new QLabel("›", breadcrumb);
    separator->setFont(Typography::textFont(TextStyle::Body));
    setTextOpacity(*separator, kSecondaryOpacity * 0.5);
    // Takes the starting section's title; showSection updates the text afterwards.
    m_sectionTitle = new QLabel(title(m_selection.current()), breadcrumb);
    m_sectionTitle->setObjectName("sectionTitle");
    m_sectionTitle->setFont(Typography::systemFont(20, QFont::DemiBold));
    alignBaselines({app, separator, m_sectionTitle});

    auto* layout = new QHBoxLayout(breadcrumb);
    layout->setContentsMargins(20, 18, 20, 6);
    layout->setSpacing(10);
    for (auto* label : {app, separator, m_sectionTitle})
        layout->addWidget(label, 0, Qt::AlignBottom);
    layout->addStretch(1);
    return breadcrumb;
}

void MainWindowController::showSection(MainSection section) {
    // The sidebar and title are updated even for the section already showing; only the content
    // swap below is skipped for it.
    m_sidebar->select(section);
    m_sectionTitle->setText(title(section));
    if (section == m_contentSection)
        return;
    // Asked before hiding. Kept content skips aboutToDiscard so its unsaved state survives until
    // the user returns.
    const bool keep = m_content->keepsUnsavedWork();
    if (!keep)
        m_content->aboutToDiscard();
    m_content->hide();
    m_contentLayout->removeWidget(m_content);
    if (keep)
        m_keptContent[m_contentSection] = m_content;
    else
        // Deleted later: the leaving view may still be inside one of its own signals.
        m_content->deleteLater();
    showContent(section);
}

void MainWindowController::showContent(MainSection section) {
    m_contentSection = section;
    // A kept view is taken out of the map as it becomes current, so a section is never both kept
    // and showing; otherwise createContent builds a fresh view.
    if (auto kept = m_keptContent.find(section); kept != m_keptContent.end()) {
        m_content = kept->second;
        m_keptContent.erase(kept);
    } else {
        m_content = m_env.createContent(section);
    }
    m_contentLayout->addWidget(m_content, 1);
    // At once, not when the layout gets round to it, so the window never shows the gap.
    m_content->show();
}

void MainWindowController::placeOnScreen() {
    const auto frame = m_env.preferences.value(kFrameKey).toByteArray();
    // An empty value means no frame was saved yet; restoreGeometry can also refuse saved data, and
    // either way the window is centred on its current screen's available area.
    if (!frame.isEmpty() && restoreGeometry(frame))
        return;
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen()->availableGeometry()));
}

void MainWindowController::saveFrame() {
    m_env.preferences.setValue(kFrameKey, saveGeometry());
}

void MainWindowController::closeEvent(QCloseEvent* event) {
    // Saved before the default handling closes the window.
    saveFrame();
    QMainWindow::closeEvent(event);
}
