// Grammar loading and application, and the grammar-driven normaliser, on small grammars that the test
// helper compiles with fstcompile for this CTest run; and the embedded grammars of the language entries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fst/Driver.hpp"
#include "fst/Embedded.hpp"
#include "fst/Engine.hpp"
#include "fst/KeyedByBytes.hpp"
#include "fst/Languages.hpp"

namespace fs = std::filesystem;
using tp::fst::Grammar;
using tp::fst::GrammarError;
namespace engine = tp::fst::engine;
namespace driver = tp::fst::driver;

namespace {

std::vector<unsigned char> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Grammars : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("QUILLO_TP_GRAMMARS");
        if (dir == nullptr || !fs::exists(fs::path(dir) / "classify.fst.gz"))
            GTEST_SKIP() << "the test grammars are made by the CTest fixture TextProcessingTestGrammars";
        dir_ = dir;
    }
    std::vector<unsigned char> member(const std::string& name) { return bytesOf(dir_ / (name + ".fst.gz")); }
    Grammar load(const std::string& name) {
        auto bytes = member(name);
        return tp::fst::load_gz(bytes.data(), bytes.size());
    }
    fs::path dir_;
};

}  // namespace

TEST_F(Grammars, ClassifierTagsAndVerbaliserSpeaks) {
    Grammar classify = load("classify");
    Grammar verbalize = load("verbalize");
    EXPECT_EQ(engine::apply(classify, "23"), "tokens { cardinal { integer: \"twenty three\" } }");
    EXPECT_EQ(engine::apply(classify, "24"), std::nullopt);  // no arc for the 4
    EXPECT_EQ(engine::apply(classify, ""), std::nullopt);
    EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, "23", " "), "twenty three");
    EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, " 24 x ", " "), " 24 x ");  // rejected: unchanged
}

TEST_F(Grammars, VerbaliserGetsFieldOrdersUntilOneIsAccepted) {
    Grammar classify = load("classify");
    Grammar verbalize = load("verbalize");
    const std::pair<const char*, const char*> cases[] = {
        {"-7", "minus seven"},                    // second of two orders
        {"$1", "one dollar"},                     // second of two orders
        {"$5 million", "five million dollars"},   // fourth of six orders
        {"8f", "eight fields"},                   // second of 40,320 orders
        {"(5)", "(five)"},                        // brackets spaced out by the grammar, put back
        {"?!", "a b"},                            // a block nobody accepts contributes nothing
    };
    for (auto [input, expected] : cases) {
        EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, input, " "), expected) << input;
    }
}

// Only the last of the 40,320 orders of eight fields is accepted: the search gives up after its cap rather
// than building every order first.
TEST_F(Grammars, EightFieldBlockIsGivenUpAfterTheCap) {
    Grammar classify = load("classify");
    Grammar verbalize = load("verbalize");
    EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, "8x", " "), "");
}

TEST_F(Grammars, EqualWeightsGoToTheFirstFinalStateAndWeightsDecide) {
    EXPECT_EQ(engine::apply(load("equal"), "a"), "x");
    EXPECT_EQ(engine::apply(load("lighter"), "a"), "y");
    // The search passes over runs of arcs that only write; which final state is first is still decided as
    // if every state of the run had been met on its own.
    const Grammar runTie = load("run_tie");
    EXPECT_EQ(engine::apply(runTie, "a"), "y");
    EXPECT_EQ(engine::applyByComposition(runTie, "a"), "y");
}

// A text of kilobytes is searched in pieces between places that every path passes through; ties between
// paths, everywhere here, go as in the search of the whole machine, and so do two final states that tie.
TEST_F(Grammars, LongTextsInPiecesTieAsTheWholeSearch) {
    const Grammar longTie = load("long_tie");
    std::string text;
    for (int i = 0; i < 1500; ++i) text += i % 7 == 3 ? "ab" : "aab";
    for (const std::string& t : {text, text + "aa", text.substr(1, 2500) + "b"}) {
        const auto pieces = engine::apply(longTie, t);
        ASSERT_TRUE(pieces.has_value()) << t.size();
        EXPECT_EQ(pieces, engine::applyWhole(longTie, t)) << t.size();
        EXPECT_EQ(pieces->size(), t.size());
    }
    EXPECT_EQ(engine::apply(longTie, text + "c"), std::nullopt);  // no arc for the last byte
}

// What the search of a piece of text between white space gave is kept and taken again where the same piece
// follows the same state, but not where the distance reached by then is so large that rounding the sums in
// single precision decides otherwise: there "Aa", heavier by 0.0034 in exact sums, is the lighter path.
TEST_F(Grammars, KeptPiecesGiveWayWhereRoundingDecides) {
    const Grammar rounding = load("rounding");
    EXPECT_EQ(engine::apply(rounding, "w w w w"), "B B B B");
    EXPECT_EQ(engine::apply(rounding, "w w w w"), "B B B B");  // the pieces kept by the call before
    EXPECT_EQ(engine::apply(rounding, "h w w"), "h Aa Aa");
    for (const std::string t : {"w w h w w w", "h w w w w", "w h w\nw w", "w w w w"})
        EXPECT_EQ(engine::apply(rounding, t), engine::applyWhole(rounding, t)) << t;
}

// A kept piece whose summary does not hold at the distance reached (from the third time it is met on, after
// the heavy "h") is searched again from that distance on the machine kept for it, with the same sums in the
// same order: every "w" after "h" rounds to "Aa", as the search of the whole machine finds; again in the
// call after, where the pieces and their machines are kept from the start.
TEST_F(Grammars, KeptPiecesWhoseSummaryFailsAreSearchedAgainAsBefore) {
    const Grammar rounding = load("rounding");
    std::string text = "h";
    std::string spoken = "h";
    for (int i = 0; i < 40; ++i) {
        text += " w";
        spoken += " Aa";
    }
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(engine::apply(rounding, text), spoken) << call;
        EXPECT_EQ(engine::apply(rounding, text), engine::applyWhole(rounding, text)) << call;
    }
    // Before "h" the same pieces hold and write "B"; after it, the kept machines give "Aa" again.
    EXPECT_EQ(engine::apply(rounding, "w w w h w w w w w"), "B B B h Aa Aa Aa Aa Aa");
}

TEST_F(Grammars, InvalidOutputBytesBecomeReplacementCharacters) {
    EXPECT_EQ(engine::apply(load("invalid_utf8"), "a"), "\xEF\xBF\xBD" "A");
}

