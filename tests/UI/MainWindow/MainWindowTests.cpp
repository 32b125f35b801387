/*
 * Checks the main window's section model and the window built on it: the raw names, titles and
 * grouping of the sections, the sidebar icons and the brand header, then a live
 * MainWindowController fed one placeholder per section. The fixture keeps a Preferences in a
 * scratch directory, so a window reopened within a test reads back what the earlier one stored,
 * such as its frame. Helpers find sidebar rows by their display text, click them or drag the
 * splitter handle with synthetic mouse events. expectShowing checks that the sidebar selection,
 * the header title and the content all agree on one section.
 */
#include "Fakes/FakeLoginItemService.h"
#include "Storage/Preferences.h"
#include "Style/Icons.h"
#include "Support/TestSupport.h"
#include "UI/MainWindow/MainWindowController.h"
#include "UI/MainWindow/SectionContent.h"
#include "UI/SectionPlaceholder.h"
#include "UI/Widgets/BrandHeader.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QSplitter>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The raw names must follow the order of kAllMainSections, so reordering the enum fails here as
// surely as renaming a case.
TEST(MainSection, RawValuesAreTheCaseNames) {
    QStringList raw;
    for (auto section : kAllMainSections)
        raw << rawValue(section);
    EXPECT_EQ(raw, (QStringList{"quickDictate", "history", "general", "shortcuts", "audio", "transcription",
                                "vocabulary", "storage", "about"}));
    EXPECT_EQ(title(MainSection::QuickDictate), "Quick Dictate");
}

// Each group lists its sections in sidebar order with Workspace first; the two lists together hold
// two plus seven, the nine sections of kAllMainSections.
TEST(SidebarGroup, HoldsTheWorkspaceThenTheSettingsPanes) {
    const struct {
        SidebarGroup group;
        const char* raw;
        const char* title;
        QList<MainSection> sections;
    } table[] = {
        {SidebarGroup::Workspace,
         "workspace",
         "Workspace",
         {MainSection::QuickDictate, MainSection::History}},
        {SidebarGroup::Settings,
         "settings",
         "Settings",
         {MainSection::General, MainSection::Shortcuts, MainSection::Audio, MainSection::Transcription,
          MainSection::Vocabulary, MainSection::Storage, MainSection::About}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(rawValue(row.group), row.raw);
        EXPECT_EQ(title(row.group), row.title);
        EXPECT_EQ(sections(row.group), row.sections) << row.raw;
    }
}

// A null pixmap means the section's symbol name has no icon; the failure message prints the
// section's raw name to show which one.
TEST(MainSection, EverySymbolIsOneOfOurIcons) {
    for (auto section : kAllMainSections)
        EXPECT_FALSE(Icons::pixmap(systemImage(section), 16, Qt::black).isNull())
            << rawValue(section).toStdString();
}

// Once laid out, the glyph label is 28 by 28; the two text labels are found by their text rather
// than by object name, and each must carry its own pixel size and weight.
TEST(BrandHeader, ShowsTheGlyphNameAndTagline) {
    BrandHeader header;
    header.adjustSize();
    EXPECT_EQ(header.findChild<QLabel*>("brandGlyph")->size(), QSize(28, 28));
    const struct {
        const char* text;
        int pixelSize;
        QFont::Weight weight;
    } table[] = {{"Orlavine", 17, QFont::DemiBold}, {"Push-to-talk dictation", 11, QFont::Normal}};
    for (const auto& row : table) {
        auto labels = header.findChildren<QLabel*>();
        auto found = std::find_if(labels.begin(), labels.end(),
                                  [&](QLabel* label) { return label->text() == row.text; });
        ASSERT_NE(found, labels.end()) << row.text;
        EXPECT_EQ((*found)->font().pixelSize(), row.pixelSize) << row.text;
        EXPECT_EQ((*found)->font().weight(), row.weight) << row.text;
    }
}

class MainWindow : public ::testing::Test {
protected:
    // m_directory is declared before m_preferences, so the scratch directory exists when the
    // preferences file path is taken from it.
    MainWindow()
        : m_preferences(m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()) {}

    // The factory builds a SectionPlaceholder for each section the window enters; its label is
    // what expectShowing reads as the content's section. The call waits until the window is
    // exposed, so later checks of size and visibility see a mapped window.
    std::unique_ptr<MainWindowController> open() {
        auto window = std::make_unique<MainWindowController>(MainWindowController::Dependencies{
            m_preferences, [](MainSection section) { return new SectionPlaceholder(section); }});
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    static QListView* sidebar(MainWindowController& window) {
        return window.findChild<QListView*>("sidebarList");
    }

    // Searches from row 0 for one exact DisplayRole match; group titles are rows too, so
    // "Workspace" resolves like a section. With no match the test fails and value(0) hands back an
    // invalid index.
    static QModelIndex row(MainWindowController& window, const QString& text) {
        auto* model = sidebar(window)->model();
        auto matches = model->match(model->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly);
        EXPECT_EQ(matches.size(), 1) << text.toStdString();
        return matches.value(0);
    }

    // Handle 1 is the one between the sidebar and the content, since a QSplitter never shows
    // handle 0. Press, move by dx and release go straight to the handle through sendEvent, so the
    // drag is done when this returns; the release carries no held buttons.
    static void dragHandle(QSplitter& splitter, int dx) {
        auto* handle = splitter.handle(1);
        const QPoint from = handle->rect().center();
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, {});
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, from + QPoint(dx, 0), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::NoButton);
    }

    // Clicks the centre of the matching row in viewport coordinates, where a list view takes its
    // mouse input.
    static void click(MainWindowController& window, const QString& text) {
        auto* list = sidebar(window);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row(window, text)).center());
    }

    // What the window shows: the selected sidebar row, the header title and the content's section.
    static void expectShowing(MainWindowController& window, MainSection section) {
        EXPECT_EQ(window.selection().current(), section);
        const auto selected = sidebar(window)->selectionModel()->selectedIndexes();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.first().data().toString(), title(section));
        EXPECT_EQ(window.findChild<QLabel*>("sectionTitle")->text(), title(section));
        // The first QLabel under the content is the placeholder's, so its text names the section
        // that was actually built, not just the one selected.
        auto* label = window.content()->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), title(section));
        EXPECT_TRUE(window.content()->isVisible());
    }

    ScratchDirectory m_directory;
    Preferences m_preferences;
};

