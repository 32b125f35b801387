/*
 * Byte-level BPE tokenizer read from a model folder's JSON files. fromJson fills one Data, which
 * no later method changes, so all the const methods share it as is. encode splits out added tokens
 * whole, encodeOrdinary normalises each stretch between them to NFC and cuts it with the split
 * regex, and encodePiece maps each piece's bytes to symbols and merges them by rank. decode maps
 * symbols back to bytes. A moved-from Tokenizer holds no Data and must not be used.
 */
#include "llm/Tokenizer.h"

// Must come before pcre2.h: it selects the 8-bit API, so pcre2_code and the match calls below take
// UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <pcre2.h>
#include <sstream>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace llm {

namespace {

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes exactly as stored, with no newline translation, before the JSON
    // parser sees them.
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw TokenizerError("cannot read " + path.string());
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

// Writes at most three bytes, which covers code points below U+10000; the byte table's highest is
// U+0143 (0x100 + 67). For example, U+0100 becomes 0xC4 0x80.
void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// GPT-2's table: printable bytes stand for themselves, the other 68 map in order from U+0100.
std::array<char32_t, 256> byteToCodePoint() {
    std::array<char32_t, 256> table{};
    char32_t next = 0x100;
    for (int byte = 0; byte < 256; ++byte) {
        // There are 94 + 12 + 82 = 188 printable bytes and 68 others; byte 0 gets U+0100 and the
        // space (32), the 33rd non-printable byte, gets U+0120.
        bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174);
        table[byte] = printable ? static_cast<char32_t>(byte) : next++;
    }
    return table;
}

std::string validUtf8(const std::string& bytes) {
    std::string out;
    // Converting to UTF-16 and back is what turns ill-formed sequences into U+FFFD.
    icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);
    return out;
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        throw TokenizerError("NFC normaliser unavailable");
    // ICU's StringPiece takes an int32_t length, so the size is narrowed here.
    icu::UnicodeString normalized = normalizer->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
        status);
    if (U_FAILURE(status))
        throw TokenizerError("NFC normalisation failed");
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

struct RegexDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

} // namespace

struct Tokenizer::Data {
    std::unordered_map<std::string, int32_t> vocab;
    std::vector<std::string> tokens;                          // by id; empty where no token
    std::vector<bool> added;                                  // by id
    std::unordered_map<std::string, int> mergeRanks;          // "left right"
    std::vector<std::pair<std::string, int32_t>> addedTokens; // longest first
    std::unique_ptr<pcre2_code, RegexDeleter> split;
    std::array<std::string, 256> byteSymbols;
    std::unordered_map<char32_t, uint8_t> symbolBytes;
    bool ignoreMerges = false;
    bool hasChatTemplate = false;
};

