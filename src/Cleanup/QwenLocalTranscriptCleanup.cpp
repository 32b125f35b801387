/*
 * A model-based cleanup guarded by the deterministic one. On a background thread it runs the
 * deterministic pass and then normalises speech: it expands colloquial forms, drops filler words
 * and tidies spacing and marks. That prepared text goes to the model runtime. The model's answer
 * is sanitised and kept only when its content words equal those of the prepared text; otherwise,
 * or when the model fails or is cancelled, the prepared text is returned. settle picks a reason
 * naming which stages changed the text, and the elapsed time spans the whole chain.
 */
#include "Cleanup/QwenLocalTranscriptCleanup.h"

#include "Cleanup/DeterministicLocalTranscriptCleanup.h"
#include "Core/Background.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Core/StepChain.h"
#include "Text/IcuPattern.h"
#include "Text/TextUnits.h"
#include "Text/UnicodeText.h"

#include <QElapsedTimer>
#include <vector>

namespace {

// One colloquial form, matched as a standalone word, and the words it expands to.
struct Expansion {
    IcuPattern pattern;
    QString replacement;
};

// A letter, digit, underscore or hyphen on either side means the form is part of a longer word.
QString standaloneWordPattern(const QString& alternatives) {
    return QString::fromUtf8(R"((?i)(?<![\p{L}\p{N}_-]))") + alternatives +
           QString::fromUtf8(R"((?![\p{L}\p{N}_-]))");
}

const std::vector<Expansion>& colloquialExpansions() {
    // Compiled once on first use and shared by every later call.
    static const std::vector<Expansion> expansions = [] {
        const std::pair<const char*, const char*> table[] = {{"gonna", "going to"},
                                                             {"wanna", "want to"},
                                                             {"kinda", "kind of"},
                                                             {"shoulda", "should have"},
                                                             {"coulda", "could have"}};
        std::vector<Expansion> compiled;
        for (auto [written, replacement] : table)
            compiled.push_back({IcuPattern(standaloneWordPattern(QString::fromLatin1(written))),
                                QString::fromLatin1(replacement)});
        return compiled;
    }();
    return expansions;
}

bool isFillerWord(const QString& word) {
    // Compared after lowercasing, so "Um" and "UM" qualify here; removeFillerWords handles
    // capitalisation separately.
    return word == "um" || word == "uh" || word == "erm";
}

bool isWideningMark(char32_t character) {
    // Characters swallowed on both sides of a removed filler, so its surrounding commas and spaces
    // disappear with it.
    return UnicodeText::isWhiteSpace(character) || character == U',' || character == U';' ||
           character == U':';
}

bool isLineBreak(QChar character) {
    switch (character.unicode()) {
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Counts runs of characters between line breaks: "a\n\nb" gives 2, "\n" gives 0, and a line of
// only spaces counts as one.
int nonEmptyLineCount(const QString& text) {
    int lines = 0;
    bool inLine = false;
    for (auto character : text) {
        if (isLineBreak(character)) {
            inLine = false;
        } else if (!inLine) {
            inLine = true;
            ++lines;
        }
    }
    return lines;
}

QString describe(const Outcome<QString>& failure) {
    if (failure.isCancelled())
        return "Canceled.";
    return describeFailure(failure.error());
}

bool holdsTheSameWords(const QString& candidate, const QString& prepared) {
    auto candidateWords = contentWords(candidate);
    auto preparedWords = contentWords(prepared);
    // A candidate with no words fails against a prepared text that has some. Otherwise the word
    // lists must match exactly, in order.
    if (candidateWords.isEmpty() && !preparedWords.isEmpty())
        return false;
    return candidateWords == preparedWords;
}

// The guarded pass's result and the text the model is given: the same text normalised for speech.
struct Prepared {
    LocalTranscriptCleanupResult deterministic;
    QString text;
};

LocalTranscriptCleanupResult settle(const QString& input, const LocalTranscriptCleanupResult& deterministic,
                                    const QString& prepared, const Outcome<QString>& answer) {
    // normalised records whether speech normalisation changed the deterministic result;
    // preparedChanged compares the prepared text with the trimmed input.
    bool normalised = prepared != deterministic.text;
    bool preparedChanged = prepared != UnicodeText::trimmedWhitespace(input);
    // Failure or cancellation of the model falls back to the prepared text, not to the raw input.
    if (!answer.hasValue()) {
        Logger::shared().warn("Qwen cleanup fell back: " + describe(answer));
        return {prepared, preparedChanged,
                normalised ? "speech-normalization-qwen-unavailable" : "qwen-unavailable", 0};
    }
    auto candidate = sanitizeCandidate(answer.value());
    // An answer rejected by sanitising or by the word check also falls back to the prepared text.
    if (!candidate || !holdsTheSameWords(*candidate, prepared)) {
        Logger::shared().warn("Qwen cleanup candidate rejected by content gate");
        return {prepared, preparedChanged,
                normalised ? "speech-normalization-qwen-unsafe-fallback" : "qwen-unsafe-fallback", 0};
    }
    QString reason;
    // If the model changed nothing and normalisation changed nothing either, the deterministic
    // pass's own reason is kept.
    if (*candidate == prepared)
        reason = normalised ? QString("speech-normalization") : deterministic.reason;
    else
        reason = normalised ? "speech-normalization-and-qwen" : "qwen-presentation";
    // changed is true only if the accepted text differs from the trimmed input.
    return {*candidate, *candidate != UnicodeText::trimmedWhitespace(input), reason, 0};
}

} // namespace

QwenLocalTranscriptCleanup::QwenLocalTranscriptCleanup(
    std::shared_ptr<QwenCleanupModelRuntimeProtocol> modelRuntime)
    : m_modelRuntime(std::move(modelRuntime)) {}

QFuture<LocalTranscriptCleanupResult>
QwenLocalTranscriptCleanup::cleanup(const QString& text, const QList<ParakeetPause>& pauses) {
    QElapsedTimer timer;
    timer.start();
    auto chain = StepChain<LocalTranscriptCleanupResult>::make();
    // The deterministic pass and normalisation run off the calling thread; only their result
    // reaches the model.
    auto preparing = runInBackground<Prepared>([text, pauses](auto& promise) {
        auto deterministic = DeterministicLocalTranscriptCleanup::cleanupText(text, pauses);
        auto normalised = normalizeSpeech(deterministic.text);
        promise.addResult(Prepared{deterministic, normalised});
    });
    chain->await(preparing, [runtime = m_modelRuntime, text, timer](auto& chain,
                                                                    const Outcome<Prepared>& prepared) {
        // A failure of the background step ends the chain here, before the model is asked.
        if (endedBy(chain, prepared))
            return;
        // The model sees the normalised text, not the raw input or the deterministic result.
        chain.await(runtime->cleanup(prepared.value().text),
                    [text, prepared = prepared.value(), timer](auto& chain, const Outcome<QString>& answer) {
                        auto result = settle(text, prepared.deterministic, prepared.text, answer);
                        // Set after settle, so it covers the background work and every model
                        // chunk.
                        result.elapsedSeconds = double(timer.nsecsElapsed()) / 1e9;
                        chain.succeed(result);
                    });
    });
    return chain->future();
}

QString normalizeSpeech(const QString& text) {
    // Fillers are removed after expansion, and tidying runs last to clean up the spaces and marks
    // left behind.
    return tidyNormalizedText(removeFillerWords(expandColloquialisms(text)));
}

QString expandColloquialisms(const QString& text) {
    auto result = text;
    for (const auto& expansion : colloquialExpansions()) {
        auto matches = expansion.pattern.matches(result);
        // Replacing from the last match backward keeps the offsets of earlier matches valid. An
        // uppercase first letter carries over: "Gonna" becomes "Going to".
        for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
            if (isInsideQuotes(result, match->start))
                continue;
            auto replacement = expansion.replacement;
            if (UnicodeText::isUppercaseLetter(codePointAt(result, match->start)))
                replacement = withFirstCharacterUpperCased(replacement);
            result.replace(match->start, match->end - match->start, replacement);
        }
    }
    return result;
}

QString removeFillerWords(const QString& text) {
    // Compiled once; if the pattern is invalid, the text is returned unchanged.
    static const IcuPattern filler(standaloneWordPattern("(um|uh|erm)"));
    if (!filler.isValid())
        return text;

    auto matches = filler.matches(text);
    auto result = text;
    for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
        auto word = result.mid(match->start, match->end - match->start);
        if (!isFillerWord(UnicodeText::lowercased(word)))
            continue;
        // An all-caps filler, one inside quotes, or one right after a word like "say" or "spell"
        // is kept as written.
        if (word == UnicodeText::uppercased(word) || isInsideQuotes(result, match->start) ||
            followsMetaWord(result, match->start))
            continue;
        auto from = match->start;
        // Widens the cut over neighbouring spaces, commas, semicolons and colons in both
        // directions.
        while (from > 0 && isWideningMark(result.at(from - 1).unicode()))
            --from;
        auto to = match->end;
        while (to < result.size() && isWideningMark(result.at(to).unicode()))
            ++to;
        bool betweenWords = from > 0 && to < result.size() &&
                            UnicodeText::isLetterOrNumber(codePointBefore(result, from)) &&
                            UnicodeText::isLetterOrNumber(codePointAt(result, to));
        result.replace(from, to - from, betweenWords ? QString(" ") : QString());
    }
    return result;
}

