/*
 * Checks the section helpers and both window controllers in their plain form: raw names parse back
 * to their sections and nothing else parses, the sidebar groups hold their panes, a fresh main
 * window has its title, starting section and minimum size, and the onboarding window finishes
 * through its one button.
 */
#include "UI/MainWindowController.h"
#include "UI/OnboardingWindowController.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Parsing is exact and case-sensitive: a group name, a capitalised section name and the empty
// string all give nullopt.
TEST(MainSection, RawValuesRoundTripAndOthersYieldNothing) {
    for (auto section : kAllMainSections)
        EXPECT_EQ(mainSectionFromRawValue(rawValue(section)), section);
    EXPECT_EQ(mainSectionFromRawValue("storage"), MainSection::Storage);
    for (const char* raw : {"settings", "History", ""})
        EXPECT_EQ(mainSectionFromRawValue(raw), std::nullopt) << raw;
    EXPECT_EQ(title(MainSection::QuickDictate), "Quick Dictate");
}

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

// Built with no dependencies and never shown, so only what the constructor sets up is checked.
TEST(MainWindow, StartsOnQuickDictateWithTheDisplayNameAsTitle) {
    MainWindowController window;
    EXPECT_EQ(window.windowTitle(), "Orlavine");
    EXPECT_EQ(window.selection().current(), MainSection::QuickDictate);
    EXPECT_EQ(window.minimumSize(), QSize(820, 560));
}

// The window must hold exactly one push button, and a single click runs the finish callback once.
TEST(OnboardingWindow, FinishesThroughItsButton) {
    int finished = 0;
    OnboardingWindowController window([&] { ++finished; });
    EXPECT_EQ(window.windowTitle(), "Welcome to Orlavine");
    auto buttons = window.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    buttons.first()->click();
    EXPECT_EQ(finished, 1);
}

} // namespace
