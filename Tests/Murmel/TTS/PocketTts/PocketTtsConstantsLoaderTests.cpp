// A pack's raw tables, the safetensors index under the loader's messages, and voice snapshots.
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/Shared/SystemInfo.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <limits>

using namespace murmel;
using PocketLoadError = PocketTtsConstantsLoader::LoadError;

namespace {

// A safetensors file: the little-endian header length, the header text, then `data`.
std::string loaderSafetensors(const std::string& header, const std::string& data = std::string(16, '\0')) {
    // Stores the header length in the first 8 bytes, lowest byte first: a 42-byte header gives 42
    // followed by seven zeros. The default data is 16 zero bytes.
    std::string bytes(8, '\0');
    std::uint64_t length = header.size();
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes + header + data;
}

// Gives only the 8-byte length prefix, for files whose header is missing or shorter than it
// claims.
std::string loaderLength(std::uint64_t length) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes;
}

// Writes `count` copies of `value`, 4 bytes each, in the host's byte order.
std::string loaderFloats(std::size_t count, float value = 0.25f) {
    std::string bytes(count * 4, '\0');
    for (std::size_t i = 0; i < count; ++i) std::memcpy(bytes.data() + i * 4, &value, 4);
    return bytes;
}

// Runs `body` and checks the LoadError it must throw.
void pocketExpectLoadError(const std::function<void()>& body, PocketLoadError::Code code, const std::string& text,
                     std::int64_t expected = 0, std::int64_t actual = 0) {
    try {
        // If `body` returns, nothing was thrown and the case fails. Any exception other than a
        // LoadError leaves this function and fails the test.
        body();
        ADD_FAILURE() << "no error; wanted " << text;
    } catch (const PocketLoadError& error) {
        EXPECT_EQ(error.code(), code) << error.what();
        // Parse failures carry the JSON parser's own message after a fixed prefix, so a text
        // ending in "*" is matched as a prefix only.
        if (code == PocketLoadError::Code::malformed && text.back() == '*') {
            EXPECT_EQ(error.text().rfind(text.substr(0, text.size() - 1), 0), 0u) << error.text();
        } else {
            EXPECT_EQ(error.text(), text);
        }
        // Only size errors carry the expected and actual numbers.
        if (code == PocketLoadError::Code::invalidSize) {
            EXPECT_EQ(error.expected(), expected) << text;
            EXPECT_EQ(error.actual(), actual) << text;
        }
    }
}

