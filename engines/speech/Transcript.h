#pragma once

#include "speech/TdtGreedyDecoder.h"

#include <string>
#include <vector>

namespace speech {

struct TokenTiming {
    std::string token; // the vocabulary piece, word-start marker included
    double start = 0;  // seconds
    double end = 0;

    bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
    std::string word;
    double start = 0;
    double end = 0;

    bool operator==(const WordTiming&) const = default;
};

struct SpeechTranscript {
    std::string text;
    double durationSeconds = 0;
    std::vector<TokenTiming> tokens;

    bool operator==(const SpeechTranscript&) const = default;
};

// Turns decoded tokens into text and timings the way NeMo does for its subword vocabulary.
class TranscriptBuilder {
public:
    TranscriptBuilder(std::vector<std::string> vocabulary, double frameSeconds);

    std::string text(const std::vector<TdtToken>& tokens) const;
    // A punctuation token takes the previous token's end as its start and end.
    std::vector<TokenTiming> timings(const std::vector<TdtToken>& tokens) const;

private:
    std::vector<std::string> vocabulary_;
    std::u32string punctuationMarks_;
    double frameSeconds_;
};

// A piece made only of punctuation characters (a bare "." or ","), not one that starts a word.
bool isPunctuationPiece(const std::string& piece);

// Merges token timings into words: a piece starting with the word marker opens a word unless it is
// punctuation; empty words are dropped.
std::vector<WordTiming> mergeTokenTimings(const std::vector<TokenTiming>& tokens);

} // namespace speech
