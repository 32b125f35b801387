#pragma once

#include "Platform/SpellChecker/SpellChecker.h"

#include <memory>

class Hunspell;

// Hunspell with the dictionary of the user's locale, or en_US when that locale has none installed.
// The dictionary is loaded on the first question, not at launch.
class HunspellSpellChecker final : public SpellChecker {
public:
    static constexpr const char* kDictionaryFolder = "/usr/share/hunspell";

    // localeName such as "de_DE"; empty for the user's current locale.
    explicit HunspellSpellChecker(const QString& localeName = {},
                                  const QString& dictionaryFolder = kDictionaryFolder);
    ~HunspellSpellChecker() override;

    bool isMisspelled(const QString& word) const override;
    // The dictionary in use, or empty when none could be loaded (then nothing is flagged).
    const QString& dictionaryName() const { return m_dictionaryName; }

private:
    Hunspell* hunspell() const;
    QByteArray encode(const QString& word) const;

    QString m_dictionaryFolder;
    QString m_dictionaryName;
    mutable QByteArray m_encoding;
    mutable std::unique_ptr<Hunspell> m_hunspell;
};
