/*
 * Cleans a recognised transcript by fixed rules and reports what changed. cleanedWithoutTiming()
 * normalises spacing, rejoins sentences the recogniser split at a long pause, restores missing
 * contraction apostrophes and normalises spacing again. The result is kept only when its content
 * words, lower-cased and without apostrophes, match those before; otherwise the spaced text comes
 * back unchanged. cleanupText() times that work, and cleanup() wraps it in an already finished
 * future, so all of it runs on the caller's thread.
 */
#include "Cleanup/DeterministicLocalTranscriptCleanup.h"

#include "Text/IcuPattern.h"
#include "Text/TextUnits.h"
#include "Text/UnicodeText.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A word that cannot end a sentence, before a break the recogniser made at a hesitation.
const QSet<QString>& danglingEndWords() {
    static const QSet<QString> words{
        "a",     "an",   "and", "are",   "as",   "at",    "because", "be",   "been", "but",    "by", "can",
        "could", "did",  "do",  "does",  "for",  "from",  "had",     "has",  "have", "if",     "in", "is",
        "it",    "just", "may", "might", "must", "not",   "of",      "on",   "or",   "should", "so", "than",
        "that",  "the",  "to",  "was",   "were", "which", "while",   "will", "with", "would"};
    return words;
}

// A word that carries the interrupted sentence on after such a break.
const QSet<QString>& continuationWords() {
    static const QSet<QString> words{
        "a",   "an",    "also", "and",  "another", "any",   "because", "be",    "been", "being", "but",
        "can", "could", "do",   "does", "even",    "for",   "from",    "get",   "go",   "have",  "if",
        "in",  "is",    "it",   "just", "make",    "may",   "might",   "more",  "not",  "of",    "on",
        "or",  "so",    "some", "that", "the",     "there", "these",   "this",  "to",   "try",   "use",
        "was", "we",    "were", "what", "which",   "will",  "with",    "would", "you",  "your"};
    return words;
}

struct ContractionRepair {
    IcuPattern pattern;
    QString replacement;
};

// Case-insensitive, with no letter, digit or underscore on either side: "Dont" and "dont," match,
// "dontcha" does not.
QString wholeWordPattern(const QString& word) {
    return QString::fromUtf8(R"((?i)(?<![\p{L}\p{N}_]))") + word + QString::fromUtf8(R"((?![\p{L}\p{N}_]))");
}

const std::vector<ContractionRepair>& contractionRepairs() {
    // Built once on first use; C++ runs this initialisation exactly once even with concurrent
    // first callers.
    static const std::vector<ContractionRepair> repairs = [] {
        // Since matches are whole words, "couldnt" never matches inside "couldntve", which its own
        // entry repairs.
        const std::pair<const char*, const char*> table[] = {
            {"couldnt", "couldn't"}, {"couldntve", "couldn't've"},
            {"didnt", "didn't"},     {"doesnt", "doesn't"},
            {"dont", "don't"},       {"hadnt", "hadn't"},
            {"hasnt", "hasn't"},     {"havent", "haven't"},
            {"im", "I'm"},           {"ive", "I've"},
            {"id", "I'd"},           {"ill", "I'll"},
            {"isnt", "isn't"},       {"itd", "it'd"},
            {"itll", "it'll"},       {"lets", "let's"},
            {"mustnt", "mustn't"},   {"shouldnt", "shouldn't"},
            {"thats", "that's"},     {"theyre", "they're"},
            {"theyve", "they've"},   {"wasnt", "wasn't"},
            {"werent", "weren't"},   {"whatll", "what'll"},
            {"whats", "what's"},     {"wont", "won't"},
            {"wouldnt", "wouldn't"}, {"youre", "you're"},
            {"youve", "you've"}};
        std::vector<ContractionRepair> compiled;
        for (auto [written, replacement] : table)
            compiled.push_back({IcuPattern(wholeWordPattern(QString::fromLatin1(written))),
                                QString::fromLatin1(replacement)});
        return compiled;
    }();
    return repairs;
}

bool hasLongPauseAfter(const QList<ParakeetPause>& pauses, qsizetype wordIndex) {
    return std::any_of(pauses.begin(), pauses.end(), [wordIndex](const ParakeetPause& pause) {
        // Only a pause after exactly that word, and at least kMinimumPauseSeconds long, counts.
        return pause.afterWordIndex == wordIndex &&
               pause.seconds >= DeterministicLocalTranscriptCleanup::kMinimumPauseSeconds;
    });
}

