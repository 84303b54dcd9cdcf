#include "Murmel/Mandarin/MandarinTestData.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iostream>
#include <map>

using namespace murmel;

namespace mandarin_jieba_tests {

using Row = MandarinJiebaHmmTables::Row;

std::string floats(std::initializer_list<float> values) {
    std::string out;
    for (float v : values) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((bits >> shift) & 0xFF);
    }
    return out;
}

std::string record(std::uint32_t codePoint, std::initializer_list<float> emissions) {
    std::string out{char(codePoint & 0xFF), char((codePoint >> 8) & 0xFF), char((codePoint >> 16) & 0xFF), char(codePoint >> 24)};
    return out + floats(emissions);
}

const std::string goodStart = floats({-0.5f, -INFINITY, -INFINITY, -1.5f});
const std::string goodTrans = floats({-INFINITY, -0.9f, -0.5f, -INFINITY, -INFINITY, -1.2f, -0.3f, -INFINITY,
                                      -0.6f, -INFINITY, -INFINITY, -0.8f, -0.7f, -INFINITY, -INFINITY, -0.6f});

MandarinJiebaHmmTables::LoadError loadError(std::string_view start, std::string_view trans, std::string_view emit) {
    try {
        MandarinJiebaHmmTables tables(start, trans, emit);
    } catch (const MandarinJiebaHmmTables::LoadError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return MandarinJiebaHmmTables::LoadError::truncated("none");
}

TEST(MandarinJiebaHmmTablesTest, ParsesAndRejectsFilesInOrder) {
    const auto startError = loadError(goodStart.substr(0, 15), "", "x");  // checked before the others
    EXPECT_EQ(startError.code(), MandarinJiebaHmmTables::LoadError::Code::wrongSize);
    EXPECT_STREQ(startError.what(), "Jieba HMM table start has size 15 bytes, expected 16");
    EXPECT_EQ(startError.expected(), 16);
    EXPECT_EQ(startError.actual(), 15);
    EXPECT_STREQ(loadError(goodStart, goodTrans + "x", "").what(), "Jieba HMM table trans has size 65 bytes, expected 64");
    EXPECT_STREQ(loadError(goodStart, goodTrans, std::string(21, '\0')).what(),
                 "Jieba HMM table emit (size not a multiple of 20) is truncated");
    EXPECT_STREQ(loadError(goodStart, goodTrans, record(0x110000, {0, 0, 0, 0})).what(),
                 "Jieba HMM table emit codepoint U+110000 is truncated");
    EXPECT_STREQ(loadError(goodStart, goodTrans, record(0xDABC, {0, 0, 0, 0})).what(),
                 "Jieba HMM table emit codepoint U+DABC is truncated");

    const MandarinJiebaHmmTables empty(goodStart, goodTrans, "");
    EXPECT_TRUE(empty.emit().empty());
    EXPECT_EQ(empty.trans()[0][2], static_cast<double>(-0.5f));
    EXPECT_EQ(empty.trans()[2][3], static_cast<double>(-0.8f));

    // Records in any order; a later record replaces an earlier one; code point 0 is fine; encoding
    // sorts by code point.
    const std::string emit = record(0x4E2D, {1, 2, 3, 4}) + record(0, {5, 6, 7, 8}) + record(0x4E2D, {-1, -2, -3, -4});
    const MandarinJiebaHmmTables tables(goodStart, goodTrans, emit);
    EXPECT_EQ(tables.emit().at(0x4E2D), (Row{-1, -2, -3, -4}));
    const auto [start, trans, encodedEmit] = tables.encoded();
    EXPECT_EQ(start, goodStart);
    EXPECT_EQ(trans, goodTrans);
    EXPECT_EQ(encodedEmit, record(0, {5, 6, 7, 8}) + record(0x4E2D, {-1, -2, -3, -4}));

    EXPECT_EQ(jiebaHmmState(3), JiebaHmmState::single);
    EXPECT_EQ(jiebaHmmState(4), std::nullopt);
}

TEST(MandarinJiebaHmmTablesTest, LoadReadsTheThreeFiles) {
    testsupport::TemporaryDirectory folder;
    std::ofstream(folder.path() / "jieba_hmm_start.bin", std::ios::binary) << goodStart;
    std::ofstream(folder.path() / "jieba_hmm_trans.bin", std::ios::binary) << goodTrans;
    EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), std::filesystem::filesystem_error);
    std::ofstream(folder.path() / "jieba_hmm_emit.bin", std::ios::binary) << record(0x4E00, {-1, -2, -3, -4});
    EXPECT_EQ(MandarinJiebaHmmTables::load(folder.path()).emit().size(), 1u);
}

