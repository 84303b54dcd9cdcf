// The Supertonic-3 engine's small types: constants and error texts, the configuration and its strict
// decoding, vector-estimator options, voices and voice-style files, the tensor conversions, the latent
// sampler against a NumPy Box–Muller of the same uniform draws, and the components' initial state.
#include "Murmel/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3LatentSampler.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3ModelStore.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3MultiArray.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Synthesizer.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Murmel/TTS/TinySupertonic3.hpp"
#include "Platform/ML/Float16.hpp"
#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace supertonic3_types_tests {

using namespace murmel;
namespace fs = std::filesystem;

// The language list has 32 entries, with en and ko first and na last. Membership is exact, so an
// upper-case code, a region suffix, a leading space, an empty string and an unlisted code all
// fail.
TEST(Supertonic3Types, ConstantsAndLanguages) {
    EXPECT_EQ(Supertonic3Constants::availableLanguages.size(), 32u);
    EXPECT_EQ(Supertonic3Constants::availableLanguages.front(), "en");
    EXPECT_EQ(Supertonic3Constants::availableLanguages[1], "ko");
    EXPECT_EQ(Supertonic3Constants::availableLanguages.back(), "na");
    for (const char* code : {"en", "vi", "na", "ko", "ja"}) EXPECT_TRUE(Supertonic3Constants::isAvailableLanguage(code)) << code;
    for (const char* code : {"EN", "en-US", "", "zh", " en"}) EXPECT_FALSE(Supertonic3Constants::isAvailableLanguage(code)) << code;
    // Only ko and ja get the shorter limit of 57; every other code gets 70, even one outside the
    // list such as zh.
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("ko"), 57);
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("ja"), 57);
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("en"), 70);
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("zh"), 70);
    EXPECT_EQ(Supertonic3Constants::defaultTotalSteps, 8);
    EXPECT_FLOAT_EQ(Supertonic3Constants::defaultSpeed, 1.05f);
    EXPECT_FLOAT_EQ(Supertonic3Constants::defaultSilenceDuration, 0.05f);
    // With the default configuration, 3072 equals base chunk size 512 times compress factor 6, and
    // 144 equals latent dim 24 times 6.
    EXPECT_EQ(Supertonic3Config::defaults().samplesPerLatentStep(), 3072);
    EXPECT_EQ(Supertonic3Config::defaults().latentChannels(), 144);
}

