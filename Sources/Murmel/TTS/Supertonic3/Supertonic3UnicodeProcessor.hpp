#pragma once
// The Supertonic-3 text front end: the models read Unicode code points, each turned into a token id by
// the repository's character table ("unicode_indexer.json", element i the id of code point i).
// preprocess() cleans one chunk lightly (compatibility decomposition, emoji removal, symbol and
// expression replacements, spacing around punctuation, a final full stop) and wraps it in a language
// tag; encode() turns processed chunks into rows of 128 ids and masks for the duration predictor and
// the text encoder. The same rules hold for every language; only the tag differs.
#include "Murmel/Shared/AppLogger.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        // One row of textTFixed (128) ids per text: the kept code points' ids, 0 after them.
        std::vector<std::vector<std::int64_t>> ids;
        // One entry per text holding one row of 128 floats: 1 where an id is, 0 after.
        std::vector<std::vector<std::vector<float>>> mask;
    };

    // The decoded character table, shared by every copy of the processor.
    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer);

    const std::vector<std::int64_t>& indexer() const { return *indexer_; }

    // Reads "unicode_indexer.json": one JSON array of integers. Throws JSONDecodingError (not JSON,
    // not an array, an element that is not an integer).
    static std::vector<std::int64_t> decodeIndexer(std::string_view json);
    // Why a decoded table cannot serve, or "" when it can: an empty table maps every character to no id
    // (the models then speak NaN), and the models take 32-bit ids, so a wider one would be cut to another
    // character's. The cached file's check uses it too, so such a file is fetched again like a damaged one.
    static std::string indexerFault(const std::vector<std::int64_t>& table);

    // Validates each language code (exactly one of the 32 codes; the texts after a refused one are not
    // looked at), processes each text and encodes it. A code point the table has no id for (beyond its
    // end, or a negative entry) is left out of the row rather than handed to the model's embedding,
    // and logged once per processor. A processed text of more ids than 128 is cut at 128 (the
    // synthesizer splits its chunks so that none is). Throws Supertonic3Error::unsupportedLanguage, and
    // invalidArgument when the two lists differ in length.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // The processed, tagged text ("<en>Hello world.</en>"); never fails.
    static std::string preprocess(std::string_view text, std::string_view lang);
    // The text as preprocess() cleans it, before the tag and a closing full stop are added.
    static std::u32string cleanedScalars(std::string_view text);
    // Whether a character of the cleaned text (not the tag, not the full stop preprocess adds) has an id
    // in the table: a chunk without one would be spoken as an empty text.
    bool hasKnownCharacter(std::string_view text) const;
    // The number of code points of preprocess(text, lang): what the text takes of the 128 positions
    // (an upper bound when the table lacks some of them).
    static std::size_t processedLength(std::string_view text, std::string_view lang);

    // For each length, one row of maxLen floats: 1 at the first min(length, maxLen) positions, 0 after.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

private:
    std::shared_ptr<const std::vector<std::int64_t>> indexer_;
    // Whether the left-out code points were logged; shared by the copies of one processor.
    std::shared_ptr<std::atomic<bool>> reportedUnknown_;
};

}  // namespace murmel