// 980 by 660 is the opening size when nothing is stored; the rows include the two group titles
// ahead of their sections.
TEST_F(MainWindow, OpensOnQuickDictateWithTheDisplayNameAsTitle) {
    auto window = open();
    EXPECT_EQ(window->windowTitle(), "Orlavine");
    EXPECT_EQ(window->size(), QSize(980, 660));
    expectShowing(*window, MainSection::QuickDictate);
    QStringList rows;
    for (int i = 0; i < sidebar(*window)->model()->rowCount(); ++i)
        rows << sidebar(*window)->model()->index(i, 0).data().toString();
    EXPECT_EQ(rows, QStringList({"Workspace", "Quick Dictate", "History", "Settings", "General", "Shortcuts",
                                 "Audio", "Transcription", "Vocabulary", "Storage", "About"}));
}

// Writing the selection store and clicking a row must end in the same state; the second loop
// clicks every section's row once.
TEST_F(MainWindow, SwitchesSectionsWhenTheStoreIsWrittenAndWhenARowIsClicked) {
    auto window = open();
    for (auto section : {MainSection::Storage, MainSection::History, MainSection::About}) {
        window->selection().setCurrent(section);
        expectShowing(*window, section);
    }
    for (auto section : kAllMainSections) {
        click(*window, title(section));
        expectShowing(*window, section);
    }
}

