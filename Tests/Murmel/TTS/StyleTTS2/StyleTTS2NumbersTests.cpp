// The StyleTTS2 engine's own numbers: the error texts, the seeded noise and the Karras schedule against the
// script's independent Python and the published anchors, the glue between the models (durations,
// alignment, shift, blend, array conversion), the symbol table's encoding, and the reference mel against
// NumPy.
#include "Murmel/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2DiffusionSchedule.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2GlueOps.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2MultiArray.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"
#include "Murmel/TTS/StyleTTS2/TinyStyleTTS2.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2NoiseSource.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/Text/UTF8.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace styletts2_numbers_tests {

using namespace murmel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// ------------------------------------------------------------------------------- constants and errors

TEST(StyleTTS2Numbers, ErrorTextsNameTheEngineAndCarryTheirPayload) {
    // Each error is paired with the code and the full text it must carry.
    struct Case {
        StyleTTS2Error error;
        StyleTTS2Error::Code code;
        std::string text;
    };
    const std::vector<Case> cases{
        {StyleTTS2Error::noBucketAvailable(300), StyleTTS2Error::Code::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::textTooLong(300, 256), StyleTTS2Error::Code::textTooLong,
         "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::inferenceFailed("bert", "expected 2 outputs, got 3"), StyleTTS2Error::Code::inferenceFailed,
         "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 64]", "[1, 512, 128]"),
         StyleTTS2Error::Code::invalidTensorShape,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 128]"},
        {StyleTTS2Error::notInitialized(), StyleTTS2Error::Code::notInitialized,
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), StyleTTS2Error::Code::modelFileNotFound,
         "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", "bad graph"), StyleTTS2Error::Code::corruptedModel,
         "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (bad graph)"},
        {StyleTTS2Error::downloadFailed("offline"), StyleTTS2Error::Code::downloadFailed, "StyleTTS2 download failed: offline"},
        {StyleTTS2Error::unsupportedReferenceAudio("no such file"), StyleTTS2Error::Code::unsupportedReferenceAudio,
         "StyleTTS2 reference audio could not be loaded: no such file"},
        {StyleTTS2Error::phonemizationFailed("nothing"), StyleTTS2Error::Code::phonemizationFailed,
         "StyleTTS2 phonemization failed: nothing"},
    };
    // what() and errorDescription() give the same text for every case.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(std::string(c.error.what()), c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
    }
    // The payload accessors return the arguments the factories were given.
    const auto shape = StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 64]", "[1, 512, 128]");
    EXPECT_EQ(shape.text(), "bert.d_en");
    EXPECT_EQ(shape.expected(), "[1, C, 64]");
    EXPECT_EQ(shape.got(), "[1, 512, 128]");
    EXPECT_EQ(StyleTTS2Error::textTooLong(300, 256).maxLength(), 256);
    EXPECT_EQ(StyleTTS2Error::noBucketAvailable(257).tokenCount(), 257);
}

TEST(StyleTTS2Numbers, TheLongestChunkLeavesOneTokenOfTheLargestBucketForThePad) {
    // Checked at compile time: 255 characters plus one pad token fill the 256-token largest
    // bucket.
    static_assert(StyleTTS2Constants::maxPhonemeChunkChars() == 255);
    static_assert(StyleTTS2Constants::largestBucket() == StyleTTS2Constants::bucketTokenSizes.back());
    // 80 hops make one second of audio.
    static_assert(StyleTTS2Constants::hopSamples * 80 == StyleTTS2Constants::sampleRate);
    // The style vector is two halves of refSplit values each, which blendStyle splits below.
    static_assert(StyleTTS2Constants::refSplit * 2 == StyleTTS2Constants::styleDim);
}

// --------------------------------------------------------------------------------- noise and schedule