// For each factory, what() and errorDescription() must yield the same full sentence. The
// unsupported-language text lists all 32 codes in list order.
TEST(Supertonic3Types, ErrorTexts) {
    using E = Supertonic3Error;
    const std::vector<std::pair<E, std::string>> cases = {
        {E::modelFileNotFound("Vocoder.mlmodelc"), "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {E::corruptedModel("Vocoder.mlmodelc", "boom"), "Supertonic3 model appears corrupted: Vocoder.mlmodelc (boom)"},
        {E::downloadFailed("offline"), "Supertonic3 download failed: offline"},
        {E::unsupportedLanguage("xx"),
         "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, hr, hu, "
         "id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
        {E::voiceStyleLoadFailed("/a/M1.json", "decode: bad"), "Supertonic3 voice style load failed at /a/M1.json: decode: bad"},
        {E::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {8, 16}),
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [8, 16]"},
        {E::unicodeIndexerLoadFailed("x"), "Supertonic3 unicode_indexer.json load failed: x"},
        {E::configLoadFailed("y"), "Supertonic3 tts.json load failed: y"},
        {E::textTooLong(75, 70), "Supertonic3 input chunk has 75 chars; max chunk length is 70."},
        {E::inferenceFailed("vocoder", "missing 'wav' output"), "Supertonic3 vocoder inference failed: missing 'wav' output"},
        {E::invalidTensorShape("vector_estimator", "[1, 144, 128]", "count=5"),
         "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 128], got count=5"},
        {E::notInitialized(), "Supertonic3 manager has not been initialized. Call initialize() first."},
        {E::emptyText(), "Supertonic3 received empty text after normalization."},
        {E::invalidArgument("totalSteps", "must be 0 or more, got -1"), "Supertonic3 invalid argument totalSteps: must be 0 or more, got -1"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(std::string(error.what()), text);
        EXPECT_EQ(error.errorDescription(), text);
    }
    // Besides its text, a shape mismatch keeps both shapes as numbers that callers can inspect.
    const auto mismatch = E::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {50, 256});
    EXPECT_EQ(mismatch.expectedDims(), (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(mismatch.gotDims(), (std::vector<std::int64_t>{50, 256}));
}

TEST(Supertonic3Types, TheConfigurationDecodesStrictly) {
    // Unknown keys at any level, such as other and x, are ignored. Encoding and then decoding
    // gives back an equal configuration, both for this one and for the defaults.
    const auto config = Supertonic3Config::decode(
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256, "other": [1]}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}, "x": null})");
    EXPECT_EQ(config.ae.sampleRate, 24000);
    EXPECT_EQ(config.ae.baseChunkSize, 256);
    EXPECT_EQ(config.ttl.chunkCompressFactor, 4);
    EXPECT_EQ(config.ttl.latentDim, 32);
    EXPECT_EQ(Supertonic3Config::decode(config.encode()), config);
    EXPECT_EQ(Supertonic3Config::decode(Supertonic3Config::defaults().encode()), Supertonic3Config::defaults());
    EXPECT_EQ(Supertonic3Config::defaults(), (Supertonic3Config{{44100, 512}, {6, 24}}));

    // Refused, in order: a missing latent_dim, a fractional and a string sample rate, a zero chunk
    // size, a negative rate, an oversized latent dim, ae given as an array, a top-level array,
    // truncated JSON and empty input.
    for (const char* refused : {
             R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4}})",
             R"({"ae": {"sample_rate": 24000.5, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
             R"({"ae": {"sample_rate": "24000", "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
             R"({"ae": {"sample_rate": 24000, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
             R"({"ae": {"sample_rate": -1, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})",
             R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 99999999999}})",
             R"({"ae": [], "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})", R"([1])", "{", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(Supertonic3Config::decode(refused), std::exception);
    }
}

