/*
 * Builds the prompt ids for one synthesis and maps generated ids back to codec codes. fromJSON
 * parses a speaker reference and range-checks its codes. buildIds first validates the emotion and
 * resolves the special tokens, then normalizes both texts and tokenizes them within the room the
 * fixed ids leave in the window. It lays out the start marker, the texts (with the emotion tag
 * between them), the end marker, the speech-start marker, and the reference codes offset by the id
 * of "<|speech_0|>". extractCodes undoes that offset. PromptError carries its code, the offending
 * text and, for a long prompt, the count and the limit.
 */
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"

#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/Normalizers.hpp"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

namespace murmel::NeuTtsPrompt {
namespace {

// Joins names with ", ": {"a", "b"} gives "a, b", and an empty array gives "".
template <std::size_t N>
std::string neuTtsPromptJoined(const std::array<std::string_view, N>& names) {
    std::string joined;
    for (const auto name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return joined;
}

// Each search resumes after the inserted text, so a replacement that contains `from` is not
// matched again.
void neuTtsPromptReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

SpeakerReference SpeakerReference::fromJSON(std::string_view json, const std::string& fileName) {
    // Malformed JSON comes back as a discarded value rather than an exception, so this file
    // reports it as dataCorrupted with the file name.
    const nlohmann::json root = platform::parseJSONOrDiscarded(json);
    if (root.is_discarded()) throw JSONDecodingError::dataCorrupted(fileName + " is not valid JSON");
    if (!root.is_object()) throw JSONDecodingError::typeMismatch(fileName, "object");
    const auto codes = root.find("codes");
    if (codes == root.end()) throw JSONDecodingError::keyNotFound("codes");
    if (!codes->is_array()) throw JSONDecodingError::typeMismatch("codes", "array of integers");
    const auto text = root.find("text");
    if (text == root.end()) throw JSONDecodingError::keyNotFound("text");
    if (!text->is_string()) throw JSONDecodingError::typeMismatch("text", "string");
    SpeakerReference reference;
    reference.codes.reserve(codes->size());
    for (const auto& code : *codes) {
        // Only integer JSON numbers pass: 3.0 is refused even though its value is whole.
        if (!code.is_number_integer()) throw JSONDecodingError::typeMismatch("codes", "array of integers");
        // A code is a codebook entry: anything else would speak another token (or overflow the id sum).
        const bool inBook = code.is_number_unsigned() ? code.get<std::uint64_t>() < static_cast<std::uint64_t>(NeuTtsConstants::codebookSize)
                                                      : code.get<std::int64_t>() >= 0 && code.get<std::int64_t>() < NeuTtsConstants::codebookSize;
        // nlohmann keeps non-negative numbers as unsigned, so those are compared as uint64 and a
        // huge value cannot wrap into range. The error names the value and its index, e.g.
        // "f.json: code 70000 at 3 is outside 0...65535".
        if (!inBook) {
            throw JSONDecodingError::dataCorrupted(fileName + ": code " + code.dump() + " at " + std::to_string(reference.codes.size()) +
                                                   " is outside 0..." + std::to_string(NeuTtsConstants::codebookSize - 1));
        }
        // The range check above makes this conversion exact.
        reference.codes.push_back(code.get<std::int64_t>());
    }
    reference.text = text->get<std::string>();
    return reference;
}

// Writes the same two keys fromJSON reads, so its output parses back into an equal reference.
std::string SpeakerReference::toJSON() const { return nlohmann::json{{"codes", codes}, {"text", text}}.dump(); }

// count and limit mean something only for promptTooLong; the other factories pass 0 for both.
PromptError::PromptError(Code code, std::string text, std::int64_t count, std::int64_t limit, const std::string& description)
    : platform::RuntimeError(description), code_(code), text_(std::move(text)), count_(count), limit_(limit) {}

PromptError PromptError::unknownSpeaker(const std::string& name) {
    return PromptError(Code::unknownSpeaker, name, 0, 0,
                       "Unknown speaker '" + name + "'. Available: " + neuTtsPromptJoined(NeuTtsConstants::speakers));
}

PromptError PromptError::unknownEmotion(const std::string& name) {
    return PromptError(Code::unknownEmotion, name, 0, 0,
                       "Unknown emotion '" + name + "'. Available: " + neuTtsPromptJoined(NeuTtsConstants::emotions));
}

PromptError PromptError::missingSpecialToken(const std::string& token) {
    return PromptError(Code::missingSpecialToken, token, 0, 0, "Special token " + token + " missing from tokenizer vocabulary");
}

// No offending text is kept; the numbers carry the detail.
PromptError PromptError::promptTooLong(std::int64_t count, std::int64_t limit, bool atLeast) {
    return PromptError(Code::promptTooLong, {}, count, limit,
                       std::string("Prompt is ") + (atLeast ? "at least " : "") + std::to_string(count) + " tokens; prefill window is " +
                           std::to_string(limit) + ". Use shorter text.");
}

// When both maps hold the token, the added-token id is the one returned.
std::int64_t specialTokenId(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    if (const auto added = tokenizer.addedTokens().find(token); added != tokenizer.addedTokens().end()) return added->second;
    if (const auto plain = tokenizer.vocab().find(token); plain != tokenizer.vocab().end()) return plain->second;
    throw PromptError::missingSpecialToken(token);
}

// Quotes are straightened first. When there is no NFKC normalizer or normalizing fails, the
// straightened text is returned instead of an error.
std::string normalize(std::string_view text) {
    std::string straight(text);
    neuTtsPromptReplaceAll(straight, "\u2018", "'");
    neuTtsPromptReplaceAll(straight, "\u2019", "'");
    neuTtsPromptReplaceAll(straight, "\u201C", "\"");
    neuTtsPromptReplaceAll(straight, "\u201D", "\"");
    const icu::Normalizer2* nfkc = platform::unicode::nfkcNormalizer();
    if (nfkc == nullptr) return straight;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString composed =
        nfkc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(straight.data(), static_cast<std::int32_t>(straight.size()))), status);
    if (U_FAILURE(status)) return straight;
    std::string result;
    composed.toUTF8String(result);
    return result;
}

std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text, const SpeakerReference& reference,
                                   std::string_view emotion, const platform::CancellationToken& cancellation) {
    bool known = false;
    // An exact match only: "Happy" is unknown, while "happy" is known.
    for (const auto name : NeuTtsConstants::emotions) known = known || name == emotion;
    if (!known) throw PromptError::unknownEmotion(std::string(emotion));
    std::optional<std::int64_t> tagId;
    // "neutral" adds no tag. Any other emotion has only a-z upper-cased, so "happy" looks up
    // "<|HAPPY|>".
    if (emotion != "neutral") {
        std::string tag = "<|";
        for (const char c : emotion) tag += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        tag += "|>";
        tagId = specialTokenId(tokenizer, tag);
    }
    // All special ids are resolved before any tokenizing, so a missing token is reported before
    // any length error.
    const std::int64_t base = specialTokenId(tokenizer, "<|speech_0|>");
    const std::int64_t promptStart = specialTokenId(tokenizer, "<|TEXT_PROMPT_START|>");
    const std::int64_t promptEnd = specialTokenId(tokenizer, "<|TEXT_PROMPT_END|>");
    const std::int64_t speechStart = specialTokenId(tokenizer, "<|SPEECH_GENERATION_START|>");
    // The texts are tokenized only as far as the window still has room for them beside the markers, the
    // tag and the reference codes: a text that cannot fit costs no more than the window. A text refused so
    // is reported with the fewest ids the prompt would have had ("at least").
    const auto fixed = static_cast<std::int64_t>(reference.codes.size()) + 3 + (tagId ? 1 : 0);
    // For example, 100 reference codes plus a tag gives fixed = 104 and room = 768 - 104 = 664
    // text ids. A reference larger than the window leaves room at 0.
    const auto room = static_cast<std::size_t>(std::max<std::int64_t>(NeuTtsConstants::prefillLength - fixed, 0));
    // The reported count is the text ids seen so far plus the fixed ids, a lower bound on the
    // prompt's length.
    const auto refuse = [&](std::size_t textIds) {
        return PromptError::promptTooLong(static_cast<std::int64_t>(textIds) + fixed, NeuTtsConstants::prefillLength, true);
    };
    const std::string ref = normalize(reference.text);
    const std::string txt = normalize(text);
    std::vector<std::int64_t> textIds;
    std::size_t atLeast = 0;
    if (!tagId) {
        // Without a tag the transcript and the text are tokenized as one string joined by a space.
        // A non-zero atLeast means the tokenizer stopped early.
        textIds = tokenizer.encode(ref + " " + txt, cancellation, room, &atLeast);
        if (atLeast != 0) throw refuse(atLeast);
    } else {
        // The tag is among the fixed ids already: the two texts share `room`.
        textIds = tokenizer.encode(ref, cancellation, room, &atLeast);
        if (atLeast != 0) throw refuse(atLeast);
        if (textIds.size() > room) throw refuse(textIds.size());  // the text is not tokenized at all
        // The check above keeps room - textIds.size() from wrapping around as an unsigned value.
        const auto rest = tokenizer.encode(txt, cancellation, room - textIds.size(), &atLeast);
        // The count adds the transcript's ids to the text's lower bound; refuse then adds the
        // fixed ids.
        if (atLeast != 0) throw refuse(textIds.size() + atLeast);
        // The tag sits between the transcript's ids and the text's ids.
        textIds.push_back(*tagId);
        textIds.insert(textIds.end(), rest.begin(), rest.end());
    }
    std::vector<std::int64_t> ids;
    ids.reserve(textIds.size() + reference.codes.size() + 3);
    ids.push_back(promptStart);
    ids.insert(ids.end(), textIds.begin(), textIds.end());
    ids.push_back(promptEnd);
    ids.push_back(speechStart);
    // Each code is shifted into the speech-token range: code 5 becomes id("<|speech_0|>") + 5.
    for (const std::int64_t code : reference.codes) ids.push_back(base + code);
    const auto count = static_cast<std::int64_t>(ids.size());
    // The last guard on the total length; it is what catches a reference whose fixed ids alone
    // exceed the window, where room was clamped to 0.
    if (count > NeuTtsConstants::prefillLength) throw PromptError::promptTooLong(count, NeuTtsConstants::prefillLength);
    return ids;
}

std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids) {
    const std::int64_t base = specialTokenId(tokenizer, "<|speech_0|>");
    std::vector<std::int64_t> codes;
    codes.reserve(ids.size());
    for (const std::int64_t id : ids) {
        // Ids below the base or at or past the codebook size, such as text tokens and markers, are
        // dropped; the order of the rest is kept.
        const std::int64_t d = id - base;
        if (d >= 0 && d < NeuTtsConstants::codebookSize) codes.push_back(d);
    }
    return codes;
}

}  // namespace murmel::NeuTtsPrompt
