// The seeded generator and its noise against published vectors and the Python reference, flow decoding's
// output handling, the embedding lookup and the frame budget.
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Murmel/TTS/Shared/SeededRNG.hpp"
#include "Murmel/TTS/Shared/SplitMix64.hpp"
#include "Platform/ML/Float16.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using PocketFlowType = platform::MLMultiArrayDataType;

namespace {

// The first four SplitMix64 outputs from seed 0 become the four state words of SeededRNG.
TEST(SeededRNGTest, SeedZeroGivesThePublishedSplitMixAndXoshiroSequences) {
    SplitMix64 splitmix(0);
    const std::uint64_t published[] = {0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL};
    for (const std::uint64_t value : published) EXPECT_EQ(splitmix.next(), value);
    SeededRNG rng(0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rng.state[i], published[i]);
    EXPECT_EQ(rng.next(), 0x99EC5F36CB75F2B4ULL);
    EXPECT_EQ(rng.next(), 0xBF6E1F784956452AULL);
    // Rotating left by one moves the top bit to bit 0, so 0x8000000000000001 becomes binary 11,
    // which is 3.
    EXPECT_EQ(SeededRNG::rotl(0x8000000000000001ULL, 1), 3ULL);
}

TEST(SeededRNGTest, DrawsBoundedValuesAndNoiseAsTheReferenceDoes) {
    testsupport::TemporaryDirectory scratch;
    // Seeds 0, 42 and the all-ones value.
    for (const std::uint64_t seed : {0ULL, 42ULL, 0xFFFFFFFFFFFFFFFFULL}) {
        SCOPED_TRACE(seed);
        // runScript returns nothing when the Python reference cannot run, and the test is then
        // skipped.
        const auto expected = tinypockettts::runScript("rng", {std::to_string(seed), "2000", (scratch / "rng.json").string()});
        if (!expected) GTEST_SKIP() << "Debian's /usr/bin/python3 with python3-numpy is needed for the reference";
        SeededRNG rng(seed);
        // The reference gives the raw 64-bit outputs as decimal strings, so they are compared as
        // text.
        for (const auto& value : (*expected)["xoshiro"]) ASSERT_EQ(std::to_string(rng.next()), value.get<std::string>());
        // 2000 draws below 2^24 + 1 meet the rare rejection several times.
        SeededRNG bounded(seed);
        // 16777217 is 2^24 + 1.
        for (const auto& value : (*expected)["below"]) ASSERT_EQ(bounded.nextBelow(16777217u), value.get<std::uint32_t>());
        SeededRNG gaussian(seed);
        std::vector<float> noise(2000);
        gaussian.fillGaussian(noise.data(), noise.size(), 0.7f);
        const auto reference = (*expected)["gaussian"].get<std::vector<double>>();
        for (std::size_t i = 0; i < noise.size(); ++i) {
            // log and cos may differ from the reference's by an ulp or two.
            ASSERT_NEAR(noise[i], reference[i], 2e-6 * std::max(1.0, std::abs(reference[i]))) << i;
        }
        // The next raw output after the noise matches the reference's, so both consumed the same
        // number of generator outputs.
        EXPECT_EQ(std::to_string(gaussian.next()), (*expected)["after_gaussian"].get<std::string>());
    }
}

TEST(SeededRNGTest, BoundedDrawUsesOneOutputsLowBitsAndZeroTemperatureStillAdvances) {
    // plain replays drawing's raw outputs, so each bounded draw can be computed by hand.
    SeededRNG drawing(99), plain(99);
    int rejections = 0;
    for (int i = 0; i < 500; ++i) {
        const std::uint64_t raw = plain.next();
        // The low 32 bits of the raw output times the bound; the high 32 bits of this product are
        // the drawn value.
        const auto m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(raw)) * 16777217ULL;
        // A low half below 16776961, which is 2^32 mod 16777217, would be rejected and cost
        // another output, so the comparison stops at the first rejection.
        if (static_cast<std::uint32_t>(m) < 16776961u) {
            ++rejections;
            break;
        }
        // Until then, each bounded draw equals the high half of that product.
        ASSERT_EQ(drawing.nextBelow(16777217u), static_cast<std::uint32_t>(m >> 32));
    }
    // A bound of 1 leaves 0 as the only possible value.
    EXPECT_EQ(drawing.nextBelow(1u), 0u);