TEST(Supertonic3Types, VectorEstimatorOptionsAndVoices) {
    using VE = Supertonic3VectorEstimator;
    using Q = Supertonic3Quantization;
    // The default option is the ANE-bucketed int4 estimator, whose download variant is named
    // ane-int4; fp16Dynamic has no download variant at all.
    EXPECT_EQ(VE::defaultOption(), VE::aneBucketed(Q::int4));
    EXPECT_EQ(VE::defaultOption().downloadVariant(), "ane-int4");
    EXPECT_EQ(VE::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    // Equality compares both kind and quantization. fp16Dynamic compares equal to a value built
    // with int8, which fixes the quantization it carries.
    EXPECT_EQ(VE::dynamic(Q::int8), VE::dynamic(Q::int8));
    EXPECT_NE(VE::dynamic(Q::int8), VE::aneBucketed(Q::int8));
    EXPECT_NE(VE::dynamic(Q::int8), VE::dynamic(Q::int4));
    EXPECT_EQ(VE::fp16Dynamic(), (VE{VE::Kind::fp16Dynamic, Q::int8}));
    // Raw quantization names match case-sensitively, and int4 is the last entry of the list.
    EXPECT_EQ(supertonic3QuantizationFromRawValue("int6"), Q::int6);
    EXPECT_EQ(supertonic3QuantizationFromRawValue("INT6"), std::nullopt);
    EXPECT_STREQ(rawValue(allSupertonic3Quantizations.back()), "int4");

    // fromName accepts either case. fromRawValue wants the upper-case raw value the order string
    // shows, so "f3" fails there, and an unknown name fails in fromName.
    EXPECT_EQ(supertonic3_voice::fromName("f3"), Supertonic3Voice::f3);
    EXPECT_EQ(supertonic3_voice::fromName("M1"), Supertonic3Voice::m1);
    EXPECT_EQ(supertonic3_voice::fromRawValue("f3"), std::nullopt);
    EXPECT_EQ(supertonic3_voice::fromName("X9"), std::nullopt);
    // The file name is built from the voice's raw value under voice_styles.
    EXPECT_EQ(supertonic3_voice::fileName(Supertonic3Voice::m5), "voice_styles/M5.json");
    EXPECT_EQ(supertonic3_voice::defaultVoice, Supertonic3Voice::m1);
    std::string order;
    // All ten voices in list order: F1 to F5, then M1 to M5.
    for (const auto voice : allSupertonic3Voices) order += supertonic3_voice::rawValue(voice);
    EXPECT_EQ(order, "F1F2F3F4F5M1M2M3M4M5");
}

// A style file: `ttl` and `dp` dims, values counting up from `first` in file order.
std::string supertonic3StyleFile(const std::vector<std::int64_t>& ttlDims, const std::vector<std::int64_t>& dpDims,
                                 bool withType = true) {
    // One counter serves both components. style_ttl is built first and takes 0.5 through 12799.5,
    // so style_dp starts at 12800.5, as VoiceStyleFiles checks.
    float next = 0.5f;
    // The data is always shaped 1 x rows x width, whatever dims says, so a test can declare a
    // wrong shape over correctly sized data. The type key is added only when withType is set.
    const auto component = [&](std::int64_t rows, std::int64_t width, const std::vector<std::int64_t>& dims) {
        nlohmann::json data = nlohmann::json::array();
        nlohmann::json block = nlohmann::json::array();
        for (std::int64_t r = 0; r < rows; ++r) {
            nlohmann::json row = nlohmann::json::array();
            for (std::int64_t c = 0; c < width; ++c) row.push_back(next++);
            block.push_back(row);
        }
        data.push_back(block);
        nlohmann::json object = {{"data", data}, {"dims", dims}};
        if (withType) object["type"] = "float32";
        return object;
    };
    // Files carrying the extra top-level key still load, so the loader must ignore keys it does
    // not know.
    return nlohmann::json{{"style_ttl", component(50, 256, ttlDims)}, {"style_dp", component(8, 16, dpDims)}, {"extra", 1}}.dump();
}

TEST(Supertonic3Types, AStyleFileLargerThanItsShapesCanNeedIsRefusedByItsSize) {
    // 12,928 values of the two accepted shapes at 64 bytes each, and 256 KiB for keys and labels.
    constexpr std::uintmax_t bound = (1 * 50 * 256 + 1 * 8 * 16) * 64 + 256 * 1024;
    testsupport::TemporaryDirectory directory;
    const std::string style = supertonic3StyleFile({1, 50, 256}, {1, 8, 16});
    // The real style must fit under the bound so the rows can pad it with spaces to exactly the
    // bound and to one byte past it.
    ASSERT_LT(style.size(), bound);
    struct Row {
        const char* label;
        std::function<void(const fs::path&)> write;
        std::string detail;  // empty: the style loads
    };
    const Row rows[] = {
        {"padded to the bound", [&](const fs::path& file) { testsupport::writeFile(file, style + std::string(bound - style.size(), ' ')); }, ""},
        {"one byte more", [&](const fs::path& file) { testsupport::writeFile(file, style + std::string(bound + 1 - style.size(), ' ')); },
         std::to_string(bound + 1) + " bytes, more than a voice style can take (" + std::to_string(bound) + " bytes at most)"},
        // 64 MB of zero bytes, left sparse: refused by its size, before a byte of it is read.
        {"64 MB", [](const fs::path& file) {
             // The file is created empty and then extended to 64 MiB (67,108,864 bytes), so the
             // test writes no data and the loader must refuse it by size alone.
             testsupport::writeFile(file, "");
             fs::resize_file(file, std::uintmax_t{64} << 20);
         },
         "67108864 bytes, more than a voice style can take (" + std::to_string(bound) + " bytes at most)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Every row overwrites the same F1.json, so each load sees only that row's content.
        const fs::path file = directory / "F1.json";
        row.write(file);
        // The row's detail decides the outcome. An empty detail expects a load with 12,800 ttl
        // values; any other expects voiceStyleLoadFailed with exactly that detail.
        try {
            const auto loaded = Supertonic3VoiceStyle::load(file);
            EXPECT_EQ(row.detail, "") << "loaded";
            EXPECT_EQ(loaded.ttlValues.size(), 12800u);
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.code(), Supertonic3Error::Code::voiceStyleLoadFailed) << error.what();
            EXPECT_EQ(error.detail(), row.detail);
        }
    }
}

TEST(Supertonic3Types, VoiceStyleFiles) {
    testsupport::TemporaryDirectory directory;
    const fs::path m2 = directory / "M2.json";
    testsupport::writeFile(m2, supertonic3StyleFile({1, 50, 256}, {1, 8, 16}));
    // The style's name comes from the file name without its extension.
    const auto style = Supertonic3VoiceStyle::load(m2);
    EXPECT_EQ(style.name, "M2");
    ASSERT_EQ(style.ttlValues.size(), 12800u);
    ASSERT_EQ(style.dpValues.size(), 128u);
    EXPECT_EQ(style.ttlValues[0], 0.5f);
    // Index 257 is row 1, column 1 of the 256-wide ttl block, so its value is 0.5 + 257.
    EXPECT_EQ(style.ttlValues[257], 257.5f);
    EXPECT_EQ(style.dpValues[0], 12800.5f);
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
    // The decoded raw data survives encoding and decoding again unchanged.
    const auto data = Supertonic3VoiceStyleData::decode(testsupport::readFile(m2));
    EXPECT_EQ(Supertonic3VoiceStyleData::decode(data.encode()), data);

    struct Case {
        const char* label;
        std::string content;
        Supertonic3Error::Code code;
        std::string component;
    };
    const Case cases[] = {
        {"ttl without its leading 1", supertonic3StyleFile({50, 256}, {1, 8, 16}), Supertonic3Error::Code::voiceStyleShapeMismatch, "style_ttl"},
        {"dp of another shape", supertonic3StyleFile({1, 50, 256}, {1, 16, 8}), Supertonic3Error::Code::voiceStyleShapeMismatch, "style_dp"},
        {"both wrong: ttl first", supertonic3StyleFile({1, 50}, {8, 16}), Supertonic3Error::Code::voiceStyleShapeMismatch, "style_ttl"},
        {"no type", supertonic3StyleFile({1, 50, 256}, {1, 8, 16}, false), Supertonic3Error::Code::voiceStyleLoadFailed, ""},
        {"not JSON", "{\"style_ttl\":", Supertonic3Error::Code::voiceStyleLoadFailed, ""},
        {"data of two levels", R"({"style_ttl": {"data": [[1]], "dims": [1, 50, 256], "type": "f"}, "style_dp": {"data": [[[1]]], "dims": [1, 8, 16], "type": "f"}})",
         Supertonic3Error::Code::voiceStyleLoadFailed, ""},
        {"a value beyond single precision", R"({"style_ttl": {"data": [[[1e39]]], "dims": [1, 50, 256], "type": "f"}, "style_dp": {"data": [[[1]]], "dims": [1, 8, 16], "type": "f"}})",
         Supertonic3Error::Code::voiceStyleLoadFailed, ""},
    };
    // A shape mismatch carries the component as its subject, with style_ttl checked first when
    // both are wrong. Every other failure carries the file path as subject and a detail starting
    // with "decode: ". These include a missing type, two nesting levels instead of three, and
    // 1e39, which is beyond the float range.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites the same bad.json.
        const fs::path file = directory / "bad.json";
        testsupport::writeFile(file, c.content);
        try {
            Supertonic3VoiceStyle::load(file);
            ADD_FAILURE() << "loaded";
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
            if (c.code == Supertonic3Error::Code::voiceStyleShapeMismatch) {
                EXPECT_EQ(error.subject(), c.component);
            } else {
                EXPECT_EQ(error.subject(), file.string());
                EXPECT_TRUE(error.detail().starts_with("decode: ")) << error.detail();
            }
        }
    }
    // An immediately invoked lambda captures the full message of a ttl mismatch, or an empty
    // string if the load unexpectedly succeeds.
    const auto shape = [&] {
        testsupport::writeFile(directory / "bad.json", supertonic3StyleFile({50, 256}, {1, 8, 16}));
        try {
            Supertonic3VoiceStyle::load(directory / "bad.json");
        } catch (const Supertonic3Error& error) {
            return std::string(error.what());
        }
        return std::string();
    }();
    EXPECT_EQ(shape, "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]");
    // A missing file fails with the same code, but its detail lacks the "decode: " prefix that the
    // content failures above carry.
    try {
        Supertonic3VoiceStyle::load(directory / "absent.json");
        ADD_FAILURE() << "an absent file loaded";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.code(), Supertonic3Error::Code::voiceStyleLoadFailed);
        EXPECT_FALSE(error.detail().starts_with("decode: "));
    }
}