TEST_F(Grammars, EmptyTextIsTheGrammarsOutputForNothing) {
    EXPECT_EQ(engine::apply(load("empty"), ""), "empty");
    EXPECT_EQ(engine::apply(load("empty"), "e"), std::nullopt);
}

// A cycle of arcs that read nothing: one of positive weight is left at once; one of negative weight has no
// lightest path, and the search gives nothing rather than looping. Arcs that also write nothing go the general
// way (epsilon removal), where a negative cycle is refused before removal could run forever.
TEST_F(Grammars, CyclesThatReadNothingEndTheSearch) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"cycle_positive", "x"},
        {"cycle_negative", std::nullopt},
        {"cycle_silent_positive", "x"},
        {"cycle_silent_negative", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        Grammar grammar = load(name);
        EXPECT_EQ(engine::apply(grammar, "a"), expected) << name;
        EXPECT_EQ(engine::applyByComposition(grammar, "a"), expected) << name;
    }
}

// The acceptor has no arc for a NUL byte, so a text holding one is rejected on both paths.
TEST_F(Grammars, TextWithANulByteIsRejected) {
    Grammar classify = load("classify");
    const std::string_view withNul("23\0", 3);
    EXPECT_EQ(engine::apply(classify, withNul), std::nullopt);
    EXPECT_EQ(engine::applyByComposition(classify, withNul), std::nullopt);
    EXPECT_EQ(engine::apply(classify, std::string_view("23", 2)), engine::applyByComposition(classify, "23"));
}

TEST_F(Grammars, CorruptMembersAreRefusedWithTheirMessage) {
    auto good = member("classify");
    auto gzipError = [](std::vector<unsigned char> bytes) {
        try {
            tp::fst::load_gz(bytes.data(), bytes.size());
        } catch (const GrammarError& e) {
            return std::string(e.what());
        }
        return std::string("loaded");
    };
    auto truncated = good;
    truncated.resize(good.size() / 2);
    auto flipped = good;
    flipped[good.size() / 2] ^= 0x5A;
    auto badCrc = good;
    badCrc[good.size() - 6] ^= 0x01;
    auto badLength = good;
    badLength[good.size() - 2] ^= 0x01;
    auto trailing = good;
    trailing.push_back(0);
    auto badMagic = good;
    badMagic[0] = 0x1e;
    // A trailer that states a size no member of this length can grow to (4 GiB) is refused like any other bad
    // trailer, without making room for what it states.
    auto hugeLength = good;
    for (size_t k = good.size() - 4; k < good.size(); ++k) hugeLength[k] = 0xFF;
    for (const auto& bytes : {truncated, flipped, badCrc, badLength, trailing, badMagic, hugeLength, std::vector<unsigned char>{}}) {
        EXPECT_EQ(gzipError(bytes), "bundled grammar is valid gzip");
    }
    EXPECT_EQ(gzipError(member("not_a_grammar")), "bundled grammar is valid OpenFST binary");
    EXPECT_EQ(gzipError(good), "loaded");
}

TEST_F(Grammars, TruncatedOrAlteredBinariesAreRefused) {
    auto binary = bytesOf(dir_ / "classify.bin");
    std::string text(binary.begin(), binary.end());
    EXPECT_NO_THROW(tp::fst::parse_binary(text));
    for (size_t cut : {size_t{0}, size_t{4}, size_t{30}, size_t{66}, text.size() - 1}) {
        EXPECT_THROW(tp::fst::parse_binary(text.substr(0, cut)), GrammarError) << cut;
    }
    std::string wrongType = text;
    wrongType[8] = 'V';  // "vector" → "Vector"
    EXPECT_THROW(tp::fst::parse_binary(wrongType), GrammarError);
    std::string hugeCount = text;
    for (int i = 0; i < 8; ++i) hugeCount[50 + i] = '\x7f';  // number of states
    EXPECT_THROW(tp::fst::parse_binary(hugeCount), GrammarError);
}

// The tables of kept searches against a plain map, with hashes so poor that most keys share one (every
// lookup then has to tell keys apart by tag and bytes, across the table's growth), keys that are prefixes
// of one another, the limit after which the table forgets what it held, and the bytes kept beside each
// value: replaced by bytes of the same length in place, of another length anew, so that records are left
// behind and the buffer is compacted again and again (the large table), none of it changing what is found.
TEST(KeptSearches, TableFindsWhatAMapFinds) {
    std::mt19937 random(7);
    for (const size_t most : {size_t{5}, size_t{1000}}) {
        tp::fst::KeyedByBytes<int> table(most);
        std::map<std::pair<uint32_t, std::string>, std::pair<int, std::string>> expected;
        auto poorHash = [](const std::string& key) { return static_cast<uint64_t>(key.size() % 3) * 0x10001; };
        for (int step = 0; step < 200000; ++step) {
            std::string key(random() % 6, 'a');
            for (char& c : key) c = static_cast<char>('a' + random() % 2);
            const uint32_t tag = random() % 2;
            std::string_view extra = "unset";
            const auto* found = table.find(tag, key, poorHash(key), &extra);
            const auto it = expected.find({tag, key});
            ASSERT_EQ(found != nullptr, it != expected.end()) << step << " " << key;
            if (found != nullptr) {
                EXPECT_EQ(*found, it->second.first) << step << " " << key;
                EXPECT_EQ(extra, it->second.second) << step << " " << key;
                EXPECT_EQ(table.find(tag, key, poorHash(key)), found);
            } else {
                EXPECT_EQ(extra, "unset");
            }
            if (random() % 3 == 0) {
                if (expected.size() >= most) expected.clear();
                std::string bytes(random() % 40, static_cast<char>('0' + step % 10));
                if (!bytes.empty()) bytes.back() = static_cast<char>(step % 251);
                table.put(tag, key, poorHash(key), step, bytes);
                expected[{tag, key}] = {step, bytes};
                ASSERT_EQ(table.size(), expected.size()) << step;
            }
        }
    }
}