    SeededRNG silent(5), counted(5);
    std::vector<float> noise(32, 1.0f);
    // At temperature 0 every value comes out as zero of either sign, overwriting the 1.0 fill.
    silent.fillGaussian(noise.data(), noise.size(), 0.0f);
    for (const float value : noise) EXPECT_EQ(std::abs(value), 0.0f);
    for (int i = 0; i < 64; ++i) counted.nextBelow(16777217u);
    // 32 noise values consumed the same outputs as 64 bounded draws below 2^24 + 1, so zero
    // temperature still advances the generator by two draws per value.
    EXPECT_EQ(silent.next(), counted.next());
}

// Fixture for the flow decoder, also the base of the Mimi fixture. models_ owns each scripted
// model, and noise_ and conditioning_ hold what the latest flow prediction was given.
class PocketTtsFlowTest : public ::testing::Test {
protected:
    // A flow decoder that returns `outputs` and records the noise and conditioning it was given.
    std::shared_ptr<platform::MLModel> decoder(std::function<platform::MLFeatureDictionary()> outputs) {
        // The decoder takes 1024 conditioning floats and 32 noise values.
        auto description = MLModelDescription{}
                               .addInput(MLFeatureDescription::multiArray("transformer_out", {1, 1024}, PocketFlowType::float32))
                               .addInput(MLFeatureDescription::multiArray("latent_init", {1, 32}, PocketFlowType::float32));
        // Declared as returned, so that the runtime hands the values over unconverted.
        for (const auto& [name, value] : outputs()) {
            const auto& array = value.multiArrayValue();
            description.addOutput(MLFeatureDescription::multiArray(name, array->shape(), array->dataType()));
        }
        models_.push_back(std::make_unique<testsupport::ScriptedModel>(
            description, [this, outputs](const platform::MLFeatureProvider& in, platform::MLState*) {
                // Each prediction overwrites noise_ and conditioning_, so they describe the latest
                // call.
                noise_ = in.featureValue("latent_init")->multiArrayValue()->floatValues();
                conditioning_ = in.featureValue("transformer_out")->multiArrayValue()->floatValues();
                return outputs();
            }));
        // File names count the models, so each load uses its own path.
        return models_.back()->load(directory_.path(), "Flow" + std::to_string(models_.size()) + ".mlmodelc");
    }

    // Returns a [1, count] array of start, start + 0.25 and so on. For the counts used here every
    // value is a multiple of 0.25 no larger than 480.25, which float16 holds exactly, so
    // half-precision arrays read back the same numbers as float32 ones.
    static std::shared_ptr<MLMultiArray> values(std::int64_t count, PocketFlowType type, float start = 0.5f) {
        std::vector<double> numbers;
        for (std::int64_t i = 0; i < count; ++i) numbers.push_back(start + 0.25 * static_cast<double>(i));
        return MLMultiArray::make({1, count}, type, numbers);
    }

    testsupport::TemporaryDirectory directory_;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> models_;
    std::vector<float> noise_, conditioning_;
};