TEST(MandarinJiebaHmmTest, ViterbiCutsFollowTheTables) {
    const double inf = INFINITY;
    // trans[from][to]: begin→end and end→single, single→begin likely.
    const std::array<Row, 4> trans{Row{-inf, -2.0, -0.1, -inf}, Row{-inf, -1.0, -0.5, -inf}, Row{-0.7, -inf, -inf, -0.7},
                                   Row{-0.7, -inf, -inf, -0.7}};
    MandarinJiebaHmmTables::Emissions emit{
        {U'甲', Row{-1, -9, -9, -5}},  // opens words
        {U'乙', Row{-9, -9, -1, -5}},  // closes words
        {U'丙', Row{-9, -9, -9, -1}},  // stands alone
        {U'丁', Row{-9, -1, -9, -9}},  // inside words
    };
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables(Row{-0.5, 0.0, 0.0, -0.5}, trans, emit));
    using W = std::vector<std::string>;
    EXPECT_EQ(hmm.segment(""), W{});
    EXPECT_EQ(hmm.segment("丙"), W{"丙"});
    EXPECT_EQ(hmm.segment("甲乙"), (W{"甲乙"}));
    EXPECT_EQ(hmm.segment("丙丙"), (W{"丙", "丙"}));
    EXPECT_EQ(hmm.segment("甲丁乙丙甲乙"), (W{"甲丁乙", "丙", "甲乙"}));
    // A word left open at the end (begin, middle) still becomes a word.
    EXPECT_EQ(hmm.segment("丙甲丁"), (W{"丙", "甲丁"}));
    // The start table's middle and end entries are never used, however likely.
    const MandarinJiebaHmm startless(MandarinJiebaHmmTables(Row{-50, 0, 0, -50}, trans, emit));
    EXPECT_EQ(startless.segment("乙乙"), (W{"乙乙"}));
    // A character of two scalars is never cut apart (and never has a record).
    std::string joined;
    for (const auto& word : hmm.segment("丙e\u0301丙")) {
        EXPECT_NE(word.rfind("\u0301", 0), 0u) << "a word starts with the combining mark";
        joined += word;
    }
    EXPECT_EQ(joined, "丙e\u0301丙");
}

TEST(MandarinJiebaHmmTest, TiesKeepTheEarlierPredecessorAndEndAtTheFinish) {
    // Equal tables everywhere: every comparison is a tie.
    const Row flat{-1, -1, -1, -1};
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables(flat, {flat, flat, flat, flat}, {}));
    // Final tie chooses end; end's predecessors tie and keep begin; begin's keep end. So the path
    // alternates begin/end from the back: two-character words.
    EXPECT_EQ(hmm.segment("一二三四"), (std::vector<std::string>{"一二", "三四"}));
    EXPECT_EQ(hmm.segment("一二三"), (std::vector<std::string>{"一", "二三"}));
    // Without any emission record every character costs the same; words still join back.
    std::string joined;
    for (const auto& word : hmm.segment("天地玄黄宇宙洪荒")) joined += word;
    EXPECT_EQ(joined, "天地玄黄宇宙洪荒");
}

// jieba's own HMM tables in our file format, and jieba's own HMM cut (jieba.finalseg.cut) of 3000
// sentences made from its dictionary's common words and everyday phrases, and of 3000 made from all its
// words, rare characters included.
TEST(MandarinJiebaHmmTest, SegmentsLikeJiebaWithJiebasTables) {
    std::string whyNot;
    const auto folder = mandarintest::jiebaPeer(whyNot);
    if (!folder) GTEST_SKIP() << whyNot;
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables::load(*folder));
    EXPECT_GT(hmm.tables().emit().size(), 10000u);
    for (const char* set : {"sentences.tsv", "rare.tsv"}) {
        const auto rows = mandarintest::readTSV(*folder / set);
        ASSERT_GE(rows.size(), 3000u) << set;
        std::size_t identical = 0, sameAsFormula = 0;
        std::map<std::string, std::size_t> differences;
        for (const auto& row : rows) {
            ASSERT_EQ(row.size(), 5u);
            const auto ours = mandarintest::joinWords(hmm.segment(row[0]));
            if (ours == row[1]) ++identical;
            if (ours == row[2]) ++sameAsFormula;
            if (ours == row[1]) continue;
            // Told apart by the Python searches: the file format's float32 numbers (the same search on
            // jieba's doubles agrees with jieba), or a character without an emission record, after which
            // every path scores the same (-3.14e38 here, -3.14e100 in jieba swallow every other term)
            // and the cut follows each side's order of ties.
            const std::string cause = row[3] == row[1] ? "float32 tables"
                                      : row[4] == "unknown" ? "a character without an emission record"
                                                            : "unexplained";
            ++differences[cause];
            std::cout << set << " differs from jieba (" << cause << "): " << row[0] << "\n ours:  " << ours
                      << "\n jieba: " << row[1] << "\n";
        }
        // Our search equals the one written from the algorithm on the same tables, everywhere.
        EXPECT_EQ(sameAsFormula, rows.size()) << set;
        EXPECT_EQ(differences.count("unexplained"), 0u) << set;
        EXPECT_GE(static_cast<double>(identical) / static_cast<double>(rows.size()), 0.99) << set;
        std::cout << set << ": identical to jieba " << identical << " of " << rows.size() << "\n";
        for (const auto& [cause, count] : differences) std::cout << "  " << count << " differences: " << cause << "\n";
    }
}

}  // namespace mandarin_jieba_tests