namespace {

// A grammar written in the binary layout the loader reads, from the layout itself: a header, then each
// state's final weight (infinity: not final), its number of arcs and its arcs.
struct WrittenArc {
    int32_t ilabel;
    int32_t olabel;
    float weight;
    int32_t next;
};

std::string grammarBinary(const std::vector<std::vector<WrittenArc>>& states, const std::vector<float>& finals) {
    std::string out;
    auto put = [&](const auto& value) { out.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
    auto putString = [&](const std::string& s) {
        put(static_cast<int32_t>(s.size()));
        out += s;
    };
    put(int32_t{2125659606});
    putString("vector");
    putString("standard");
    put(int32_t{2});         // version
    put(int32_t{0});         // no symbol tables
    put(uint64_t{0});        // properties
    put(int64_t{0});         // start
    put(static_cast<int64_t>(states.size()));
    size_t arcs = 0;
    for (const auto& row : states) arcs += row.size();
    put(static_cast<int64_t>(arcs));
    for (size_t q = 0; q < states.size(); ++q) {
        put(finals[q]);
        put(static_cast<int64_t>(states[q].size()));
        for (const WrittenArc& arc : states[q]) put(arc);
    }
    return out;
}

constexpr float kNotFinal = std::numeric_limits<float>::infinity();

}  // namespace

// A state with more arcs reading nothing than the search's compact record of a state counts (65,535): the
// lightest of them, the last, writes "y"; read as 70,000 mod 65,536 such arcs it would be passed over.
TEST(GrammarsOfManyArcs, MoreArcsReadingNothingThanARecordCountsAreAllFollowed) {
    std::vector<std::vector<WrittenArc>> states(3);
    constexpr int kArcs = 70000;
    for (int k = 0; k < kArcs; ++k)
        states[0].push_back({0, k + 1 == kArcs ? 'y' : 'x', 1.0f + 0.001f * static_cast<float>(kArcs - k), 1});
    states[1].push_back({'a', 'a', 0.0f, 2});
    states[2].push_back({' ', ' ', 0.0f, 0});
    const Grammar grammar = tp::fst::parse_binary(grammarBinary(states, {kNotFinal, kNotFinal, 0.0f}));
    EXPECT_EQ(engine::apply(grammar, "a a"), "ya ya");
    EXPECT_EQ(engine::applyWhole(grammar, "a a"), "ya ya");
}

// More states with a set of bytes of their own to read next than 16 bits can number (70,000): the search
// leaves out a state that cannot read the byte where it is met, and must not take the last state's set for
// another's. Only the last state's arc, the lightest, writes "N"; each state reads three bytes. The start
// leads to them through two states of 35,000 arcs each, few enough for the search in pieces.
TEST(GrammarsOfManyArcs, MoreSetsOfBytesReadNextThanSixteenBitsNumber) {
    constexpr int kStates = 70000;
    constexpr int kHub = kStates + 2;
    std::vector<std::vector<WrittenArc>> states(kStates + 4);
    std::vector<float> finals(kStates + 4, kNotFinal);
    finals[kStates + 1] = 0.0f;
    states[0] = {{0, '.', 0.0f, kHub}, {0, '.', 0.0f, kHub + 1}};
    int made = 0;
    std::string lastSet;
    for (int a = 32; a < 127 && made < kStates; ++a)
        for (int b = a + 1; b < 127 && made < kStates; ++b)
            for (int c = b + 1; c < 127 && made < kStates; ++c) {
                ++made;
                states[static_cast<size_t>(kHub + (made > kStates / 2 ? 1 : 0))].push_back({0, '-', 1.0f, made});
                for (const int label : {a, b, c})
                    states[static_cast<size_t>(made)].push_back({label, made == kStates ? 'N' : '<', made == kStates ? 0.0f : 1.0f, kStates + 1});
                if (made == kStates) lastSet = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
            }
    ASSERT_EQ(made, kStates);
    const Grammar grammar = tp::fst::parse_binary(grammarBinary(states, finals));
    for (const char byte : lastSet) {
        const std::string text(1, byte);
        EXPECT_EQ(engine::apply(grammar, text), ".-N") << text;
        EXPECT_EQ(engine::applyWhole(grammar, text), ".-N") << text;
    }
}

// Arcs that every path must take are followed without a machine, and bytes a state copies back to itself
// are appended as a run; both must give what the whole search gives. State 0 copies 'a' to 'd'; 'w' is its
// one arc to state 1, of weight 2^24, after which "ab" is read either as "Ab" (1 + 1) or as "Bb" (1.5 + 0).
// From 2^24 the sums round (IEEE single precision, to nearest even) to 2^24 and 2^24 + 2, so "Ab" is the
// lighter; from 0 they are 2 and 1.5 — the weight of the followed arc must be added. A space may start a
// rewrite (state 5, weight -5) that only 'q' can go on; where the byte after the space is not 'q' that
// reading is dead and the copy is the one path. A space may also end the text as "!" (state 6, final,
// weight -1), which is lighter than copying it there. No state reads 'e' or 'i'.
TEST(GrammarsOfManyArcs, ArcsEveryPathTakesAreFollowedAsTheWholeSearchTakesThem) {
    std::vector<std::vector<WrittenArc>> states(7);
    states[0] = {{' ', ' ', 0.0f, 0}, {' ', '_', -5.0f, 5}, {' ', '!', -1.0f, 6}, {'a', 'a', 0.0f, 0}, {'b', 'b', 0.0f, 0},
                 {'c', 'c', 0.0f, 0}, {'d', 'd', 0.0f, 0}, {'w', 'w', 16777216.0f, 1}};
    states[1] = {{'a', 'A', 1.0f, 2}, {'a', 'B', 1.5f, 3}};
    states[2] = {{'b', 'b', 1.0f, 4}};
    states[3] = {{'b', 'b', 0.0f, 4}};
    states[4] = {{' ', ' ', 0.0f, 0}};
    states[5] = {{'q', 'Q', 0.0f, 0}};
    const Grammar grammar = tp::fst::parse_binary(grammarBinary(states, {0.0f, kNotFinal, kNotFinal, kNotFinal, 0.0f, kNotFinal, 0.0f}));
    const struct {
        const char* text;
        std::optional<std::string> spoken;
    } cases[] = {
        {"abcd", "abcd"},
        {"abwab", "abwAb"},
        {"wab wab", "wAb wAb"},
        {"ab cd q", "ab cd_Q"},
        {"ab ", "ab!"},
        {"wab ", "wAb "},
        {"ab  q", "ab _Q"},
        {"dcba dcba dcba q q", "dcba dcba dcba_Q_Q"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::apply(grammar, c.text), c.spoken) << c.text;
        EXPECT_EQ(engine::applyWhole(grammar, c.text), c.spoken) << c.text;
    }
    // No path: whatever the whole search gives, so does this.
    for (const char* text : {"ab e", "aib", "ab ef", "wa", "wac"})
        EXPECT_EQ(engine::apply(grammar, text), engine::applyWhole(grammar, text)) << text;
    // Random texts of those bytes, long enough to be cut into pieces and to repeat them.
    std::mt19937 random(77);
    const char* const pieces[] = {"a", "b", "cd", "dab", " ", " ", " q", "  q", "wab", "wab ", "e", "i", "w"};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const size_t size = 1 + random() % (round % 10 == 9 ? 3000 : 40);
        // Mostly texts with a path: the bytes no path reads come in one text in three.
        const size_t choices = round % 3 == 0 ? std::size(pieces) : std::size(pieces) - 3;
        while (text.size() < size) text += pieces[random() % choices];
        EXPECT_EQ(engine::apply(grammar, text), engine::applyWhole(grammar, text)) << text;
    }
}

