// The Chatterbox tables reader over safetensors files: the format's errors with their exact texts, the
// typed reads, the table shapes and the dimension checks of tables and voices. Files are written here
// from the format (8-byte little-endian header length, JSON header, payload).
#include "Murmel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Murmel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>

namespace chatterbox_tables_tests {

using namespace murmel;
namespace fs = std::filesystem;

// One tensor to write: its name, dtype text, shape and raw payload bytes. The bytes are stored as
// given and never checked against the shape, so cases such as "short" and "six" can carry sizes
// that do not fit.
struct TensorSpec {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string bytes;
};

// Writes the least significant byte first, as the header length field needs. For example, 3
// becomes the byte 3 followed by seven zero bytes.
std::string littleEndian64(std::uint64_t value) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The length prefix counts only the header's bytes, so the payload starts right after the header,
// where data offsets are measured from.
std::string headerFile(const std::string& header, const std::string& payload = {}) {
    return littleEndian64(header.size()) + header + payload;
}

// Packs the payloads back to back in list order. Each entry's data_offsets are [start, end) within
// the payload: tensors of 8 and 12 bytes get [0,8] and [8,20]. The "__metadata__" entry goes into
// the header as well.
std::string safetensors(const std::vector<TensorSpec>& tensors) {
    nlohmann::json header = {{"__metadata__", {{"format", "pt"}}}};
    std::string payload;
    for (const auto& t : tensors) {
        header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {payload.size(), payload.size() + t.bytes.size()}}};
        payload += t.bytes;
    }
    return headerFile(header.dump(), payload);
}

// Copies each value's in-memory bytes, 4 per float. The empty check keeps memcpy from being handed
// the data pointer of an empty vector.
std::string floats(const std::vector<float>& values) {
    std::string out(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Copies each value's in-memory bytes, 4 per int32, with the same empty guard as floats.
std::string ints(const std::vector<std::int32_t>& values) {
    std::string out(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Returns the text of a thrown ChatterboxError and records a failure if its code is not
// malformedAsset. Any other exception type leaves the test uncaught. When body returns normally,
// the "(no error)" sentinel makes a missing throw show up as a plain mismatch.
std::string malformedMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.code(), ChatterboxError::Code::malformedAsset);
        return error.message();
    }
    return "(no error)";
}

TEST(ChatterboxSafetensors, MalformedFilesFailWithTheirTexts) {
    struct Case {
        std::string label;
        std::string bytes;
        std::string message;
    };
    // Offset cases are judged against these 16 bytes. For example, [0,17] ends one byte past the
    // payload.
    const std::string payload(16, '\0');
    // Wraps one header entry under the key t, which is why the entry cases expect "entry t".
    const auto entry = [](const std::string& value) { return "{\"t\":" + value + "}"; };
    const std::vector<Case> cases = {
        {"seven bytes", std::string(7, '\0'), "v.safetensors: truncated header"},
        {"length 2^63", littleEndian64(1ULL << 63) + "{}", "v.safetensors: bad JSON header"},
        {"length of all ones", littleEndian64(~0ULL) + "{}", "v.safetensors: bad JSON header"},
        {"length beyond the file", littleEndian64(3) + "{}", "v.safetensors: bad JSON header"},
        {"a list on top", headerFile("[1, 2]"), "v.safetensors: bad JSON header"},
        {"a number on top", headerFile("12"), "v.safetensors: bad JSON header"},
        {"offsets reversed", headerFile(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[10,4]})"), payload), "v.safetensors: entry t"},
        {"three offsets", headerFile(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4,8]})"), payload), "v.safetensors: entry t"},
        {"end beyond the payload", headerFile(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,17]})"), payload), "v.safetensors: entry t"},
        {"shape with -1", headerFile(entry(R"({"dtype":"F32","shape":[-1],"data_offsets":[0,4]})"), payload), "v.safetensors: entry t"},
        {"fractional shape", headerFile(entry(R"({"dtype":"F32","shape":[1.5],"data_offsets":[0,4]})"), payload), "v.safetensors: entry t"},
        {"fractional offset", headerFile(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4.5]})"), payload), "v.safetensors: entry t"},
        {"value not an object", headerFile(entry("3"), payload), "v.safetensors: entry t"},
        {"dtype not text", headerFile(entry(R"({"dtype":1,"shape":[1],"data_offsets":[0,4]})"), payload), "v.safetensors: entry t"},
        {"no shape", headerFile(entry(R"({"dtype":"F32","data_offsets":[0,4]})"), payload), "v.safetensors: entry t"},
        {"first bad key in key order",
         headerFile(R"({"b":{"dtype":"F32","shape":[1],"data_offsets":[9,4]},"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,4]}})", payload),
         "v.safetensors: entry a"},
    };
    // A fresh folder for the cases, rewritten in place for each one.
    testsupport::TemporaryDirectory folder;
    for (const auto& c : cases) {
        // Names the failing case, since the message alone repeats across many cases.
        SCOPED_TRACE(c.label);
        testsupport::writeFile(folder.path() / "v.safetensors", c.bytes);
        // Construction alone must raise each error, so the header and entries are checked when the
        // file is opened, before any tensor is read.
        EXPECT_EQ(malformedMessage([&] { SafetensorsFile file(folder.path() / "v.safetensors"); }), c.message);
    }

    // Text that is not JSON at all surfaces as the parser's own error; a missing file as the file system's.
    testsupport::writeFile(folder.path() / "v.safetensors", headerFile("{not json"));
    // EXPECT_THROW is used here because these exceptions are not ChatterboxError, and
    // malformedMessage would let them escape.
    EXPECT_THROW(SafetensorsFile(folder.path() / "v.safetensors"), nlohmann::json::parse_error);
    EXPECT_THROW(SafetensorsFile(folder.path() / "absent.safetensors"), std::filesystem::filesystem_error);
}