TEST(Supertonic3Types, TensorConversions) {
    try {
        // The value count must equal the product of the shape, here 1 x 2 x 3 = 6, and the message
        // gives both numbers.
        Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5}, {1, 2, 3});
        ADD_FAILURE() << "5 values made a [1, 2, 3] array";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(std::string(error.what()), "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [1, 2, 3]), got 5");
    }
    try {
        // A negative dimension is refused, with the function's name as the subject.
        Supertonic3MultiArray::makeInt32({1, 2}, {-1, -2});
        ADD_FAILURE() << "a negative shape was taken";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.subject(), "makeInt32");
    }
    // An empty shape is a scalar: the product of no dimensions is 1, so exactly one value is
    // accepted.
    const auto scalar = Supertonic3MultiArray::makeFloat32({7.5f}, {});
    EXPECT_EQ(scalar->count(), 1);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*scalar), std::vector<float>{7.5f});
    const auto ints = Supertonic3MultiArray::makeInt32({-3, 0, 2147483647}, {3});
    EXPECT_EQ(ints->dataType(), platform::MLMultiArrayDataType::int32);
    // 2147483647 has no exact float; the nearest one, with a 24-bit significand, is 2^31 =
    // 2147483648.
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*ints), (std::vector<float>{-3.0f, 0.0f, 2147483648.0f}));

    using platform::MLMultiArray;
    using platform::MLMultiArrayDataType;
    // extractFloats also reads half- and double-precision arrays, converting each value to the
    // nearest float.
    const auto halves = MLMultiArray::make({2}, MLMultiArrayDataType::float16, {0.5, -2.0});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*halves), (std::vector<float>{0.5f, -2.0f}));
    const auto doubles = MLMultiArray::make({2}, MLMultiArrayDataType::float64, {0.25, 1e10});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*doubles), (std::vector<float>{0.25f, 1e10f}));
    // A transposed view reads in row-major order of its own shape.
    std::vector<float> storage{1, 2, 3, 4, 5, 6};
    // Shape [3, 2] with strides {1, 3} puts element (i, j) at storage[i + 3j], so reading row by
    // row gives 1, 4, 2, 5, 3, 6.
    const auto view = MLMultiArray::make(storage.data(), {3, 2}, MLMultiArrayDataType::float32, {1, 3});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*view), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    const std::vector<float> rows{1, 2, 3, 4, 5, 6};  // two channels of three
    // padRows widens each of the 2 rows from 3 to 5 columns with trailing zeros; a target equal to
    // the width returns the input unchanged.
    EXPECT_EQ(Supertonic3Synthesizer::padRows(rows, 2, 3, 5), (std::vector<float>{1, 2, 3, 0, 0, 4, 5, 6, 0, 0}));
    EXPECT_EQ(Supertonic3Synthesizer::padRows(rows, 2, 3, 3), rows);
    // trimRows keeps the first column of each row, giving 1 and 4; a target wider than the rows
    // leaves them as they are.
    EXPECT_EQ(Supertonic3Synthesizer::trimRows(rows, 2, 3, 1), (std::vector<float>{1, 4}));
    EXPECT_EQ(Supertonic3Synthesizer::trimRows(rows, 2, 3, 4), rows);
}

