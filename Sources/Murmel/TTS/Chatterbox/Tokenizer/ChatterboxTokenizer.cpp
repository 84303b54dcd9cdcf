/*
 * Turns text into token ids for the Chatterbox models. The constructor loads the vocabulary, the
 * added tokens and the merge ranks from a tokenizer JSON file, and works out the longest token in
 * Unicode scalars. encode() frames the text through prepared(), cuts it at added tokens into fixed
 * ids and plain stretches, splits each stretch with splitRegex_, and merges each run by rank
 * before looking it up in the vocabulary. validate() checks every id against an embedding row
 * count, and puncNorm() tidies raw input before any of this.
 */
#include "Murmel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>

namespace murmel {

namespace {

// Counts grapheme clusters. The boundary list holds both ends of the text, so the count is one
// less than its size.
std::size_t chatterboxTokenizerCharacters(const std::string& text) {
    return platform::unicode::graphemeBoundaries(text).size() - 1;
}

// Scans left to right and does not overlap matches, and inserted text is never searched again. For
// example, replacing "ab" with "b" turns "aab" into "ab", not "b".
void chatterboxTokenizerReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL) {
    // Opened once and never waited on: a FIFO or a device in the file's place is refused at once.
    const std::string bytes = platform::RegularFile::read(tokenizerJsonURL, platform::RegularFile::unbounded, "cannot open the tokenizer file");
    const nlohmann::json root = platform::parseJSON(bytes);

    // Only model.vocab is required. The added tokens and the merges are optional and simply stay
    // empty when they are absent.
    if (!root.is_object() || !root.contains("model") || !root["model"].is_object() || !root["model"].contains("vocab") ||
        !root["model"]["vocab"].is_object()) {
        throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");
    }
    const auto& model = root["model"];
    for (const auto& [token, id] : model["vocab"].items()) {
        // The id is range-checked as a long long before get<int>(), so an oversized id is refused
        // and never narrowed.
        if (!id.is_number_integer() || id.get<long long>() < INT_MIN || id.get<long long>() > INT_MAX) {
            throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token + "'");
        }
        vocab_[token] = id.get<int>();
    }

    const auto added = root.find("added_tokens");
    // The list is read only if every entry is an object. One stray non-object entry makes the
    // whole list be ignored rather than rejected, while a malformed object entry throws.
    if (added != root.end() && added->is_array() &&
        std::all_of(added->begin(), added->end(), [](const nlohmann::json& entry) { return entry.is_object(); })) {
        for (const auto& entry : *added) {
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end() || !id->is_number_integer() ||
                id->get<long long>() < INT_MIN || id->get<long long>() > INT_MAX) {
                throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
            }
            addedTokens_.push_back({content->get<std::string>(), id->get<int>()});
        }
        // Longest first, measured in grapheme clusters, so splitAddedTokens takes the longest
        // match at a position. The stable sort keeps tokens of equal length in file order.
        // addedTokenLengths_ runs parallel to the sorted list.
        std::stable_sort(addedTokens_.begin(), addedTokens_.end(), [](const AddedToken& a, const AddedToken& b) {
            return chatterboxTokenizerCharacters(a.content) > chatterboxTokenizerCharacters(b.content);
        });
        for (const auto& token : addedTokens_) addedTokenLengths_.push_back(chatterboxTokenizerCharacters(token.content));
    }

    const auto merges = model.find("merges");
    if (merges != model.end() && merges->is_array()) {
        // A rank is the entry's index in the file, and skipped entries still use up an index. A
        // pair entry ["a","b"] is stored under the same key as the string "a b", and a repeated
        // key keeps its last index.
        int position = 0;
        for (const auto& entry : *merges) {
            if (entry.is_string()) {
                mergeRank_[entry.get<std::string>()] = position;
            } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
                mergeRank_[entry[0].get<std::string>() + " " + entry[1].get<std::string>()] = position;
            }
            ++position;
        }
    }

    const auto unk = vocab_.find("[UNK]");
    // Without an "[UNK]" entry in the vocabulary, unknown symbols fall back to id 1.
    unkId_ = unk == vocab_.end() ? 1 : unk->second;
    std::u32string scalars;
    const auto scalarCount = [&](const std::string& token) {
        scalars.clear();
        platform::utf8::decode(token, false, scalars);
        return scalars.size();
    };
    for (const auto& [token, id] : vocab_) longestToken_ = std::max(longestToken_, scalarCount(token));
    for (const auto& token : addedTokens_) longestToken_ = std::max(longestToken_, scalarCount(token.content));
    // A merge joins two symbols with one blank between them in its key; what it makes may be missing
    // from the vocabulary and still be one token.
    for (const auto& [key, rank] : mergeRank_) longestToken_ = std::max(longestToken_, scalarCount(key) - 1);
}