LocalTranscriptCleanupResult cleanedWithoutTiming(const QString& text, const QList<ParakeetPause>& pauses) {
    auto spaced = normalizePunctuationSpacing(text);
    // Empty or whitespace-only input ends here, unchanged, with the reason "empty".
    if (spaced.isEmpty())
        return {spaced, false, "empty", 0};

    auto repaired = repairPauseBoundaries(spaced, pauses);
    auto contracted = repairContractions(repaired);
    auto final = normalizePunctuationSpacing(contracted);

    auto spacedWords = contentWords(spaced);
    auto finalWords = contentWords(final);
    // Dropping apostrophes lets "dont" and "don't" compare equal, and lower-casing does the same
    // for "The" and "the"; any other change to the words rejects every stage.
    if ((finalWords.isEmpty() && !spacedWords.isEmpty()) || finalWords != spacedWords)
        return {spaced, false, "unsafe-content-change", 0};

    // The reason names the first stage that changed the text, so a change in spacing alone still
    // reads "no-safe-change" while the flag can be true.
    QString reason = "no-safe-change";
    if (repaired != spaced)
        reason = "pause-boundary-repair";
    else if (contracted != repaired)
        reason = "contraction-and-punctuation";
    // The flag compares against the trimmed input, so trimming alone counts as no change.
    return {final, final != UnicodeText::trimmedWhitespace(text), reason, 0};
}

} // namespace

QFuture<LocalTranscriptCleanupResult>
DeterministicLocalTranscriptCleanup::cleanup(const QString& text, const QList<ParakeetPause>& pauses) {
    return QtFuture::makeReadyFuture(cleanupText(text, pauses));
}

LocalTranscriptCleanupResult
DeterministicLocalTranscriptCleanup::cleanupText(const QString& text, const QList<ParakeetPause>& pauses) {
    QElapsedTimer timer;
    timer.start();
    auto result = cleanedWithoutTiming(text, pauses);
    // nsecsElapsed() counts nanoseconds; dividing by 1e9 gives seconds.
    result.elapsedSeconds = double(timer.nsecsElapsed()) / 1e9;
    return result;
}

QString normalizePunctuationSpacing(const QString& text) {
    static const IcuPattern whiteSpace(R"(\s+)");
    static const IcuPattern spaceBeforeMark(R"(\s+([,.!?;:]))");
    static const IcuPattern markBeforeLetter(R"(([,.!?;:])(?=[A-Za-z]))");

    auto result = text;
    // Example: "Hello ,<no-break space>world.Bye" becomes "Hello, world. Bye", while "3.5" keeps
    // its point, as a mark gets a space after it only before a Latin letter.
    result.replace(QChar(0x00A0), QChar(' '));
    result = UnicodeText::trimmedWhitespace(whiteSpace.replaceAll(result, " "));
    result = spaceBeforeMark.replaceAll(result, "$1");
    result = markBeforeLetter.replaceAll(result, "$1 ");
    return UnicodeText::trimmedWhitespace(result);
}

QStringList wordTokens(const QString& text) {
    return lettersAndNumbersRuns(text, true);
}

QString repairPauseBoundaries(const QString& text, const QList<ParakeetPause>& pauses) {
    static const IcuPattern sentenceBreak(
        QString::fromUtf8(R"((?i)\b([A-Za-z][A-Za-z'’-]*)\.\s+([A-Za-z][A-Za-z'’-]*))"));

    auto matches = sentenceBreak.matches(text);
    auto result = text;
    // From the last match back, so that each replacement leaves the earlier positions in place.
    for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
        auto first = match->group(text, 1);
        auto second = match->group(text, 2);
        // Both words must be in their lists, compared lower-cased: "to. The" qualifies, "cat. The"
        // does not.
        if (!danglingEndWords().contains(UnicodeText::lowercased(first)) ||
            !continuationWords().contains(UnicodeText::lowercased(second)))
            continue;
        auto wordIndex = wordTokens(text.left(match->groups[0].first)).size();
        if (!hasLongPauseAfter(pauses, wordIndex))
            continue;
        // The period and the whitespace are dropped, and the second word's first letter is
        // lower-cased.
        auto joined = first + ' ' + UnicodeText::lowercased(second.left(1)) + second.mid(1);
        result.replace(match->start, match->end - match->start, joined);
    }
    return result;
}

QString repairContractions(const QString& text) {
    auto result = text;
    // Repairs run in table order, each over the result of the one before.
    for (const auto& repair : contractionRepairs())
        result = repair.pattern.replaceAll(result, repair.replacement);
    return result;
}

QStringList contentWords(const QString& text) {
    auto joined = text;
    // Both the ASCII apostrophe and U+2019 are removed, so "don’t" and "dont" yield the same word.
    joined.remove(QChar('\'')).remove(QChar(0x2019));
    // Each word lower-cased on its own: a capital sigma ending a word then always takes the final form,
    // whatever mark follows it ("ΟΔΟΣ.ΚΑΙ" and "Οδος. Και" hold the same words).
    auto words = lettersAndNumbersRuns(joined, false);
    for (auto& word : words)
        word = UnicodeText::lowercased(word);
    return words;
}
