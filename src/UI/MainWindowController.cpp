/*
 * Main window whose content is a header label reading the app name and the current section, e.g.
 * "Orlavine  ›  <section title>". The header follows MainSectionStore's currentChanged signal.
 */
#include "UI/MainWindowController.h"

#include "Core/BundleInfo.h"

#include <QVBoxLayout>

MainWindowController::MainWindowController(QWidget* parent)
    : QMainWindow(parent), m_header(new QLabel(this)) {
    setWindowTitle(appDisplayName());
    setObjectName("OrlavineMainWindow");
    resize(980, 660);
    setMinimumSize(820, 560);
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 18, 20, 6);
    layout->addWidget(m_header);
    layout->addStretch();
    setCentralWidget(content);
    connect(&m_selection, &MainSectionStore::currentChanged, this, &MainWindowController::showSection);
    // The connection only covers later changes, so this call fills the header with the section
    // that is already current.
    showSection(m_selection.current());
}

void MainWindowController::showSection(MainSection section) {
    m_header->setText("Orlavine  ›  " + title(section));
}