// Reached only through load and fromJson, which build a complete Data first.
Tokenizer::Tokenizer(std::unique_ptr<Data> data) : m_data(std::move(data)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

// tokenizer_config.json is optional; when it is absent, config stays empty and fromJson skips the
// chat-template check.
Tokenizer Tokenizer::load(const std::filesystem::path& folder) {
    std::string config;
    if (std::filesystem::exists(folder / "tokenizer_config.json"))
        config = readFile(folder / "tokenizer_config.json");
    return fromJson(readFile(folder / "tokenizer.json"), config);
}

namespace {

// Accepts a Split step at the top level or the first Split inside a Sequence; the other steps of a
// Sequence are not read, and any other type throws.
std::string splitPattern(const nlohmann::json& preTokenizer) {
    if (preTokenizer.value("type", "") == "Split")
        return preTokenizer.at("pattern").at("Regex").get<std::string>();
    if (preTokenizer.value("type", "") == "Sequence") {
        for (const auto& step : preTokenizer.at("pretokenizers")) {
            if (step.value("type", "") == "Split")
                return splitPattern(step);
        }
    }
    throw TokenizerError("tokenizer.json has no split pre-tokenizer");
}

// Ids index the token tables: an unsigned integer below a bound far above any real vocabulary.
int32_t tokenId(const nlohmann::json& value, const std::string& token) {
    // The bound is 4194304. Negative, fractional and non-numeric ids fail is_number_unsigned and
    // are rejected the same way.
    constexpr uint64_t kIdLimit = 1U << 22;
    if (!value.is_number_unsigned() || value.get<uint64_t>() >= kIdLimit)
        throw TokenizerError("tokenizer.json gives the token " + token +
                             " an id that is not an integer from 0 to " + std::to_string(kIdLimit - 1));
    return static_cast<int32_t>(value.get<uint64_t>());
}

} // namespace

Tokenizer Tokenizer::fromJson(std::string_view tokenizerJson, std::string_view tokenizerConfigJson) {
    auto data = std::make_unique<Data>();
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(tokenizerJson);
        const auto& model = json.at("model");
        if (model.value("type", "") != "BPE")
            throw TokenizerError("tokenizer.json is not a BPE model");
        data->ignoreMerges = model.value("ignore_merges", false);
        std::unordered_map<int32_t, std::string> tokenOfId;
        // tokenOfId records which token owns each id, so two vocabulary entries with one id are
        // caught here and the added tokens can be checked against it below.
        for (const auto& [token, id] : model.at("vocab").items()) {
            auto checked = tokenId(id, token);
            if (!tokenOfId.emplace(checked, token).second)
                throw TokenizerError("tokenizer.json gives two tokens the id " + std::to_string(checked));
            data->vocab.emplace(token, checked);
        }
        int rank = 0;
        // A merge's rank is its position in the list, and a lower rank merges first; emplace keeps
        // the first rank when a pair is listed twice.
        for (const auto& merge : model.at("merges")) {
            // Merges come either as a two-element array or as one "left right" string; both become
            // the same key that encodePiece builds.
            std::string key = merge.is_array()
                                  ? merge.at(0).get<std::string>() + " " + merge.at(1).get<std::string>()
                                  : merge.get<std::string>();
            data->mergeRanks.emplace(std::move(key), rank++);
        }
        for (const auto& token : json.at("added_tokens")) {
            auto content = token.at("content").get<std::string>();
            auto id = tokenId(token.at("id"), content);
            // An added token may repeat its own vocabulary entry, never take another token's id.
            auto [existing, inserted] = tokenOfId.emplace(id, content);
            if (!inserted && existing->second != content)
                throw TokenizerError("tokenizer.json gives two tokens the id " + std::to_string(id));
            // Same id and same content but absent from the vocabulary means an earlier added token
            // already took this id, so the entry is listed twice.
            if (!inserted && data->vocab.count(content) == 0)
                throw TokenizerError("tokenizer.json adds two tokens with the id " + std::to_string(id));
            data->addedTokens.emplace_back(content, id);
        }
    } catch (const nlohmann::json::exception& error) {
        throw TokenizerError(std::string("malformed tokenizer.json: ") + error.what());
    }
    // Longest first makes encode's first hit the longest added token at a position; stable_sort
    // keeps file order among tokens of equal length.
    std::stable_sort(data->addedTokens.begin(), data->addedTokens.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

    // Starting at -1 leaves both tables empty when there are no tokens at all.
    int32_t maxId = -1;
    for (const auto& [token, id] : data->vocab)
        maxId = std::max(maxId, id);
    for (const auto& [token, id] : data->addedTokens)
        maxId = std::max(maxId, id);
    data->tokens.resize(static_cast<size_t>(maxId) + 1);
    data->added.resize(static_cast<size_t>(maxId) + 1);
    for (const auto& [token, id] : data->vocab)
        data->tokens[static_cast<size_t>(id)] = token;
    // The added flag set here is what makes decode copy this text verbatim instead of mapping it
    // back through the byte table.
    for (const auto& [token, id] : data->addedTokens) {
        data->tokens[static_cast<size_t>(id)] = token;
        data->added[static_cast<size_t>(id)] = true;
    }

    // Both directions come from the same table: byteSymbols for encoding and symbolBytes for
    // decoding.
    auto table = byteToCodePoint();
    for (int byte = 0; byte < 256; ++byte) {
        appendUtf8(data->byteSymbols[byte], table[byte]);
        data->symbolBytes.emplace(table[byte], static_cast<uint8_t>(byte));
    }

    std::string pattern;
    try {
        pattern = splitPattern(json.at("pre_tokenizer"));
    } catch (const nlohmann::json::exception& error) {
        throw TokenizerError(std::string("malformed pre_tokenizer in tokenizer.json: ") + error.what());
    }
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // PCRE2_UTF matches by code point, and PCRE2_UCP gives \s, \w and \d their Unicode meaning;
    // the subjects are ICU's NFC output.
    data->split.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                    PCRE2_UTF | PCRE2_UCP, &errorCode, &errorOffset, nullptr));
    if (!data->split)
        throw TokenizerError("split pattern does not compile");
    // The result is not checked: when JIT compilation fails, pcre2_match runs the pattern
    // interpreted.
    pcre2_jit_compile(data->split.get(), PCRE2_JIT_COMPLETE);

    if (!tokenizerConfigJson.empty()) {
        try {
            auto config = nlohmann::json::parse(tokenizerConfigJson);
            // value() with a string default throws type_error when chat_template is not a string;
            // the catch below turns that into a TokenizerError.
            auto templ = config.value("chat_template", std::string());
            // Only a ChatML template counts, since applyChatTemplate always builds ChatML.
            data->hasChatTemplate = templ.find("<|im_start|>") != std::string::npos;
        } catch (const nlohmann::json::exception& error) {
            throw TokenizerError(std::string("malformed tokenizer_config.json: ") + error.what());
        }
    }
    return Tokenizer(std::move(data));
}