TEST_F(PocketTtsFlowTest, DecodesWithSeededNoiseAndChecksWhatTheModelReturns) {
    // 1200 floats valued by their index, longer than the decoder's 1024.
    auto hidden = MLMultiArray::make({1, 1, 1200}, PocketFlowType::float32);
    for (int i = 0; i < 1200; ++i) hidden->data<float>()[i] = static_cast<float>(i);
    // twin repeats rng's draws so the test can predict the noise.
    SeededRNG rng(11), twin(11);
    const auto latent = PocketTtsSynthesizer::flowDecode(
        *hidden, 0.49f, *decoder([] { return platform::MLFeatureDictionary{{"latent_final", values(32, PocketFlowType::float32)}}; }), rng);
    EXPECT_EQ(latent, values(32, PocketFlowType::float32)->floatValues());
    std::vector<float> expectedNoise(32);
    twin.fillGaussian(expectedNoise.data(), 32, 0.49f);
    // The noise passed to the decoder equals 32 draws from the same seed at the same temperature.
    EXPECT_EQ(noise_, expectedNoise);
    ASSERT_EQ(conditioning_.size(), 1024u);
    // Only the first 1024 floats go in, so the last one is 1023.
    EXPECT_EQ(conditioning_.back(), 1023.0f);
    // rng advanced exactly as far as the 32 noise values required.
    EXPECT_EQ(rng.next(), twin.next());

    // Half precision reads as the same values; a lone output of another name is the latent.
    EXPECT_EQ(PocketTtsSynthesizer::flowDecode(
                  *hidden, 0.7f, *decoder([] { return platform::MLFeatureDictionary{{"latent_final", values(40, PocketFlowType::float16)}}; }), rng),
              values(32, PocketFlowType::float32)->floatValues());
    EXPECT_EQ(PocketTtsSynthesizer::flowDecode(
                  *hidden, 0.7f, *decoder([] { return platform::MLFeatureDictionary{{"var_88", values(32, PocketFlowType::float32, 2.0f)}}; }), rng),
              values(32, PocketFlowType::float32, 2.0f)->floatValues());

    struct Bad {
        std::string name;
        std::function<platform::MLFeatureDictionary()> outputs;
        std::string message;
    };
    // Each bad output is refused with a message naming what was missing, the count found or the
    // type.
    const std::vector<Bad> bad = {
        {"no output", [] { return platform::MLFeatureDictionary{}; }, "Processing failed: Missing fused flow decoder latent_final output"},
        {"short latent", [] { return platform::MLFeatureDictionary{{"latent_final", values(31, PocketFlowType::float32)}}; },
         "Processing failed: Fused flow decoder latent_final output holds 31 values, expected at least 32"},
        {"integer latent", [] { return platform::MLFeatureDictionary{{"latent_final", values(32, PocketFlowType::int32)}}; },
         "Processing failed: Fused flow decoder latent_final output is Int32, expected floating-point values"},
    };
    for (const auto& b : bad) {
        try {
            PocketTtsSynthesizer::flowDecode(*hidden, 0.7f, *decoder(b.outputs), rng);
            ADD_FAILURE() << b.name << " was accepted";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.what(), b.message) << b.name;
        }
    }
    // A transformer output shorter than the decoder's conditioning is refused before the model runs.
    EXPECT_THROW(PocketTtsSynthesizer::flowDecode(*MLMultiArray::make({1, 1, 1000}, PocketFlowType::float32), 0.7f,
                                                  *decoder([] { return platform::MLFeatureDictionary{}; }), rng),
                 PocketTTSError);
}

// A Mimi decoder that returns `outputs` (declared as returned) and records the inputs it was given.
class PocketTtsMimiStepTest : public PocketTtsFlowTest {
protected:
    // Builds a scripted Mimi decoder with a [1, 32] latent input and one [1, 4] input per state
    // name.
    std::shared_ptr<platform::MLModel> mimi(const std::vector<std::string>& stateInputs, std::function<platform::MLFeatureDictionary()> outputs) {
        MLModelDescription description;
        description.addInput(MLFeatureDescription::multiArray("latent", {1, 32}, PocketFlowType::float32));
        for (const auto& name : stateInputs) description.addInput(MLFeatureDescription::multiArray(name, {1, 4}, PocketFlowType::float32));
        for (const auto& [name, value] : outputs()) {
            description.addOutput(MLFeatureDescription::multiArray(name, value.multiArrayValue()->shape(), value.multiArrayValue()->dataType()));
        }
        models_.push_back(std::make_unique<testsupport::ScriptedModel>(
            description, [this, outputs](const platform::MLFeatureProvider& in, platform::MLState*) {
                // Records only the input names, to check which states were sent.
                inputs_ = in.featureNames();
                return outputs();
            }));
        return models_.back()->load(directory_.path(), "Mimi" + std::to_string(models_.size()) + ".mlmodelc");
    }

    std::set<std::string> inputs_;
};