TEST(StyleTTS2Numbers, NoiseFollowsTheSeedAsThePythonSplitMixBoxMullerDoes) {
    // `argument` is the seed written as the script takes it; `seed` is the same value given to the
    // engine.
    struct Case {
        std::uint64_t seed;
        std::string argument;
        std::vector<float> anchors;  // the published first values
    };
    // The first two seeds are expected to begin with the same values; the last is checked only
    // against the script.
    const std::vector<Case> cases{
        {0, "0", {-0.538383f, 0.871572f, -0.178760f, -2.530051f}},
        {0xDEADBEEFCAFEBABEULL, "0xDEADBEEFCAFEBABE", {-0.538383f, 0.871572f, -0.178760f, -2.530051f}},
        {1, "1", {-0.028250f, -0.227920f, 0.103091f, -0.506204f}},
        {0xFFFFFFFFFFFFFFFFULL, "0xFFFFFFFFFFFFFFFF", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // The script is asked for the same 1280 values the engine draws.
        const auto python = tinystyletts2::scriptNumbers({"noise", c.argument, "1280"});
        // A skip inside the loop ends the whole test, not just this seed.
        if (!python) GTEST_SKIP() << "Debian's /usr/bin/python3 with NumPy is needed for the noise reference";
        StyleTTS2NoiseSource source(c.seed);
        const auto values = source.nextGaussianArray(1280);
        ASSERT_EQ(values.size(), python->size());
        // Every value must equal the script's double narrowed to float exactly, not merely be near
        // it.
        for (std::size_t k = 0; k < values.size(); ++k) ASSERT_EQ(values[k], static_cast<float>((*python)[k])) << k;
        for (std::size_t k = 0; k < c.anchors.size(); ++k) EXPECT_NEAR(values[k], c.anchors[k], 1e-6) << k;
    }
}

TEST(StyleTTS2Numbers, AnArrayDrawIsThatManySingleDrawsAndLeavesTheStateWhereTheyWould) {
    // Two sources with the same seed, one drawing an array and one drawing values singly.
    StyleTTS2NoiseSource arrays(1), singles(1);
    const auto four = arrays.nextGaussianArray(4);
    for (const float value : four) EXPECT_EQ(value, singles.nextGaussian());
    EXPECT_EQ(arrays.state, singles.state);
    // Four values take two uniforms each, so the state has advanced by eight increments: seed 1 +
    // 8 × 0x9E3779B97F4A7C15, wrapping modulo 2^64.
    EXPECT_EQ(arrays.state, 1 + 8 * 0x9E3779B97F4A7C15ULL);  // two uniforms per value
    EXPECT_EQ(arrays.nextGaussian(), singles.nextGaussian());
    const auto before = arrays.state;
    // A zero-length draw returns nothing and leaves the state untouched.
    EXPECT_TRUE(arrays.nextGaussianArray(0).empty());
    EXPECT_EQ(arrays.state, before);
    // A negative count throws invalid_argument.
    EXPECT_THROW(arrays.nextGaussianArray(-1), std::invalid_argument);
}

TEST(StyleTTS2Numbers, KarrasScheduleMatchesTheFormulaAndEndsInZero) {
    // The six anchors are five sigmas from sigmaMax down to sigmaMin, followed by the final 0.
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(
        StyleTTS2Constants::diffusionSteps, StyleTTS2Constants::sigmaMin, StyleTTS2Constants::sigmaMax,
        StyleTTS2Constants::rhoSchedule);
    const std::vector<double> anchors{3.0, 0.557915, 0.0703622, 0.00475782, 0.0001, 0.0};
    ASSERT_EQ(sigmas.size(), anchors.size());
    // The tolerance is absolute 1e-6 below 1 and relative above, so 3.0 is allowed 3e-6.
    for (std::size_t k = 0; k < anchors.size(); ++k) EXPECT_NEAR(sigmas[k], anchors[k], 1e-6 * std::max(1.0, anchors[k])) << k;
    EXPECT_EQ(sigmas.back(), 0.0);
    // Three more parameter sets, each compared with the script's values within 1e-12.
    for (const auto& [steps, smin, smax, rho] : std::vector<std::tuple<int, double, double, double>>{
             {5, 0.0001, 3.0, 9.0}, {2, 0.002, 80.0, 7.0}, {12, 0.01, 1.0, 3.0}}) {
        const auto python = tinystyletts2::scriptNumbers(
            {"karras", std::to_string(steps), std::to_string(smin), std::to_string(smax), std::to_string(rho)});
        if (!python) GTEST_SKIP() << "Debian's /usr/bin/python3 is needed for the schedule reference";
        const auto ours = StyleTTS2DiffusionSchedule::karrasSigmas(steps, smin, smax, rho);
        ASSERT_EQ(ours.size(), python->size());
        for (std::size_t k = 0; k < ours.size(); ++k) EXPECT_NEAR(ours[k], (*python)[k], 1e-12 * std::max(1.0, ours[k]));
    }
    // One step is refused with invalid_argument.
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.1, 1.0, 7.0), std::invalid_argument);
}

