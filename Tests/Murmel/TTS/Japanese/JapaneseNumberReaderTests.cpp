/*
 * Checks JapaneseNumberReader::hiragana against a table that pairs digit strings with their
 * expected hiragana readings.
 */
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace japanese_number_tests {

using murmel::JapaneseNumberReader;

TEST(JapaneseNumberReader, ReadsTheTableOfNumbers) {
    // The expected readings show the rules under test: commas are dropped, so ",," reads as empty.
    // Zeros alone read as one ゼロ. Ten characters, leading zeros included, read digit by digit
    // ("0012345678"), while "123456789" reads as a number. Sound changes are expected, such as 600
    // → ろっぴゃく, and a lone thousand is せん while 11000 carries いっせん.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0", "ゼロ"}, {"00", "ゼロ"}, {"000", "ゼロ"}, {"007", "なな"},
        {"10", "じゅう"}, {"11", "じゅういち"}, {"20", "にじゅう"}, {"99", "きゅうじゅうきゅう"},
        {"100", "ひゃく"}, {"101", "ひゃくいち"}, {"110", "ひゃくじゅう"}, {"300", "さんびゃく"},
        {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"350", "さんびゃくごじゅう"},
        {"1000", "せん"}, {"1001", "せんいち"}, {"1010", "せんじゅう"}, {"3000", "さんぜん"},
        {"8000", "はっせん"}, {"2000", "にせん"},
        {"10000", "いちまん"}, {"11000", "いちまんいっせん"}, {"12345", "いちまんにせんさんびゃくよんじゅうご"},
        {"20000000", "にせんまん"}, {"100000000", "いちおく"}, {"100010000", "いちおくいちまん"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {"0012345678", "ゼロゼロいちにさんよんごろくななはち"},
        {"1,000", "せん"}, {"1,234,567", "ひゃくにじゅうさんまんよんせんごひゃくろくじゅうなな"},
        {"", ""}, {",,", ""},
    };
    // Streaming the input into the failure message names the failing row, so one broken case does
    // not hide the others.
    for (const auto& [digits, reading] : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(digits), reading) << digits;
}

}  // namespace japanese_number_tests
