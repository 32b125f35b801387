/*
 * Maps each MainSection to its stored raw name, its shown title and its sidebar symbol name, each
 * through a switch, and maps the sidebar groups the same way. mainSectionFromRawValue inverts
 * rawValue by trying the sections in turn. sections splits kAllMainSections into the two groups,
 * keeping their order.
 */
#include "UI/MainSection.h"

// These raw names are the strings mainSectionFromRawValue accepts back. The empty string after a
// switch is reached only for a value outside the enumerators.
QString rawValue(MainSection section) {
    switch (section) {
    case MainSection::QuickDictate:
        return "quickDictate";
    case MainSection::History:
        return "history";
    case MainSection::General:
        return "general";
    case MainSection::Shortcuts:
        return "shortcuts";
    case MainSection::Audio:
        return "audio";
    case MainSection::Transcription:
        return "transcription";
    case MainSection::Vocabulary:
        return "vocabulary";
    case MainSection::Storage:
        return "storage";
    case MainSection::About:
        return "about";
    }
    return {};
}

QString title(MainSection section) {
    switch (section) {
    case MainSection::QuickDictate:
        return "Quick Dictate";
    case MainSection::History:
        return "History";
    case MainSection::General:
        return "General";
    case MainSection::Shortcuts:
        return "Shortcuts";
    case MainSection::Audio:
        return "Audio";
    case MainSection::Transcription:
        return "Transcription";
    case MainSection::Vocabulary:
        return "Vocabulary";
    case MainSection::Storage:
        return "Storage";
    case MainSection::About:
        return "About";
    }
    return {};
}

QString systemImage(MainSection section) {
    switch (section) {
    case MainSection::QuickDictate:
        return "mic.circle.fill";
    case MainSection::History:
        return "clock.arrow.circlepath";
    case MainSection::General:
        return "gear";
    case MainSection::Shortcuts:
        return "keyboard";
    case MainSection::Audio:
        return "mic";
    case MainSection::Transcription:
        return "waveform";
    case MainSection::Vocabulary:
        return "character.book.closed";
    case MainSection::Storage:
        return "externaldrive";
    case MainSection::About:
        return "info.circle";
    }
    return {};
}

// A linear search over kAllMainSections; an unknown or empty string gives nullopt. Example:
// "history" gives MainSection::History, while "History" gives nullopt, since the comparison is
// case-sensitive.
std::optional<MainSection> mainSectionFromRawValue(const QString& raw) {
    for (auto section : kAllMainSections)
        if (rawValue(section) == raw)
            return section;
    return std::nullopt;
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

QList<MainSection> sections(SidebarGroup group) {
    // Quick Dictate and History are the workspace; every later section is a settings pane.
    auto isWorkspace = [](MainSection section) {
        return section == MainSection::QuickDictate || section == MainSection::History;
    };
    QList<MainSection> result;
    // Keeps the order of kAllMainSections: Workspace gets the first two sections and Settings the
    // seven from General to About.
    for (auto section : kAllMainSections)
        if (isWorkspace(section) == (group == SidebarGroup::Workspace))
            result << section;
    return result;
}
