/*
 * Loads a byte-level BPE tokenizer from tokenizer.json and turns text into ids and back. encode
 * first cuts out added tokens, then pre-tokenizes the rest with an ICU regex, maps each piece's
 * bytes to byte-level characters and merges them by rank in bpe. Pieces already seen come from a
 * cache that encode fills, which is why encode is not const. decode reverses the byte map for
 * ordinary tokens and appends added tokens verbatim.
 */
#include "Murmel/LFM3Audio/LFM3AudioTokenizer.hpp"

#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Text/UTF8.hpp"

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

namespace murmel {
namespace {

using nlohmann::json;

// Pieces beyond this limit are still encoded but no longer cached, so the cache stops growing at
// 50,000 entries.
constexpr std::size_t cacheLimit = 50000;

// Unsigned JSON integers are checked only against the top of the range; signed ones are checked
// against both ends.
bool jsonFitsInt32(const json& value) {
    if (!value.is_number_integer()) return false;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX);
    const auto number = value.get<std::int64_t>();
    return number >= INT32_MIN && number <= INT32_MAX;
}

// Characters of a UTF-8 string, each as its own UTF-8 text (invalid bytes stay single characters).
std::vector<std::string> utf8Characters(const std::string& text) {
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte decides the length. A sequence cut off by the end of the text, or one with
        // a bad continuation byte, falls back to one byte. Example: C3 A9 is one character, while
        // a lone C3 at the end is one byte.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (i + length > text.size()) length = 1;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        result.push_back(text.substr(i, length));
        i += length;
    }
    return result;
}

}  // namespace

// Kept out of the header so that the ICU types stay in this file.
struct LFM3AudioTokenizer::Pattern {
    std::unique_ptr<icu::RegexPattern> pattern;
};

// Used unless the file's pre-tokenizer supplies a Split regex.
const char* LFM3AudioTokenizer::defaultPattern() {
    return "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|"
           "\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";
}

// Defined here, where Pattern is a complete type, so that regex_ can be destroyed.
LFM3AudioTokenizer::~LFM3AudioTokenizer() = default;