// --------------------------------------------------------------------------------------------- glue

std::shared_ptr<MLMultiArray> styleNumbersLogits(std::int64_t tokens, const std::vector<float>& values) {
    // The classes per token are the value count over the token count, e.g. 150 / 3 = 50.
    const auto classes = static_cast<std::int64_t>(values.size()) / tokens;
    // Shaped [1, T, C], as roundDurations requires.
    return MLMultiArray::make({1, tokens, classes}, MLMultiArrayDataType::float32, std::vector<double>(values.begin(), values.end()));
}

TEST(StyleTTS2Numbers, DurationsAreTheRoundedSigmoidSumsAndNeverBelowOne) {
    // Sums against a double-precision sigmoid sum rounded half away from zero.
    const auto expected = [](const std::vector<float>& row) {
        double sum = 0;
        for (const float x : row) sum += 1.0 / (1.0 + std::exp(-static_cast<double>(x)));
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(sum + 0.5)));
    };
    // The logit whose sigmoid is 0.4999, so four zeros and this one sum to 2.4999.
    const float justBelowHalf = static_cast<float>(std::log(0.4999 / 0.5001));
    struct Case {
        std::string label;
        std::int64_t tokens;
        std::vector<float> logits;
        std::vector<std::int64_t> durations;
    };
    // Traces: 50 sigmoids of -20 sum to about 1e-7, rounding to 0 and raised to 1; five zeros sum
    // to 2.5 and round to 3; rows [20,20,20,-20] and [20,-20,-20,-20] give about 3 and 1.
    std::vector<Case> cases{
        {"all -20 over 50 classes", 3, std::vector<float>(150, -20.0f), {1, 1, 1}},
        {"a sum of exactly 2.5", 1, {0, 0, 0, 0, 0}, {3}},
        {"a sum of 2.4999", 1, {0, 0, 0, 0, justBelowHalf}, {2}},
        {"+-20 counts the classes", 2, {20, 20, 20, -20, 20, -20, -20, -20}, {3, 1}},
        {"no token", 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A zero-token array is made directly, since styleNumbersLogits would divide by zero
        // tokens.
        const auto array = c.tokens == 0 ? MLMultiArray::make({1, 0, 5}, MLMultiArrayDataType::float32)
                                         : styleNumbersLogits(c.tokens, c.logits);
        EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*array), c.durations);
        // Each row's expected duration is recomputed with the reference rule as a cross-check.
        for (std::int64_t i = 0; i < c.tokens; ++i) {
            const auto classes = static_cast<std::int64_t>(c.logits.size()) / c.tokens;
            const std::vector<float> row(c.logits.begin() + i * classes, c.logits.begin() + (i + 1) * classes);
            EXPECT_EQ(c.durations[static_cast<std::size_t>(i)], expected(row));
        }
    }

    // Strided and half-precision logits are read by their indices.
    auto storage = std::make_shared<std::vector<float>>(std::vector<float>{20, 99, 20, 99, -20, 99, 20, 99, -20, 99, -20, 99});
    // Strides {12, 6, 2} put element [0, i, c] at 6i + 2c: row 0 reads 20, 20, -20 → 2 and row 1
    // reads 20, -20, -20 → 1.
    const auto strided = MLMultiArray::make(storage->data(), {1, 2, 3}, MLMultiArrayDataType::float32, {12, 6, 2}, {}, storage, 12);
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*strided), (std::vector<std::int64_t>{2, 1}));
    // Half-precision logits 20, 20, 20, -20 sum to about 3.
    const auto half = MLMultiArray::make({1, 1, 4}, MLMultiArrayDataType::float16, {20, 20, 20, -20});
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*half), (std::vector<std::int64_t>{3}));

    // A rank-2 array is refused, with a message naming duration_logits and the expected [1, T, C].
    try {
        StyleTTS2GlueOps::roundDurations(*MLMultiArray::make({3, 50}, MLMultiArrayDataType::float32));
        ADD_FAILURE() << "rank 2 accepted";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(std::string(error.what()), "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [3, 50]");
    }
    // A NaN logit throws instead of producing a duration.
    const auto nan = styleNumbersLogits(2, {1, 1, std::nanf(""), 1});
    EXPECT_THROW(StyleTTS2GlueOps::roundDurations(*nan), StyleTTS2Error);
}

