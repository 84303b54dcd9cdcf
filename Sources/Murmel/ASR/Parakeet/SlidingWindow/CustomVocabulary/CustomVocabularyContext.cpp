/*
 * Loads custom vocabularies from either a JSON document or a line-based text format, and converts
 * terms and configurations to and from JSON. loadVocabularyFile picks the format from the first
 * non-whitespace byte. Both loaders pass each term through sanitizeVocabularyTerm, drop terms left
 * empty, and fill unset context settings from ContextBiasingConstants and a local default term
 * length of 3. JSON decoding treats null members as absent and reports wrong types, missing keys
 * and parse failures as JSONDecodingError. loadWithCtcTokens also fetches and loads the CTC models
 * and replaces every term's CTC ids with the output of that variant's tokenizer.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Text/UTF8.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace murmel {
namespace {

using nlohmann::json;

// The minTermLength both loaders use when the file sets none.
constexpr std::int64_t defaultMinTermLength = 3;

// One function-local logger shared by every load.
const AppLogger& customVocabularyLogger() {
    static const AppLogger instance("CustomVocabulary");
    return instance;
}

// Read from one open descriptor: a FIFO or device at the path is refused at once, never waited on.
std::string readBytes(const std::filesystem::path& url) {
    return platform::RegularFile::read(url, platform::RegularFile::unbounded, "The file couldn’t be read");
}

// A member set to null counts as absent, so `"weight": null` decodes the same as no weight.
const json* optionalMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::optional<float> optionalFloat(const json& object, const char* key) {
    const json* value = optionalMember(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) throw JSONDecodingError::typeMismatch(key, "Float");
    // Any JSON number is accepted, integers included, and narrowed to float by way of double.
    return static_cast<float>(value->get<double>());
}

std::optional<std::int64_t> optionalInteger(const json& object, const char* key) {
    const json* value = optionalMember(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number_integer()) throw JSONDecodingError::typeMismatch(key, "Int");
    // Large positive values are held as unsigned; anything above INT64_MAX, such as
    // 9223372036854775808, is rejected rather than wrapped, while negative integers pass.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw JSONDecodingError::typeMismatch(key, "Int");
    return value->get<std::int64_t>();
}

std::optional<std::vector<std::int64_t>> optionalIntegers(const json& object, const char* key) {
    const json* value = optionalMember(object, key);
    if (!value) return std::nullopt;
    if (!value->is_array()) throw JSONDecodingError::typeMismatch(key, "Array<Int>");
    std::vector<std::int64_t> out;
    for (const auto& element : *value) {
        // One bad element rejects the whole array; an empty array gives an empty vector, not
        // nullopt.
        if (!element.is_number_integer() ||
            (element.is_number_unsigned() && element.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            throw JSONDecodingError::typeMismatch(key, "Array<Int>");
        out.push_back(element.get<std::int64_t>());
    }
    return out;
}

std::optional<std::vector<std::string>> optionalStrings(const json& object, const char* key) {
    const json* value = optionalMember(object, key);
    if (!value) return std::nullopt;
    if (!value->is_array()) throw JSONDecodingError::typeMismatch(key, "Array<String>");
    std::vector<std::string> out;
    for (const auto& element : *value) {
        if (!element.is_string()) throw JSONDecodingError::typeMismatch(key, "Array<String>");
        out.push_back(element.get<std::string>());
    }
    return out;
}

CustomVocabularyTerm termFromJSON(const json& object) {
    // The error names "terms" even when a single term is decoded through
    // CustomVocabularyTerm::fromJSON.
    if (!object.is_object()) throw JSONDecodingError::typeMismatch("terms", "Dictionary");
    const auto text = object.find("text");
    // Text is required: missing or null gives keyNotFound, any other non-string gives
    // typeMismatch.
    if (text == object.end() || text->is_null()) throw JSONDecodingError::keyNotFound("text");
    if (!text->is_string()) throw JSONDecodingError::typeMismatch("text", "String");
    // The text is not sanitized here. Argument evaluation order is unspecified in C++, so when
    // several members are malformed it is unspecified which error is thrown.
    return CustomVocabularyTerm(text->get<std::string>(), optionalFloat(object, "weight"), optionalStrings(object, "aliases"),
                                optionalIntegers(object, "tokenIds"), optionalIntegers(object, "ctcTokenIds"),
                                optionalFloat(object, "minSimilarity"));
}

// Only present optionals are written, so absent and empty lists stay distinct across a round trip;
// minSimilarity is written in its clamped form.
json termToJSON(const CustomVocabularyTerm& term) {
    json object = json::object();
    object["text"] = term.text;
    if (term.weight) object["weight"] = *term.weight;
    if (term.aliases) object["aliases"] = *term.aliases;
    if (term.tokenIds) object["tokenIds"] = *term.tokenIds;
    if (term.ctcTokenIds) object["ctcTokenIds"] = *term.ctcTokenIds;
    if (term.minSimilarity) object["minSimilarity"] = *term.minSimilarity;
    return object;
}

// Parser errors become dataCorrupted, keeping the parser's message.
json parseVocabularyJSON(std::string_view text) {
    try {
        return platform::parseJSON(text);
    } catch (const json::exception& error) {
        throw JSONDecodingError::dataCorrupted(error.what());
    }
}

CustomVocabularyConfig configFromJSON(const json& root) {
    // An empty key denotes the root value.
    if (!root.is_object()) throw JSONDecodingError::typeMismatch("", "Dictionary");
    CustomVocabularyConfig config;
    // Alpha is decoded before the terms, so its type error is reported before any term error.
    config.alpha = optionalFloat(root, "alpha");
    const auto terms = root.find("terms");
    // The terms key is required; an empty array is accepted and gives an empty vocabulary.
    if (terms == root.end() || terms->is_null()) throw JSONDecodingError::keyNotFound("terms");
    if (!terms->is_array()) throw JSONDecodingError::typeMismatch("terms", "Array");
    for (const auto& term : *terms) config.terms.push_back(termFromJSON(term));
    config.minCtcScore = optionalFloat(root, "minCtcScore");
    config.minSimilarity = optionalFloat(root, "minSimilarity");
    config.minCombinedConfidence = optionalFloat(root, "minCombinedConfidence");
    config.minTermLength = optionalInteger(root, "minTermLength");
    return config;
}

// Trimmed characters are space separators, tab and line breaks.
bool isTrimmed(char32_t c) { return vocabtext::isSpaceSeparator(c) || c == U'\t' || vocabtext::isLineBreak(c); }

std::u32string trimmedScalars(const std::u32string& text, bool lineBreaksToo) {
    // Pieces inside one line contain no line breaks after splitting, so the narrower set is enough
    // there.
    auto strip = [&](char32_t c) { return lineBreaksToo ? isTrimmed(c) : (vocabtext::isSpaceSeparator(c) || c == U'\t'); };
    std::size_t begin = 0, end = text.size();
    while (begin < end && strip(text[begin])) ++begin;
    while (end > begin && strip(text[end - 1])) --end;
    // A string of only trimmed characters gives an empty string.
    return text.substr(begin, end - begin);
}

std::string scalarsToUTF8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) platform::utf8::append(out, c);
    return out;
}

std::string joinedWithSeparator(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Each alias is sanitized on its own and dropped if empty; when none remain the term gets no alias
// list at all rather than an empty one.
std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
    std::vector<std::string> kept;
    for (const auto& alias : aliases) {
        auto cleaned = CustomVocabularyContext::sanitizeVocabularyTerm(alias).sanitized;
        if (!cleaned.empty()) kept.push_back(std::move(cleaned));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace

// Example: minSimilarity 1.4 becomes 1.0, -0.2 becomes 0.0, NaN becomes 0.0.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)), weight(weight), aliases(std::move(aliases)), tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)) {
    if (minSimilarity) this->minSimilarity = std::isnan(*minSimilarity) ? 0.0f : std::clamp(*minSimilarity, 0.0f, 1.0f);
    // Reads this->text because the parameter of the same name has been moved from.
    textLowercased = vocabtext::lowercased(this->text);
}

std::string CustomVocabularyTerm::toJSON() const { return platform::dumpJSON(termToJSON(*this)); }

CustomVocabularyTerm CustomVocabularyTerm::fromJSON(std::string_view text) { return termFromJSON(parseVocabularyJSON(text)); }

std::string CustomVocabularyConfig::toJSON() const {
    json root = json::object();
    if (alpha) root["alpha"] = *alpha;
    root["terms"] = json::array();
    for (const auto& term : terms) root["terms"].push_back(termToJSON(term));
    if (minCtcScore) root["minCtcScore"] = *minCtcScore;
    if (minSimilarity) root["minSimilarity"] = *minSimilarity;
    if (minCombinedConfidence) root["minCombinedConfidence"] = *minCombinedConfidence;
    if (minTermLength) root["minTermLength"] = *minTermLength;
    return platform::dumpJSON(root);
}

CustomVocabularyConfig CustomVocabularyConfig::fromJSON(std::string_view text) { return configFromJSON(parseVocabularyJSON(text)); }

// Only the first step changes the text; all later checks just add warnings, and no trimming
// happens here.
CustomVocabularyContext::Sanitized CustomVocabularyContext::sanitizeVocabularyTerm(std::string_view input) {
    Sanitized result;
    std::string text(input);
    const std::u32string scalars = vocabtext::codePoints(text);
    // The rebuild runs only when a control or format scalar is present and drops each grapheme
    // that starts with a line break or white-space scalar, plain space excepted. Example:
    // "Foo\tBar" warns and becomes "FooBar".
    if (std::any_of(scalars.begin(), scalars.end(), vocabtext::isControlOrFormat)) {
        result.warnings.push_back("contains control characters");
        std::string rebuilt;
        for (const auto& character : vocabtext::graphemes(text)) {
            const char32_t first = vocabtext::codePoints(character).front();
            const bool whiteOrBreak = vocabtext::isLineBreak(first) || vocabtext::isWhiteSpaceProperty(first);
            if (!whiteOrBreak || character == " ") rebuilt += character;
        }
        text = std::move(rebuilt);
    }
    // Warns when folding diacritics changes the text beyond canonical equivalence.
    if (!vocabtext::canonicallyEqual(vocabtext::foldingDiacritics(text), text))
        result.warnings.push_back("contains diacritics - consider adding ASCII alias");
    const std::u32string cleaned = vocabtext::codePoints(text);
    if (std::any_of(cleaned.begin(), cleaned.end(), vocabtext::isDecimalDigit)) result.warnings.push_back("contains numbers");
    // Digits are not letters, so "R2D2" draws both "contains numbers" and "contains unusual
    // characters".
    if (std::any_of(cleaned.begin(), cleaned.end(), [](char32_t c) {
            return !(vocabtext::isLetterOrMark(c) || vocabtext::isSpaceSeparator(c) || c == U'\t' || c == U'-' || c == U'\'');
        }))
        result.warnings.push_back("contains unusual characters");
    result.sanitized = std::move(text);
    return result;
}

// The file is read here only to sniff its format and is read again by the chosen loader. Only
// ASCII whitespace is skipped, so a file starting with a byte-order mark, or an empty file, goes
// to the simple format.
CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& url) {
    const std::string bytes = readBytes(url);
    const auto first = bytes.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && bytes[first] == '{') return load(url);
    return loadFromSimpleFormat(url);
}

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& url) {
    const CustomVocabularyConfig config = CustomVocabularyConfig::fromJSON(readBytes(url));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : config.terms) {
        // Warnings are logged but do not reject the term; only an empty result does.
        auto [sanitized, warnings] = sanitizeVocabularyTerm(term.text);
        if (!warnings.empty()) customVocabularyLogger().warning("Term '" + term.text + "': " + joinedWithSeparator(warnings, ", "));
        if (sanitized.empty()) {
            customVocabularyLogger().warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        // Aliases are sanitized, while both id lists pass through unchecked.
        terms.emplace_back(std::move(sanitized), term.weight, term.aliases ? sanitizedAliases(*term.aliases) : std::nullopt,
                           term.tokenIds, term.ctcTokenIds, term.minSimilarity);
    }
    return CustomVocabularyContext(std::move(terms), config.alpha.value_or(ContextBiasingConstants::defaultAlpha),
                                   config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore),
                                   config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity),
                                   config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence),
                                   config.minTermLength.value_or(defaultMinTermLength));
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& url) {
    const std::string bytes = readBytes(url);
    std::u32string text;
    // Bytes that are not valid UTF-8 reject the whole file with illegal_byte_sequence.
    if (!platform::utf8::decode(bytes, true, text))
        throw platform::FileSystemError("The file couldn’t be opened because the text encoding of its contents can’t be determined",
                                                url, std::make_error_code(std::errc::illegal_byte_sequence));
    std::vector<CustomVocabularyTerm> terms;
    std::size_t start = 0;
    // Using <= also handles a last line with no break after it. For "a\nb", lines "a" and "b" are
    // read and start reaches 4; for "a\n", start reaches 2 == size, gives one empty line that is
    // skipped, and then stops.
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !vocabtext::isLineBreak(text[end])) ++end;
        const std::u32string line = trimmedScalars(text.substr(start, end - start), true);
        // A CR LF pair is one break.
        start = end + ((end + 1 < text.size() && text[end] == U'\r' && text[end + 1] == U'\n') ? 2 : 1);
        // The '#' test runs after trimming, so indented comment lines are skipped too.
        if (line.empty() || line.front() == U'#') continue;
        const auto colon = line.find(U':');
        if (colon == std::u32string::npos) {
            // Sanitize warnings are discarded in this format, unlike in load.
            auto sanitized = sanitizeVocabularyTerm(scalarsToUTF8(line)).sanitized;
            // A line without a colon is a bare term with weight 10 and no aliases.
            if (!sanitized.empty()) terms.emplace_back(std::move(sanitized), 10.0f);
            continue;
        }
        // Only the first colon splits; later colons stay in the alias text.
        auto term = sanitizeVocabularyTerm(scalarsToUTF8(trimmedScalars(line.substr(0, colon), false))).sanitized;
        if (term.empty()) continue;
        std::vector<std::string> aliases;
        const std::u32string rest = line.substr(colon + 1);
        std::size_t pieceStart = 0;
        // Example: "Kubernetes: k8s, kube ,, " gives term "Kubernetes" with aliases "k8s" and
        // "kube"; empty pieces are skipped.
        while (pieceStart <= rest.size()) {
            std::size_t comma = rest.find(U',', pieceStart);
            if (comma == std::u32string::npos) comma = rest.size();
            const std::u32string piece = trimmedScalars(rest.substr(pieceStart, comma - pieceStart), false);
            if (!piece.empty()) aliases.push_back(scalarsToUTF8(piece));
            pieceStart = comma + 1;
        }
        terms.emplace_back(std::move(term), 10.0f, sanitizedAliases(aliases));
    }
    // The simple format has no settings, so all take their defaults.
    return CustomVocabularyContext(std::move(terms), ContextBiasingConstants::defaultAlpha,
                                   ContextBiasingConstants::defaultMinVocabCtcScore, ContextBiasingConstants::defaultMinSimilarity,
                                   ContextBiasingConstants::defaultMinCombinedConfidence, defaultMinTermLength);
}

CustomVocabularyContext::LoadedWithCtcTokens CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                                        CtcModelVariant ctcVariant) {
    // Models are fetched and loaded before the vocabulary file is read, so a bad file still costs
    // the download.
    const auto folder = CtcModels::download(std::nullopt, ctcVariant, false);
    CtcModels models = CtcModels::load(folder, ctcVariant);
    const CustomVocabularyContext file = loadVocabularyFile(std::filesystem::path(path));
    // The tokenizer of the variant in use: another variant's ids would score against the wrong classes.
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : file.terms) {
        // Existing CTC ids from the file are always replaced, token ids are reset, and terms that
        // encode to nothing are dropped without a warning.
        auto ids = tokenizer->encode(term.text);
        if (ids.empty()) continue;
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    // The loaded models travel with the context so that the ids and the model come from the same
    // variant.
    return {CustomVocabularyContext(std::move(terms), file.alpha, file.minCtcScore, file.minSimilarity, file.minCombinedConfidence,
                                    file.minTermLength),
            std::move(models)};
}

}  // namespace murmel