// Throws on the first id outside 0..<embeddingRows, checking vocabulary ids first, then
// added-token ids, then the unknown id. This guarantees that every id encode() can emit indexes an
// existing row.
void ChatterboxTokenizer::validate(int embeddingRows) const {
    const auto outside = [&](int id) { return id < 0 || id >= embeddingRows; };
    for (const auto& [token, id] : vocab_) {
        if (outside(id)) {
            throw ChatterboxError::malformedAsset("tokenizer vocab id " + std::to_string(id) + " for '" + token + "' outside 0..<" +
                                                  std::to_string(embeddingRows));
        }
    }
    for (const auto& token : addedTokens_) {
        if (outside(token.id)) {
            throw ChatterboxError::malformedAsset("tokenizer added-token id " + std::to_string(token.id) + " for '" + token.content +
                                                  "' outside 0..<" + std::to_string(embeddingRows));
        }
    }
    if (outside(unkId_)) throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
}

// The language tag is lower-cased and bracketed, then the text is lower-cased and
// compatibility-decomposed. Only the ASCII blank becomes "[SPACE]", so ("Hi there", "EN") gives
// "[en]hi[SPACE]there".
std::string ChatterboxTokenizer::prepared(const std::string& text, const std::string& languageId) {
    std::string s = "[" + platform::unicode::lowercased(languageId) + "]" +
                    platform::unicode::compatibilityDecomposition(platform::unicode::lowercased(text));
    chatterboxTokenizerReplaceAll(s, " ", "[SPACE]");
    return s;
}

std::size_t ChatterboxTokenizer::fewestTokens(const std::string& text, const std::string& languageId) const {
    std::u32string scalars;
    platform::utf8::decode(prepared(text, languageId), false, scalars);
    // The result depends only on the scalar count of the prepared text and longestToken_, so no
    // splitting or merging is run.
    return ByteLevelBpe::fewestTokens(scalars.size(), longestToken_);
}

std::vector<int> ChatterboxTokenizer::encode(const std::string& text, const std::string& languageId,
                                             const platform::CancellationToken& cancellation) const {
    // Every pass over the text hears the caller's token within a bounded amount of work, and a cancelled
    // request never hands back its ids.
    ByteLevelBpe::CancellationPoll poll(cancellation);
    poll.check();
    const std::string s = prepared(text, languageId);
    std::vector<int> ids;
    // Added-token ids pass straight through. Only the text between them is split and merged, so an
    // added token is never broken apart.
    for (const auto& segment : splitAddedTokens(s, poll)) {
        if (const int* id = std::get_if<int>(&segment)) {
            ids.push_back(*id);
            continue;
        }
        const auto& stretch = std::get<std::string>(segment);
        for (const auto& run : splitRegex_.split(stretch, cancellation)) bpe(run, ids, poll, cancellation);
    }
    poll.check();
    return ids;
}

std::vector<ChatterboxTokenizer::Segment> ChatterboxTokenizer::splitAddedTokens(const std::string& text,
                                                                               ByteLevelBpe::CancellationPoll& poll) const {
    poll.check();
    const auto bounds = platform::unicode::graphemeBoundaries(text);
    poll.check();
    const std::size_t characters = bounds.size() - 1;
    std::vector<Segment> segments;
    std::string buffer;
    std::size_t k = 0;
    // Walks whole grapheme clusters. Each token is matched byte for byte over its own cluster
    // count, so a token whose end would fall inside a cluster cannot match.
    while (k < characters) {
        poll.step();
        const std::string_view character(text.data() + bounds[k], bounds[k + 1] - bounds[k]);
        bool matched = false;
        // Added tokens are tried only where a cluster is exactly "[", so one that starts with any
        // other character never matches here. For example, "[en]hi[SPACE]there" yields the id of
        // "[en]", then "hi", the id of "[SPACE]" and "there", if both bracketed strings are added
        // tokens.
        if (character == "[") {
            for (std::size_t t = 0; t < addedTokens_.size(); ++t) {
                const std::size_t n = addedTokenLengths_[t];
                // Skips empty tokens and tokens that would run past the end of the text.
                if (n == 0 || k + n > characters) continue;
                if (std::string_view(text.data() + bounds[k], bounds[k + n] - bounds[k]) != addedTokens_[t].content) continue;
                if (!buffer.empty()) segments.emplace_back(std::move(buffer));
                buffer.clear();
                segments.emplace_back(addedTokens_[t].id);
                k += n;
                matched = true;
                break;
            }
        }
        if (!matched) {
            // An unmatched cluster, a "[" included, joins the pending plain stretch, which is
            // flushed before the next added-token id and once more at the end.
            buffer += character;
            ++k;
        }
    }
    if (!buffer.empty()) segments.emplace_back(std::move(buffer));
    return segments;
}