TEST(Supertonic3Types, TheSamplerIsBoxMullerOfTheDrawsOnTheLatentGrid) {
    // The expected values come from NumPy, so the whole test is skipped where NumPy cannot be
    // imported.
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import numpy"}).status != 0) {
        GTEST_SKIP() << "Debian's /usr/bin/python3 with python3-numpy is needed for the reference";
    }
    // Each length is clipped to the width of 4, with one row per length, flattened: 1 gives one
    // one, 3 gives three, and 9 fills the row.
    const auto mask = Supertonic3LatentSampler::mask({1, 3, 9}, 4);
    EXPECT_EQ(mask, (std::vector<float>{1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1}));

    // Two durations, 0.5 s and 1.0 s at 44100 Hz: 8 and 15 latent steps of 3072 samples.
    const auto sample = Supertonic3LatentSampler::sampleNoisyLatent({0.5f, 1.0f}, 44100, 512, 6, 24, tinysupertonic3::lcgSource(77));
    EXPECT_EQ(sample.dims.bsz, 2);
    EXPECT_EQ(sample.dims.channels, 144);
    EXPECT_EQ(sample.dims.length, 15);
    // The latent mask is 2 x 15, row by row: ones over the first 8 steps of the first item and
    // over all 15 of the second.
    std::vector<float> expectedMask(30, 0.0f);
    std::fill_n(expectedMask.begin(), 8, 1.0f);
    std::fill_n(expectedMask.begin() + 15, 15, 1.0f);
    EXPECT_EQ(sample.latentMask, expectedMask);

    // The reference uses the same LCG modulo 2^32, with its top 24 bits scaled into [0, 1). It
    // takes two draws per value in batch, channel, step order, floors u1 at 1e-4 before the log,
    // then zeroes the first item's steps 8 to 14. Draws are still spent on those padded steps, so
    // the two sequences stay aligned.
    const std::string reference = R"(
