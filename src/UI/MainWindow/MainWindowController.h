#pragma once

#include "UI/MainWindow/MainSection.h"

#include <QMainWindow>
#include <functional>
#include <map>

class Preferences;
class QLabel;
class QSplitter;
class QVBoxLayout;
class SectionContent;
class SidebarList;

// The main window: the sidebar of sections beside the current section's header and content. Closing
// only hides it, so the next opening shows the same window on the same section.
class MainWindowController : public QMainWindow {
    Q_OBJECT

public:
    struct Dependencies {
        Preferences& preferences;
        // Builds the view of a section each time it becomes current; the window owns what it returns.
        std::function<SectionContent*(MainSection)> createContent;
    };

    explicit MainWindowController(Dependencies dependencies, QWidget* parent = nullptr);

    MainSectionStore& selection() { return m_selection; }
    QSplitter* splitter() const { return m_splitter; }
    SectionContent* content() const { return m_content; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* createSidebar();
    QWidget* createDetail();
    QWidget* createBreadcrumb();
    void showSection(MainSection section);
    void showContent(MainSection section);
    void placeOnScreen();
    void saveFrame();

    Dependencies m_env;
    MainSectionStore m_selection;
    QSplitter* m_splitter = nullptr;
    SidebarList* m_sidebar = nullptr;
    QLabel* m_sectionTitle = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    // Sections left with unsaved work, hidden until the user comes back to them.
    std::map<MainSection, SectionContent*> m_keptContent;
    SectionContent* m_content = nullptr;
    MainSection m_contentSection = MainSection::QuickDictate;
};