LFM3AudioTokenizer::LFM3AudioTokenizer(const std::filesystem::path& url) {
    const std::string fileName = url.filename().string();
    json root = platform::parseJSONOrDiscarded(platform::RegularFile::read(url, platform::RegularFile::unbounded, "cannot read the tokenizer"));
    if (root.is_discarded()) throw JSONDecodingError::dataCorrupted(fileName + " is not valid JSON");

    const auto notBPE = [&] { return LFM3AudioError::invalidModel(fileName + " is not a BPE tokenizer.json"); };
    if (!root.is_object()) throw notBPE();
    auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw notBPE();
    auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw notBPE();
    const auto outside = [&] { return LFM3AudioError::invalidModel(fileName + " has a token id outside 32 bits"); };

    // Leaves room for the added tokens, which join both maps below.
    vocab_.reserve(vocab->size() + 200);
    idToToken_.reserve(vocab->size() + 200);
    for (const auto& [token, id] : vocab->items()) {
        if (!id.is_number_integer()) throw notBPE();
        if (!jsonFitsInt32(id)) throw outside();
        // When two tokens share an id, the id maps back to the last of them.
        vocab_[token] = id.get<std::int32_t>();
        idToToken_[id.get<std::int32_t>()] = token;
    }

    ranks_.reserve(300000);
    if (auto merges = model->find("merges"); merges != model->end() && merges->is_array()) {
        std::int64_t rank = 0;
        // Two forms are accepted: a pair of strings, or one string holding both parts. rank
        // advances for every entry, skipped ones included, so a rank is the entry's position in
        // the file, and a repeated pair keeps its later position.
        for (const auto& entry : *merges) {
            if (entry.is_array()) {
                if (entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
                    ranks_[entry[0].get<std::string>() + " " + entry[1].get<std::string>()] = rank;
                }
            } else if (entry.is_string()) {
                ranks_[entry.get<std::string>()] = rank;
            }
            ++rank;
        }
    }

    if (auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
        for (const auto& entry : *added) {
            // Malformed entries are skipped, but an id that does not fit in 32 bits throws.
            if (!entry.is_object()) continue;
            auto content = entry.find("content");
            auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end() || !id->is_number_integer()) continue;
            if (!jsonFitsInt32(*id)) throw outside();
            const auto value = id->get<std::int32_t>();
            added_.push_back({content->get<std::string>(), value});
            // An added token overrides any vocabulary entry with the same text and takes over its
            // id's reverse mapping.
            vocab_[content->get<std::string>()] = value;
            idToToken_[value] = content->get<std::string>();
            if (auto special = entry.find("special"); special != entry.end() && special->is_boolean() && special->get<bool>()) {
                specialIds_.insert(value);
            }
        }
        const auto length = [](const std::string& text) {
            std::u32string points;
            platform::utf8::decode(text, false, points);
            return points.size();
        };
        // Sorts longest first by code points, keeping file order among equal lengths. encode
        // relies on this order to prefer the longer of two tokens that start at the same place.
        std::stable_sort(added_.begin(), added_.end(), [&](const AddedToken& a, const AddedToken& b) {
            return length(a.content) > length(b.content);
        });
        for (const auto& token : added_) addedIds_.insert(token.id);
    }

    std::string pattern = defaultPattern();
    if (auto pre = root.find("pre_tokenizer"); pre != root.end() && pre->is_object()) {
        if (auto list = pre->find("pretokenizers"); list != pre->end() && list->is_array()) {
            for (const auto& entry : *list) {
                if (!entry.is_object()) continue;
                auto type = entry.find("type");
                auto split = entry.find("pattern");
                // Only Split entries inside pre_tokenizer.pretokenizers are read; the last one
                // with a string Regex wins.
                if (type == entry.end() || *type != "Split" || split == entry.end() || !split->is_object()) continue;
                auto regex = split->find("Regex");
                if (regex != split->end() && regex->is_string()) pattern = regex->get<std::string>();
            }
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    regex_ = std::make_unique<Pattern>();
    // Compiled once here; each encodeOrdinary call makes its own matcher from it.
    regex_->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !regex_->pattern) {
        throw LFM3AudioError::invalidModel(fileName + " has an invalid pre-tokenizer pattern: " + u_errorName(status));
    }

    // The standard byte-level map: printable bytes stand for themselves, the other 68 take U+0100 onward.
    int next = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
        const char32_t point = printable ? static_cast<char32_t>(byte) : static_cast<char32_t>(0x100 + next++);
        platform::utf8::append(byteToChar_[byte], point);
        // charToByte_ is the exact inverse of byteToChar_, and decode uses it to turn characters
        // back into bytes.
        charToByte_[byteToChar_[byte]] = static_cast<std::uint8_t>(byte);
    }
    // When set, a whole piece that is found in the vocabulary becomes one id without any merging.
    if (auto ignore = model->find("ignore_merges"); ignore != model->end() && ignore->is_boolean()) {
        ignoreMerges_ = ignore->get<bool>();
    }
}

std::vector<std::int32_t> LFM3AudioTokenizer::encode(std::string_view text) {
    std::vector<std::int32_t> ids;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t bestStart = std::string_view::npos;
        const AddedToken* best = nullptr;
        // Picks the earliest occurrence; on a tie the strict < keeps the first in added_, which is
        // the longest. Example: with added "<x>", the text "hi<x>y" gives "hi" encoded ordinarily,
        // then the id of "<x>", then "y" on the next pass.
        for (const auto& token : added_) {
            // An empty text would match at 0 and remove nothing, so the loop would never end.
            if (token.content.empty()) continue;
            const std::size_t at = rest.find(token.content);
            if (at != std::string_view::npos && at < bestStart) {
                bestStart = at;
                best = &token;
            }
        }
        if (best == nullptr) {
            encodeOrdinary(rest, ids);
            break;
        }
        if (bestStart > 0) encodeOrdinary(rest.substr(0, bestStart), ids);
        ids.push_back(best->id);
        rest.remove_prefix(bestStart + best->content.size());
    }
    return ids;
}

