#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/Shared/SentencePieceProto.hpp"
#include "Murmel/Shared/SentencePieceTokenizer.hpp"
#include "Platform/Text/UTF8.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <cstring>
#include <random>
#include <set>

namespace sentencepiece_tests {

using murmel::SentencePieceProto;
using murmel::SentencePieceTokenizer;
using Code = SentencePieceProto::ParseError::Code;
using Type = SentencePieceProto::PieceType;

// A minimal protocol-buffers writer, written from the wire format, for hand-made model files.
std::string varint(std::uint64_t value) {
    std::string out;
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value);
    return out;
}
std::string tag(int field, int wireType) { return varint(static_cast<std::uint64_t>(field) << 3 | static_cast<std::uint64_t>(wireType)); }
std::string delimited(int field, const std::string& payload) { return tag(field, 2) + varint(payload.size()) + payload; }
std::string fixed32(int field, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    std::string out = tag(field, 5);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return out;
}
std::string pieceMessage(const std::string& text, float score, int type) {
    return delimited(1, text) + fixed32(2, score) + tag(3, 0) + varint(static_cast<std::uint64_t>(type));
}
std::string piece(const std::string& text, float score, int type = 1) { return delimited(1, pieceMessage(text, score, type)); }
std::string byteFallback(std::uint64_t value) { return delimited(2, tag(35, 0) + varint(value)); }