TEST(ChatterboxSafetensors, TypedReads) {
    const std::vector<std::uint16_t> halves = {0x3C00, 0xC000, 0x3800, 0x0000, 0x7BFF, 0x0001};  // 1, -2, 0.5, 0, 65504, 2^-24
    // Two bytes per half-precision value, copied in host order like floats.
    std::string halfBytes(halves.size() * 2, '\0');
    std::memcpy(halfBytes.data(), halves.data(), halfBytes.size());
    // Built from bytes in memory under the name "t.safetensors". That name appears only in the NaN
    // and infinity messages below.
    const SafetensorsFile file(safetensors({
                                   {"h", "F16", {1, 3, 2}, halfBytes},
                                   {"f", "F32", {2, 3}, floats({1, 2, 3, 4, 5, 6})},
                                   {"short", "F32", {2, 3}, floats({1, 2, 3, 4, 5})},
                                   {"six", "F32", {1}, std::string(6, '\0')},
                                   {"i", "I32", {1, 4}, ints({7, -1, 0, 65536})},
                                   {"i64", "I64", {1}, std::string(8, '\0')},
                                   {"odd", "BF16", {1}, std::string(3, '\0')},
                                   {"empty", "F32", {0}, ""},
                                   {"scalar", "F32", {}, floats({2.5f})},
                                   {"column", "F32", {2, 1}, floats({1, 2})},
                                   {"huge", "F32", {4294967296LL, 4294967296LL, 2}, ""},
                                   {"nan", "F32", {1, 3}, floats({1, std::numeric_limits<float>::quiet_NaN(), 3})},
                                   {"infinite", "F16", {2}, std::string("\x00\x3C\x00\x7C", 4)},
                               }),
                               "t.safetensors");
    // The shape {1,3,2} reads as 3 rows of 2: the leading dimension of 1 is dropped.
    const auto h = file.table("h");
    EXPECT_EQ(h.rows, 3);
    EXPECT_EQ(h.cols, 2);
    // The last value is the smallest subnormal half, so subnormals must convert exactly, not flush
    // to zero.
    EXPECT_EQ(h.values, (std::vector<float>{1.0f, -2.0f, 0.5f, 0.0f, 65504.0f, 0x1.0p-24f}));
    const auto f = file.table("f");
    EXPECT_EQ(f.rows, 2);
    EXPECT_EQ(f.cols, 3);
    // Values are row-major: index 4 is row 1, column 1 of the 2 by 3 table, the value 5.
    EXPECT_EQ(f.values[4], 5.0f);
    EXPECT_EQ(file.int32Values("i"), (std::vector<std::int32_t>{7, -1, 0, 65536}));
    // A one-dimensional shape reads as a single row of that many columns, so {0} gives 1 by 0 and
    // the scalar shape {} gives 1 by 1.
    const auto empty = file.table("empty");
    EXPECT_EQ(empty.rows, 1);
    EXPECT_EQ(empty.cols, 0);
    EXPECT_TRUE(empty.values.empty());
    EXPECT_EQ(file.table("scalar").rows, 1);
    EXPECT_EQ(file.table("scalar").cols, 1);
    EXPECT_EQ(file.table("column").rows, 2);
    EXPECT_EQ(file.table("column").cols, 1);

    struct Case {
        std::function<void()> read;
        std::string message;
    };
    // Each read must fail with exactly this text. "huge" asks for 2^32 times 2^32 times 2
    // elements, which overflows a 64-bit count, and is refused as an overflow even though its
    // empty payload would also mismatch. The position in the NaN and infinity texts is zero-based:
    // NaN sits at index 1 of {1, NaN, 3}.
    const std::vector<Case> cases = {
        {[&] { file.table("short"); }, "tensor 'short' shape/data mismatch"},
        {[&] { file.floatValues("six"); }, "tensor 'six': 6 bytes not 4-aligned"},
        {[&] { file.floatValues("i"); }, "tensor 'i': unsupported dtype I32"},
        {[&] { file.floatValues("odd"); }, "tensor 'odd': 3 bytes not 2-aligned"},
        {[&] { file.int32Values("i64"); }, "tensor 'i64': expected I32, got I64"},
        {[&] { file.int32Values("f"); }, "tensor 'f': expected I32, got F32"},
        {[&] { file.table("absent"); }, "missing tensor 'absent'"},
        {[&] { file.table("huge"); }, "tensor 'huge': shape overflow"},
        // A row of NaN is looked up like any other and silences what it conditions: refused, naming the file.
        {[&] { file.table("nan"); }, "t.safetensors: tensor 'nan' holds nan at 1 of 3 values"},
        {[&] { file.table("infinite"); }, "t.safetensors: tensor 'infinite' holds inf at 1 of 2 values"},
    };
    // Each case must throw malformedAsset; a read that succeeds yields "(no error)" and fails the
    // comparison.
    for (const auto& c : cases) EXPECT_EQ(malformedMessage(c.read), c.message);
}

