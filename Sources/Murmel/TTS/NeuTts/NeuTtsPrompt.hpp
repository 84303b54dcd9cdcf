#pragma once
// The NeuTTS prompt: reference transcript and text (with an optional emotion tag) between the text
// markers, then the speech section opened with the speaker's reference codes; and the way back from
// generated ids to codec codes. Also the prompt errors the whole engine reports.
#include "Murmel/TTS/NeuTts/NeuTtsBpeTokenizer.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmel::NeuTtsPrompt {

// A preset speaker's reference: its codec codes (0 to 65535) and their transcript.
struct SpeakerReference {
    std::vector<std::int64_t> codes;
    std::string text;

    // Reads a JSON object with the keys "codes" (integers) and "text" (string); other keys are ignored.
    // Throws JSONDecodingError when it is not JSON, a key is missing or has another type.
    static SpeakerReference fromJSON(std::string_view json, const std::string& fileName);
    std::string toJSON() const;
};

class PromptError : public platform::RuntimeError {
public:
    enum class Code { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

    // "Unknown speaker '<name>'. Available: emily, paul, sophie, steven"
    static PromptError unknownSpeaker(const std::string& name);
    // "Unknown emotion '<name>'. Available: angry, disgusted, ..., surprised"
    static PromptError unknownEmotion(const std::string& name);
    // "Special token <token> missing from tokenizer vocabulary"
    static PromptError missingSpecialToken(const std::string& token);
    // "Prompt is <count> tokens; prefill window is <limit>. Use shorter text." With `atLeast` ("Prompt is
    // at least <count> tokens; …"), the tokenizer stopped once the prompt could no longer fit.
    static PromptError promptTooLong(std::int64_t count, std::int64_t limit, bool atLeast = false);

    Code code() const noexcept { return code_; }
    const std::string& text() const noexcept { return text_; }
    std::int64_t count() const noexcept { return count_; }
    std::int64_t limit() const noexcept { return limit_; }

private:
    PromptError(Code code, std::string text, std::int64_t count, std::int64_t limit, const std::string& description);
    Code code_;
    std::string text_;
    std::int64_t count_;
    std::int64_t limit_;
};

// The id of a special token: from the added tokens when present there, else from the vocabulary.
// Throws missingSpecialToken with the token when neither has it.
std::int64_t specialTokenId(const NeuTtsBpeTokenizer& tokenizer, const std::string& token);

// Straight quotes for curly single and double quotes, then compatibility composition (NFKC).
std::string normalize(std::string_view text);

// The prompt ids, at most 768. Throws, in this order of checks: unknownEmotion (exact, case included),
// missingSpecialToken (the emotion tag, "<|speech_0|>", the three markers), promptTooLong (the texts are
// tokenized only as far as the window could still hold them); the tokenizer's errors, and
// platform::CancellationError once `cancellation` is cancelled.
std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text, const SpeakerReference& reference,
                                   std::string_view emotion, const platform::CancellationToken& cancellation = {});

// The codec codes among `ids`: id - id("<|speech_0|>") for the ids 0 to 65535 above it, in order.
// Throws missingSpecialToken when "<|speech_0|>" is unknown.
std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids);

}  // namespace murmel::NeuTtsPrompt
