#include "Murmel/TTS/SSML/SSMLProcessor.hpp"

#include <algorithm>

#include "Murmel/TTS/SSML/SSMLTagParser.hpp"
#include "Murmel/TTS/Text/SayAsInterpreter.hpp"
#include "Murmel/TTS/Text/TextCharacters.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

namespace {

bool isPhoneticApostrophe(std::string_view c) {
    return c == "'" || c == "\u02BC" || c == "\u201B" || c == "\u2035" || c == "\u2032";
}

// A character whose scalars have the Emoji_Presentation or the Emoji property ("#", "*" and digits too).
bool isEmoji(std::string_view character) {
    std::u32string scalars;
    platform::utf8::decode(character, false, scalars);
    for (char32_t c : scalars)
        if (platform::unicode::isEmojiPresentation(c) || platform::unicode::isEmoji(c)) return true;
    return false;
}

bool isWordCharacter(std::string_view c, char32_t first) {
    return platform::unicode::isAlphabetic(first) || platform::unicode::hasNumericType(first) ||
           isPhoneticApostrophe(c) || isEmoji(c);
}

// Counts the words that end before the end of a growing text; a word still open at its end is not
// counted. The text is walked once: the state is kept up to the start of its last character, which the
// text's next part may still extend.
class WordCounter {
public:
    long long countBefore(std::string_view prefix) {
        long long count = count_;
        bool inWord = inWord_;
        std::size_t lastStart = stable_;
        std::size_t at = stable_;
        forEachCharacter(prefix.substr(stable_), [&](std::string_view c, char32_t first) {
            count_ = count;
            inWord_ = inWord;
            lastStart = at;
            at += c.size();
            if (isWordCharacter(c, first)) {
                inWord = true;
            } else if (inWord) {
                ++count;
                inWord = false;
            }
        });
        stable_ = lastStart;
        return count;
    }

private:
    std::size_t stable_ = 0;
    long long count_ = 0;  // the state before the character at stable_
    bool inWord_ = false;
};

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string trimmed = platform::utf8::trimHorizontalSpace(ph);
    if (trimmed.find(' ') == std::string::npos) return {trimmed};
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at <= trimmed.size()) {
        std::size_t space = trimmed.find(' ', at);
        if (space == std::string::npos) space = trimmed.size();
        if (space > at) tokens.push_back(trimmed.substr(at, space - at));
        at = space + 1;
    }
    return tokens;
}

std::vector<std::string> scalarTokens(std::string_view ph) {
    std::u32string scalars;
    platform::utf8::decode(ph, false, scalars);
    std::vector<std::string> out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        out.emplace_back();
        platform::utf8::append(out.back(), c);
    }
    return out;
}

}  // namespace

SSMLProcessingResult SSMLProcessor::process(std::string_view input) {
    SSMLProcessingResult result;
    result.text = platform::unicode::wellFormed(input);
    if (result.text.find('<') == std::string::npos) return result;
    const std::string& text = result.text;
    std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(text);
    // Recognised elements never overlap (content holds no "<" and attributes no ">"), so the output is
    // built from the first element to the last, and a phoneme element's word index is counted on the text
    // as it is returned: the elements before it already replaced, not still raw markup.
    std::reverse(tags.begin(), tags.end());
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    WordCounter words;
    for (const SSMLParsedTag& tag : tags) {
        if (tag.begin < copied) continue;
        out.append(text, copied, tag.begin - copied);
        if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            out += sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            out += SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs,
                                               sayAs->format ? std::optional<std::string_view>(*sayAs->format) : std::nullopt);
        } else if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
            TtsPhoneticOverride override;
            override.wordIndex = words.countBefore(out);
            override.tokens = tokenizePhonemes(phoneme->ph);
            override.scalarTokens = scalarTokens(phoneme->ph);
            override.raw = phoneme->ph;
            override.word = platform::utf8::trimHorizontalSpace(phoneme->content);
            result.phoneticOverrides.push_back(std::move(override));
            out += phoneme->content;
        }
        copied = tag.end;
    }
    out.append(text, copied, std::string::npos);
    result.text = std::move(out);
    std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                     [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
    return result;
}

}  // namespace murmel