TEST(PocketTtsSafetensorsTest, MalformedFilesFailWithTheirExactErrors) {
    using C = PocketLoadError::Code;
    // An entry that is open after "data_offsets":. The `offsets` lambda supplies the pair and
    // closes the entry and the header.
    const std::string entry = R"({"a":{"dtype":"F32","shape":[1],"data_offsets":)";
    const auto offsets = [&](const std::string& pair) { return loaderSafetensors(entry + pair + "}}"); };
    // Claims a 2^63-byte header in a file of 8 + 2 = 10 bytes. The error reports int64 max as
    // expected and 10 as actual.
    const std::string big = loaderLength(1ULL << 63) + "xx";
    // Claims 100 header bytes but the file holds 8 + 20 = 28 bytes, hence expected 28 and actual
    // 100.
    const std::string overflowing = loaderLength(100) + std::string(20, ' ');
    // Offsets so near int64 max that adding the data start overflows. That case reports the end as
    // int64 max.
    const std::string wide = offsets("[9223372036854775800,9223372036854775807]");
    struct Case {
        std::string name;
        std::string bytes;
        C code;
        std::string text;  // a trailing "*" matches a prefix
        std::int64_t expected = 0;
        std::int64_t actual = 0;
    };
    // In "past the data" the actual value is the tensor's end counted from the file start: the
    // data start (file size minus the 16 data bytes) plus 100.
    const std::vector<Case> cases = {
        {"seven bytes", std::string(7, '\0'), C::invalidSize, "v.safetensors: too small", 8, 7},
        {"empty header", loaderLength(0), C::malformed, "v.safetensors: header JSON parse failed: *"},
        {"header length 2^63", big, C::invalidSize, "v.safetensors: header length 9223372036854775808 exceeds Int.max",
         9223372036854775807LL, 10},
        {"header past the end", overflowing, C::invalidSize, "v.safetensors: header overflow", 28, 100},
        {"array header", loaderSafetensors("[1,2]"), C::malformed, "v.safetensors: header is not a JSON object"},
        {"bare number", loaderSafetensors("42"), C::malformed, "v.safetensors: header JSON parse failed: *"},
        {"syntax error", loaderSafetensors("{\"a\":"), C::malformed, "v.safetensors: header JSON parse failed: *"},
        {"three offsets", offsets("[0,4,8]"), C::malformed, "v.safetensors: malformed entry 'a'"},
        {"no dtype", loaderSafetensors(R"({"a":{"shape":[1],"data_offsets":[0,4]}})"), C::malformed, "v.safetensors: malformed entry 'a'"},
        {"shape not a list", loaderSafetensors(R"({"a":{"dtype":"F32","shape":4,"data_offsets":[0,4]}})"), C::malformed,
         "v.safetensors: malformed entry 'a'"},
        {"text in shape", loaderSafetensors(R"({"a":{"dtype":"F32","shape":[1,"x"],"data_offsets":[0,4]}})"), C::malformed,
         "v.safetensors: bad shape for 'a'"},
        {"huge shape", loaderSafetensors(R"({"a":{"dtype":"F32","shape":[1e30],"data_offsets":[0,4]}})"), C::malformed,
         "v.safetensors: bad shape for 'a'"},
        {"text offset", offsets(R"(["0",4])"), C::malformed, "v.safetensors: bad offsets for 'a'"},
        {"negative span", offsets("[8,4]"), C::invalidSize, "v.safetensors: negative span for 'a'", 8, 4},
        {"past the data", offsets("[0,100]"), C::invalidSize, "v.safetensors: tensor 'a' overflows file",
         static_cast<std::int64_t>(offsets("[0,100]").size()), static_cast<std::int64_t>(offsets("[0,100]").size()) - 16 + 100},
        {"negative begin", offsets("[-4,4]"), C::invalidSize, "v.safetensors: negative offset for 'a'", 0, -4},
        {"offset beyond 64 bits", offsets("[0,18446744073709551615]"), C::malformed, "v.safetensors: bad offsets for 'a'"},
        {"offset sum beyond 64 bits", wide, C::invalidSize, "v.safetensors: tensor 'a' overflows file",
         static_cast<std::int64_t>(wide.size()), 9223372036854775807LL},
    };
    for (const auto& c : cases) {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        // The name "v" shows up in every message as "v.safetensors".
        pocketExpectLoadError([&] { PocketTtsConstantsLoader::parseSafetensors(c.bytes, "v"); }, c.code, c.text, c.expected, c.actual);
    }
}