// A tables file and a voice file of the given sizes.
struct ChatterboxTablesFixture {
    // Default sizes of the written files. The cases change these fields to make tables or a voice
    // that no longer fit.
    int width = 4;
    int textRows = 6, speechRows = 7, textPosRows = 3, speechPosRows = 5;
    int promptTokens = 2, featRows = 4, featCols = 80, embedding = 192;
    std::string promptTokenDtype = "I32";

    // Fixed numbers equal to the default fields, not read from them, so a changed fixture is still
    // checked against the default sizes. Members not set here keep their defaults.
    ChatterboxModelDimensions dimensions() const {
        ChatterboxModelDimensions d;
        d.hiddenSize = 4;
        d.textEmbRows = 6;
        d.speechEmbRows = 7;
        d.textPosRows = 3;
        d.speechPosRows = 5;
        return d;
    }
    // Fills base, base+1, … in row-major order, so row r, column c holds base + r*cols + c. For
    // speech_emb (base 100, width 4), row 2, column 1 is 100 + 9 = 109.
    static std::string table(int rows, int cols, float base) {
        std::vector<float> values(static_cast<std::size_t>(rows * cols));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = base + static_cast<float>(i);
        return floats(values);
    }
    // text_emb and text_pos_emb carry a leading dimension of 1 while the others are
    // two-dimensional, so the load covers both layouts.
    std::string tables() const {
        return safetensors({{"text_emb", "F32", {1, textRows, width}, table(textRows, width, 0)},
                            {"speech_emb", "F32", {speechRows, width}, table(speechRows, width, 100)},
                            {"text_pos_emb", "F32", {1, textPosRows, width}, table(textPosRows, width, 200)},
                            {"speech_pos_emb", "F32", {speechPosRows, width}, table(speechPosRows, width, 300)}});
    }
    // Prompt tokens are 10, 11, …. In the I64 case the payload is padded with zeros to 8 bytes per
    // token, so the size fits and only the dtype is wrong.
    std::string voice() const {
        std::vector<std::int32_t> tokens(static_cast<std::size_t>(promptTokens));
        for (int i = 0; i < promptTokens; ++i) tokens[static_cast<std::size_t>(i)] = 10 + i;
        std::string tokenBytes = ints(tokens);
        if (promptTokenDtype == "I64") tokenBytes += std::string(tokenBytes.size(), '\0');
        return safetensors({{"t3_cond_emb", "F32", {1, 3, width}, table(3, width, 0)},
                            {"prompt_token", promptTokenDtype, {1, promptTokens}, tokenBytes},
                            {"prompt_feat", "F32", {1, featRows, featCols}, table(featRows, featCols, 0)},
                            {"embedding", "F32", {1, embedding}, table(1, embedding, 0)}});
    }
};