// Input labels beyond a byte, which no byte of a text reads: state 0 has 'a' and, right after it in label
// order, 65,536 + 'a' (the same byte in its low 16 bits), lighter and writing "X". State 1, final, has more
// arcs than a scan passes (it is indexed by byte): ' ' back to state 0, 'c' to 'z' copied, 256 + 'b'
// writing "Y" and 65,536 + ' ' writing "!", both lighter. Every text is copied as it is, or has no path.
TEST(GrammarsOfManyArcs, InputLabelsBeyondAByteAreNeverRead) {
    std::vector<std::vector<WrittenArc>> states(2);
    states[0] = {{'a', 'a', 0.0f, 1}, {65536 + 'a', 'X', -2.0f, 1}};
    states[1].push_back({' ', ' ', 0.0f, 0});
    for (int c = 'c'; c <= 'z'; ++c) states[1].push_back({c, c, 0.0f, 1});
    states[1].push_back({256 + 'b', 'Y', -3.0f, 1});
    states[1].push_back({65536 + ' ', '!', -5.0f, 0});
    const Grammar grammar = tp::fst::parse_binary(grammarBinary(states, {kNotFinal, 0.0f}));
    std::string longText;
    for (int k = 0; longText.size() < 3000; ++k) longText += (k % 3 == 0 ? "acd a " : k % 3 == 1 ? "a " : "axyz ");
    longText += "a";
    const struct {
        std::string text;
        std::optional<std::string> spoken;
    } cases[] = {
        {"a", "a"},
        {"a a", "a a"},
        {"acde az", "acde az"},
        {"ab", std::nullopt},
        {longText, longText},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::apply(grammar, c.text), c.spoken) << c.text.substr(0, 40);
        EXPECT_EQ(engine::applyWhole(grammar, c.text), c.spoken) << c.text.substr(0, 40);
    }
}

TEST(TagParser, ReadsFieldsBlocksAndOrderMarkers) {
    using driver::Field;
    using driver::Fields;
    using driver::OrderMarker;
    using driver::Val;
    auto parse = [](std::string_view s) { return driver::TagParser(s).fields(); };
    EXPECT_EQ(parse("tokens { name: \"have\" }"),
              (Fields{{"tokens", Val{Fields{{"name", Val{std::string("have")}}}}}}));
    // A quote followed by a letter does not end a value.
    Fields decimal = parse("decimal { integer_part: \"one\"  fractional_part: \"five\"quantity: \"million\" }");
    ASSERT_EQ(decimal.size(), 1u);
    const auto& inner = std::get<Fields>(decimal[0].value.value);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(std::get<std::string>(inner[1].value.value), "five\"quantity: \"million");
    // A quoted word in quotes keeps its inner quotes.
    EXPECT_EQ(std::get<std::string>(parse("name: \"\"hi\"\" ")[0].value.value), "\"hi\"");
    Fields date = parse("date { month: \"may\" preserve_order: true day: \"one\" }");
    const auto& dateFields = std::get<Fields>(date[0].value.value);
    ASSERT_EQ(dateFields.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<OrderMarker>(dateFields[1].value.value));
    // Ends: the text runs out inside a value, after a colon, or with no name to read.
    EXPECT_EQ(std::get<std::string>(parse("a: \"unfinished")[0].value.value), "unfinished");
    EXPECT_EQ(std::get<std::string>(parse("a:")[0].value.value), "");
    EXPECT_TRUE(parse("!!").empty());
    EXPECT_EQ(parse("a b").size(), 1u);  // "a" followed by another name reads as a nested block
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "a{";
    EXPECT_EQ(parse(deep).size(), 1u);  // deep nesting is cut off, not a stack overflow
}

// The first serialisation written straight from the tags is the one the walk of every order gives first,
// for each field the parser skips: nested blocks, order markers, values with quotes and spaces, odd
// spacing, and tags cut short or nested past what the parser reads.
TEST(Serialisations, FirstOneWrittenFromTheTagsIsTheWalksFirst) {
    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "b { ";
    deep += "x: \"1\"";
    const std::string tagged[] = {
        "tokens { name: \"It\" } tokens { cardinal { integer: \"23\" } }",
        "tokens { money { integer_part: \"5\" currency_maj: \"dollars\" fractional_part: \"50\" } }",
        "tokens { time { hours: \"9\" minutes: \"05\" suffix: \"p m\" preserve_order: true } }",
        "tokens {measure{decimal{integer_part:\"1\"}units:\"kg\"}}  \n\ttokens { name: \"a \"b\" c\" }",
        "tokens { date { preserve_order :true month: \"may\" } } tokens { }",
        "tokens { name: \"cut short",
        "tokens { a { b: \"1\" ",
        "preserve_order: true name: \"x\" other { } }",
        deep,
        "tokens { name: \"\xC2\xA0\" }\xE3\x80\x80tokens { name: \"\xE2\x80\x94\" }",
    };
    for (const std::string& text : tagged) {
        driver::TagParser parser(text);
        std::string_view source;
        bool atEnd = false;
        int fields = 0;
        while (parser.skipField(source, atEnd)) {
            ++fields;
            std::string written;
            parser.appendSkippedFirstSerialization(written);
            const auto walked = driver::permute(driver::Fields{parser.skippedField()}, 1);
            ASSERT_EQ(walked.size(), 1u) << text;
            EXPECT_EQ(written, walked[0]) << text;
        }
        EXPECT_GT(fields, 0) << text;
    }
}

