// Kokoro voice packs: the raw and JSON forms as NumPy writes them, the refusals that name the voice file,
// the raw form written back, and the style halves of a row.
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/TinyKokoro.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace kokoro_voice_pack_tests {

using namespace murmel;
namespace fs = std::filesystem;

// The expectation of a refusal: the case, a text the message holds, and the voice file it must name.
void expectRefusal(const std::function<void()>& load, KokoroAneError::Code code, const std::string& text,
                   const std::string& names = "") {
    // The call must throw; a normal return is itself a failure. Only KokoroAneError is caught, so
    // any other exception escapes to the test framework and fails the test. The file name is
    // checked only when one is given, so callers that have no file pass nothing.
    try {
        load();
        ADD_FAILURE() << "no refusal; expected " << text;
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), code) << error.what();
        EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
        if (!names.empty()) {
            EXPECT_NE(std::string(error.what()).find(names), std::string::npos) << error.what();
        }
    }
}

// Each truncated or padded copy of the tiny voice is written under an "af_" name, and the refusal
// must quote that file's full path.
TEST(KokoroAneVoicePack, RawFilesOfEverySizeButTheVoicesAreRefusedNamingTheFile) {
    TINY_KOKORO_OR_SKIP(tiny);
    testsupport::TemporaryDirectory directory;
    const std::string whole = testsupport::readFile(tiny / "index_voice.bin");
    // 522240 bytes are 130560 floats of 4 bytes, which is 510 rows of 256 columns, the shape every
    // refusal below measures against.
    ASSERT_EQ(whole.size(), 522240u);
    struct Case {
        std::size_t bytes;
        std::string text;  // empty: loads
    };
    // The 522241 case shows the size check comes before the count check: one stray byte is
    // reported as a bad multiple of 4, not as a wrong element count. The 522236 and 522244 cases
    // are one float short and one float over.
    const std::vector<Case> cases{
        {0, "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 0"},
        {522236, "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559"},
        {522240, ""},
        {522241, "KokoroAne voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4"},
        {522244, "expected 130560 fp32 elements, got 130561"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const fs::path file = directory / ("af_" + std::to_string(c.bytes) + ".bin");
        // For sizes above the fixture, substr takes all 522240 bytes and resize pads with zero
        // bytes. For example, 522244 gains four zeros, which is one extra float.
        std::string content = whole.substr(0, std::min(c.bytes, whole.size()));
        content.resize(c.bytes, '\0');
        testsupport::writeFile(file, content);
        if (c.text.empty()) {
            // The accepted size must give exactly the floats of the original file, in the same
            // order.
            EXPECT_EQ(KokoroAneVoicePack::load(file).storage(), tinykokoro::readFloats(tiny / "index_voice.bin"));
        } else {
            expectRefusal([&] { KokoroAneVoicePack::load(file); }, KokoroAneError::Code::invalidVoicePack, c.text,
                          file.string());
            // The bytes reach the same verdict from memory.
            const auto* bytes = reinterpret_cast<const std::byte*>(content.data());
            // fromBinary reads a span of bytes under a given name. The refusal must show that name
            // in parentheses, "(af_x)".
            expectRefusal([&] { KokoroAneVoicePack::fromBinary({bytes, content.size()}, "af_x"); },
                          KokoroAneError::Code::invalidVoicePack, c.text, "(af_x)");
        }
    }
    // A missing file gets a different code, voicePackMissing, and a message ending with the full
    // path and a period.
    expectRefusal([&] { KokoroAneVoicePack::load(directory / "absent.bin"); }, KokoroAneError::Code::voicePackMissing,
                  "KokoroAne voice pack not found at " + (directory / "absent.bin").string() + ".");
}

TEST(KokoroAneVoicePack, NonFiniteValuesAreRefusedWithTheirRow) {
    TINY_KOKORO_OR_SKIP(tiny);
    testsupport::TemporaryDirectory directory;
    const std::string whole = testsupport::readFile(tiny / "index_voice.bin");
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        std::string content = whole;
        // The offset is element 519 = 2*256 + 7, which is zero-based row 2. The message numbers
        // rows from one, so it reports row 3.
        std::memcpy(content.data() + 4 * (2 * 256 + 7), &bad, 4);  // row 3 (phoneme count 3), column 7
        const fs::path file = directory / "bf_bad.bin";
        testsupport::writeFile(file, content);
        expectRefusal([&] { KokoroAneVoicePack::load(file); }, KokoroAneError::Code::invalidVoicePack,
                      "non-finite value in row 3 at column 7", "bf_bad.bin");
    }
    // A JSON number beyond the float range becomes an infinity and is refused the same way.
    auto document = nlohmann::json::parse(testsupport::readFile(tiny / "index_voice.json"));
    // JSON key "510" is the last row and index 255 its last column. 1e39 is beyond the largest
    // float (about 3.4e38), so it becomes an infinity when narrowed.
    document["510"][255] = 1e39;
    expectRefusal([&] { KokoroAneVoicePack::fromJSON(document.dump(), "bf_big.json"); }, KokoroAneError::Code::invalidVoicePack,
                  "non-finite value in row 510 at column 255", "bf_big.json");
}