TEST(StyleTTS2Numbers, AlignmentRowsCoverEachTokensFramesAndExpansionCopiesColumns) {
    struct Case {
        std::vector<std::int64_t> durations;
        std::vector<std::string> rows;
    };
    // Each token's row holds 1 in a run of frames as long as its duration, right after the
    // previous token's run; the total frames are the sum of the durations.
    for (const auto& c : std::vector<Case>{{{2, 1, 3}, {"110000", "001000", "000111"}}, {{1, 2}, {"100", "011"}}, {{4}, {"1111"}}}) {
        const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(c.durations);
        ASSERT_EQ(alignment.totalFrames, static_cast<std::int64_t>(c.rows[0].size()));
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            std::string row;
            for (std::int64_t t = 0; t < alignment.totalFrames; ++t) {
                // The matrix is tokens × frames in row-major order, so token i at frame t sits at
                // i × totalFrames + t.
                row += alignment.matrix[i * static_cast<std::size_t>(alignment.totalFrames) + static_cast<std::size_t>(t)] == 1.0f ? '1' : '0';
            }
            EXPECT_EQ(row, c.rows[i]);
        }
    }
    // A zero duration is refused.
    EXPECT_THROW(StyleTTS2GlueOps::buildAlignmentMatrix({1, 0}), StyleTTS2Error);

    // Expansion against a plain triple loop: each token's column repeated for its frames.
    const std::vector<std::int64_t> durations{2, 1, 3};
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const std::vector<float> features{1, 2, 3, 10, 20, 30};  // 2 channels × 3 tokens
    // The result is channels × frames: channel 0 [1, 2, 3] with durations 2, 1, 3 becomes 1, 1, 2,
    // 3, 3, 3.
    const auto expanded = StyleTTS2GlueOps::matmulAligned(features, 2, 3, alignment.matrix, alignment.totalFrames);
    EXPECT_EQ(expanded, (std::vector<float>{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
    // A token count that disagrees with the alignment rows is refused.
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned(features, 2, 4, alignment.matrix, alignment.totalFrames), StyleTTS2Error);
}

TEST(StyleTTS2Numbers, TransposeShiftAndBlend) {
    // A 2 × 3 row-major block becomes 3 × 2.
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    // Three values cannot be a 2 × 2 block.
    EXPECT_THROW(StyleTTS2GlueOps::transposeLast2D({1, 2, 3}, 2, 2), StyleTTS2Error);
    // Each row moves right by one and repeats its first value: {1, 2, 3, 4} becomes {1, 1, 2, 3},
    // and two rows of two shift independently, while a single value stays as it is.
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({1, 2, 3, 4}, 1, 4), (std::vector<float>{1, 1, 2, 3}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({1, 2, 5, 6}, 2, 2), (std::vector<float>{1, 1, 5, 5}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({7}, 1, 1), (std::vector<float>{7}));
    // An empty input with a zero length is refused.
    EXPECT_THROW(StyleTTS2GlueOps::hifiganShift({}, 2, 0), StyleTTS2Error);

    // Distinct, non-overlapping values, so each output element shows which input it came from.
    std::vector<float> sampled(256), reference(256);
    for (int i = 0; i < 256; ++i) {
        sampled[static_cast<std::size_t>(i)] = static_cast<float>(i);
        reference[static_cast<std::size_t>(i)] = static_cast<float>(-i) - 0.5f;
    }
    // With alpha 1 and beta 0, ref is the sampled first half and s is the reference second half.
    const auto [refOnly, sOnly] = StyleTTS2GlueOps::blendStyle(sampled, reference, 1.0f, 0.0f);
    EXPECT_EQ(refOnly, std::vector<float>(sampled.begin(), sampled.begin() + 128));
    EXPECT_EQ(sOnly, std::vector<float>(reference.begin() + 128, reference.end()));
    const auto [ref, s] = StyleTTS2GlueOps::blendStyle(sampled, reference, 0.3f, 0.7f);
    for (std::size_t i = 0; i < 128; ++i) {
        // ref mixes the first halves as alpha × sampled + (1 − alpha) × reference, and s mixes the
        // second halves with beta the same way.
        EXPECT_FLOAT_EQ(ref[i], 0.3f * sampled[i] + 0.7f * reference[i]);
        EXPECT_FLOAT_EQ(s[i], 0.7f * sampled[128 + i] + (1.0f - 0.7f) * reference[128 + i]);
    }
    // Each input must hold 256 values; a 255-value or 300-value vector is refused.
    EXPECT_THROW(StyleTTS2GlueOps::blendStyle(std::vector<float>(255), reference, 0.3f, 0.7f), StyleTTS2Error);
    EXPECT_THROW(StyleTTS2GlueOps::blendStyle(sampled, std::vector<float>(300), 0.3f, 0.7f), StyleTTS2Error);
}

TEST(StyleTTS2Numbers, ArraysAreMadeAndReadInRowMajorOrder) {
    // Row-major: index [0, 1, 0] is flat position 3, which holds 4.
    const auto floats = StyleTTS2MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(floats->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(StyleTTS2MultiArray::shape(*floats), (MLMultiArray::Shape{1, 2, 3}));
    EXPECT_EQ(floats->valueAt({0, 1, 0}), 4.0);
    const auto ints = StyleTTS2MultiArray::makeInt32({7, -8}, {2});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::int32);
    // Int32 arrays are read out as floats.
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ints), (std::vector<float>{7.0f, -8.0f}));
    // An empty shape makes a one-element scalar.
    EXPECT_EQ(StyleTTS2MultiArray::makeFloat32({2.5f}, {})->count(), 1);
    // Three values do not fill a 2 × 2 shape.
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32({1, 2, 3}, {2, 2}), StyleTTS2Error);
    EXPECT_EQ(StyleTTS2MultiArray::makeInt32({9}, {})->valueAt({0}), 9.0);
}