TEST(Serialisations, OrdersComeInTheDocumentedSequence) {
    using driver::Fields;
    using driver::Val;
    Fields abc = {{"a", Val{std::string("1")}}, {"b", Val{std::string("2")}}, {"c", Val{std::string("3")}}};
    std::vector<std::string> firstNames;
    for (const auto& s : driver::permute(abc)) firstNames.push_back(s.substr(0, 1) + s.substr(7, 1) + s.substr(14, 1));
    EXPECT_EQ(firstNames, (std::vector<std::string>{"abc", "acb", "bac", "bca", "cab", "cba"}));
    EXPECT_EQ(driver::permute(abc)[0], "a: \"1\" b: \"2\" c: \"3\" ");
    Fields nested = {{"tokens", Val{Fields{{"cardinal", Val{Fields{{"integer", Val{std::string("twenty three")}}}}}}}}};
    EXPECT_EQ(driver::permute(nested),
              (std::vector<std::string>{" tokens {  cardinal { integer: \"twenty three\"  }  } "}));
    Fields marked = abc;
    marked.push_back({"preserve_order", Val{driver::OrderMarker{}}});
    EXPECT_EQ(driver::permute(marked), (std::vector<std::string>{"a: \"1\" b: \"2\" c: \"3\" preserve_order: true "}));
}

TEST(Serialisations, ManyFieldsAreWalkedLazilyAndCapped) {
    driver::Fields eight;
    for (int i = 0; i < 8; ++i) eight.push_back({"f" + std::to_string(i), driver::Val{std::string("v")}});
    int visits = 0;
    EXPECT_TRUE(driver::forEachSerialization(eight, 1000, [&](const std::string&) { return ++visits == 4; }));
    EXPECT_EQ(visits, 4);
    visits = 0;
    EXPECT_FALSE(driver::forEachSerialization(eight, 1000, [&](const std::string&) { return ++visits, false; }));
    EXPECT_EQ(visits, 1000);
}

TEST(PunctuationSpacing, MatchesTheInput) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"a , b", "a, b", "a , b"},
        {"x(y)", "x ( y )", "x(y)"},
        {"5 (a) b", "five ( a ) b", "five (a) b"},
        {"a -b", "a - b", "a -b"},
        // A hyphen the grammar wrote inside a word is not the input's sign, which stood apart.
        {"x -25", "x minus twenty-five", "x minus twenty-five"},
        {"a -b", "a-b", "a -b"},
        {"well-known -5", "well-known minus five", "well-known minus five"},
        {"1.5.3", "one . five . three", "one.five.three"},
        {"say ``hi\"", "say \" hi \"", "say \"hi\""},
        {"no marks", "no  marks", "no marks"},
        // The character before a mark found back over a character of several bytes, and over invalid bytes,
        // each a character of its own (a cut-short sequence is two).
        {"caf\u00e9 !", "caf\u00e9!", "caf\u00e9 !"},
        {"a\xff ,b", "a\xff,b", "a\xff ,b"},
        {"x\xe2\x82 .", "x\xe2\x82.", "x\xe2\x82 ."},
        {"\u00e9(\xff)", "\u00e9 ( \xff )", "\u00e9(\xff)"},
    };
    for (auto [input, output, expected] : cases) EXPECT_EQ(driver::post_process_punct(input, output), expected) << input;
}

TEST(EmbeddedGrammars, EnglishNumbersAndPassThrough) {
    const std::pair<const char*, const char*> cases[] = {
        {"23", "twenty three"},
        {"-7", "minus seven"},
        {"(5)", "(five)"},
        {"I have 23 apples.", "I have twenty three apples."},
        {"999 bottles", "nine hundred and ninety nine bottles"},
        {"", ""},
    };
    for (auto [input, expected] : cases) EXPECT_EQ(tp::fst::languages::normalize("en", input), expected) << input;
    EXPECT_EQ(tp::fst::languages::normalize("de", "23"), "dreiundzwanzig");
    EXPECT_EQ(tp::fst::languages::normalize("ja", "私は23歳"), "私は二十三歳");
    EXPECT_EQ(tp::fst::languages::normalize("EN", "23"), std::nullopt);
    EXPECT_EQ(tp::fst::languages::normalize("eng", "23"), std::nullopt);
}

// Each test runs in a process of its own under CTest; the counts are deltas so that a run of the whole
// binary in one process agrees. "es" is used by no other test; "fr" also by the next one.
// The verbaliser's words are kept per thread for each token met: the same number read in turn by three
// languages (whose classifiers tag it alike) gets each language's words every time, alone or in a sentence.
TEST(EmbeddedGrammars, KeptTokenWordsBelongToTheirLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"en", "twenty three"}, {"de", "dreiundzwanzig"}, {"fr", "vingt-trois"}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& [language, words] : cases) {
            EXPECT_EQ(tp::fst::languages::normalize(language, "23"), words) << language;
            const auto sentence = tp::fst::languages::normalize(language, "x 23 y 23");
            ASSERT_TRUE(sentence.has_value()) << language;
            EXPECT_EQ(*sentence, std::string("x ") + words + " y " + words) << language;
        }
    }
}

TEST(EmbeddedGrammars, TablesAreBuiltOncePerLanguage) {
    size_t before = tp::fst::languages::tablesBuilt();
    EXPECT_EQ(tp::fst::languages::normalize("fr", "21"), "vingt et un");
    // Two in a process of its own, as under CTest; none where an earlier test of the same process (the
    // kept-words test above) has already used French.
    const size_t built = tp::fst::languages::tablesBuilt() - before;
    EXPECT_TRUE(built == 2u || built == 0u) << built;
    EXPECT_EQ(tp::fst::languages::normalize("fr", "71"), "soixante et onze");
    EXPECT_EQ(tp::fst::languages::tablesBuilt() - before, built);
}

TEST(EmbeddedGrammars, TwoThreadsRacingForTheFirstCallBuildEachTableOnce) {
    size_t before = tp::fst::languages::tablesBuilt();
    std::atomic<bool> go{false};
    std::string results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            while (!go.load()) std::this_thread::yield();
            results[i] = tp::fst::languages::normalize("es", "31").value_or("none");
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(tp::fst::languages::tablesBuilt() - before, 2u);
    EXPECT_EQ(results[0], "treinta y uno");
    EXPECT_EQ(results[1], "treinta y uno");
}