void LFM3AudioTokenizer::encodeOrdinary(std::string_view text, std::vector<std::int32_t>& ids) {
    // ICU works in UTF-16, so match offsets are UTF-16 units, and each piece is converted back to
    // UTF-8.
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex_->pattern->matcher(unicode, status));
    if (U_FAILURE(status) || !matcher) return;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const std::int32_t start = matcher->start(status);
        const std::int32_t end = matcher->end(status);
        if (U_FAILURE(status) || end <= start) continue;
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        // The cache is keyed by the piece's raw text, taken before the byte map is applied.
        if (auto cached = cache_.find(piece); cached != cache_.end()) {
            ids.insert(ids.end(), cached->second.begin(), cached->second.end());
            continue;
        }
        std::string word;
        for (const char byte : piece) word += byteToChar_[static_cast<unsigned char>(byte)];
        std::vector<std::int32_t> pieceIds;
        if (ignoreMerges_) {
            if (auto found = vocab_.find(word); found != vocab_.end()) pieceIds = {found->second};
        }
        if (pieceIds.empty()) pieceIds = bpe(word);
        if (cache_.size() < cacheLimit) cache_.emplace(piece, pieceIds);
        ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
    }
}

std::vector<std::int32_t> LFM3AudioTokenizer::bpe(const std::string& word) const {
    std::vector<std::string> symbols = utf8Characters(word);
    std::string key;
    // Each pass finds the adjacent pair with the lowest rank and merges all its non-overlapping
    // occurrences from left to right. It stops at one symbol, or when no adjacent pair is ranked.
    // Example: a, b, c with "b c" ranked 2 and "a b" ranked 5 becomes a, bc, and then abc only if
    // "a bc" is ranked.
    while (symbols.size() >= 2) {
        std::int64_t bestRank = std::numeric_limits<std::int64_t>::max();
        std::size_t bestIndex = symbols.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            auto found = ranks_.find(key);
            if (found != ranks_.end() && found->second < bestRank) {
                bestRank = found->second;
                bestIndex = i;
            }
        }
        if (bestIndex == symbols.size()) break;
        // These are copies because the loop below moves symbols out while still comparing later
        // ones with them.
        const std::string left = symbols[bestIndex];
        const std::string right = symbols[bestIndex + 1];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                ++i;
            } else {
                merged.push_back(std::move(symbols[i]));
            }
        }
        symbols = std::move(merged);
    }
    std::vector<std::int32_t> ids;
    ids.reserve(symbols.size());
    for (const auto& symbol : symbols) {
        auto found = vocab_.find(symbol);
        // A symbol that is missing from the vocabulary becomes id 0.
        ids.push_back(found == vocab_.end() ? 0 : found->second);
    }
    return ids;
}

std::string LFM3AudioTokenizer::decode(const std::vector<std::int32_t>& ids, bool skipSpecial) const {
    std::string bytes;
    for (const std::int32_t id : ids) {
        if (skipSpecial && specialIds_.contains(id)) continue;
        auto token = idToToken_.find(id);
        // Ids with no token are dropped without any error.
        if (token == idToToken_.end()) continue;
        // Added tokens are stored as plain text rather than byte-level characters, so they are
        // appended as they are.
        if (addedIds_.contains(id)) {
            bytes += token->second;
            continue;
        }
        for (const auto& character : utf8Characters(token->second)) {
            // Characters outside the byte map are dropped.
            if (auto byte = charToByte_.find(character); byte != charToByte_.end()) bytes += static_cast<char>(byte->second);
        }
    }
    // Bytes from all tokens are gathered first, so a character split across two tokens is joined
    // before decoding. The result is rebuilt from the code points that platform::utf8::decode
    // yields.
    std::u32string points;
    platform::utf8::decode(bytes, false, points);
    std::string text;
    text.reserve(bytes.size());
    for (const char32_t point : points) platform::utf8::append(text, point);
    return text;
}

}  // namespace murmel
