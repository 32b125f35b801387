/*
 * Turns decoded token ids into transcript text and into per-token and per-word timings, using
 * vocabulary pieces in which a leading marker character starts a word. text() swaps markers for
 * spaces and closes up spacing before punctuation, timings() converts frames to seconds, and
 * mergeTokenTimings() groups those timings into words.
 */
#include "speech/Transcript.h"

#include "speech/ModelConfig.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace speech {

namespace {

const std::string wordMarker = "\xE2\x96\x81"; // U+2581

// Steps through the UTF-16 string by code point, so a surrogate pair becomes one char32_t.
std::u32string toUtf32(const std::string& text) {
    const auto unicode = icu::UnicodeString::fromUTF8(text);
    std::u32string result;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        result.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return result;
}

std::string toUtf8(const std::u32string& text) {
    icu::UnicodeString unicode;
    for (const char32_t c : text)
        unicode.append(static_cast<UChar32>(c));
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

bool startsWithMarker(const std::string& piece) {
    return piece.compare(0, wordMarker.size(), wordMarker) == 0;
}

// Drops every marker, not only a leading one.
std::string withoutMarkers(const std::string& piece) {
    std::string result;
    for (size_t i = 0; i < piece.size();) {
        if (piece.compare(i, wordMarker.size(), wordMarker) == 0) {
            i += wordMarker.size();
            continue;
        }
        result.push_back(piece[i++]);
    }
    return result;
}

// Each marker becomes one space, wherever it sits in the piece.
std::string spacedPiece(const std::string& piece) {
    std::string result;
    for (size_t i = 0; i < piece.size();) {
        if (piece.compare(i, wordMarker.size(), wordMarker) == 0) {
            result.push_back(' ');
            i += wordMarker.size();
            continue;
        }
        result.push_back(piece[i++]);
    }
    return result;
}

} // namespace

bool isPunctuationPiece(const std::string& piece) {
    // A marker-led piece is never punctuation, so it still opens a word in mergeTokenTimings().
    if (piece.empty() || startsWithMarker(piece))
        return false;
    for (const char32_t c : toUtf32(piece)) {
        if (!u_ispunct(static_cast<UChar32>(c)))
            return false;
    }
    return true;
}

TranscriptBuilder::TranscriptBuilder(std::vector<std::string> vocabulary, double frameSeconds)
    : vocabulary_(std::move(vocabulary)), frameSeconds_(frameSeconds) {
    // Collects each distinct punctuation code point found anywhere in the vocabulary, including
    // those inside mixed pieces, for text() to close up the spacing before.
    for (const auto& piece : vocabulary_) {
        for (const char32_t c : toUtf32(piece)) {
            if (u_ispunct(static_cast<UChar32>(c)) && punctuationMarks_.find(c) == std::u32string::npos)
                punctuationMarks_.push_back(c);
        }
    }
}

std::string TranscriptBuilder::text(const std::vector<TdtToken>& tokens) const {
    std::string joined;
    // at() throws std::out_of_range for an id outside the vocabulary.
    for (const auto& token : tokens)
        joined += spacedPiece(vocabulary_.at(static_cast<size_t>(token.id)));
    // Only leading plain spaces are trimmed; a result made only of spaces becomes empty.
    const size_t first = joined.find_first_not_of(' ');
    const std::u32string decoded = toUtf32(first == std::string::npos ? std::string() : joined.substr(first));

    // One whitespace character before a punctuation mark goes, as NeMo's decoding does.
    std::u32string result;
    // A marker-led "Hello" and a marker-led "." join as " Hello .", are trimmed to "Hello .", and
    // the space before the period is dropped, giving "Hello."; of two spaces before a mark, only
    // the second goes.
    for (size_t i = 0; i < decoded.size(); ++i) {
        const bool spaceBeforeMark = u_isUWhiteSpace(static_cast<UChar32>(decoded[i])) &&
                                     i + 1 < decoded.size() &&
                                     punctuationMarks_.find(decoded[i + 1]) != std::u32string::npos;
        if (!spaceBeforeMark)
            result.push_back(decoded[i]);
    }
    return toUtf8(result);
}

std::vector<TokenTiming> TranscriptBuilder::timings(const std::vector<TdtToken>& tokens) const {
    std::vector<TokenTiming> result;
    result.reserve(tokens.size());
    for (const auto& token : tokens) {
        const auto& piece = vocabulary_.at(static_cast<size_t>(token.id));
        // With 0.08 s frames, frame 10 and duration 2 span 0.80 to 0.96 s.
        double start = token.frame * frameSeconds_;
        double end = (token.frame + token.duration) * frameSeconds_;
        // A punctuation token that comes first keeps its own frame times.
        if (isPunctuationPiece(piece) && !result.empty())
            start = end = result.back().end;
        result.push_back({piece, start, end});
    }
    return result;
}

std::vector<WordTiming> mergeTokenTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    for (const auto& token : tokens) {
        const bool opensWord = startsWithMarker(token.token) && !isPunctuationPiece(token.token);
        // The first token opens a word even without a marker; a continuation piece appends its
        // text and extends the word's end.
        if (opensWord || words.empty()) {
            words.push_back({withoutMarkers(token.token), token.start, token.end});
        } else {
            words.back().word += withoutMarkers(token.token);
            words.back().end = token.end;
        }
    }
    // A word that stayed empty, such as a bare marker with nothing joined to it, is removed.
    std::erase_if(words, [](const WordTiming& word) { return word.word.empty(); });
    return words;
}

} // namespace speech