// Group title rows, the empty space near the bottom of the viewport and a Control-click on the
// selected row, which a list view may treat as a deselect, all leave Audio shown.
TEST_F(MainWindow, ClickingAGroupTitleOrBelowTheRowsSelectsNothing) {
    auto window = open();
    window->selection().setCurrent(MainSection::Audio);
    for (const char* group : {"Workspace", "Settings"}) {
        click(*window, group);
        expectShowing(*window, MainSection::Audio);
    }
    auto* list = sidebar(*window);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 4));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(row(*window, "Audio")).center());
    expectShowing(*window, MainSection::Audio);
}

// Re-entering the shown section keeps its content; leaving it replaces the content, and the old
// one is gone only once deferred deletes run, which is why they are flushed before the QPointer is
// checked.
TEST_F(MainWindow, MakesAFreshContentEachTimeASectionIsEntered) {
    auto window = open();
    QPointer<SectionContent> first = window->content();
    window->selection().setCurrent(MainSection::QuickDictate);
    EXPECT_EQ(window->content(), first) << "the same section keeps its content";
    window->selection().setCurrent(MainSection::History);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    window->selection().setCurrent(MainSection::QuickDictate);
    ASSERT_NE(window->content(), nullptr);
    expectShowing(*window, MainSection::QuickDictate);
}

// Closing hides the window without destroying it, so a second show finds the same section and
// frame. A new window built on the same Preferences gets the stored frame back but starts again on
// Quick Dictate.
TEST_F(MainWindow, ReopensAfterClosingWithTheSameSectionAndFrame) {
    auto window = open();
    window->selection().setCurrent(MainSection::Vocabulary);
    window->setGeometry(QRect(60, 50, 900, 600));
    // The window system may apply setGeometry later, so the test waits for it before closing, or
    // the stored frame could be the old one.
    ASSERT_TRUE(waitUntil([&] { return window->geometry() == QRect(60, 50, 900, 600); }));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    expectShowing(*window, MainSection::Vocabulary);
    EXPECT_EQ(window->geometry(), QRect(60, 50, 900, 600));

    window->close();
    window.reset();
    auto relaunched = open();
    EXPECT_EQ(relaunched->geometry(), QRect(60, 50, 900, 600)) << "the frame outlives the process";
    expectShowing(*relaunched, MainSection::QuickDictate);
}

// A resize below the minimum is clamped to 820 by 560, and of that the content column keeps at
// least 560 pixels.
TEST_F(MainWindow, KeepsItsMinimumSizeAndTheColumnWidths) {
    auto window = open();
    window->resize(400, 300);
    EXPECT_EQ(window->size(), QSize(820, 560));
    auto* splitter = window->splitter();
    ASSERT_TRUE(waitUntil([&] { return splitter->width() == 820; }));
    EXPECT_GE(splitter->widget(1)->width(), 560);

    window->resize(1200, 700);
    ASSERT_TRUE(waitUntil([&] { return splitter->width() == 1200; }));
    EXPECT_EQ(splitter->widget(0)->width(), 230);
    // Each drag starts from the current width: 230 minus 200 stops at 210, 210 plus 30 gives 240,
    // 240 plus 300 stops at 280, and 280 minus 20 gives 260, so the sidebar stays within 210 and
    // 280 while the content keeps 560 or more.
    const struct {
        int dragBy;
        int sidebar;
    } table[] = {{-200, 210}, {30, 240}, {300, 280}, {-20, 260}};
    for (const auto& row : table) {
        dragHandle(*splitter, row.dragBy);
        EXPECT_EQ(splitter->widget(0)->width(), row.sidebar) << row.dragBy;
        EXPECT_GE(splitter->widget(1)->width(), 560) << row.dragBy;
    }
}

// Fails unless ORLAVINE_ARTIFACTS_DIR is set; deferred deletes are run before each grab so the
// previous section's content is gone from the picture.
TEST_F(MainWindow, ScreenshotOfEverySection) {
    const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
    ASSERT_FALSE(directory.isEmpty());
    ASSERT_TRUE(QDir().mkpath(directory));
    auto window = open();
    for (auto section : kAllMainSections) {
        window->selection().setCurrent(section);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto path = directory + "/main-window-" + rawValue(section) + ".png";
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
}

} // namespace