TEST(PocketTtsSafetensorsTest, WellFormedHeadersIndexTheirTensorsInsideTheFile) {
    // An empty header, one with only metadata, and one whose only entry is not an object all give
    // no tensors, not errors.
    EXPECT_TRUE(PocketTtsConstantsLoader::parseSafetensors(loaderSafetensors("{}"), "v").empty());
    EXPECT_TRUE(PocketTtsConstantsLoader::parseSafetensors(loaderSafetensors(R"({"__metadata__":{"format":"pt"}})"), "v").empty());
    EXPECT_TRUE(PocketTtsConstantsLoader::parseSafetensors(loaderSafetensors(R"({"n":5})"), "v").empty());

    // Mixes metadata with a 16-byte F32 matrix, a zero-byte scalar, and an F16 entry whose shape
    // 2.7 is read as 2.
    const std::string header = R"({"__metadata__":{},"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]},)"
                               R"("e":{"dtype":"I64","shape":[],"data_offsets":[16,16]},"f":{"dtype":"F16","shape":[2.7],"data_offsets":[4,8]}})";
    const std::string bytes = loaderSafetensors(header);
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, "v");
    ASSERT_EQ(tensors.size(), 3u);
    // Tensor offsets are absolute in the file: the 8-byte length, then the header, then
    // data_offsets.
    const auto dataStart = static_cast<std::int64_t>(8 + header.size());
    EXPECT_EQ(tensors.at("w").dtype, "F32");
    EXPECT_EQ(tensors.at("w").shape, (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(tensors.at("w").byteOffset, dataStart);
    EXPECT_EQ(tensors.at("w").byteCount, 16);
    EXPECT_EQ(tensors.at("e").byteCount, 0);
    EXPECT_TRUE(tensors.at("e").shape.empty());
    EXPECT_EQ(tensors.at("f").shape, (std::vector<std::int64_t>{2}));
    // "f" starts 4 bytes into the data, so at the data start plus 4.
    EXPECT_EQ(tensors.at("f").byteOffset, dataStart + 4);
}

class PocketTtsConstantsLoaderTest : public ::testing::Test {
protected:
    // Raw tables and voice files are written to pack/constants_bin.
    std::filesystem::path bin() const { return directory_ / "pack" / "constants_bin"; }
    void write(const std::string& name, const std::string& bytes) { testsupport::writeFile(bin() / name, bytes); }

    // A cache tensor [2, 1, s, 16, 64] of layer `layer` and its offset.
    static void addLayer(nlohmann::json& header, std::string& data, int layer, std::int64_t s, const std::string& dtype = "F32",
                         const std::string& offsetType = "I64", std::size_t offsetBytes = 8) {
        // Appends 2·s·1024 floats, which is the element count of [2, 1, s, 16, 64], then an offset
        // holding 100 + layer. Both entries get data_offsets relative to `data`. The dtype, the
        // offset type and the offset's byte count can be changed to build broken layouts.
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        const auto begin = static_cast<std::int64_t>(data.size());
        for (std::int64_t i = 0; i < 2 * s * 1024; ++i) {
            // Each layer holds its own pattern: layer 1, element 5 holds (1000 + 5) / 64.
            const float value = static_cast<float>(layer * 1000 + i % 997) / 64.0f;
            data.append(reinterpret_cast<const char*>(&value), 4);
        }
        header[prefix + "cache"] = {{"dtype", dtype}, {"shape", {2, 1, s, 16, 64}}, {"data_offsets", {begin, data.size()}}};
        const std::int64_t offset = 100 + layer;
        const auto at = static_cast<std::int64_t>(data.size());
        // Writes only the first `offsetBytes` bytes of the 8-byte offset, so passing 4 leaves the
        // entry short.
        data.append(reinterpret_cast<const char*>(&offset), offsetBytes);
        header[prefix + "offset"] = {{"dtype", offsetType}, {"shape", {1}}, {"data_offsets", {at, data.size()}}};
    }

    void writeVoice(const std::string& name, const nlohmann::json& header, const std::string& data) {
        // Writes `name`.safetensors into constants_bin.
        write(name + ".safetensors", loaderSafetensors(header.dump(), data));
    }

    testsupport::TemporaryDirectory directory_;
};

TEST_F(PocketTtsConstantsLoaderTest, RawTablesAreCountedInWholeFloats) {
    // 32 floats and 2 stray bytes still pass: size is counted in whole floats.
    write("bos.bin", loaderFloats(32) + "xy");
    EXPECT_EQ(PocketTtsConstantsLoader::loadFloatArray(bin() / "bos.bin", 32, "bos_emb").size(), 32u);
    // One float short fails with expected 32 and actual 31.
    write("bos.bin", loaderFloats(31));
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadFloatArray(bin() / "bos.bin", 32, "bos_emb"); }, PocketLoadError::Code::invalidSize,
                    "bos_emb", 32, 31);
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadFloatArray(bin() / "none.bin", 32, "bos_emb"); }, PocketLoadError::Code::fileNotFound,
                    "bos_emb");
    // Tables must hold a positive multiple of 1024 floats. Both 0 and 1023 fail, with the float
    // count as the actual value.
    for (const std::size_t floats : {std::size_t{0}, std::size_t{1023}}) {
        write("table.bin", loaderFloats(floats));
        pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadFloatArrayMultipleOf(bin() / "table.bin", 1024, "text_embed_table"); },
                        PocketLoadError::Code::invalidSize, "text_embed_table", 1024, static_cast<std::int64_t>(floats));
    }
    // 3 bytes make no whole float, so the actual value is 0.
    write("table.bin", std::string(3, '\0'));
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadFloatArrayMultipleOf(bin() / "table.bin", 1024, "text_embed_table"); },
                    PocketLoadError::Code::invalidSize, "text_embed_table", 1024, 0);
    // 2048 floats are two rows of 1024.
    write("table.bin", loaderFloats(2048, 1.5f));
    const auto table = PocketTtsConstantsLoader::loadFloatArrayMultipleOf(bin() / "table.bin", 1024, "text_embed_table");
    EXPECT_EQ(table, std::vector<float>(2048, 1.5f));
}

