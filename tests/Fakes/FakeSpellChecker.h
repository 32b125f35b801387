#pragma once

#include "Platform/SpellChecker/SpellChecker.h"

#include <QSet>
#include <QString>

// Flags every word except those it was told are spelled correctly (compared lower-cased).
class FakeSpellChecker final : public SpellChecker {
public:
    explicit FakeSpellChecker(QSet<QString> correctWords = {}) : m_correctWords(std::move(correctWords)) {}

    bool isMisspelled(const QString& word) const override {
        ++m_questions;
        return !m_correctWords.contains(word.toLower());
    }
    int questions() const { return m_questions; }

private:
    QSet<QString> m_correctWords;
    mutable int m_questions = 0;
};