namespace grammar_engine_tests {

const tp::fst::EmbeddedMember* embeddedMember(std::string_view name) {
    for (size_t i = 0; i < tp::fst::kEmbeddedMemberCount; ++i) {
        if (name == tp::fst::kEmbeddedMembers[i].name) return &tp::fst::kEmbeddedMembers[i];
    }
    return nullptr;
}

Grammar loadEmbedded(std::string_view name) {
    const auto* m = embeddedMember(name);
    if (m == nullptr) throw std::runtime_error("no member " + std::string(name));
    return tp::fst::load_gz(m->data, m->size);
}

}  // namespace grammar_engine_tests

// English running text of some kilobytes, searched in pieces, gives what the search of its whole machine
// and the transducer library's composition give, through the classifier and the post-processor.
TEST(EmbeddedGrammars, LongEnglishTextInPiecesAgreesWithTheWholeSearch) {
    const char* sentences[] = {
        "On January 5, 2020 I paid $5.50 for 23 apples at 10:30am. ", "Dr. Smith lives at 42 W 5th St.\n",
        "Call (555) 123-4567 or write to first.last@example.com ", "-12.5 kg, 3/4 cup, 21st, Henry VIII, 1990s. ",
        "It cost $1,234.56 in total, or about 2.5bn across the 1980s and '90s; ",
        "the meeting is at 9:05 p.m. on the 21st (see above) — “quite” so: ",
    };
    std::string text;
    for (size_t i = 0; text.size() < 6000; ++i) text += sentences[(i * 5) % std::size(sentences)];
    Grammar classify = grammar_engine_tests::loadEmbedded("en_classify.fst");
    Grammar post = grammar_engine_tests::loadEmbedded("en_postprocess.fst");
    const auto tagged = engine::apply(classify, text);
    ASSERT_TRUE(tagged.has_value());
    EXPECT_EQ(tagged, engine::applyWhole(classify, text));
    EXPECT_EQ(tagged, engine::applyByComposition(classify, text));
    std::string spoken;
    for (size_t i = 0; spoken.size() < 6000; ++i) spoken += i % 3 == 0 ? "a eight and a eleven, " : "A eleven times a day. ";
    const auto rewritten = engine::apply(post, spoken);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten, engine::applyWhole(post, spoken));
    EXPECT_EQ(rewritten, engine::applyByComposition(post, spoken));
}

// Running text is searched piece by piece, and a piece met before after the same state is taken as its
// search gave it: random mixes of plain words and of tokens that the classifier's rules claim (some across
// white space), searched twice, the second time mostly from kept pieces, give what the search of the whole
// machine gives; so do spoken texts through the post-processor.
TEST(EmbeddedGrammars, KeptPiecesAgreeWithTheWholeSearch) {
    const char* const words[] = {"the", "Committee", "met", "again", "$5", "million", "10:30", "p.m.", "9:05", "pm",
                                 "Dr.", "21st", "1,000", "kg", "3.14", "Chapter", "IV", "Henry", "VIII", "i)", "(iv)",
                                 "www.example.com", "Jan.", "5", "-7", "1/2", "#3", "No.", "+1", "555", "123", "4567",
                                 "1980s", "'90s", "St.", "€2.5bn", "x²", "—", "“so”", "a",
                                 "eight", "don't", "well-known", "Lt", "Col", "007", "21°C", "12-31-2024", "★"};
    const char* const spaces[] = {" ", " ", " ", " ", "  ", "\n", "\t", ", ", ". ", "; "};
    const char* const spokenWords[] = {"a", "A", "eight", "eleven", "an", "apples", "a eight", "times", "day."};
    Grammar classify = grammar_engine_tests::loadEmbedded("en_classify.fst");
    Grammar post = grammar_engine_tests::loadEmbedded("en_postprocess.fst");
    std::mt19937 random(2024);
    for (int round = 0; round < 24; ++round) {
        const size_t size = round % 4 == 3 ? 3000 : 160;
        std::string text;
        std::string spoken;
        while (text.size() < size) {
            if (!text.empty()) text += spaces[random() % std::size(spaces)];
            text += words[random() % std::size(words)];
        }
        while (spoken.size() < size) {
            spoken += spokenWords[random() % std::size(spokenWords)];
            spoken += spaces[random() % 6];
        }
        const auto tagged = engine::apply(classify, text);
        EXPECT_EQ(tagged, engine::apply(classify, text)) << text;
        EXPECT_EQ(tagged, engine::applyWhole(classify, text)) << text;
        const auto rewritten = engine::apply(post, spoken);
        EXPECT_EQ(rewritten, engine::apply(post, spoken)) << spoken;
        EXPECT_EQ(rewritten, engine::applyWhole(post, spoken)) << spoken;
    }
}

