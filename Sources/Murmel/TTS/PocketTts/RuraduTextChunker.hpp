#pragma once
// Cuts a text into pieces of whole sentences whose token count stays within a budget, so that each piece
// can be given to the Ruradu speech model on its own. Sentence ends are found by the tokens of
// sentence-final punctuation; callers bring their own tokenizer.
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

// What a tokenizer must offer the chunker. Either operation may throw; the chunker passes the error on.
class RuraduChunkTokenizer {
public:
    virtual ~RuraduChunkTokenizer() = default;
    virtual std::vector<int> encode(const std::string& text) = 0;
    virtual std::string decode(const std::vector<int>& ids) = 0;
};

class RuraduTextChunker {
public:
    // A budget offered to callers; the operations take theirs as a parameter.
    static constexpr int maxTokensPerChunk = 50;

    // Normalises `text` with RuraduTextNormalizer::normalize, then splitIntoBestSentences.
    static std::vector<std::string> chunk(std::string_view text, RuraduChunkTokenizer& tokenizer, int maxTokens);
    // The text as a prompt, encoded once; sentences end after the ids of ".!...?" (its first id dropped when
    // it gives more than one) and are grouped greedily into pieces of at most `maxTokens` ids, a sentence
    // longer than the budget alone. Pieces are the tokenizer's decodings joined by single spaces, trimmed.
    static std::vector<std::string> splitIntoBestSentences(std::string_view text, RuraduChunkTokenizer& tokenizer,
                                                           int maxTokens);
};

}  // namespace murmel
