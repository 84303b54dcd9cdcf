/*
 * Loads a byte-level BPE tokenizer from tokenizer.json and encodes text to token ids. The
 * constructor fills the vocabulary, the merge ranks (each merge's position in the merges list) and
 * the added tokens, takes the split pattern from the pre-tokenizer or falls back to the default,
 * and then builds the splitter and the per-piece lower bound on ids from the final vocabulary and
 * merges. encode splits the text, with a token limit sums that bound backwards over the pieces,
 * then merges each piece and looks its tokens up in the vocabulary.
 */
#include "Murmel/TTS/NeuTts/NeuTtsBpeTokenizer.hpp"

#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace murmel {
namespace {

// Signed integers pass, and unsigned ones only up to INT64_MAX; floats, strings and larger values
// are not ids.
bool neuTtsTokenizerIsId(const nlohmann::json& value) {
    return value.is_number_integer() &&
           (!value.is_number_unsigned() || value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
}

// Only the shape {"type":"Split","pattern":{"Regex":"..."}} yields a pattern; any other shape,
// including a pattern given as a plain string, gives nullopt.
std::optional<std::string> neuTtsTokenizerSplitRegex(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto type = entry.find("type");
    if (type == entry.end() || !type->is_string() || *type != "Split") return std::nullopt;
    const auto pattern = entry.find("pattern");
    if (pattern == entry.end() || !pattern->is_object()) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
    return regex->get<std::string>();
}

// The pre_tokenizer itself when it is a Split, else the first Split in its "pretokenizers" list;
// lists nested deeper are not searched.
std::optional<std::string> neuTtsTokenizerExtractSplitPattern(const nlohmann::json& root) {
    const auto pre = root.find("pre_tokenizer");
    if (pre == root.end() || !pre->is_object()) return std::nullopt;
    if (auto own = neuTtsTokenizerSplitRegex(*pre)) return own;
    const auto list = pre->find("pretokenizers");
    if (list == pre->end() || !list->is_array()) return std::nullopt;
    for (const auto& entry : *list) {
        if (auto found = neuTtsTokenizerSplitRegex(entry)) return found;
    }
    return std::nullopt;
}

}  // namespace

NeuTtsBpeTokenizer::TokenizerError::TokenizerError(std::string detail, const std::string& description)
    : platform::RuntimeError(description), detail_(std::move(detail)) {}

NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(const std::string& detail) {
    return TokenizerError(detail, "Malformed tokenizer.json: " + detail);
}

const char* NeuTtsBpeTokenizer::defaultPattern() {
    return "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|"
           "\\s+(?!\\S)|\\s+";
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL) {
    // Opened once and never waited on: a FIFO or a device in the file's place is refused at once.
    const nlohmann::json root =
        platform::parseJSONOrDiscarded(platform::RegularFile::read(tokenizerJsonURL, platform::RegularFile::unbounded, "cannot read the tokenizer"));
    // A discarded value is what the parse returns when the text is not JSON.
    if (root.is_discarded()) throw JSONDecodingError::dataCorrupted(tokenizerJsonURL.filename().string() + " is not valid JSON");
    if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");
    const auto model = root.find("model");
    const bool hasVocab = model != root.end() && model->is_object() && model->contains("vocab") && (*model)["vocab"].is_object();
    if (!hasVocab) throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    const auto& vocab = (*model)["vocab"];
    vocab_.reserve(vocab.size());
    for (const auto& [token, id] : vocab.items()) {
        // Entries whose id is not an integer are skipped, so they never reach vocab_.
        if (neuTtsTokenizerIsId(id)) vocab_[token] = id.get<std::int64_t>();
    }
    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw TokenizerError::malformedTokenizerJson("missing model.merges");
    mergeRank_.reserve(merges->size());
    std::int64_t rank = 0;
    // Both forms, "a b" and ["a","b"], are keyed "a b"; rank counts every entry, skipped ones too,
    // so a rank is always the entry's position, and a repeated pair keeps its later rank.
    for (const auto& entry : *merges) {
        if (entry.is_string()) {
            mergeRank_[entry.get<std::string>()] = rank;
        } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
            mergeRank_[entry[0].get<std::string>() + " " + entry[1].get<std::string>()] = rank;
        }
        ++rank;
    }
    // added_tokens is optional, and malformed entries in it are skipped one by one.
    if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
        for (const auto& entry : *added) {
            if (!entry.is_object()) continue;
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end() || !neuTtsTokenizerIsId(*id)) continue;
            addedTokens_[content->get<std::string>()] = id->get<std::int64_t>();
        }
    }
    pattern_ = neuTtsTokenizerExtractSplitPattern(root).value_or(defaultPattern());
    splitRegex_ = std::make_unique<ByteLevelSplitter>(pattern_);
    // Built last because it reads the finished vocabulary and merge ranks.
    idBound_ = ByteLevelIdBound(vocab_, mergeRank_);
}

std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text, const platform::CancellationToken& cancellation,
                                                     std::size_t maxTokens, std::size_t* atLeast) const {
    std::vector<std::int64_t> ids;
    // Cleared first so every return that delivers ids leaves atLeast at 0.
    if (atLeast) *atLeast = 0;
    std::vector<std::string> pieces;
    try {
        pieces = splitRegex_->split(text, cancellation);
    } catch (const ByteLevelBpeError& error) {
        // The file's own pattern ran out of time: the file is at fault, not the text.
        throw TokenizerError::malformedTokenizerJson(error.what());
    }
    // The fewest ids and the bytes of the pieces from each one on. Text beyond a few kilobytes that cannot
    // fit is refused without merging it; less is merged whole, so that its count is exact.
    constexpr std::size_t mergedAnyway = 8192;
    // Suffix sums; without a limit they stay zero, so the check in the loop reduces to ids.size()
    // > SIZE_MAX and never fires.
    std::vector<std::size_t> fewestAfter(pieces.size() + 1, 0), bytesAfter(pieces.size() + 1, 0);
    if (maxTokens != std::numeric_limits<std::size_t>::max()) {
        // Counts down from pieces.size() − 1 to 0; the test i-- > 0 stops before unsigned wrap.
        for (std::size_t i = pieces.size(); i-- > 0;) {
            // Cancellation is polled every 1024 pieces here and every 256 in the merge loop, so
            // long texts stay responsive without a check per piece.
            if ((i & 0x3FF) == 0) cancellation.throwIfCancelled();
            fewestAfter[i] = fewestAfter[i + 1] + idBound_.fewestIds(pieces[i]);
            bytesAfter[i] = bytesAfter[i + 1] + pieces[i].size();
        }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if ((i & 0xFF) == 0) cancellation.throwIfCancelled();
        // With maxTokens 100, 60 ids so far and a bound of 50 for the rest, 110 > 100; if more
        // than 8192 bytes remain, nothing is returned and atLeast is 110, else merging goes on and
        // the exact, possibly over-limit ids are returned.
        if (ids.size() + fewestAfter[i] > maxTokens && bytesAfter[i] > mergedAnyway) {
            if (atLeast) *atLeast = ids.size() + fewestAfter[i];
            return {};
        }
        // Merged tokens the vocabulary lacks are dropped without a sign.
        for (const std::string& token : ByteLevelBpe::merge(ByteLevelBpe::mapBytes(pieces[i]), mergeRank_, cancellation)) {
            if (const auto found = vocab_.find(token); found != vocab_.end()) ids.push_back(found->second);
        }
    }
    return ids;
}

}  // namespace murmel