TEST(ChatterboxTables, LoadAndValidate) {
    testsupport::TemporaryDirectory folder;
    const auto tablesPath = folder.path() / "tables.safetensors";
    const auto voicePath = folder.path() / "voice.safetensors";
    ChatterboxTablesFixture good;
    testsupport::writeFile(tablesPath, good.tables());
    testsupport::writeFile(voicePath, good.voice());
    const auto tables = ChatterboxTables::load(tablesPath);
    const auto voice = ChatterboxTables::loadVoice(voicePath);
    EXPECT_EQ(tables.speechEmb.rows, 7);
    // Row 2, column 1 of speech_emb is 109, per the fill rule of table().
    EXPECT_EQ(tables.speechEmb.row(2)[1], 109.0f);
    EXPECT_EQ(voice.promptTokens, (std::vector<std::int32_t>{10, 11}));
    EXPECT_EQ(voice.condEmb.rows, 3);
    EXPECT_EQ(voice.embedding.size(), 192u);
    // The small files pass only against the fixture's own dimensions; the default dimensions
    // refuse them on the next line.
    EXPECT_NO_THROW(ChatterboxTables::validate(tables, voice, good.dimensions()));
    // The shipped sizes refuse these small tables.
    EXPECT_EQ(malformedMessage([&] { ChatterboxTables::validate(tables, voice); }), "tables dimensions mismatch");

    struct Case {
        std::string label;
        std::function<void(ChatterboxTablesFixture&)> change;
        std::string message;
    };
    // Feature rows must be twice the tokens: 2 tokens with 4 rows pass, while 5 rows fail. 501
    // tokens are refused even at twice the rows, while 50 pass. An empty message means the case
    // must load and validate without error.
    const std::vector<Case> cases = {
        {"text rows below the minimum", [](auto& f) { f.textRows = 5; }, "tables dimensions mismatch"},
        {"speech position rows below the minimum", [](auto& f) { f.speechPosRows = 4; }, "tables dimensions mismatch"},
        {"81 feature columns", [](auto& f) { f.featCols = 81; }, "voice dimensions mismatch"},
        {"feature rows not twice the tokens", [](auto& f) { f.featRows = 5; }, "voice dimensions mismatch"},
        {"191 embedding values", [](auto& f) { f.embedding = 191; }, "voice dimensions mismatch"},
        {"501 tokens and 1002 rows", [](auto& f) { f.promptTokens = 501, f.featRows = 1002; }, "voice dimensions mismatch"},
        {"50 tokens and 100 rows", [](auto& f) { f.promptTokens = 50, f.featRows = 100; }, ""},
        {"prompt tokens as I64", [](auto& f) { f.promptTokenDtype = "I64"; }, "tensor 'prompt_token': expected I32, got I64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh fixture for each case, so one case's change never carries into the next.
        ChatterboxTablesFixture fixture;
        c.change(fixture);
        testsupport::writeFile(tablesPath, fixture.tables());
        testsupport::writeFile(voicePath, fixture.voice());
        const std::string message = malformedMessage([&] {
            // Load errors, such as the I64 prompt tokens, surface through the same helper as
            // validation errors, because loadVoice throws inside the lambda.
            ChatterboxTables::validate(ChatterboxTables::load(tablesPath), ChatterboxTables::loadVoice(voicePath), good.dimensions());
        });
        // An empty expected text stands for the helper's "(no error)" sentinel.
        EXPECT_EQ(message, c.message.empty() ? "(no error)" : c.message);
    }
}

}  // namespace chatterbox_tables_tests