TEST_F(PocketTtsMimiStepTest, StepsFeedStatesBackAndCheckTheAudio) {
    const std::vector<float> latent(32, 0.5f);
    // No state pairs: only the latent goes in, and the state is left as it was.
    PocketTtsMimiKeys keys;
    keys.audioOutput = "audio";
    PocketTtsSynthesizer::MimiState state;
    // A state tensor that no mapping names.
    state.tensors["unpaired"] = MLMultiArray::make({1, 4}, PocketFlowType::float32);
    const auto unpaired = state.tensors["unpaired"];
    auto samples = PocketTtsSynthesizer::runMimiDecoder(
        latent, state, *mimi({}, [] { return platform::MLFeatureDictionary{{"audio", values(1920, PocketFlowType::float32)}}; }), keys);
    EXPECT_EQ(inputs_, (std::set<std::string>{"latent"}));
    EXPECT_EQ(samples, values(1920, PocketFlowType::float32)->floatValues());
    // Still the same array object, compared by pointer.
    EXPECT_EQ(state.tensors.at("unpaired"), unpaired);

    // A paired state goes in under its input's name and is replaced by the output's array itself.
    keys.stateMapping = {{"conv0_prev", "next_9"}};
    state.tensors["conv0_prev"] = MLMultiArray::make({1, 4}, PocketFlowType::float32);
    // next is the array the model returns as the state's new value.
    const auto next = MLMultiArray::make({1, 4}, PocketFlowType::float32, {1, 2, 3, 4});
    // Half-precision audio reads as the same values; strided storage is read through its strides.
    auto storage = std::make_shared<std::vector<float>>(3840, -9.0f);
    // Even indices hold the samples, cycling from 0.5 to 16.25 every 64. Odd indices keep -9,
    // which a read that ignored the stride of 2 would return.
    for (int i = 0; i < 1920; ++i) (*storage)[static_cast<std::size_t>(2 * i)] = 0.5f + 0.25f * static_cast<float>(i % 64);
    // The strides {3840, 3840, 2} step two floats per sample.
    auto strided = MLMultiArray::make(storage->data(), {1, 1, 1920}, PocketFlowType::float32, {3840, 3840, 2}, {}, storage);
    for (const auto& audio : {values(1920, PocketFlowType::float16), strided}) {
        const auto model = mimi({"conv0_prev"}, [&] { return platform::MLFeatureDictionary{{"audio", audio}, {"next_9", next}}; });
        // Each pass feeds the held conv0_prev and replaces it with next.
        samples = PocketTtsSynthesizer::runMimiDecoder(latent, state, *model, keys);
        EXPECT_EQ(inputs_, (std::set<std::string>{"conv0_prev", "latent"}));
        EXPECT_EQ(samples, audio->floatValues());
        // Compared by pointer: the state holds next itself.
        EXPECT_EQ(state.tensors.at("conv0_prev"), next);
    }
    // After the loop, samples come from the strided array, whose first 64 samples run from 0.5 to
    // 16.25.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(samples[static_cast<std::size_t>(i)], 0.5f + 0.25f * static_cast<float>(i));

    struct Bad {
        std::string name;
        PocketTtsMimiKeys keys;
        std::function<platform::MLFeatureDictionary()> outputs;
        std::string message;
    };
    // The mapping names a state that the MimiState does not hold.
    PocketTtsMimiKeys missingState = keys;
    missingState.stateMapping = {{"conv0_first", "next_9"}};
    // The mapping names an output that the model does not return.
    PocketTtsMimiKeys missingOutput = keys;
    missingOutput.stateMapping = {{"conv0_prev", "next_10"}};
    const auto audio = [] { return platform::MLFeatureDictionary{{"audio", values(1920, PocketFlowType::float32)}, {"next_9", MLMultiArray::make({1, 4}, PocketFlowType::float32)}}; };
    const std::vector<Bad> bad = {
        {"state not held", missingState, audio, "Processing failed: Mimi state missing tensor 'conv0_first'"},
        {"state output absent", missingOutput, audio, "Processing failed: Missing Mimi state output: next_10 (for conv0_prev)"},
        {"short audio", keys, [] { return platform::MLFeatureDictionary{{"audio", values(1000, PocketFlowType::float32)}, {"next_9", MLMultiArray::make({1, 4}, PocketFlowType::float32)}}; },
         "Processing failed: Mimi audio output holds 1000 values, expected at least 1920"},
        {"integer audio", keys, [] { return platform::MLFeatureDictionary{{"audio", values(1920, PocketFlowType::int32)}, {"next_9", MLMultiArray::make({1, 4}, PocketFlowType::float32)}}; },
         "Processing failed: Mimi audio output is Int32, expected floating-point values"},
        {"no audio", keys, [] { return platform::MLFeatureDictionary{{"next_9", MLMultiArray::make({1, 4}, PocketFlowType::float32)}}; },
         "Processing failed: Missing Mimi audio output"},
    };
    for (const auto& b : bad) {
        try {
            PocketTtsSynthesizer::runMimiDecoder(latent, state, *mimi({"conv0_prev"}, b.outputs), b.keys);
            ADD_FAILURE() << b.name << " was accepted";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.what(), b.message) << b.name;
        } catch (const std::exception& error) {
            ADD_FAILURE() << b.name << ": " << error.what();
        }
    }
    // A latent of 31 floats is refused.
    EXPECT_THROW(PocketTtsSynthesizer::runMimiDecoder(std::vector<float>(31), state, *mimi({}, audio), keys), PocketTTSError);
}

