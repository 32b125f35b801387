#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <optional>

// The main window's sections, in sidebar order.
enum class MainSection {
    QuickDictate,
    History,
    General,
    Shortcuts,
    Audio,
    Transcription,
    Vocabulary,
    Storage,
    About
};

inline constexpr std::array<MainSection, 9> kAllMainSections = {
    MainSection::QuickDictate, MainSection::History, MainSection::General,
    MainSection::Shortcuts,    MainSection::Audio,   MainSection::Transcription,
    MainSection::Vocabulary,   MainSection::Storage, MainSection::About};

QString rawValue(MainSection section);
QString title(MainSection section);
// The name of the symbol beside the title in the sidebar.
QString systemImage(MainSection section);

// The sidebar's two headed groups, in sidebar order.
enum class SidebarGroup { Workspace, Settings };

inline constexpr std::array<SidebarGroup, 2> kAllSidebarGroups = {SidebarGroup::Workspace,
                                                                  SidebarGroup::Settings};

QString rawValue(SidebarGroup group);
QString title(SidebarGroup group);
// The group's sections in sidebar order.
QList<MainSection> sections(SidebarGroup group);

// The section the main window shows; in memory only, every launch starts on Quick Dictate.
class MainSectionStore : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    MainSection current() const { return m_current; }
    void setCurrent(MainSection section) {
        m_current = section;
        Q_EMIT currentChanged(section);
    }

Q_SIGNALS:
    void currentChanged(MainSection section);

private:
    MainSection m_current = MainSection::QuickDictate;
};
