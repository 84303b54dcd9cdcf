/*
 * Splits text into pieces of whole sentences that fit a token budget. chunk normalises the text.
 * splitIntoBestSentences shapes it as a prompt, encodes it once, and marks each sentence start
 * after the ids of end punctuation. It then decodes each sentence and packs the sentences greedily
 * into pieces. The only state is local to one call; the tokenizer is used for one encode of the
 * prompt, one encode of the end marks and one decode per sentence.
 */
#include "Murmel/TTS/PocketTts/RuraduTextChunker.hpp"

#include <unordered_set>

#include "Murmel/TTS/PocketTts/RuraduScalar.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextNormalizer.hpp"

namespace murmel {

namespace {

std::string trimmedSentence(const std::string& text) {
    // The round trip through scalars lets trimming remove Unicode whitespace, not only ASCII
    // spaces.
    return RuraduScalar::toUtf8(RuraduScalar::trimWhitespace(RuraduScalar::fromUtf8(text)));
}

}  // namespace

std::vector<std::string> RuraduTextChunker::chunk(std::string_view text, RuraduChunkTokenizer& tokenizer, int maxTokens) {
    return splitIntoBestSentences(RuraduTextNormalizer::normalize(text), tokenizer, maxTokens);
}

std::vector<std::string> RuraduTextChunker::splitIntoBestSentences(std::string_view text,
                                                                   RuraduChunkTokenizer& tokenizer, int maxTokens) {
    const std::string prompt = trimmedSentence(RuraduTextNormalizer::prepareTextPrompt(text).text);
    const std::vector<int> ids = tokenizer.encode(prompt);
    std::vector<int> endIds = tokenizer.encode(".!...?");
    if (endIds.size() > 1) endIds.erase(endIds.begin());
    const std::unordered_set<int> ends(endIds.begin(), endIds.end());

    std::vector<std::size_t> starts = {0};
    // A start is any index whose id is not an end id but follows one, so a run of end marks stays
    // with its sentence. Example: ids [a, b, ., c, ., d] give starts 0, 3 and 5, then the end 6.
    for (std::size_t k = 1; k < ids.size(); ++k)
        if (!ends.count(ids[k]) && ends.count(ids[k - 1])) starts.push_back(k);
    starts.push_back(ids.size());

    std::vector<std::string> pieces;
    std::string current;
    long long weight = 0;
    for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
        const std::vector<int> sentenceIds(ids.begin() + static_cast<std::ptrdiff_t>(starts[s]),
                                           ids.begin() + static_cast<std::ptrdiff_t>(starts[s + 1]));
        const std::string sentence = tokenizer.decode(sentenceIds);
        const long long count = static_cast<long long>(sentenceIds.size());
        if (current.empty()) {
            current = sentence;
            weight = count;
        } else if (maxTokens < weight + count) {
            pieces.push_back(trimmedSentence(current));
            current = sentence;
            weight = count;
        } else {
            // The joining space is not counted in the weight, which sums sentence ids only.
            current += " " + sentence;
            weight += count;
        }
    }
    if (!current.empty()) pieces.push_back(trimmedSentence(current));
    return pieces;
}

}  // namespace murmel
