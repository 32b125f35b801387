#pragma once

#include <QString>

// The system spell checker in the user's languages.
class SpellChecker {
public:
    virtual ~SpellChecker() = default;
    // True when the checker flags any part of the word as misspelled.
    virtual bool isMisspelled(const QString& word) const = 0;
};