TEST(KokoroAneVoicePack, TheJsonFormReadsLikeTheRawForm) {
    TINY_KOKORO_OR_SKIP(tiny);
    const auto raw = KokoroAneVoicePack::load(tiny / "index_voice.bin");
    // fromJSON is also called without a name, so the name argument has a default.
    const auto json = KokoroAneVoicePack::fromJSON(testsupport::readFile(tiny / "index_voice.json"));
    EXPECT_EQ(json.storage(), raw.storage());
    // The tiny voice stores row*1000 + column in each cell. The last cell, zero-based row 509 and
    // column 255, therefore holds 509255.
    EXPECT_EQ(raw.storage()[509 * 256 + 255], 509255.0f);

    const auto document = nlohmann::json::parse(testsupport::readFile(tiny / "index_voice.json"));
    struct Case {
        std::string label;
        nlohmann::json json;
        std::string text;
    };
    std::vector<Case> cases;
    // A top-level array is refused before any row is looked at.
    cases.push_back({"array", nlohmann::json::array({document["1"]}), "JSON voice pack is not an object"});
    {
        nlohmann::json shifted = nlohmann::json::object();  // keys "0" … "509": key "0" is never read
        // Key k holds row k+1, so rows "1" to "509" are all well formed and only "510" is absent.
        for (int k = 0; k < 510; ++k) shifted[std::to_string(k)] = document[std::to_string(k + 1)];
        cases.push_back({"shifted keys", shifted, "JSON voice pack row 510 missing or not 256 numbers"});
    }
    {
        auto shortRow = document;
        // Erasing one element leaves 255 numbers in row 37.
        shortRow["37"].erase(shortRow["37"].begin());
        cases.push_back({"255 numbers", shortRow, "JSON voice pack row 37 missing or not 256 numbers"});
    }
    {
        auto text = document;
        // A numeric string does not count as a number. Rows are read in order and the first
        // failure is reported, so row 200 is named and not row 300.
        text["200"][3] = "3";
        text["300"].erase(text["300"].begin());  // a later bad row is not the one reported
        cases.push_back({"a text", text, "JSON voice pack row 200 missing or not 256 numbers"});
    }
    {
        auto missing = document;
        missing.erase("510");
        cases.push_back({"no row 510", missing, "JSON voice pack row 510 missing or not 256 numbers"});
    }
    // Every case's message must begin with the shared "KokoroAne voice pack is invalid: " prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectRefusal([&] { KokoroAneVoicePack::fromJSON(c.json.dump(), "af_json"); }, KokoroAneError::Code::invalidVoicePack,
                      "KokoroAne voice pack is invalid: " + c.text, "(af_json)");
    }
    // Keys beyond "510" and keys that are not numbers are ignored, even when they are not rows of
    // 256.
    auto extra = document;
    extra["511"] = {1, 2};
    extra["name"] = "af_heart";
    EXPECT_EQ(KokoroAneVoicePack::fromJSON(extra.dump()).storage(), raw.storage());
    // Malformed JSON reaches the caller as nlohmann's parse_error, not as a KokoroAneError.
    EXPECT_THROW(KokoroAneVoicePack::fromJSON("{\"1\": [1, 2"), nlohmann::json::parse_error);
}