TEST(PocketTtsSynthesizerStepsTest, SequencesEmbeddingsAndFrameBudgets) {
    const auto nan = PocketTtsSynthesizer::createNaNSequence();
    EXPECT_EQ(nan->shape(), (MLMultiArray::Shape{1, 1, 32}));
    // Checked by bits because NaN never compares equal to itself; 0x7FC00000 is the positive quiet
    // NaN.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(nan->data<float>()[i]), 0x7FC00000u);
    EXPECT_EQ(PocketTtsSynthesizer::createBosEmbedding(std::vector<float>(32, 1.0f))->shape(), (MLMultiArray::Shape{32}));
    // A longer latent keeps its first 32 values.
    EXPECT_EQ(PocketTtsSynthesizer::createSequenceFromLatent(std::vector<float>(40, 2.0f))->floatValues(), std::vector<float>(32, 2.0f));
    // Shorter latents are refused, and so is an empty start embedding.
    EXPECT_THROW(PocketTtsSynthesizer::createSequenceFromLatent(std::vector<float>(31)), PocketTTSError);
    EXPECT_THROW(PocketTtsSynthesizer::createBosEmbedding({}), PocketTTSError);

    PocketTtsConstantsBundle constants;
    // 4001 rows of 1024 floats. Column 7 of each row holds the row index, so the row picked can be
    // read back.
    constants.textEmbedTable.resize(4001 * 1024);
    for (std::size_t row = 0; row < 4001; ++row) constants.textEmbedTable[row * 1024 + 7] = static_cast<float>(row);
    {
        testsupport::ScopedLogCapture logs;
        // -5 clamps to row 0 and 4001 clamps to row 4000, the last row, each with a warning; 17 is
        // in range.
        const auto rows = PocketTtsSynthesizer::embedTokens({-5, 4001, 17}, constants);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0][7], 0.0f);
        EXPECT_EQ(rows[1][7], 4000.0f);
        EXPECT_EQ(rows[2][7], 17.0f);
        EXPECT_EQ(rows[2].size(), 1024u);
        EXPECT_EQ(logs->messages("PocketTtsSynthesizer"),
                  (std::vector<std::string>{"Token ID -5 out of range [0, 4001), clamping", "Token ID 4001 out of range [0, 4001), clamping"}));
    }
    // No tokens give no rows.
    EXPECT_TRUE(PocketTtsSynthesizer::embedTokens({}, constants).empty());
    // A table without rows has nothing to clamp to.
    EXPECT_THROW(PocketTtsSynthesizer::embedTokens({0}, PocketTtsConstantsBundle{}), PocketTTSError);

    const std::vector<std::pair<std::string, std::int64_t>> budgets = {
        {"", 25}, {"one", 37}, {"two words", 50}, {"two  words", 50}, {" a b c d e f g h i j ", 150}, {"tab\tseparated", 37}};
    for (const auto& [text, frames] : budgets) EXPECT_EQ(PocketTtsSynthesizer::estimateMaxFrames(text), frames) << text;
}

TEST(PocketTtsSynthesizerStepsTest, GenerationCompletesUnlessTheCacheRanOut) {
    struct Case {
        std::int64_t limit, position;
        std::optional<std::int64_t> eos;
        std::int64_t after;
        bool fails;
    };
    // Arguments are frame limit, conditioning end, EOS frame if one was seen, frames after EOS,
    // and capacity. Failure comes only when position + limit reaches 512 and generation did not
    // finish within the limit. With 412 + 100 = 512, no EOS fails, EOS at 97 ends at 100 and
    // passes, and EOS at 98 needs 101 and fails. Limit 99 stays at 511 and passes. 600 is already
    // past capacity.
    const Case cases[] = {{100, 412, std::nullopt, 3, true}, {100, 412, 97, 3, false}, {100, 412, 98, 3, true},
                          {99, 412, std::nullopt, 3, false}, {99, 412, 98, 3, false}, {0, 600, std::nullopt, 3, true}};
    for (const auto& c : cases) {
        if (!c.fails) {
            EXPECT_NO_THROW(PocketTtsSynthesizer::validateGenerationCompleted(c.limit, c.position, c.eos, c.after, 512)) << c.limit;
            continue;
        }
        try {
            PocketTtsSynthesizer::validateGenerationCompleted(c.limit, c.position, c.eos, c.after, 512);
            ADD_FAILURE() << "limit " << c.limit << " passed";
        } catch (const PocketTTSError& error) {
            // The message reports where conditioning ended, not how many frames ran.
            EXPECT_EQ(error.message(), "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                                       "position " + std::to_string(c.position) + ", capacity 512");
        }
    }
}

}  // namespace