Code parseFailure(const std::string& data) {
    try {
        SentencePieceProto::parseModel(data);
    } catch (const SentencePieceProto::ParseError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no failure";
    return Code::invalidData;
}

TEST(SentencePieceProto, ReadsPiecesAndSkipsEveryOtherFieldByWireType) {
    const std::string data = tag(9, 0) + varint(300) + tag(10, 1) + std::string(8, '\x01') + delimited(11, "ignored") +
                             tag(12, 5) + "abcd" + piece("\xE2\x96\x81the", -2.5f) + piece("<unk>", 0, 2) +
                             delimited(1, tag(1, 0) + varint(5) + tag(7, 2) + varint(0) + tag(3, 0) + varint(6) + delimited(1, "<0x41>")) +
                             piece("x", -1, 7) + piece("y", -1, 0) + delimited(1, "") + byteFallback(2) + delimited(3, "normalizer");
    const auto model = SentencePieceProto::parseModel(data);
    const std::vector<SentencePieceProto::Piece> expected = {
        {"\xE2\x96\x81the", -2.5f, Type::normal}, {"<unk>", 0, Type::unknown}, {"<0x41>", 0, Type::byte},
        {"x", -1, Type::normal}, {"y", -1, Type::normal}, {"", 0, Type::normal}};
    EXPECT_EQ(model.pieces, expected);
    EXPECT_TRUE(model.byteFallback);  // 2 counts as on
    EXPECT_TRUE(SentencePieceProto::parseModel(byteFallback(1) + byteFallback(0)).byteFallback == false);  // the later one holds
    EXPECT_TRUE(SentencePieceProto::parseModel(delimited(2, tag(35, 2) + varint(1) + "\x01")).byteFallback == false);  // wrong wire type: skipped
    const auto empty = SentencePieceProto::parseModel("");
    EXPECT_TRUE(empty.pieces.empty());
    EXPECT_FALSE(empty.byteFallback);
}

TEST(SentencePieceProto, DamagedDataFailsWithItsCase) {
    const std::string good = piece("ab", -1) + piece("cd", -2);
    const std::vector<std::pair<std::string, Code>> table = {
        {good.substr(0, good.size() - 1), Code::unexpectedEnd},                     // last piece cut short
        {tag(3, 3), Code::invalidData},                                             // wire type 3 at the top
        {delimited(1, tag(4, 3)), Code::invalidData},                               // ... inside a piece
        {delimited(2, tag(40, 7)), Code::invalidData},                              // ... inside trainer settings
        {delimited(1, delimited(1, "\xC3\x28")), Code::invalidUtf8},                // invalid UTF-8 piece text
        {delimited(1, delimited(1, "\xED\xA0\x80")), Code::invalidUtf8},            // a surrogate
        {tag(1, 0) + std::string(10, '\xFF') + "\x01", Code::invalidData},          // tenth varint byte continues
        {tag(1, 0) + "\x80", Code::unexpectedEnd},                                  // varint cut short
        {"\x80", Code::unexpectedEnd},                                              // tag cut short
        {tag(5, 1) + "1234567", Code::unexpectedEnd},                               // 64-bit field cut short
        {tag(5, 5) + "123", Code::unexpectedEnd},                                   // 32-bit field cut short
        {delimited(1, fixed32(2, 1).substr(0, 3)), Code::unexpectedEnd},            // score beyond its message
        {tag(1, 2) + varint(5) + "abc", Code::unexpectedEnd},                       // payload beyond the file
        {tag(1, 2) + varint(1ULL << 63), Code::invalidData},                        // a length of 2^63
        {tag(1, 2) + varint(~0ULL), Code::invalidData},
        {delimited(1, tag(3, 0) + varint(1ULL << 63)), Code::invalidData},          // a type of 2^63
    };
    for (const auto& [data, code] : table) EXPECT_EQ(parseFailure(data), code) << testing::PrintToString(data);
    EXPECT_EQ(SentencePieceProto::ParseError(Code::unexpectedEnd), SentencePieceProto::ParseError(Code::unexpectedEnd));
    EXPECT_STRNE(SentencePieceProto::ParseError(Code::invalidUtf8).what(), "");
}

TEST(SentencePieceProto, ReadVarintStopsAtTheLimit) {
    const std::uint8_t bytes[] = {0xAC, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    std::size_t offset = 0;
    EXPECT_EQ(SentencePieceProto::readVarint(bytes, sizeof bytes, offset), 300u);
    EXPECT_EQ(offset, 2u);
    EXPECT_EQ(SentencePieceProto::readVarint(bytes, sizeof bytes, offset), ~0ULL);  // the tenth byte's one bit is bit 63
    const std::uint8_t tenthCarriesOneBit[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
    offset = 0;
    EXPECT_EQ(SentencePieceProto::readVarint(tenthCarriesOneBit, 10, offset), ~0ULL >> 1);
    offset = 0;
    EXPECT_THROW(SentencePieceProto::readVarint(bytes, 1, offset), SentencePieceProto::ParseError);
}

// --- the tokenizer on hand-made vocabularies ---

std::string model(const std::vector<std::string>& pieces, bool withByteFallback = false) {
    std::string data;
    for (const auto& p : pieces) data += p;
    return data + (withByteFallback ? byteFallback(1) : "");
}

TEST(SentencePieceTokenizer, BuildsScoresAndLookupsFromThePieceTypes) {
    const SentencePieceTokenizer tokenizer(model({piece("<unk>", 0, 2), piece("<s>", 0, 3), piece("a", -3), piece("bc", -12.5f),
                                                  piece("hello", -40, 4), piece("<0xC3>", -1, 6), piece("<0xA9>", -1, 6),
                                                  piece("a", -1), piece("<unk>", 0, 2)},
                                                 true));
    EXPECT_EQ(tokenizer.unknownScore(), -22.5f);
    EXPECT_EQ(tokenizer.unknownId(), 0);  // the first unknown piece
    EXPECT_FLOAT_EQ(tokenizer.scores()[4], 0.4f);  // user-defined: 0.1 × (5 − 1), the file's score ignored
    EXPECT_EQ(tokenizer.scores()[2], -3.0f);
    EXPECT_EQ(tokenizer.maxPieceLength(), 5);
    EXPECT_EQ(tokenizer.pieceId("a"), 7);  // a later duplicate replaces an earlier one
    EXPECT_EQ(tokenizer.pieceId("<s>"), std::nullopt);
    EXPECT_EQ(tokenizer.byteId(0xC3), 5);
    EXPECT_EQ(SentencePieceTokenizer(model({piece("<unk>", 0, 2)})).unknownScore(), -10.0f);
    // Byte pieces count only when the model enables byte fallback.
    EXPECT_EQ(SentencePieceTokenizer(model({piece("<0xC3>", -1, 6)})).byteId(0xC3), std::nullopt);
}

TEST(SentencePieceTokenizer, EncodesUncoveredCharactersAsBytesOrOneUnknownPerRun) {
    const std::string marker = "\xE2\x96\x81";
    const std::vector<std::string> pieces = {piece("<unk>", 0, 2), piece(marker, -1), piece("a", -2), piece(marker + "a", -2.5f),
                                             piece("<0xC3>", -1, 6), piece("<0xA9>", -1, 6)};
    const SentencePieceTokenizer bytes(model(pieces, true)), plain(model(pieces, false));
    struct Case {
        const char* text;
        std::vector<int> withBytes, withoutBytes;
    };
    const std::vector<Case> table = {
        {"", {}, {}},
        {" ", {1, 1}, {1, 1}},                    // a single space: two word-start markers
        {"a", {3}, {3}},                          // "▁a" beats "▁" + "a"
        {"aa", {3, 2}, {3, 2}},
        {"\xC3\xA9", {1, 4, 5}, {1, 0}},          // é: its bytes, or the unknown piece
        {"a\xC3\xA9", {3, 4, 5}, {3, 0}},
        {"xyz", {1, 0}, {1, 0}},                  // three uncovered characters, no byte pieces for them: one unknown
        {"xyaz", {1, 0, 2, 0}, {1, 0, 2, 0}},     // two runs, split by a known piece: two unknowns
        {"x\xC3\xA9y", {1, 0, 4, 5, 0}, {1, 0}},  // a byte-fallback character ends a run
    };
    for (const auto& c : table) {
        EXPECT_EQ(bytes.encode(c.text), c.withBytes) << c.text;
        EXPECT_EQ(plain.encode(c.text), c.withoutBytes) << c.text;
    }
    // A model without an unknown piece drops what nothing covers (here "▁" and "x").
    EXPECT_EQ(SentencePieceTokenizer(model({piece("a", -1)})).encode("xa"), (std::vector<int>{0}));
    // No normal piece at all: every character is uncovered.
    EXPECT_EQ(SentencePieceTokenizer(model({piece("<unk>", 0, 2)})).encode("ab"), (std::vector<int>{0}));
    // Invalid input bytes count as U+FFFD and never stop encoding.
    EXPECT_EQ(plain.encode("a\xFF"), (std::vector<int>{3, 0}));
}

// Scores of −∞ or NaN (a damaged or hostile file) leave positions of the search unreached by any
// comparison; each must still be reached, or the way back would follow a previous text's search.
TEST(SentencePieceTokenizer, NonFiniteScoresStillGiveIdsOfTheVocabulary) {
    const std::string marker = "\xE2\x96\x81";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const SentencePieceTokenizer tokenizer(
        model({piece("<unk>", 0, 2), piece(marker, -1), piece("a", -infinity), piece("b", nan), piece("\xC3\xA9", -1)}));
    EXPECT_TRUE(std::isinf(tokenizer.unknownScore()));
    // A long text first, so that a search reading stale positions would find them filled.
    const std::string longText(300, 'q');
    for (const char* text : {"", "x", "a", "ab ba", "\xC3\xA9x", "e\xCC\x81 x"}) {
        (void)tokenizer.encode(longText);
        for (const int id : tokenizer.encode(text)) EXPECT_TRUE(id >= 0 && id < 5) << text << ": " << id;
    }
    EXPECT_EQ(tokenizer.encode("x"), (std::vector<int>{1, 0}));
    EXPECT_EQ(tokenizer.encode("a"), (std::vector<int>{1, 2}));
}

TEST(SentencePieceTokenizer, CanonicallyEquivalentTextsFindTheSamePiece) {
    const std::string marker = "\xE2\x96\x81";
    const SentencePieceTokenizer tokenizer(model({piece("<unk>", 0, 2), piece(marker, -1), piece("\xC3\xA9", -1),  // é precomposed
                                                  piece("o\xCC\x88", -1), piece("e", -1), piece("o", -1)}));       // ö decomposed
    EXPECT_EQ(tokenizer.encode("e\xCC\x81"), (std::vector<int>{1, 2}));  // decomposed é
    EXPECT_EQ(tokenizer.encode("\xC3\xB6"), (std::vector<int>{1, 3}));   // precomposed ö
    EXPECT_EQ(tokenizer.encode("\xC3\xA9o\xCC\x88"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(tokenizer.pieceId("\xC3\xB6"), 3);
}

// Characters that NFC replaces on their own (singletons, composition exclusions) are canonically equal
// to the piece they normalise to, alone and inside longer text.
TEST(SentencePieceTokenizer, CharactersThatNormalisationReplacesFindTheirCanonicalPiece) {
    const std::string marker = "\xE2\x96\x81";
    const SentencePieceTokenizer tokenizer(model({piece("<unk>", 0, 2), piece(marker, -1),
                                                  piece("\xCE\xA9", -2),             // 2  Ω  U+03A9
                                                  piece("K", -2),                     // 3
                                                  piece("\xC3\x85", -2),             // 4  Å  U+00C5
                                                  piece("\xE0\xA4\x95\xE0\xA4\xBC", -2),  // 5  क + nukta
                                                  piece("\xE8\xB1\x88", -2),         // 6  U+8C48
                                                  piece("\xE4\xB8\xBD", -2),         // 7  U+4E3D
                                                  piece("m", -2)}));                  // 8
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> ids;
    };
    const std::vector<Case> table = {
        {"ohm sign", "\xE2\x84\xA6", {1, 2}},
        {"kelvin sign", "\xE2\x84\xAA", {1, 3}},
        {"angstrom sign", "\xE2\x84\xAB", {1, 4}},
        {"nukta letter qa", "\xE0\xA5\x98", {1, 5}},
        {"compatibility ideograph", "\xEF\xA4\x80", {1, 6}},
        {"supplementary compatibility ideograph", "\xF0\xAF\xA0\x80", {1, 7}},
        {"inside a word", "m\xE2\x84\xA6m\xE2\x84\xAAm", {1, 8, 2, 8, 3, 8}},
    };
    for (const auto& c : table) EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.name;
    // The NFC form of a nukta letter is two scalars, which pieces may split as they would split its NFC
    // spelling.
    const SentencePieceTokenizer split(model({piece("<unk>", 0, 2), piece(marker + "\xE0\xA4\x95", -1),  // ▁क
                                              piece("\xE0\xA4\xBC", -1)}));                             // nukta
    EXPECT_EQ(split.encode("\xE0\xA5\x98"), (std::vector<int>{1, 2}));
    EXPECT_EQ(split.encode("\xE0\xA5\x98"), split.encode("\xE0\xA4\x95\xE0\xA4\xBC"));
}

// A vocabulary of a large model's size, over an alphabet of thousands of characters: it is
// built at once, and each of its words, written alone, is exactly its own piece (a word's whole piece
// scores -1, any split at least -2), so every key is found where the layout put it.
TEST(SentencePieceTokenizer, ALargeVocabularyFindsEveryOneOfItsPieces) {
    const std::string marker = "\xE2\x96\x81";
    std::vector<std::string> alphabet;
    const auto add = [&](char32_t first, char32_t end) {
        for (char32_t c = first; c < end; ++c) platform::utf8::append(alphabet.emplace_back(), c);
    };
    add(0x4E00, 0x4E00 + 3000);  // Han
    add(U'a', U'z' + 1);
    add(0x430, 0x450);  // Cyrillic
    std::string data = piece("<unk>", 0, 2) + piece(marker, -50);
    for (const auto& letter : alphabet) data += piece(letter, -100);
    std::mt19937 random(11);
    std::set<std::string> words;
    while (words.size() < 30000) {
        const bool han = random() % 2 == 0;
        std::string word;
        for (std::size_t length = 1 + random() % (han ? 4 : 9); length > 0; --length)
            word += han ? alphabet[random() % 3000] : alphabet[3000 + random() % (alphabet.size() - 3000)];
        words.insert(word);
    }
    std::vector<std::pair<std::string, int>> expected;
    for (const auto& word : words) {
        expected.emplace_back(word, static_cast<int>(2 + alphabet.size() + expected.size()));
        data += piece(marker + word, -1);
    }
    const SentencePieceTokenizer tokenizer(data);
    int wrong = 0;
    for (const auto& [word, id] : expected) {
        if (tokenizer.encode(word) != std::vector<int>{id} && ++wrong <= 5) ADD_FAILURE() << word << " is not its piece " << id;
    }
    EXPECT_EQ(wrong, 0);
}

// --- against Debian's python3-sentencepiece ---

class SentencePiecePeer : public testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto found = sptest::trainedModels(whyNot);
        if (!found) GTEST_SKIP() << whyNot;
        folder = *found;
    }
    std::filesystem::path folder;
};

TEST_F(SentencePiecePeer, ReaderLoadsThePiecesTheLibraryReports) {
    const auto expected = nlohmann::json::parse(testsupport::readFile(folder / "expected.json"));
    const auto model = SentencePieceProto::parseModel(testsupport::readFile(folder / "bytes.model"));
    EXPECT_TRUE(model.byteFallback);
    EXPECT_FALSE(SentencePieceProto::parseModel(testsupport::readFile(folder / "plain.model")).byteFallback);
    const auto& vocabulary = expected["vocabulary"];
    ASSERT_EQ(model.pieces.size(), vocabulary.size());
    for (std::size_t i = 0; i < model.pieces.size(); ++i) {
        EXPECT_EQ(model.pieces[i].piece, vocabulary[i][0].get<std::string>()) << i;
        EXPECT_EQ(model.pieces[i].score, vocabulary[i][1].get<float>()) << i;
        EXPECT_EQ(static_cast<int>(model.pieces[i].type), vocabulary[i][2].get<int>()) << i;
    }
}

TEST_F(SentencePiecePeer, TokenizerGivesTheLibrarysIdsForEveryInput) {
    const auto expected = nlohmann::json::parse(testsupport::readFile(folder / "expected.json"));
    const SentencePieceTokenizer bytes(testsupport::readFile(folder / "bytes.model"));
    const SentencePieceTokenizer plain(testsupport::readFile(folder / "plain.model"));
    ASSERT_GE(expected["cases"].size(), 300u);
    int withUnknown = 0, withBytes = 0, notNfc = 0;
    for (const auto& c : expected["cases"]) {
        if (c.contains("nfc")) {
            // A text NFC changes, with the library's ids for its NFC form: canonically equal pieces exist
            // for all of it, so no character may fall back to the unknown piece.
            ++notNfc;
            const auto want = c["plain"].get<std::vector<int>>();
            EXPECT_EQ(std::count(want.begin(), want.end(), 0), 0) << c["nfc"].get<std::string>();
        }
        const std::string text = c["text"].get<std::string>();
        const auto wantBytes = c["bytes"].get<std::vector<int>>();
        const auto wantPlain = c["plain"].get<std::vector<int>>();
        EXPECT_EQ(bytes.encode(text), wantBytes) << testing::PrintToString(text);
        EXPECT_EQ(plain.encode(text), wantPlain) << testing::PrintToString(text);
        withUnknown += std::count(wantPlain.begin(), wantPlain.end(), 0) > 0;
        // ids 3 to 258 are the byte pieces <0x00> to <0xFF>
        withBytes += std::any_of(wantBytes.begin(), wantBytes.end(), [](int id) { return id >= 3 && id < 259; });
    }
    // The table really exercises unknown characters and byte fallback.
    EXPECT_GT(withUnknown, 50);
    EXPECT_GT(withBytes, 50);
    EXPECT_GT(notNfc, 40);
}

TEST_F(SentencePiecePeer, TruncatedOrCorruptModelIsAnErrorNeverACrash) {
    const std::string data = testsupport::readFile(folder / "bytes.model");
    const auto whole = SentencePieceProto::parseModel(data).pieces;
    // A file cut anywhere either fails, or (cut exactly between two fields) reads as its leading pieces.
    int failures = 0;
    for (std::size_t length = 0; length < data.size(); ++length) {
        try {
            const auto pieces = SentencePieceProto::parseModel(data.substr(0, length)).pieces;
            ASSERT_LE(pieces.size(), whole.size());
            EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), whole.begin())) << length;
        } catch (const SentencePieceProto::ParseError&) {
            ++failures;
        }
    }
    EXPECT_GT(failures, static_cast<int>(data.size()) / 2);
    // Random damage: a typed failure, or a model that still encodes.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string damaged = data;
        for (int flips = 0; flips < 4; ++flips) damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
        try {
            const SentencePieceTokenizer tokenizer(damaged);
            tokenizer.encode("Hello, мир! 😀");
        } catch (const SentencePieceProto::ParseError&) {
        }
    }
}

}  // namespace sentencepiece_tests
