// Cutting phoneme strings into model-sized pieces.
#include <gtest/gtest.h>

#include <random>

#include "Murmel/TTS/Text/PhonemeChunker.hpp"

namespace phoneme_chunker_tests {

using murmel::PhonemeChunker;
using Pieces = std::vector<std::string>;

// Passes the default boundary punctuation; with `scalars` false the limit counts characters, where
// a letter and its combining mark count as one, and with true it counts Unicode scalars.
Pieces chunk(const std::string& text, int maxLength, bool scalars = false) {
    return PhonemeChunker::chunk(text, maxLength, PhonemeChunker::defaultBoundaryPunctuation(), scalars);
}

TEST(PhonemeChunker, TableOfCuts) {
    struct Case {
        std::string text;
        int maxLength;
        Pieces expected;
    };
    // Each row gives a text, a limit and the pieces expected. "abcdefghij" at 4 has no boundary,
    // so it is cut hard every four: abcd, efgh, ij. In ",abcdef" at 3 the leading comma gives no
    // cut, so the first piece is still three long.
    const Case cases[] = {
        {"", 5, {}},
        {" \t\n  ", 2, {}},
        {std::string(1000, ' '), 3, {}},
        {"  a, b.  ", 10, {"a, b."}},  // within the limit: whole, trimmed, punctuation and all
        {"abc def,ghi", 8, {"abc def,", "ghi"}},
        {"ab cd", 3, {"ab", "cd"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {",abcdef", 3, {",ab", "cde", "f"}},
        {"a b", 1, {"a", "b"}},
        {"abc", 1, {"a", "b", "c"}},
        {"   abcd", 4, {"abcd"}},  // leading blanks count for the whole-text test only
        {"ab—cd…ef", 3, {"ab—", "cd…", "ef"}},
        {"a;b c:d", 4, {"a;b", "c:d"}},  // the nearest boundary to the limit wins, blank or punctuation
        {"ab\ncd\nef", 3, {"ab", "cd", "ef"}},
    };
    // The message names the text and limit of a failing row.
    for (const Case& c : cases) EXPECT_EQ(chunk(c.text, c.maxLength), c.expected) << c.text << " / " << c.maxLength;
}

TEST(PhonemeChunker, CountsCharactersOrScalars) {
    std::string marked;  // 300 characters, each a letter and a combining acute: 600 scalars
    for (int i = 0; i < 300; ++i) marked += "a\u0301";
    // 300 characters fit a limit of 510, so the text comes back whole.
    EXPECT_EQ(chunk(marked, 510), Pieces{marked});
    // Counted as scalars, the same text is 600 long, over 510, so it splits in two.
    const Pieces scalarPieces = chunk(marked, 510, true);
    ASSERT_EQ(scalarPieces.size(), 2u);
    EXPECT_EQ(scalarPieces[0] + scalarPieces[1], marked);
    EXPECT_EQ(scalarPieces[0].size(), 510u * 3 / 2);  // 255 pairs of 1 + 2 bytes
    // In character mode a cut never splits a character.
    const Pieces characters = chunk(marked, 7);
    // Each piece starts with a whole letter-and-accent pair, so no cut fell between a letter and
    // its mark.
    for (const auto& piece : characters) EXPECT_EQ(piece.rfind("a\u0301", 0), 0u);
    // 300 characters at 7 per piece: 42 full pieces hold 294, and the last 6 make a 43rd.
    EXPECT_EQ(characters.size(), 43u);
}

TEST(PhonemeChunker, EveryPieceFitsAndNothingButBlanksIsLost) {
    // A fixed seed makes every run draw the same 200 texts.
    std::mt19937 random(40);
    // Mixes multi-byte letters, blanks, a newline, punctuation and a tie-barred affricate of three
    // scalars.
    const char* alphabet[] = {"a", "ˈ", "ə", " ", ",", ".", "ɹ", "—", "\n", "t͡ʃ", "ɪ"};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 120);
        for (int i = 0; i < length; ++i) text += alphabet[random() % std::size(alphabet)];
        // Limits run from 1 to 20.
        const int limit = 1 + static_cast<int>(random() % 20);
        std::string joined;
        for (const auto& piece : chunk(text, limit, true)) {
            std::u32string scalars;
            // Counts scalars by counting the UTF-8 bytes that are not continuation bytes (those of
            // the form 10xxxxxx).
            for (std::size_t i = 0; i < piece.size(); ++i)
                if ((static_cast<unsigned char>(piece[i]) & 0xC0) != 0x80) scalars += U'x';
            EXPECT_LE(scalars.size(), static_cast<std::size_t>(limit));
            EXPECT_FALSE(piece.empty());
            joined += piece;
        }
        // Only blanks and newlines may be dropped, so stripping them from both sides and comparing
        // checks that nothing else was lost or reordered.
        std::string expected;
        for (char c : text)
            if (c != ' ' && c != '\n') expected += c;
        std::string got;
        for (char c : joined)
            if (c != ' ' && c != '\n') got += c;
        EXPECT_EQ(got, expected) << text;
    }
}

// A limit of 0 cuts as a limit of 1 would.
TEST(PhonemeChunker, ALimitBelowOneIsTakenAsOne) { EXPECT_EQ(chunk("ab", 0), (Pieces{"a", "b"})); }

}  // namespace phoneme_chunker_tests
