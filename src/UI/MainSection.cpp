#include "UI/MainSection.h"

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

std::optional<MainSection> mainSectionFromRawValue(const QString& raw) {
    for (auto section : kAllMainSections)
        if (rawValue(section) == raw)
            return section;
    return std::nullopt;
}