TEST(StyleTTS2Numbers, ExtractionWidensNarrowsAndFollowsStrides) {
    const auto half = MLMultiArray::make({2}, MLMultiArrayDataType::float16, {0.5, -2.0});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*half), (std::vector<float>{0.5f, -2.0f}));
    // Narrowing to float turns 1e40, beyond the float range, into infinity.
    const auto wide = MLMultiArray::make({3}, MLMultiArrayDataType::float64, {0.1, 1e40, -3.0});
    const auto narrowed = StyleTTS2MultiArray::extractFloats(*wide);
    EXPECT_EQ(narrowed[0], 0.1f);
    EXPECT_TRUE(std::isinf(narrowed[1]));
    auto storage = std::make_shared<std::vector<float>>(std::vector<float>{1, -1, 2, -1, 3, -1});
    // A stride of 2 reads 1, 2, 3 and skips the -1 fillers.
    const auto strided = MLMultiArray::make(storage->data(), {3}, MLMultiArrayDataType::float32, {2}, {}, storage, 6);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*strided), (std::vector<float>{1, 2, 3}));
}

// ----------------------------------------------------------------------------------------- symbols

std::vector<std::int32_t> styleNumbersEncode(const std::u32string& text, bool pad = true) {
    // Builds the UTF-8 text from code points so each case can name its scalars exactly.
    std::string utf8;
    for (const char32_t c : text) platform::utf8::append(utf8, c);
    return StyleTTS2TextCleaner::encode(utf8, pad);
}

