/*
 * Checks words with Hunspell, using a dictionary named at construction and loaded only when the
 * first word is checked. The constructor settles the dictionary name from the locale, with an
 * en_US fallback. hunspell() loads the dictionary and records its encoding, and encode converts
 * each word to that encoding before Hunspell sees it.
 */
#include "Platform/SpellChecker/HunspellSpellChecker.h"

#include <QFileInfo>
#include <QLocale>
#include <hunspell/hunspell.hxx>
#include <unicode/ucnv.h>

namespace {

// Both the .aff and .dic files must exist; either one alone does not count.
bool hasDictionary(const QString& folder, const QString& name) {
    return QFileInfo::exists(folder + "/" + name + ".aff") && QFileInfo::exists(folder + "/" + name + ".dic");
}

} // namespace

HunspellSpellChecker::HunspellSpellChecker(const QString& localeName, const QString& dictionaryFolder)
    : m_dictionaryFolder(dictionaryFolder) {
    // Example: "de_AT" with no files falls back to en_US. If en_US is missing too, the name stays
    // empty and no word is ever flagged.
    auto name = localeName.isEmpty() ? QLocale::system().name() : localeName;
    if (!hasDictionary(dictionaryFolder, name))
        name = "en_US";
    if (hasDictionary(dictionaryFolder, name))
        m_dictionaryName = name;
}

HunspellSpellChecker::~HunspellSpellChecker() = default;

// Loading happens at most once and stays const to callers through the mutable members. m_encoding
// is set only here, so encode gives correct results only after this has run; isMisspelled keeps
// that order.
Hunspell* HunspellSpellChecker::hunspell() const {
    if (!m_hunspell && !m_dictionaryName.isEmpty()) {
        auto base = m_dictionaryFolder + "/" + m_dictionaryName;
        m_hunspell = std::make_unique<Hunspell>((base + ".aff").toLocal8Bit().constData(),
                                                (base + ".dic").toLocal8Bit().constData());
        m_encoding = QByteArray::fromStdString(m_hunspell->get_dict_encoding());
    }
    return m_hunspell.get();
}

bool HunspellSpellChecker::isMisspelled(const QString& word) const {
    auto* checker = hunspell();
    // An empty word, or having no dictionary, is never reported as misspelled.
    if (!checker || word.isEmpty())
        return false;
    auto encoded = encode(word);
    // A word the dictionary's encoding cannot hold is not a word of that language.
    if (encoded.isNull())
        return true;
    // Hunspell's spell returns true for an accepted word, hence the negation.
    return !checker->spell(encoded.toStdString());
}

QByteArray HunspellSpellChecker::encode(const QString& word) const {
    // With no recorded encoding, or with UTF-8, the word passes through as UTF-8 with no
    // converter.
    if (m_encoding.isEmpty() || m_encoding.compare("UTF-8", Qt::CaseInsensitive) == 0)
        return word.toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(m_encoding.constData(), &status);
    // A converter name ICU does not know falls back to UTF-8 instead of failing the check.
    if (U_FAILURE(status))
        return word.toUtf8();
    // The STOP callback turns an unmappable character into an error instead of a substitute byte,
    // which leads to the null result that isMisspelled treats as misspelled.
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // The buffer allows four bytes per UTF-16 unit plus four; a five-unit word gets 24 bytes. A
    // conversion that does not fit sets a failure status and so returns null.
    QByteArray encoded(word.size() * 4 + 4, Qt::Uninitialized);
    auto length =
        ucnv_fromUChars(converter, encoded.data(), int32_t(encoded.size()),
                        reinterpret_cast<const UChar*>(word.utf16()), int32_t(word.size()), &status);
    ucnv_close(converter);
    // A default QByteArray is null, which is how isMisspelled tells a failed encoding from an
    // empty one.
    if (U_FAILURE(status))
        return {};
    encoded.truncate(length);
    return encoded;
}
