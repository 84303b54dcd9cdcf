/*
 * Loads the BPE model of a tokenizer.json and encodes text into its token ids. load checks the
 * JSON shape, collects vocab, merge rules and added tokens, and hands them to the constructor. The
 * constructor NFC-normalises every key and ranks merge pairs by their file position. encode
 * lower-cases, NFKC-normalises, marks spaces with the word-boundary piece and splits the text into
 * grapheme clusters. It then repeatedly merges the lowest-ranked adjacent pair and finally maps
 * each piece to an id. The object is not changed after construction and is shared as const.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include "Murmel/ASR/ASRConstants.hpp"
#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace murmel {
namespace {

using nlohmann::json;

// The NUL separator keeps "ab"+"c" and "a"+"bc" as distinct keys. encode later splits the key at
// the first NUL to recover both halves.
std::string pairKey(std::string_view left, std::string_view right) {
    std::string key(left);
    key += '\0';
    key += right;
    return key;
}

// Accepts only integer JSON numbers that fit int64. Floats are rejected, and so is an unsigned
// value of 2^63 or more.
bool fitsInt64(const json& value) {
    return value.is_number_integer() &&
           !(value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const std::filesystem::path& url) {
    return Error(Code::fileNotFound, url.string(), "tokenizer.json not found at " + url.string());
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& detail) {
    return Error(Code::invalidJSON, detail, "Invalid JSON: " + detail);
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& field) {
    return Error(Code::missingField, field, "Missing required field: " + field);
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return Error(Code::unsupportedTokenizerType, type, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.");
}

BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, std::int64_t> addedTokens)
    : merges_(std::move(merges)) {
    // Keys in canonical composition, so canonically equivalent pieces find each other.
    for (auto& [piece, id] : vocab) vocab_.emplace(vocabtext::nfc(piece), id);
    // Added tokens are written with [], so a later key that normalises to the same text overwrites
    // the earlier one. Vocab uses emplace, which keeps whichever key comes first.
    for (auto& [piece, id] : addedTokens) addedTokens_[vocabtext::nfc(piece)] = id;
    // emplace keeps the first rank of a repeated pair. Rules "a b" at 0 and "a b" at 5 give rank
    // 0.
    for (std::size_t rank = 0; rank < merges_.size(); ++rank)
        ranks_.emplace(pairKey(vocabtext::nfc(merges_[rank].first), vocabtext::nfc(merges_[rank].second)), rank);
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& directory) {
    const std::filesystem::path file = directory / "tokenizer.json";
    std::error_code missing;
    // Uses the error_code overload, so a failing existence check is reported as file-not-found
    // instead of throwing.
    if (!std::filesystem::exists(file, missing)) throw Error::fileNotFound(file);
    const std::string bytes = platform::RegularFile::read(file, platform::RegularFile::unbounded, "The file couldn’t be read");
    json root;
    try {
        root = platform::parseJSON(bytes);
    } catch (const json::exception& error) {
        throw JSONDecodingError::dataCorrupted(error.what());
    }
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

    const auto vocabField = model->find("vocab");
    if (vocabField == model->end() || !vocabField->is_object()) throw Error::missingField("model.vocab");
    std::unordered_map<std::string, std::int64_t> vocab;
    for (auto it = vocabField->begin(); it != vocabField->end(); ++it) {
        // A non-integer or out-of-range id rejects the whole vocab field.
        if (!fitsInt64(it.value())) throw Error::missingField("model.vocab");
        vocab[it.key()] = it.value().get<std::int64_t>();
    }

    const auto mergesField = model->find("merges");
    if (mergesField == model->end() || !mergesField->is_array()) throw Error::missingField("model.merges");
    std::vector<std::pair<std::string, std::string>> merges;
    for (const auto& rule : *mergesField) {
        if (!rule.is_string()) throw Error::missingField("model.merges");
        const std::string text = rule.get<std::string>();
        // The first non-empty piece is the left part; everything after the space that ends it the right.
        const auto begin = text.find_first_not_of(' ');
        if (begin == std::string::npos) continue;
        const auto space = text.find(' ', begin);
        if (space == std::string::npos) continue;
        std::string left = text.substr(begin, space - begin), right = text.substr(space + 1);
        if (left.empty() || right.empty()) continue;
        merges.emplace_back(std::move(left), std::move(right));
    }

    std::unordered_map<std::string, std::int64_t> added;
    // added_tokens is optional. Entries without a string content or a fitting integer id are
    // skipped.
    if (const auto tokens = root.find("added_tokens"); tokens != root.end() && tokens->is_array()) {
        for (const auto& entry : *tokens) {
            if (!entry.is_object()) continue;
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end() || !fitsInt64(*id)) continue;
            added[content->get<std::string>()] = id->get<std::int64_t>();
        }
    }
    return std::make_shared<const BpeTokenizer>(std::move(vocab), std::move(merges), std::move(added));
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool, bool prependWordBoundary) const {
    const std::string normalised = vocabtext::nfkc(vocabtext::lowercased(text));
    std::string marked;
    // Each space becomes one boundary piece. prependWordBoundary adds another at the very start,
    // so "new york" encodes as "▁new▁york".
    if (prependWordBoundary) marked += ASRConstants::sentencePieceWordBoundary;
    for (char c : normalised) {
        if (c == ' ') marked += ASRConstants::sentencePieceWordBoundary;
        else marked += c;
    }
    std::vector<std::string> symbols;
    for (auto& cluster : vocabtext::graphemes(marked)) symbols.push_back(vocabtext::nfc(cluster));

    std::vector<std::string> next;
    // Each pass finds the lowest rank among adjacent pairs (the first one wins on equal ranks) and
    // merges every non-overlapping occurrence from left to right. With the rule "a a", "a a a"
    // becomes "aa", "a". Every pass shortens the sequence, so there are at most n − 1 passes.
    while (symbols.size() >= 2) {
        std::size_t bestRank = std::numeric_limits<std::size_t>::max();
        std::string best;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks_.find(pairKey(symbols[i], symbols[i + 1]));
            if (found != ranks_.end() && found->second < bestRank) {
                bestRank = found->second;
                // The full key is stored so that the pair can be recovered at the NUL.
                best = found->first;
            }
        }
        if (bestRank == std::numeric_limits<std::size_t>::max()) break;
        const std::size_t split = best.find('\0');
        const std::string_view left = std::string_view(best).substr(0, split), right = std::string_view(best).substr(split + 1);
        next.clear();
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                next.push_back(symbols[i] + symbols[i + 1]);
                i += 2;
            } else {
                next.push_back(std::move(symbols[i]));
                ++i;
            }
        }
        symbols.swap(next);
    }

    // Added tokens first, then the vocabulary, then the unknown piece in the same order.
    auto lookUp = [this](const std::string& piece) -> std::optional<std::int64_t> {
        if (const auto found = addedTokens_.find(piece); found != addedTokens_.end()) return found->second;
        if (const auto found = vocab_.find(piece); found != vocab_.end()) return found->second;
        return std::nullopt;
    };
    // "<unk>" is looked up once. Pieces that have no id and no unknown id are dropped, so the
    // output can be shorter than the pieces or even empty.
    const std::optional<std::int64_t> unknown = lookUp("<unk>");
    std::vector<std::int64_t> ids;
    ids.reserve(symbols.size());
    for (const auto& symbol : symbols) {
        if (const auto id = lookUp(symbol)) ids.push_back(*id);
        else if (unknown) ids.push_back(*unknown);
    }
    return ids;
}

}  // namespace murmel