import json, numpy as np
s = 77
def u():
    global s
    s = (1664525 * s + 1013904223) & 0xFFFFFFFF
    return np.float32((s >> 8) / 16777216.0)
f = np.float32
out = np.empty(2 * 144 * 15, dtype=np.float32)
for k in range(out.size):
    u1, u2 = u(), u()
    out[k] = np.cos(f(6.283185) * u2) * np.sqrt(f(-2) * np.log(max(u1, f(0.0001))))
out = out.reshape(2, 144, 15)
out[0, :, 8:] = 0
print(json.dumps([float(v) for v in out.reshape(-1)]))
)";
    const auto run = testsupport::runCommand({"/usr/bin/python3", "-c", reference});
    ASSERT_EQ(run.status, 0);
    // The script prints the flattened latent as one JSON array.
    const auto expected = nlohmann::json::parse(run.output).get<std::vector<float>>();
    ASSERT_EQ(sample.noisyLatent.size(), expected.size());
    // A tolerance of 2e-6 absorbs differences between the C++ and NumPy single-precision cos, sqrt
    // and log.
    for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_NEAR(sample.noisyLatent[k], expected[k], 2e-6f) << k;

    // No durations: nothing to draw.
    const auto none = Supertonic3LatentSampler::sampleNoisyLatent({}, 44100, 512, 6, 24, tinysupertonic3::lcgSource(1));
    EXPECT_EQ(none.dims.length, 0);
    EXPECT_TRUE(none.noisyLatent.empty());
    // The system's source stays inside [0, 1).
    const auto system = Supertonic3LatentSampler::systemRandomSource();
    // Ten thousand draws must all lie in [0, 1).
    for (int k = 0; k < 10000; ++k) {
        const float u = system();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

TEST(Supertonic3Types, ComponentsStartEmpty) {
    // A store that has loaded nothing still reports the default configuration and no buckets, and
    // each accessor below throws notInitialized.
    Supertonic3ModelStore store(std::nullopt, platform::MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::defaultOption());
    EXPECT_EQ(store.config(), Supertonic3Config::defaults());
    EXPECT_TRUE(store.loadedBuckets().empty());
    for (const auto& access : std::vector<std::function<void()>>{[&] { store.textEncoder(); }, [&] { store.durationPredictor(); },
                                                                 [&] { store.vocoder(); }, [&] { store.repoDir(); },
                                                                 [&] { store.unicodeIndexerURL(); }}) {
        try {
            access();
            ADD_FAILURE() << "an empty store answered";
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.code(), Supertonic3Error::Code::notInitialized);
        }
    }
    // A freshly constructed manager reports itself as not available.
    Supertonic3Manager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(Supertonic3Manager::computeUnitsName(platform::MLComputeUnits::cpuAndGPU), "cpuAndGPU");
    // A value outside the named compute units maps to "unknown" instead of failing.
    EXPECT_EQ(Supertonic3Manager::computeUnitsName(static_cast<platform::MLComputeUnits>(9)), "unknown");
}

}  // namespace supertonic3_types_tests