void ChatterboxTokenizer::bpe(const std::string& word, std::vector<int>& ids, ByteLevelBpe::CancellationPoll& poll,
                              const platform::CancellationToken& cancellation) const {
    std::u32string scalars;
    platform::utf8::decode(word, false, scalars);
    std::vector<std::string> symbols;
    symbols.reserve(scalars.size());
    // Each scalar starts out as its own symbol, unlike the byte-level tokenizers, which start from
    // bytes.
    for (const char32_t c : scalars) {
        poll.step();
        std::string symbol;
        platform::utf8::append(symbol, c);
        symbols.push_back(std::move(symbol));
    }
    // The merging shared with the byte-level tokenizers, here over Unicode scalars.
    symbols = ByteLevelBpe::merge(std::move(symbols), mergeRank_, cancellation);
    for (const auto& symbol : symbols) {
        poll.step();
        const auto found = vocab_.find(symbol);
        // A merged symbol missing from the vocabulary becomes unkId_ as one id; it is not split
        // back into smaller pieces.
        ids.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
}

std::string ChatterboxTokenizer::puncNorm(const std::string& input) {
    // Empty input is replaced by a fixed sentence, not by an empty result.
    if (input.empty()) return "You need to add some text for me to talk.";
    std::string text = input;
    // A leading lower-case letter becomes its upper-case form (which may be longer).
    const auto bounds = platform::unicode::graphemeBoundaries(text);
    if (bounds.size() > 1) {
        const std::string first = text.substr(0, bounds[1]);
        std::u32string scalars;
        platform::utf8::decode(first, false, scalars);
        if (!scalars.empty() && platform::unicode::isLowercase(scalars[0])) {
            // The whole first cluster is upper-cased, not only its first scalar.
            text = platform::unicode::uppercased(first) + text.substr(bounds[1]);
        }
    }
    // White-space runs (line breaks included) become one blank; leading and trailing ones go.
    {
        std::u32string scalars;
        platform::utf8::decode(text, false, scalars);
        std::string joined;
        std::string piece;
        for (const char32_t c : scalars) {
            if (platform::unicode::isWhiteSpace(c)) {
                if (!piece.empty()) {
                    if (!joined.empty()) joined += ' ';
                    joined += piece;
                    piece.clear();
                }
            } else {
                platform::utf8::append(piece, c);
            }
        }
        if (!piece.empty()) {
            if (!joined.empty()) joined += ' ';
            joined += piece;
        }
        text = std::move(joined);
    }
    static const std::pair<const char*, const char*> replacements[] = {
        {"...", ", "},      {"\u2026", ", "}, {":", ","},          {" - ", ", "},      {";", ", "},   {"\u2014", "-"},
        {"\u2013", "-"},    {" ,", ","},      {"\u201C", "\""},   {"\u201D", "\""},   {"\u2018", "'"}, {"\u2019", "'"},
    };
    for (const auto& [from, to] : replacements) chatterboxTokenizerReplaceAll(text, from, to);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Checks the last grapheme cluster against the allowed endings. For example, "Hi..." becomes
    // "Hi, ", then "Hi," after the trim, and gets no period because it ends with a comma.
    if (!text.empty()) {
        const auto ends = platform::unicode::graphemeBoundaries(text);
        const std::string_view last(text.data() + ends[ends.size() - 2], text.size() - ends[ends.size() - 2]);
        static const char* sentenceEnds[] = {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
        if (std::none_of(std::begin(sentenceEnds), std::end(sentenceEnds), [&](const char* end) { return last == end; })) text += ".";
    }
    // Input made only of white space collapses to an empty string here and comes back as ".".
    if (text.empty()) return ".";
    return text;
}

}  // namespace murmel