TEST_F(PocketTtsConstantsLoaderTest, RawTablesAreSizedBeforeReadingAndRefusedWhenTheyHoldNoNumbers) {
    // 512 MiB where 128 bytes belong: refused by its size, without reading it (the file is sparse, and the
    // process's peak memory does not grow by its size).
    write("bos_emb.bin", "");
    // A file holds 512 MiB where 32 floats belong. The actual value it reports is 128 Mi floats
    // (512 MiB / 4).
    std::filesystem::resize_file(bin() / "bos_emb.bin", std::uintmax_t{512} << 20);
    const auto peakBefore = SystemInfo::peakResidentMemoryBytes();
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadFloatArray(bin() / "bos_emb.bin", 32, "bos_emb"); },
                          PocketLoadError::Code::invalidSize, "bos_emb", 32, std::int64_t{128} << 20);
    const auto peakAfter = SystemInfo::peakResidentMemoryBytes();
    // Peak memory is checked only where the platform reports it both times.
    if (peakBefore && peakAfter) {
        EXPECT_LT(*peakAfter - *peakBefore, std::uint64_t{64} << 20);
    }

    // A value that is not a number makes every sample NaN: refused, naming the file.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto bos = loaderFloats(32, 0.5f);
    // Puts a NaN at index 31, the last of 32.
    std::memcpy(bos.data() + 4 * 31, &nan, 4);
    write("bos_emb.bin", bos);
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadFloatArray(bin() / "bos_emb.bin", 32, "bos_emb"); },
                          PocketLoadError::Code::malformed, "bos_emb.bin holds nan at 31 of 32 values");
    auto table = loaderFloats(2048, 1.5f);
    // Puts an infinity at index 1500 of 2048. Its message names the file with ".bin".
    std::memcpy(table.data() + 4 * 1500, &inf, 4);
    write("table.bin", table);
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadFloatArrayMultipleOf(bin() / "table.bin", 1024, "text_embed_table"); },
                          PocketLoadError::Code::malformed, "text_embed_table.bin holds inf at 1500 of 2048 values");
}

TEST_F(PocketTtsConstantsLoaderTest, PackLoadsItsTablesTokenizerAndOptionalVoiceRow) {
    const auto pack = directory_ / "pack";
    write("bos_emb.bin", loaderFloats(32, 0.5f));
    // 3 · 1024 floats, three rows.
    write("text_embed_table.bin", loaderFloats(3 * 1024));
    // Both tables are read and found valid before the missing tokenizer is reported.
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::load(pack); }, PocketLoadError::Code::fileNotFound, "tokenizer.model");
    // A 5-float table fails before the tokenizer is looked at.
    write("text_embed_table.bin", loaderFloats(5));
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::load(pack); }, PocketLoadError::Code::invalidSize, "text_embed_table", 1024, 5);
    write("text_embed_table.bin", loaderFloats(3 * 1024));
    // A file that is not a model makes the tokenizer fail to load, with some message.
    write("tokenizer.model", "not a model");
    try {
        PocketTtsConstantsLoader::load(pack);
        ADD_FAILURE() << "a broken tokenizer was accepted";
    } catch (const PocketLoadError& error) {
        EXPECT_EQ(error.code(), PocketLoadError::Code::tokenizerLoadFailed);
        EXPECT_FALSE(error.text().empty());
    }

    std::string whyNot;
    const auto models = sptest::trainedModels(whyNot);
    // Skips the rest of the test when no trained SentencePiece model can be had.
    if (!models) GTEST_SKIP() << whyNot;
    write("tokenizer.model", testsupport::readFile(*models / "plain.model"));
    {
        // Captures the log so that the two loader messages can be checked in order.
        testsupport::ScopedLogCapture logs;
        const auto bundle = PocketTtsConstantsLoader::load(pack);
        EXPECT_EQ(bundle.bosEmbedding, std::vector<float>(32, 0.5f));
        EXPECT_EQ(bundle.textEmbedTable.size(), 3u * 1024);
        // Without bos_before_voice.bin the row is absent and a warning is logged, not an error.
        EXPECT_FALSE(bundle.bosBeforeVoice.has_value());
        ASSERT_TRUE(bundle.tokenizer);
        EXPECT_FALSE(bundle.tokenizer->encode("hello world").empty());
        EXPECT_EQ(logs->messages("PocketTtsConstantsLoader"),
                  (std::vector<std::string>{"PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will "
                                            "fail until the language pack is updated",
                                            "Loaded PocketTTS constants from pack"}));
    }
    // 1024 floats of bos_before_voice.bin load as the optional row.
    write("bos_before_voice.bin", loaderFloats(1024, 2.0f));
    EXPECT_EQ(PocketTtsConstantsLoader::load(pack).bosBeforeVoice, std::vector<float>(1024, 2.0f));
    // 1023 floats are refused, with expected 1024.
    write("bos_before_voice.bin", loaderFloats(1023));
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::load(pack); }, PocketLoadError::Code::invalidSize, "bos_before_voice", 1024, 1023);
}