// German, Spanish and French texts of words and written forms in random order: what the search keeps of a
// piece of text gives what searching the whole text gives, so no two readings of a piece tie.
TEST(EmbeddedGrammars, KeptPiecesAgreeWithTheWholeSearchInGermanSpanishAndFrench) {
    struct Words {
        const char* language;
        std::vector<std::string> words;
    };
    const Words all[] = {
        {"de", {"der", "3.", "Platz", "am", "24.", "Juli", "2013", "14.30", "Uhr", "1,5", "Mio.", "€", "z.", "B.", "mit", "1",
                "Hund", "030", "1234567", "abc@gmail.com", "3/4", "10-20", "km", "Ludwig", "XIV.", "1999", "Jahr", "+5",
                "°C", "24.7.", "usw.", "Katze", "80er", "5", "h", "Frau", "2½", "vom", "bis", "ab", "1.–3.", "Mai", "Okt",
                "01/2020", "14:30", "MEZ", "UTC+1", "9–17", "−3,5", "±", "0,5", "1 234,56", "3.14", "http://localhost:8080",
                "www.example.de/a?x=1", "192.168.0.1"}},
        {"es", {"el", "1º", "piso", "3er", "1", "de", "enero", "2:30", "p.m.", "1.000.000", "€", "3.14", "1/2", "Sr.",
                "García", "123", "Main", "St.", "TX", "78701", "siglo", "XXI", "Felipe", "VI", "+34", "912", "345", "678",
                "10-20", "h", "casa", "perro", "21", "años", "2,5", "millones", "C.P.", "28014", "a", "las", "14.30", "hrs",
                "p. m.", "UTC-3", "Tel.", "91 234 56 78", "ext.", "12", "£", "ARS", "1.500", "rpm", "3'5", "marzo", "15,",
                "Cap.", "Díaz", "No.", "$1,500.50", "15/03", "1ero"}},
        {"fr", {"le", "1er", "janvier", "2020", "14h30", "14", "h", "30", "XXe", "siècle", "Louis", "XIV", "1", "000",
                "€", "3/4", "M.", "Dupont", "01", "23", "45", "67", "89", "+33", "10-20", "km", "123e", "voiture",
                "21", "voitures", "2,5", "millions", "abc@gmail.com", "c.-à-d.", "6,0", "xixe", "s.", "2ième", "1 000e",
                "Md€", "M€", "Me", "St-Étienne", "14/07", "petite", "maison", "−5", "3,141 592", "±", "3.5", "10/2020"}},
    };
    const char* const spaces[] = {" ", " ", " ", " ", "  ", "\n", ", ", ". ", "; "};
    std::mt19937 random(58);
    for (const Words& language : all) {
        Grammar classify = grammar_engine_tests::loadEmbedded(std::string(language.language) + "_classify.fst");
        for (int round = 0; round < 12; ++round) {
            const size_t size = round % 4 == 3 ? 2000 : 160;
            std::string text;
            while (text.size() < size) {
                if (!text.empty()) text += spaces[random() % std::size(spaces)];
                text += language.words[random() % language.words.size()];
            }
            const auto tagged = engine::apply(classify, text);
            EXPECT_EQ(tagged, engine::apply(classify, text)) << language.language << ": " << text;
            EXPECT_EQ(tagged, engine::applyWhole(classify, text)) << language.language << ": " << text;
        }
    }
}

// English and Mandarin texts of the classes over several tokens (ranges, expressions, telephone numbers,
// addresses, counted ranges) in random order: no two readings of a piece tie.
TEST(EmbeddedGrammars, KeptPiecesAgreeWithTheWholeSearchInEnglishAndMandarin) {
    struct Words {
        const char* language;
        std::vector<std::string> words;
        std::vector<std::string> spaces;
    };
    const Words all[] = {
        {"en",
         {"between", "1939-1945", "5-10", "km", "10%-20%", "~50", "2", "<", "x", "<", "5", "+44", "20", "7946", "0958",
          "123-45-6789", "ext.", "123", "PO", "Box", "6", "ft", "2", "in", "19th-century", "USD", "50", "USD", "Rs.", "500",
          "10\u00a2", "Mt.", "Everest", "300", "sq.", "mi", "=", "3", "vs.", "F-16", "the", "Main", "St", "7:30", "p.m.",
          "on", "2.2", "lbs.", "of", "1/2", "+", "1/3", "\u00bd", "2\u00bd", "Jan", "2020", "90's", "#12345", "f(x)", "2x",
          "10", "a.m.-2", "$5/month", "\u221a16", "admin@localhost", "noreply@github.com", "\u2208", "A", "\u2200x", "P/N",
          "123-456", "#A-123", "1970s-80s", "2008-09", "FY2023-24", "c.", "1850", "1990s-era", "\u00a7", "C#", "10/10", "@user",
          "a.m.", "ET", "UTC-5", "12:00", "noon", "0700", "hours", "KG", "m/s2"},
         {" ", " ", " ", "  ", ", ", ". "}},
        {"zh",
         {"2024年第1季度", "2019-2020年", "1~2天", "2-3个", "9点-10点", "10:00-12:00", "50%-60%", "-3%", "120㎡", "GPT-4",
          "400-800-8888", "+86", "138", "1234", "π≈3.14", "√4=2", "80后", "1:2.5", "的", "我有", "2", "个", "年级", "第",
          "温度为", "-5度", "5kg", "¥12.50", "100元/月", "12:30分", "24:00", "3月1日-3月5日", "邮编100080", "1990s", "3室2厅",
          "1/2+1/3=5/6", "CNY", "100", "2024年01月05日", "24年1月5日", "1/5/2024", "2024/01/05-2024/01/10", "1月3日放假", "3pm",
          "12 PM", "PM 3:30", "上午9点-下午5点", "$1.5 million", "$500 million", "100.00元", "A$100", "1st", "No.1", "第1、2名", "3F"},
         {"", "", "", " ", "，", "。"}},
    };
    std::mt19937 random(5858);
    for (const Words& language : all) {
        Grammar classify = grammar_engine_tests::loadEmbedded(std::string(language.language) + "_classify.fst");
        for (int round = 0; round < 12; ++round) {
            const size_t size = round % 4 == 3 ? 1500 : 120;
            std::string text;
            while (text.size() < size) {
                if (!text.empty()) text += language.spaces[random() % language.spaces.size()];
                text += language.words[random() % language.words.size()];
            }
            const auto tagged = engine::apply(classify, text);
            EXPECT_EQ(tagged, engine::apply(classify, text)) << language.language << ": " << text;
            EXPECT_EQ(tagged, engine::applyWhole(classify, text)) << language.language << ": " << text;
        }
    }
}