std::vector<int32_t> Tokenizer::encode(std::string_view text) const {
    std::vector<int32_t> ids;
    size_t segmentStart = 0;
    size_t position = 0;
    // Walks the text one byte at a time, looking for an added token at each position.
    while (position < text.size()) {
        const std::pair<std::string, int32_t>* match = nullptr;
        for (const auto& added : m_data->addedTokens) {
            // compare clamps the length at the end of the text, so a token cut off by the end does
            // not match.
            if (text.compare(position, added.first.size(), added.first) == 0) {
                match = &added;
                break;
            }
        }
        if (!match) {
            ++position;
            continue;
        }
        // The text since the last added token is encoded first; between two adjacent added tokens
        // it is empty, and encodeOrdinary returns at once. For example, "hi<|im_end|>" gives the
        // ids of "hi" followed by the id of <|im_end|>.
        encodeOrdinary(text.substr(segmentStart, position - segmentStart), ids);
        ids.push_back(match->second);
        position += match->first.size();
        segmentStart = position;
    }
    // Whatever follows the last added token, or the whole text when there is none.
    encodeOrdinary(text.substr(segmentStart), ids);
    return ids;
}

void Tokenizer::encodeOrdinary(std::string_view text, std::vector<int32_t>& out) const {
    if (text.empty())
        return;
    // Only the ordinary text is NFC-normalised, so an added token's bytes are never altered.
    std::string normalized = nfc(text);
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
        pcre2_match_data_create_from_pattern(m_data->split.get(), nullptr));
    auto subject = reinterpret_cast<PCRE2_SPTR>(normalized.data());
    size_t offset = 0;
    auto emit = [&](size_t begin, size_t end) {
        if (end > begin)
            encodePiece(normalized.substr(begin, end - begin), out);
    };
    // The text between matches is emitted as pieces too, so every byte of the normalised text
    // reaches encodePiece.
    while (offset < normalized.size()) {
        int found =
            pcre2_match(m_data->split.get(), subject, normalized.size(), offset, 0, match.get(), nullptr);
        // Any negative result, a failed match included, ends the scan with the rest emitted as one
        // piece.
        if (found < 0) {
            emit(offset, normalized.size());
            return;
        }
        const PCRE2_SIZE* range = pcre2_get_ovector_pointer(match.get());
        emit(offset, range[0]);
        emit(range[0], range[1]);
        // An empty match would leave offset where it was and loop forever, so offset then moves on
        // by one byte.
        offset = range[1] > offset ? range[1] : offset + 1;
    }
}

