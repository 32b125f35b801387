/*
 * Answers each section's questions from one table row, so a section's raw name, title, symbol and
 * sidebar group are kept together. Sidebar group names and titles still come from switches.
 */
#include "UI/MainWindow/MainSection.h"

namespace {

struct SectionFacts {
    const char* rawValue;
    const char* title;
    const char* systemImage;
    SidebarGroup group;
};

// One row per section, in the order of MainSection.
constexpr std::array<SectionFacts, kAllMainSections.size()> kSectionFacts = {{
    {"quickDictate", "Quick Dictate", "mic.circle.fill", SidebarGroup::Workspace},
    {"history", "History", "clock.arrow.circlepath", SidebarGroup::Workspace},
    {"general", "General", "gear", SidebarGroup::Settings},
    {"shortcuts", "Shortcuts", "keyboard", SidebarGroup::Settings},
    {"audio", "Audio", "mic", SidebarGroup::Settings},
    {"transcription", "Transcription", "waveform", SidebarGroup::Settings},
    {"vocabulary", "Vocabulary", "character.book.closed", SidebarGroup::Settings},
    {"storage", "Storage", "externaldrive", SidebarGroup::Settings},
    {"about", "About", "info.circle", SidebarGroup::Settings},
}};

// Uses the section's enum value as the row index, which holds only while the table rows follow
// MainSection's order. at() throws std::out_of_range for a value past the table.
const SectionFacts& factsOf(MainSection section) {
    return kSectionFacts.at(static_cast<size_t>(section));
}

} // namespace

QString rawValue(MainSection section) {
    return factsOf(section).rawValue;
}

QString title(MainSection section) {
    return factsOf(section).title;
}

QString systemImage(MainSection section) {
    return factsOf(section).systemImage;
}

QString rawValue(SidebarGroup group) {
    switch (group) {
    case SidebarGroup::Workspace:
        return "workspace";
    case SidebarGroup::Settings:
        return "settings";
    }
    return {};
}

QString title(SidebarGroup group) {
    switch (group) {
    case SidebarGroup::Workspace:
        return "Workspace";
    case SidebarGroup::Settings:
        return "Settings";
    }
    return {};
}

// Filters on each row's group, so moving a section between groups needs only its table row; the
// order follows kAllMainSections.
QList<MainSection> sections(SidebarGroup group) {
    QList<MainSection> result;
    for (auto section : kAllMainSections)
        if (factsOf(section).group == group)
            result << section;
    return result;
}