QString tidyNormalizedText(const QString& text) {
    static const IcuPattern whiteSpace(R"(\s+)");
    static const IcuPattern spaceBeforeMark(R"(\s+([,.!?;:]))");
    static const IcuPattern markRun(R"(([,;:]){2,})");

    // Collapses whitespace, removes space before marks, then shrinks runs of commas, semicolons
    // and colons to the group's last capture, so ",," becomes ",".
    auto result = whiteSpace.replaceAll(text, " ");
    result = spaceBeforeMark.replaceAll(result, "$1");
    result = markRun.replaceAll(result, "$1");
    result = UnicodeText::trimmedWhitespace(result);
    if (startsWithLowerCaseLetter(result))
        result = withFirstCharacterUpperCased(result);
    return result;
}

bool isInsideQuotes(const QString& text, qsizetype location) {
    auto before = QStringView(text).left(location);
    auto straight = before.count(QChar('"'));
    auto opening = before.count(QChar(0x201C));
    auto closing = before.count(QChar(0x201D));
    // Inside when an odd number of straight quotes comes before the location, or when more opening
    // curly quotes than closing ones do.
    return straight % 2 == 1 || closing < opening;
}

bool followsMetaWord(const QString& text, qsizetype position) {
    // Checks only the last 32 lowercased characters before the position, which must end in one of
    // these words followed by whitespace.
    static const IcuPattern metaWordAtEnd(R"((?:word|term|filler|say|write|spell|quote)\s+$)");
    return metaWordAtEnd.contains(lastCharacters(UnicodeText::lowercased(text.left(position)), 32));
}

std::optional<QString> sanitizeCandidate(const QString& answer) {
    auto candidate = UnicodeText::trimmedWhitespace(answer);
    // An empty or whitespace-only answer, one that carries a prompt label, or one with more than
    // two non-empty lines is rejected outright.
    if (candidate.isEmpty())
        return std::nullopt;
    auto folded = UnicodeText::caseFolded(candidate);
    for (const char* label : {"input:", "output:", "transcript:"}) {
        if (folded.contains(QLatin1String(label)))
            return std::nullopt;
    }
    if (nonEmptyLineCount(candidate) > 2)
        return std::nullopt;
    // Strips one pair of enclosing straight quotes; a bare "\"\"" becomes an empty candidate,
    // which the word check then handles.
    if (candidate.size() > 1 && candidate.startsWith('"') && candidate.endsWith('"'))
        candidate = candidate.mid(1, candidate.size() - 2);
    return UnicodeText::trimmedWhitespace(candidate);
}