void Tokenizer::encodePiece(const std::string& piece, std::vector<int32_t>& out) const {
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    std::string mapped;
    // symbols starts with one symbol for each byte; mapped is the whole piece in symbol form, used
    // only by the ignoreMerges lookup.
    for (unsigned char byte : piece) {
        symbols.push_back(m_data->byteSymbols[byte]);
        mapped += m_data->byteSymbols[byte];
    }
    // With ignoreMerges set, a piece that is a vocabulary entry as a whole becomes that one token
    // without any merging.
    if (m_data->ignoreMerges) {
        if (auto whole = m_data->vocab.find(mapped); whole != m_data->vocab.end()) {
            out.push_back(whole->second);
            return;
        }
    }
    std::string key;
    // Each round finds the adjacent pair with the lowest rank and merges it, until one symbol is
    // left or no pair has a rank.
    while (symbols.size() > 1) {
        int bestRank = std::numeric_limits<int>::max();
        size_t best = 0;
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            auto rank = m_data->mergeRanks.find(key);
            if (rank != m_data->mergeRanks.end() && rank->second < bestRank) {
                bestRank = rank->second;
                best = i;
            }
        }
        if (bestRank == std::numeric_limits<int>::max())
            break;
        // These are copies because the loop below moves entries out of symbols, and symbols[best]
        // may be among them before the comparisons are done.
        const std::string left = symbols[best];
        const std::string right = symbols[best + 1];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        // Merges every non-overlapping occurrence from left to right. For example, "a a a" with
        // the merge "a a" becomes "aa", "a".
        for (size_t i = 0; i < symbols.size(); ++i) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                ++i;
            } else {
                merged.push_back(std::move(symbols[i]));
            }
        }
        symbols = std::move(merged);
    }
    // Every symbol left must be a vocabulary entry, or the whole encode call throws.
    for (const auto& symbol : symbols) {
        auto id = m_data->vocab.find(symbol);
        if (id == m_data->vocab.end())
            throw TokenizerError("piece missing from the vocabulary");
        out.push_back(id->second);
    }
}

std::string Tokenizer::decode(const std::vector<int32_t>& ids) const {
    std::string bytes;
    for (int32_t id : ids) {
        // Ids outside the table are skipped without an error; an id with no token adds an empty
        // string.
        if (id < 0 || static_cast<size_t>(id) >= m_data->tokens.size())
            continue;
        const std::string& token = m_data->tokens[static_cast<size_t>(id)];
        if (m_data->added[static_cast<size_t>(id)]) {
            bytes += token;
            continue;
        }
        icu::UnicodeString symbols = icu::UnicodeString::fromUTF8(token);
        // Each code point is mapped back to its byte, and code points outside the byte table add
        // nothing.
        for (int32_t i = 0; i < symbols.length(); i = symbols.moveIndex32(i, 1)) {
            auto byte = m_data->symbolBytes.find(static_cast<char32_t>(symbols.char32At(i)));
            if (byte != m_data->symbolBytes.end())
                bytes += static_cast<char>(byte->second);
        }
    }
    // Bytes are joined before they are checked, so a character split across tokens survives;
    // decoding only a prefix of the ids can end in U+FFFD where a character is cut.
    return validUtf8(bytes);
}

std::optional<int32_t> Tokenizer::tokenToId(std::string_view token) const {
    // Added tokens are searched first, one by one, and then the vocabulary.
    for (const auto& [content, id] : m_data->addedTokens) {
        if (content == token)
            return id;
    }
    auto found = m_data->vocab.find(std::string(token));
    if (found == m_data->vocab.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> Tokenizer::idToToken(int32_t id) const {
    // Empty slots are ids below the highest one that no token uses.
    if (id < 0 || static_cast<size_t>(id) >= m_data->tokens.size() ||
        m_data->tokens[static_cast<size_t>(id)].empty())
        return std::nullopt;
    return m_data->tokens[static_cast<size_t>(id)];
}

std::vector<int32_t> Tokenizer::stopTokenIds() const {
    std::vector<int32_t> ids;
    // The order is the ChatML turn end first, then the end of text.
    for (const char* token : {"<|im_end|>", "<|endoftext|>"}) {
        if (auto id = tokenToId(token))
            ids.push_back(*id);
    }
    return ids;
}

std::string Tokenizer::applyChatTemplate(std::string_view system, std::string_view user) const {
    if (!m_data->hasChatTemplate)
        throw MissingChatTemplateError();
    // system and user are inserted verbatim, so when the prompt is encoded, any added-token text
    // inside them becomes that token.
    std::string prompt = "<|im_start|>system\n";
    prompt.append(system).append("<|im_end|>\n<|im_start|>user\n");
    prompt.append(user).append("<|im_end|>\n<|im_start|>assistant\n");
    return prompt;
}

} // namespace llm
