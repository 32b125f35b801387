/*
 * Checks two effects of constructing an AppDelegate: the application-wide font it installs and the
 * Window menu of the main menu bar it builds. The helpers flatten a menu into its item titles,
 * with "---" for separators, and find a top-level menu by its title, so the expected menu can be
 * compared as one list.
 */
#include "App/AppDelegate.h"
#include "Core/BundleInfo.h"

#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

QStringList titles(const QMenu& menu) {
    QStringList result;
    for (auto* action : menu.actions())
        result << (action->isSeparator() ? "---" : action->text());
    return result;
}

// Returns null when no top-level action has the title, and the test turns that into an assertion
// failure before it reads the menu.
const QMenu* menuTitled(const QMenuBar& bar, const QString& title) {
    for (auto* action : bar.actions())
        if (action->text() == title)
            return action->menu();
    return nullptr;
}

TEST(AppDelegate, ControlsWithoutAStyleOfTheirOwnGetBodyText) {
    // Setting a 9-point font first shows that the delegate replaces the font the application
    // already had, so the test cannot pass on a default.
    QApplication::setFont(QFont(QApplication::font().family(), 9));
    AppDelegate delegate;
    EXPECT_EQ(QApplication::font().pixelSize(), 13);
    QPushButton button("Open Settings");
    EXPECT_EQ(button.font().pixelSize(), 13);
    EXPECT_EQ(button.font().weight(), QFont::Normal);
}

TEST(AppDelegate, TheWindowMenuNamesOnlyWhatThisDesktopHas) {
    AppDelegate delegate;
    std::unique_ptr<QMenuBar> bar(delegate.buildMainMenu());
    const auto* window = menuTitled(*bar, "Window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(titles(*window), (QStringList{"Show " + appDisplayName(), "---", "Minimize", "Maximize"}));
    // Index 2 is "Minimize" because the separator at index 1 counts as an action.
    EXPECT_EQ(window->actions()[2]->shortcut(), QKeySequence("Ctrl+M"));
}

} // namespace
