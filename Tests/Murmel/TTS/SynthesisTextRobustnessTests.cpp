// Every synthesis text tool on large random Unicode: ill-formed bytes, combining marks, emoji sequences,
// bidirectional marks, markup and numbers mixed. Nothing may throw or crash, and the output stays UTF-8.
#include <gtest/gtest.h>

#include <random>

#include "Murmel/ITN/TextNormalizer.hpp"
#include "Murmel/TTS/Text/EnglishTextNormalizer.hpp"
#include "Murmel/TTS/Text/PhonemeChunker.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextNormalizer.hpp"
#include "Murmel/TTS/SSML/SSMLProcessor.hpp"
#include "Murmel/TTS/Text/SayAsInterpreter.hpp"
#include "Platform/Text/UTF8.hpp"

namespace synthesis_robustness_tests {

// Builds a text of exactly `bytes` bytes by joining pieces picked at random, so a given generator
// state always gives the same text.
std::string randomText(std::mt19937& random, std::size_t bytes) {
    // The pieces mix plain ASCII, currency, typography, combining marks, emoji sequences,
    // directional controls, right-to-left scripts, byte sequences that are not well-formed UTF-8,
    // SSML-like tags, and abbreviations, ordinals and numerals.
    static const char* pieces[] = {
        "a", "Z", " ", "  ", "\n", "\t", "0", "7", "42", "3.14", "1,000", "$", "€", "£", "¢", "¥", "%", ".", ",", ";", ":",
        "(", ")", "[", "]", "*", "~", "+", "@", "/", "-", "_", "'", "\"", "«", "»", "’", "—", "–", "…", "°", "º", "²",
        "⁻", "₂", "★", "☆", "½", "α", "Ω", "×", "≠", "♥", "❤️", "\u0301", "\u0308\u0323", "👋🏽", "👨\u200d👩\u200d👧",
        "🇫🇷", "#\ufe0f\u20e3", "\u202e", "\u202c", "\u200f", "\u200e", "\u2067", "\u2069", "\u0661", "שלום", "日本",
        "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", std::string("\0", 1).c_str(),
        "<phoneme ph='a b'>", "</phoneme>", "<sub alias='x'>", "</sub>", "<say-as interpret-as='date'>", "</say-as>",
        "<", ">", "www.", ".com", "https://", "i)", "II.", "(iv)", "pm", "A.M.", "1980s", "21st", "007", "Jan.", "Lt"};
    std::string text;
    while (text.size() < bytes) text += pieces[random() % std::size(pieces)];
    // Cutting to the exact byte count can split a multi-byte piece, which adds a truncated
    // sequence at the end of the text.
    text.resize(bytes);
    return text;
}

TEST(SynthesisTextRobustness, RandomUnicodeUpTo64KilobytesNeverBreaksTheTools) {
    // The fixed seed gives the same texts on every run, so a failure repeats.
    std::mt19937 random(64);
    const murmel::TextNormalizer noGrammar("/nonexistent/libtext_processing.so.0");
    const std::size_t sizes[] = {0, 1, 3, 17, 200, 1000, 4096, 20000, 65536};
    for (std::size_t size : sizes) {
        // Sizes up to 4096 bytes get 20 texts each and the two larger sizes get 2, which makes 7 ×
        // 20 + 2 × 2 = 144 texts in all.
        for (int round = 0; round < (size > 4096 ? 2 : 20); ++round) {
            const std::string text = randomText(random, size);
            const std::string ruradu = murmel::RuraduTextNormalizer::normalize(text);
            EXPECT_TRUE(platform::utf8::isValid(ruradu));
            EXPECT_TRUE(platform::utf8::isValid(murmel::RuraduTextNormalizer::prepareTextPrompt(text).text));
            EXPECT_TRUE(platform::utf8::isValid(murmel::EnglishTextNormalizer::normalizeForFrontend(text, noGrammar)));
            const auto ssml = murmel::SSMLProcessor::process(text);
            EXPECT_TRUE(platform::utf8::isValid(ssml.text));
            // The maximum chunk length 1 + size % 510 runs from 1 (for sizes 0 and 1) to 491 (for
            // 1000 bytes), and round % 2 alternates the last argument, so each piece must be
            // non-empty as well as valid UTF-8.
            for (const auto& piece : murmel::PhonemeChunker::chunk(
                     text, 1 + static_cast<int>(size % 510), murmel::PhonemeChunker::defaultBoundaryPunctuation(), round % 2))
                EXPECT_TRUE(!piece.empty() && platform::utf8::isValid(piece));
            // Say-as interpretation runs only on texts of 4096 bytes or fewer, with every listed
            // interpret-as kind.
            if (size <= 4096) {
                for (const char* kind : {"cardinal", "date", "time", "fraction", "characters", "telephone"})
                    EXPECT_TRUE(platform::utf8::isValid(murmel::SayAsInterpreter::interpret(text, kind, std::nullopt)));
            }
        }
    }
}

}  // namespace synthesis_robustness_tests