TEST(KokoroAneVoicePack, TheRawFormRoundTripsBitForBit) {
    testsupport::TemporaryDirectory directory;
    std::vector<float> values(130560);
    // The values run over mantissas -488.5 to 487.5 and exponents -30 to 30, giving many distinct
    // bit patterns over a wide range.
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = std::ldexp(static_cast<float>(k % 977) - 488.5f, static_cast<int>(k % 61) - 30);
    // Negative zero compares equal to zero under ==, so only byte comparison and signbit can show
    // it survived. The smallest subnormal and the largest finite float test the two ends of the
    // range.
    values[5] = -0.0f;
    values[6] = std::numeric_limits<float>::denorm_min();
    values[7] = std::numeric_limits<float>::max();
    const KokoroAneVoicePack pack(values);
    const auto bytes = pack.binaryData();
    ASSERT_EQ(bytes.size(), 522240u);
    EXPECT_EQ(std::memcmp(bytes.data(), values.data(), bytes.size()), 0);  // little-endian, no header
    testsupport::writeFile(directory / "rt.bin", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto again = KokoroAneVoicePack::load(directory / "rt.bin");
    // The data is compared with memcmp, not EXPECT_EQ, so that -0.0 and the subnormal must come
    // back with their exact bits.
    EXPECT_EQ(std::memcmp(again.storage().data(), values.data(), bytes.size()), 0);
    EXPECT_TRUE(std::signbit(again.storage()[5]));

    // The constructor checks the element count too. It has no file, so no name is expected in the
    // message.
    expectRefusal([] { KokoroAneVoicePack(std::vector<float>(130559)); }, KokoroAneError::Code::invalidVoicePack,
                  "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559");
}

TEST(KokoroAneVoicePack, ASliceIsTheRowForThePhonemeCount) {
    TINY_KOKORO_OR_SKIP(tiny);
    const auto pack = KokoroAneVoicePack::load(tiny / "index_voice.bin");
    // The expected row is clamp(count, 1, 510) - 1. So -5, 0 and 1 give row 0, 2 gives row 1, and
    // 510, 511 and 600 give row 509.
    for (const auto& [count, row] : std::vector<std::pair<std::int64_t, int>>{
             {-5, 0}, {0, 0}, {1, 0}, {2, 1}, {509, 508}, {510, 509}, {511, 509}, {600, 509},
             // The extremes: the most negative count must not wrap round to the last row.
             {std::numeric_limits<std::int64_t>::min(), 0}, {std::numeric_limits<std::int64_t>::max(), 509}}) {
        SCOPED_TRACE(count);
        const auto slice = pack.slice(count);
        ASSERT_EQ(slice.styleS.size(), 128u);
        ASSERT_EQ(slice.styleTimbre.size(), 128u);
        // Columns 0 to 127 of a row are styleTimbre and columns 128 to 255 are styleS. For row 1,
        // styleTimbre[0] is 1000 and styleS[0] is 1128.
        for (int c = 0; c < 128; ++c) {
            EXPECT_EQ(slice.styleTimbre[c], static_cast<float>(row * 1000 + c));
            EXPECT_EQ(slice.styleS[c], static_cast<float>(row * 1000 + 128 + c));
        }
    }
}

}  // namespace kokoro_voice_pack_tests