TEST_F(PocketTtsConstantsLoaderTest, VoiceSnapshotsLoadByLayerAndRefuseBrokenLayouts) {
    nlohmann::json header = nlohmann::json::object();
    std::string data;
    // Two layers, each with a cache sequence length of 3.
    addLayer(header, data, 0, 3);
    addLayer(header, data, 1, 3);
    // Another entry under layer 0 and a layer named "x" are both left out of the snapshot. Their
    // offsets point into layer 0's data.
    header["transformer.layers.0.self_attn/other"] = {{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {0, 4}}};
    header["transformer.layers.x.self_attn/cache"] = {{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {0, 4}}};
    writeVoice("alba", header, data);
    // "a-l!ba" finds alba.safetensors, while "!-?" below is refused as invalid.
    const auto voice = PocketTtsConstantsLoader::loadVoice("a-l!ba", directory_ / "pack");
    // A voice loaded from a snapshot has no audio prompt and a prompt length of 0.
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.promptLength, 0);
    ASSERT_TRUE(voice.cacheSnapshot.has_value());
    // The sequence length comes from the third dimension of the cache shape.
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 3);
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 2u);
    EXPECT_EQ(voice.cacheSnapshot->layers[1].offset, 101);
    // Each layer holds 2 · 3 · 1024 = 6144 floats.
    ASSERT_EQ(voice.cacheSnapshot->layers[1].cache.size(), 2u * 3 * 1024);
    // Element 5 of layer 1 holds the pattern written by `addLayer`: (1000 + 5) / 64.
    EXPECT_EQ(voice.cacheSnapshot->layers[1].cache[5], (1000.0f + 5) / 64.0f);

    pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadVoice("!-?", directory_ / "pack"); }, PocketLoadError::Code::fileNotFound,
                    "invalid voice name: !-?");
    pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadVoice("bob", directory_ / "pack"); }, PocketLoadError::Code::fileNotFound,
                    "bob.safetensors");

    using C = PocketLoadError::Code;
    struct Broken {
        std::string name;
        std::function<void(nlohmann::json&, std::string&)> build;
        C code;
        std::string text;
        std::int64_t expected = 0;
        std::int64_t actual = 0;
    };
    // "gap" has layers 0, 1 and 3, so it reports expected 2 and actual 3. "no caches" reports
    // expected 1 and actual 0.
    const std::vector<Broken> broken = {
        {"no caches", [](auto& h, auto&) { h["other"] = {{"dtype", "F32"}, {"shape", {0}}, {"data_offsets", {0, 0}}}; },
         C::invalidSize, "v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0},
        {"gap", [](auto& h, auto& d) { addLayer(h, d, 0, 1); addLayer(h, d, 1, 1); addLayer(h, d, 3, 1); },
         C::invalidSize, "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3},
        {"missing offset", [](auto& h, auto& d) { addLayer(h, d, 0, 1); addLayer(h, d, 1, 1); h.erase("transformer.layers.1.self_attn/offset"); },
         C::malformed, "v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"},
        {"bad reference shape",
         [](auto& h, auto& d) {
             addLayer(h, d, 0, 2);
             // [2, 1, 4, 16, 32] holds 4096 floats, the same as the [2, 1, 2, 16, 64] written, so
             // only the shape check can refuse it.
             h["transformer.layers.0.self_attn/cache"]["shape"] = {2, 1, 4, 16, 32};
         },
         C::malformed, "v.safetensors: unexpected cache shape [2, 1, 4, 16, 32]"},
        {"layer shapes differ", [](auto& h, auto& d) { addLayer(h, d, 0, 4); addLayer(h, d, 1, 3); },
         C::malformed, "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 3, 16, 64] vs [2, 1, 4, 16, 64])"},
        {"half cache", [](auto& h, auto& d) { addLayer(h, d, 0, 1, "F16"); }, C::malformed, "v.safetensors: layer 0 cache dtype F16 (want F32)"},
        {"int32 offset", [](auto& h, auto& d) { addLayer(h, d, 0, 1, "F32", "I32"); }, C::malformed,
         "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"},
        {"short offset", [](auto& h, auto& d) { addLayer(h, d, 0, 1, "F32", "I64", 4); }, C::invalidSize,
         "v.safetensors: layer 0 offset holds 4 bytes", 8, 4},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        // Each broken case starts from an empty header and empty data.
        nlohmann::json h = nlohmann::json::object();
        std::string d;
        b.build(h, d);
        writeVoice("v", h, d);
        // Reads the snapshot file directly, skipping the voice-name lookup.
        pocketExpectLoadError([&] { PocketTtsConstantsLoader::loadVoiceSnapshot(bin() / "v.safetensors", "v"); }, b.code, b.text, b.expected,
                        b.actual);
    }
}

}  // namespace