// The same for Hindi and Japanese running text: words of the script, Latin words and the written forms their
// classes claim, some across white space, some glued to the script's letters.
TEST(EmbeddedGrammars, HindiAndJapaneseKeptPiecesAgreeWithTheWholeSearch) {
    const std::vector<const char*> hindi = {"मेरे",       "पास",     "5",          "सेब",         "हैं।",     "₹2.5 करोड़", "21वीं",
                                            "सदी",        "5:30 बजे", "१५/०८/१९४७", "+91 98765 43210", "डॉ.",  "शर्मा",
                                            "raj@gmail.com", "2 + 3 = 5", "1/2", "एलिज़ाबेथ II", "पिन कोड 110001", "10 km",
                                            "1947 में",    "₹1,500/-", "३.१४",       "A-45", "10-20 km", "२०-३०", "1-2-3",
                                            "12B", "D-12/3", "सी-45", "टावर-B", "AED 100", "₹10.5", "5 > 3", "x ≥ 5", "5²",
                                            "1/2 kg", "192.168.0.1", "abc@gmail.com।", "1.5 million", "1.5-2.5", "(iv)", "XIX सदी",
                                            "15/08/47", "5-10 जनवरी", "1990s", "5 KG", "1ST", "21st सदी", "5 वीं"};
    const std::vector<const char*> japanese = {"今日は",  "2024年1月5日", "(金)",     "です。", "10〜20人", "abc@gmail.com",
                                               "03-1234-5678", "〒100-0001", "1-2-3", "5kgの", "荷物", "¥1,000-",
                                               "$1.50", "No.1", "A4", "Ⅱ", "第II章", "60km/h", "R6.1.5", "、", "5-6kg",
                                               "¥100-200", "3:30 PM", "9am", "abc＠example.com", "資料.pdf", "03 1234 5678",
                                               "内線123", "HDMI2.1", "IPv6", "５ｋｇ", "1,013hPa", "USD 100", "¥10億", "#1", "①",
                                               "ナンバー1", "▲5", "Co., Ltd."};
    const char* const spaces[] = {" ", " ", "", "", "  ", "\n", ", "};
    std::mt19937 random(58);
    for (const auto& [language, words] : {std::pair{"hi", hindi}, std::pair{"ja", japanese}}) {
        Grammar classify = grammar_engine_tests::loadEmbedded(std::string(language) + "_classify.fst");
        for (int round = 0; round < 16; ++round) {
            const size_t size = round % 4 == 3 ? 2000 : 160;
            std::string text;
            while (text.size() < size) {
                if (!text.empty()) text += spaces[random() % std::size(spaces)];
                text += words[random() % words.size()];
            }
            const auto tagged = engine::apply(classify, text);
            EXPECT_EQ(tagged, engine::apply(classify, text)) << language << ": " << text;
            EXPECT_EQ(tagged, engine::applyWhole(classify, text)) << language << ": " << text;
        }
    }
}

// A long text, whose tokens after the first sentence are all read as before, is spoken as its sentences
// are: the words kept for each token, joined, give what verbalising each gives.
TEST(EmbeddedGrammars, LongTextIsSpokenAsItsSentences) {
    Grammar classify = grammar_engine_tests::loadEmbedded("en_classify.fst");
    Grammar verbalize = grammar_engine_tests::loadEmbedded("en_verbalize.fst");
    const std::string first = "I paid $5.50 for 23 apples. ";
    const std::string once = driver::normalize(classify, verbalize, nullptr, first, " ");
    EXPECT_EQ(once, "I paid five dollars fifty cents for twenty three apples.");
    std::string repeated;
    std::string expected;
    for (int i = 0; i < 4000; ++i) {
        repeated += first;
        expected += (i > 0 ? " " : "") + once;
    }
    EXPECT_EQ(driver::normalize(classify, verbalize, nullptr, repeated, " "), expected);
}

// The direct search over the composition with the text must pick the very path that the transducer
// library's composition, trimming and epsilon removal lead to, ties included: on the languages whose
// classifier (French) or verbaliser (Hindi) has a cycle that reads nothing and on those with a post-processing
// grammar, for sentences, every serialisation the driver offers the verbaliser (rejected ones too) and the
// post-processor's input.
TEST(EmbeddedGrammars, DirectSearchAgreesWithTheLibrarysComposition) {
    struct Sample {
        const char* language;
        std::vector<std::string> texts;
    };
    const Sample samples[] = {
        {"en",
         {"On January 5, 2020 I paid $5.50 for 23 apples at 10:30am.", "Dr. Smith lives at 42 W 5th St.",
          "Call (555) 123-4567 or write to first.last@example.com", "-12.5 kg, 3/4 cup, 21st, Henry VIII, 1990s", "",
          "x"}},
        {"fr", {"Le 3 octobre 2020 ça coûte 5,50 € et 23 pommes à 14h30.", "Il a 71 ans et 1,5 kg.", "1er mai"}},
        {"de", {"Am 24. Juli 2013 um 14.30 Uhr kostet der 3. Platz 1,5 Mio. €.", "Ruf 030 1234567 an: abc@gmail.com",
                "z. B. 3/4 l, 10-20 km, Ludwig XIV."}},
        {"es", {"El 1 de enero a las 2:30 p.m. cuesta 1.000.000 €.", "Vive en 123 Main St., Austin, TX 78701",
                "El 3º piso, siglo XXI, 3.14 y 1/2"}},
        {"hi", {"15/08/1947 को ₹5.50 में 23 सेब 5:30 बजे।", "१२३ और 4,50,000", "2.5 किलो",
                "डॉ. शर्मा का ईमेल raj@gmail.com है, फ़ोन +91 98765 43210।", "₹2.5 करोड़ 21वीं सदी 2 + 3 = 5 एलिज़ाबेथ II"}},
        {"ja", {"メールはabc@gmail.comです。電話は03-1234-5678、〒100-0001。", "10〜20人、$1.50、5kgの荷物、R6.1.5、5日(金)"}},
    };
    for (const Sample& sample : samples) {
        const std::string language = sample.language;
        Grammar classify = grammar_engine_tests::loadEmbedded(language + "_classify.fst");
        Grammar verbalize = grammar_engine_tests::loadEmbedded(language + "_verbalize.fst");
        const bool hasPost = grammar_engine_tests::embeddedMember(language + "_postprocess.fst") != nullptr;
        std::optional<Grammar> post;
        if (hasPost) post.emplace(grammar_engine_tests::loadEmbedded(language + "_postprocess.fst"));
        size_t verbalised = 0;
        for (const std::string& text : sample.texts) {
            auto tagged = engine::apply(classify, text);
            ASSERT_EQ(tagged, engine::applyByComposition(classify, text)) << language << ": " << text;
            if (!tagged) continue;
            for (const auto& block : driver::TagParser(*tagged).fields()) {
                driver::forEachSerialization(driver::Fields{block}, 24, [&](const std::string& serialized) {
                    auto words = engine::apply(verbalize, serialized);
                    EXPECT_EQ(words, engine::applyByComposition(verbalize, serialized)) << language << ": " << serialized;
                    verbalised += words ? 1 : 0;
                    return false;
                });
            }
            if (post) {
                std::string spoken = driver::normalize(classify, verbalize, nullptr, text, " ");
                EXPECT_EQ(engine::apply(*post, spoken), engine::applyByComposition(*post, spoken)) << language << ": " << spoken;
            }
        }
        EXPECT_GT(verbalised, sample.texts.size()) << language;  // the samples reach the verbaliser
    }
}