TEST(StyleTTS2Numbers, SymbolTableHasTheListedIdsAndEncodesWholeCharacters) {
    ASSERT_EQ(StyleTTS2TextCleaner::vocabularySize(), 177);
    ASSERT_EQ(StyleTTS2TextCleaner::dictionary().size(), 177u);
    // Ids against the table's code points (first, last and the multi-scalar symbol of each group).
    const std::vector<std::pair<std::int32_t, std::u32string>> listed{
        {0, U"$"},   {1, U";"},     {9, U"\u2014"}, {16, U" "},      {17, U"A"},      {42, U"Z"},      {43, U"a"},
        {68, U"z"},  {69, U"\u0251"}, {78, U"\u00E7"}, {112, U"\u014B"}, {137, U"\u2C71"}, {156, U"\u02C8"},
        {158, U"\u02D0"}, {168, U"\u02DE"}, {173, U"\u2198"}, {174, U"'\u0329"}, {175, U"'"}, {176, U"\u1D7B"}};
    for (const auto& [id, symbol] : listed) {
        std::string utf8;
        for (const char32_t c : symbol) platform::utf8::append(utf8, c);
        // Each listed id indexes its symbol, and the dictionary maps the symbol back to the same
        // id.
        EXPECT_EQ(StyleTTS2TextCleaner::symbols()[static_cast<std::size_t>(id)], utf8) << id;
        EXPECT_EQ(StyleTTS2TextCleaner::dictionary().at(utf8), id);
    }

    struct Case {
        std::string label;
        std::u32string text;
        bool pad;
        std::vector<std::int32_t> ids;
    };
    // With the pad, encode puts id 0 in front and nothing after, so the empty text gives {0}; a
    // base letter with a combining mark is looked up as one character and dropped when the table
    // lacks it, while decomposed and precomposed ç both map to 78.
    const std::vector<Case> cases{
        {"hɛˈloʊ", U"h\u025B\u02C8lo\u028A", true, {0, 50, 86, 156, 54, 57, 135}},
        {"space", U" ", false, {16}},
        {"exclamation", U"!", false, {5}},
        {"pad symbol", U"$", false, {0}},
        {"digits, tabs and line feeds vanish", U"a1\tb\n", false, {43, 44}},
        {"n with U+0329 is one unknown character", U"n\u0329", false, {}},
        {"apostrophe with U+0329", U"'\u0329", false, {174}},
        {"plain apostrophe", U"'", false, {175}},
        {"decomposed ç", U"c\u0327", false, {78}},
        {"precomposed ç", U"\u00E7", false, {78}},
        {"empty with the pad", U"", true, {0}},
        {"empty without", U"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(styleNumbersEncode(c.text, c.pad), c.ids);
    }
    // The invalid byte 0xFF is dropped, and the letters on either side still encode.
    EXPECT_EQ(StyleTTS2TextCleaner::encode(std::string("a\xFF" "b"), false), (std::vector<std::int32_t>{43, 44}));
}

// ---------------------------------------------------------------------------------- reference mel

StyleTTS2MelExtractor styleNumbersExtractor() {
    // Built from the engine's constants, the same setup the reference mel is compared with.
    return StyleTTS2MelExtractor(StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength,
                                 StyleTTS2Constants::melHopLength, StyleTTS2Constants::melNMels,
                                 StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
                                 StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
}

TEST(StyleTTS2Numbers, MelMatchesNumPyForShortAndLongRecordings) {
    const auto extractor = styleNumbersExtractor();
    testsupport::TemporaryDirectory scratch;
    // A fixed seed keeps the noise the same on every run; each recording is noise with a standard
    // deviation of 0.1 plus a 440 Hz sine of amplitude 0.3.
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    // The frame count is samples / 300 + 1 in integer division: 0 and 299 give 1, 300 gives 2,
    // 1500 gives 6, 24000 gives 81.
    for (const auto& c : std::vector<Case>{{0, 1}, {1, 1}, {299, 1}, {300, 2}, {1500, 6}, {24000, 81}}) {
        SCOPED_TRACE(c.samples);
        std::vector<float> audio(c.samples);
        for (std::size_t k = 0; k < audio.size(); ++k) {
            audio[k] = normal(random) + 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(k) / 24000.0f);
        }
        const auto ours = extractor.compute(audio);
        EXPECT_EQ(ours.frames, c.frames);
        ASSERT_EQ(ours.mel.size(), static_cast<std::size_t>(80 * c.frames));
        const auto numpy = tinystyletts2::melReference(scratch.path(), audio);
        // The skip ends the whole test once the NumPy reference is unavailable.
        if (!numpy) GTEST_SKIP() << "Debian's /usr/bin/python3 with NumPy is needed for the mel reference";
        ASSERT_EQ(numpy->second, ours.frames);
        const auto d = tinystyletts2::deviation(ours.mel, numpy->first);
        // The bound is absolute; the scale is only printed to help read a failure.
        EXPECT_LE(d.worst, 1e-4) << "scale " << d.scale;
    }
    // Silence is ln(1e-5) lifted by the mean and scaled: (ln(1e-5) + 4) / 4 in every band.
    const auto silent = extractor.compute({});
    ASSERT_EQ(silent.frames, 1);
    // ln(1e-5) ≈ −11.5129; adding 4 and dividing by 4 gives about −1.878231.
    for (const float v : silent.mel) EXPECT_NEAR(v, -1.878231f, 1e-6f);
}

TEST(StyleTTS2Numbers, WindowFilterbankAndMirroring) {
    const auto extractor = styleNumbersExtractor();
    const auto& window = extractor.window();
    ASSERT_EQ(window.size(), 2048u);
    // 424 zeros at each end leave 2048 − 2 × 424 = 1200 nonzero points centred in the frame.
    for (std::size_t k = 0; k < 424; ++k) {
        EXPECT_EQ(window[k], 0.0f);
        EXPECT_EQ(window[2047 - k], 0.0f);
    }
    EXPECT_FLOAT_EQ(window[1024], 1.0f);
    EXPECT_GT(window[2047 - 424], 0.0f) << "periodic: the window's last point is not 0";
    // 2048 / 2 + 1 = 1025 frequency bins.
    EXPECT_EQ(extractor.nFreqBins(), 1025);
    const auto& bank = extractor.melFilterbankFlat();
    ASSERT_EQ(bank.size(), 80u * 1025u);
    for (int band = 0; band < 80; ++band) {
        // The top bin, 1024, carries no weight in any of the 80 bands.
        EXPECT_EQ(bank[static_cast<std::size_t>(band) * 1025 + 1024], 0.0f) << "the 8000 Hz bin, band " << band;
    }
    // Every filter weight lies between 0 and 1.
    EXPECT_TRUE(std::all_of(bank.begin(), bank.end(), [](float w) { return w >= 0.0f && w <= 1.0f; }));

    // Mirroring skips the edge value: {1, 2, 3, 4} padded by 2 becomes 3, 2 | 1, 2, 3, 4 | 3, 2.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2, 3, 4}, 2), (std::vector<float>{3, 2, 1, 2, 3, 4, 3, 2}));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2}, 3), (std::vector<float>{2, 2, 2, 1, 2, 1, 1, 1}));
    // An empty input gives zeros on both sides, and a pad of 0 returns the input unchanged.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({}, 2), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({5, 6}, 0), (std::vector<float>{5, 6}));
    // A window length of 4096, longer than the 2048-point FFT, is refused with invalid_argument.
    EXPECT_THROW(StyleTTS2MelExtractor(2048, 4096, 300, 80, 16000, -4, 4, 1e-5f), std::invalid_argument);
}

}  // namespace styletts2_numbers_tests
