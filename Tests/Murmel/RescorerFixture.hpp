#pragma once
// Small hand-made inputs for the rescorer's tests: a BPE tokenizer whose whole-word pieces are chosen
// by the test, CTC log-probability matrices with chosen token values, and one-token-per-word timings.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rescorer_fixture {

inline constexpr const char* mark = "\u2581";
using Matrix = murmel::VocabularyRescorer::Matrix;
using Ids = std::vector<std::int64_t>;

// A character-level BPE tokenizer ("<unk>", "▁", a…z, "'") with merge chains that make each of
// `pieces` (for example "▁cooper" or "netes") one token; the chains of word-initial pieces rank first,
// so that a piece inside a word never breaks them. The blank is the class after the last piece.
struct Tokens {
    std::shared_ptr<const murmel::CtcTokenizer> tokenizer;
    std::map<std::string, std::int64_t> ids;
    std::vector<std::pair<std::string, std::string>> merges;
    std::int64_t blank = 0;

    std::int64_t operator[](const std::string& piece) const { return ids.at(piece); }
};

inline Tokens tokens(const std::vector<std::string>& pieces) {
    std::unordered_map<std::string, std::int64_t> vocab;
    std::vector<std::pair<std::string, std::string>> merges;
    auto add = [&vocab](const std::string& piece) { vocab.emplace(piece, static_cast<std::int64_t>(vocab.size())); };
    add("<unk>");
    add(mark);
    for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c));
    add("'");
    std::vector<std::string> ordered;
    for (const auto& piece : pieces)
        if (piece.rfind(mark, 0) == 0) ordered.push_back(piece);
    for (const auto& piece : pieces)
        if (piece.rfind(mark, 0) != 0) ordered.push_back(piece);
    for (const auto& piece : ordered) {
        // Split into the marker (when present) and single letters, then merge left to right.
        std::vector<std::string> symbols;
        std::size_t at = 0;
        if (piece.rfind(mark, 0) == 0) {
            symbols.emplace_back(mark);
            at = std::string(mark).size();
        }
        for (; at < piece.size(); ++at) symbols.emplace_back(1, piece[at]);
        std::string built = symbols.front();
        for (std::size_t k = 1; k < symbols.size(); ++k) {
            merges.emplace_back(built, symbols[k]);
            built += symbols[k];
            if (!vocab.count(built)) add(built);
        }
    }
    Tokens result;
    for (const auto& [piece, id] : vocab) result.ids[piece] = id;
    result.merges = merges;
    result.blank = static_cast<std::int64_t>(vocab.size());
    auto bpe = std::make_shared<const murmel::BpeTokenizer>(std::move(vocab), std::move(merges),
                                                            std::unordered_map<std::string, std::int64_t>{{"<unk>", 0}});
    result.tokenizer = std::make_shared<const murmel::CtcTokenizer>(std::move(bpe));
    return result;
}

// The same tokenizer as a "tokenizer.json" in `directory` (its pieces need no JSON escapes).
inline void writeTokenizer(const Tokens& t, const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    std::string vocab, merges;
    for (const auto& [piece, id] : t.ids) vocab += (vocab.empty() ? "\"" : ",\"") + piece + "\":" + std::to_string(id);
    for (const auto& [left, right] : t.merges) merges += (merges.empty() ? "\"" : ",\"") + left + " " + right + "\"";
    std::ofstream(directory / "tokenizer.json") << R"({"model":{"type":"BPE","vocab":{)" << vocab << R"(},"merges":[)" << merges
                                                << R"(]},"added_tokens":[{"id":0,"content":"<unk>","special":true}]})";
}

// The CTC vocabulary (id → piece) the models of this tokenizer would carry: the blank follows it.
inline std::map<std::int64_t, std::string> ctcVocabulary(const Tokens& t) {
    std::map<std::int64_t, std::string> out;
    for (const auto& [piece, id] : t.ids) out[id] = piece;
    return out;
}

// `frames` rows over the tokenizer's classes: every token at `rest`, the blank at `blank`.
inline Matrix matrix(const Tokens& t, std::size_t frames, float blank = 0.0f, float rest = -30.0f) {
    Matrix m(frames, std::vector<float>(static_cast<std::size_t>(t.blank + 1), rest));
    for (auto& row : m) row[static_cast<std::size_t>(t.blank)] = blank;
    return m;
}

inline murmel::CustomVocabularyTerm term(const std::string& text, std::optional<Ids> ctc = std::nullopt,
                                         std::optional<std::vector<std::string>> aliases = std::nullopt,
                                         std::optional<float> minSimilarity = std::nullopt) {
    return murmel::CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt, std::move(ctc), minSimilarity);
}

inline murmel::CustomVocabularyContext vocabulary(std::vector<murmel::CustomVocabularyTerm> terms, std::int64_t minTermLength = 3) {
    return murmel::CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, minTermLength);
}

// A rescorer over `vocabulary` with the tokenizer's blank; the configuration's defaults unless given.
inline murmel::VocabularyRescorer rescorer(const Tokens& t, murmel::CustomVocabularyContext vocabulary,
                                           murmel::VocabularyRescorer::Config config = {}) {
    return murmel::VocabularyRescorer(murmel::CtcKeywordSpotter(murmel::CtcModels{}, static_cast<int>(t.blank)), std::move(vocabulary),
                                      t.tokenizer, config);
}

// One token per word ("▁word"), word k from k × step to k × step + length seconds.
inline std::vector<murmel::TokenTiming> wordTokens(const std::vector<std::string>& words, double step = 0.4, double length = 0.32,
                                                   float confidence = 0.9f) {
    std::vector<murmel::TokenTiming> timings;
    for (std::size_t k = 0; k < words.size(); ++k)
        timings.push_back({std::string(mark) + words[k], 0, static_cast<double>(k) * step, static_cast<double>(k) * step + length,
                           confidence});
    return timings;
}

inline std::vector<murmel::VocabularyRescorer::WordTiming> wordTimings(const std::vector<std::string>& words, double step = 0.4,
                                                                       double length = 0.32, std::optional<float> confidence = 0.9f) {
    std::vector<murmel::VocabularyRescorer::WordTiming> timings;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto i = static_cast<std::int64_t>(k);
        timings.push_back({words[k], static_cast<double>(k) * step, static_cast<double>(k) * step + length,
                           murmel::VocabularyRescorer::IndexRange{i, i + 1}, confidence});
    }
    return timings;
}

}  // namespace rescorer_fixture
