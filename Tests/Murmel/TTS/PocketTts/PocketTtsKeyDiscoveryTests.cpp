// Finding the cache, counter, hidden-state and logit outputs of the flow-LM models and the state pairs
// of the Mimi decoder from model descriptions.
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsLayerKeys.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsMimiKeys.hpp"
#include "Platform/ML/MLModelDescription.hpp"

#include <gtest/gtest.h>

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using PocketKind = PocketTtsLayerKeys::ModelKind;
using PocketStrings = std::vector<std::string>;

namespace {

// Builds a description holding only float32 multi-array outputs, in the order given.
MLModelDescription discoveryOutputs(const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& outputs) {
    MLModelDescription description;
    for (const auto& [name, shape] : outputs) {
        description.addOutput(MLFeatureDescription::multiArray(name, shape, platform::MLMultiArrayDataType::float32));
    }
    return description;
}

// The joint cache shape; discovery takes outputs of this shape as caches.
const std::vector<std::int64_t> discoveryCache = {2, 1, 512, 16, 64};

TEST(PocketTtsLayerKeysTest, CachesSortByLayerIndexAndCountersByTrailingNumber) {
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> outputs;
    // The indices are listed out of order with 11 first, and a text sort would put new_cache_11_a
    // before new_cache_3_a.
    for (const int n : {11, 1, 3, 5, 7, 9}) outputs.push_back({"new_cache_" + std::to_string(n) + "_a", discoveryCache});
    // Counter names whose trailing numbers are 10, 9, none, 3, 4 and 5.
    for (const char* name : {"pos_10", "pos_9", "pos", "p3", "p4", "p5"}) outputs.push_back({name, {1}});
    outputs.push_back({"hidden", {1, 1, 1024}});
    outputs.push_back({"logit", {1, 1, 1}});
    // 6 is the expected layer count, and "cond_prefill" is the model name used in error messages.
    const auto keys = PocketTtsLayerKeys::discover(discoveryOutputs(outputs), PocketKind::conditioner, 6, "cond_prefill");
    EXPECT_EQ(keys.cacheKeys, (PocketStrings{"new_cache_1_a", "new_cache_3_a", "new_cache_5_a", "new_cache_7_a", "new_cache_9_a", "new_cache_11_a"}));
    // Counters sort by trailing number from 3 to 10, and pos, which has no number, comes last.
    EXPECT_EQ(keys.positionKeys, (PocketStrings{"p3", "p4", "p5", "pos_9", "pos_10", "pos"}));
    // A conditioner never reports the step model's outputs, even when shapes like theirs exist.
    EXPECT_FALSE(keys.transformerOut.has_value());
    EXPECT_FALSE(keys.eosLogit.has_value());
    EXPECT_FALSE(keys.vCacheKeys.has_value());

    // Shared index ties go by name; names without an index come after every indexed one.
    const auto tied = PocketTtsLayerKeys::discover(
        discoveryOutputs({{"new_cache_2_a", discoveryCache}, {"cache7", discoveryCache}, {"new_cache_7", discoveryCache},
                          {"new_cache_1_a", discoveryCache}, {"a1", {1}}, {"a2", {1}}, {"a3", {1}}, {"a4", {1}},
                          {"odd", {1, 1, 512, 16, 64}}, {"flat", {2, 512, 16, 64}}}),
        PocketKind::conditioner, 4, "cond_prefill");
    // odd and flat differ from the cache shape and are not taken as caches, which leaves exactly
    // the four expected; a1 to a4 serve as the four counters.
    EXPECT_EQ(tied.cacheKeys, (PocketStrings{"new_cache_1_a", "new_cache_2_a", "cache7", "new_cache_7"}));
}

TEST(PocketTtsLayerKeysTest, CountsAndStepOutputsAreCheckedInOrder) {
    struct Case {
        std::string name;
        MLModelDescription description;
        PocketKind kind;
        std::string message;
    };
    // Five caches at odd indices 1 to 9. sixCaches adds index 11, fivePositions adds five counters
    // to the six caches, and noEos adds a sixth counter and the hidden state but no logit.
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> five;
    for (int i = 0; i < 5; ++i) five.push_back({"new_cache_" + std::to_string(2 * i + 1) + "_x", discoveryCache});
    auto sixCaches = five;
    sixCaches.push_back({"new_cache_11_x", discoveryCache});
    auto fivePositions = sixCaches;
    for (int i = 0; i < 5; ++i) fivePositions.push_back({"position" + std::to_string(i), {1}});
    auto noEos = fivePositions;
    noEos.push_back({"position5", {1}});
    noEos.push_back({"hidden", {1, 1, 1024}});
    // The cases are ordered so each one passes the earlier checks and trips only the next: cache
    // count, then counter count, then the step model's outputs.
    const std::vector<Case> cases = {
        {"five caches", discoveryOutputs(five), PocketKind::flowLM, "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 5"},
        {"five counters", discoveryOutputs(fivePositions), PocketKind::flowLM,
         "PocketTTS layer-key discovery on cond_prefill: 6 cache outputs but 5 position outputs"},
        {"no logit", discoveryOutputs(noEos), PocketKind::flowLM, "PocketTTS cond_prefill missing flowlm outputs (transformer=true, eos=false)"},
    };
    for (const auto& c : cases) {
        try {
            PocketTtsLayerKeys::discover(c.description, c.kind, 6, "cond_prefill");
            // Reached only if discover returned instead of throwing.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const PocketTtsLayerKeys::DiscoveryError& error) {
            EXPECT_EQ(error.what(), c.message) << c.name;
        }
    }
    // A string output is not a multi-array and is ignored.
    auto complete = noEos;
    // With is_eos added the description is complete, and discovery takes hidden as the transformer
    // output and is_eos as the logit.
    complete.push_back({"is_eos", {1, 1, 1}});
    auto description = discoveryOutputs(complete);
    description.addOutput(MLFeatureDescription::string("label"));
    const auto keys = PocketTtsLayerKeys::discover(description, PocketKind::flowLM, 6, "flowlm_step");
    EXPECT_EQ(keys.transformerOut, "hidden");
    EXPECT_EQ(keys.eosLogit, "is_eos");
}

TEST(PocketTtsLayerKeysTest, NeuralEngineNamesAreGeneratedAndTrailingNumbersParsed) {
    // Neural Engine names are generated from the layer count alone and are numbered from 0.
    const auto flow = PocketTtsLayerKeys::aneKeys(6, PocketKind::flowLM);
    ASSERT_EQ(flow.cacheKeys.size(), 6u);
    EXPECT_EQ(flow.cacheKeys.front(), "new_k_cache0");
    EXPECT_EQ(flow.cacheKeys.back(), "new_k_cache5");
    EXPECT_EQ(flow.vCacheKeys->at(3), "new_v_cache3");
    EXPECT_EQ(flow.positionKeys.at(4), "new_position4");
    EXPECT_EQ(flow.transformerOut, "transformer_out");
    EXPECT_EQ(flow.eosLogit, "is_eos");
    // The conditioner gets the same cache names but no step-model outputs.
    const auto conditioner = PocketTtsLayerKeys::aneKeys(6, PocketKind::conditioner);
    EXPECT_EQ(conditioner.cacheKeys, flow.cacheKeys);
    EXPECT_FALSE(conditioner.transformerOut.has_value());
    // Zero layers give empty lists.
    EXPECT_TRUE(PocketTtsLayerKeys::aneKeys(0, PocketKind::flowLM).cacheKeys.empty());

    // trailingNumber parses the ASCII decimal digits at the end of a name. Leading zeros are
    // allowed, and a name without digits yields nothing. A value beyond the 64-bit range also
    // yields nothing, while the largest 64-bit value still parses.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> numbers = {
        {"position12", 12}, {"a007", 7}, {"transformer_out", std::nullopt}, {"", std::nullopt}, {"x99999999999999999999", std::nullopt},
        {"v\xd9\xa3", std::nullopt},   // ARABIC-INDIC DIGIT THREE: numeric, not a decimal ASCII number
        {"v\xc2\xbd", std::nullopt},   // VULGAR FRACTION ONE HALF
        {"k9223372036854775807", 9223372036854775807LL}};
    for (const auto& [name, number] : numbers) EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(name), number) << name;
}

// Adds float32 multi-array inputs to a description built from the outputs.
MLModelDescription mimiDescription(const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& inputs,
                                   const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& outputs) {
    auto description = discoveryOutputs(outputs);
    for (const auto& [name, shape] : inputs) {
        description.addInput(MLFeatureDescription::multiArray(name, shape, platform::MLMultiArrayDataType::float32));
    }
    return description;
}

TEST(PocketTtsMimiKeysTest, StatesPairByNameThenByShapeInCanonicalOrder) {
    // Inputs are latent (not a state), two attention caches given in reverse order, a conv state,
    // a state named like its output, and mystery of shape [7], which no output matches. Outputs
    // are the audio, three [1, 2, 5, 8] arrays, two [1, 32, 3] arrays and a latent-shaped copy.
    const auto keys = PocketTtsMimiKeys::discover(mimiDescription(
        {{"latent", {1, 32}}, {"attn1_cache", {1, 2, 5, 8}}, {"attn0_cache", {1, 2, 5, 8}}, {"conv0_prev", {1, 32, 3}},
         {"upsample_partial", {1, 4, 6}}, {"mystery", {7}}},
        {{"audio", {1, 1, 1920}}, {"var_12", {1, 2, 5, 8}}, {"var_7", {1, 2, 5, 8}}, {"state", {1, 2, 5, 8}},
         {"upsample_partial", {1, 4, 6}}, {"conv_next", {1, 32, 3}}, {"spare", {1, 32, 3}}, {"latent_copy", {1, 32}}}));
    EXPECT_EQ(keys.audioOutput, "audio");
    const std::vector<PocketTtsMimiKeys::StatePair> expected = {
        {"upsample_partial", "upsample_partial"}, {"attn0_cache", "var_7"}, {"attn1_cache", "var_12"}, {"conv0_prev", "conv_next"}};
    EXPECT_EQ(keys.stateMapping, expected);
    // Every input except latent keeps its shape, including mystery, which has no pair.
    EXPECT_EQ(keys.stateShapes.size(), 5u);
    EXPECT_EQ(keys.stateShapes.count("latent"), 0u);
    EXPECT_EQ(keys.stateShapes.at("mystery"), (std::vector<std::int64_t>{7}));

    // Two audio-shaped outputs: one is the audio, the other a state candidate of that shape.
    const auto twoAudio = PocketTtsMimiKeys::discover(mimiDescription({{"latent", {1, 32}}, {"conv_final_prev", {1, 1, 1920}}},
                                                                     {{"a", {1, 1, 1920}}, {"b", {1, 1, 1920}}}));
    // The first of the two audio-shaped outputs is the audio, and the second pairs with the state
    // input of that shape.
    EXPECT_EQ(twoAudio.audioOutput, "a");
    EXPECT_EQ(twoAudio.stateMapping, (std::vector<PocketTtsMimiKeys::StatePair>{{"conv_final_prev", "b"}}));
}

TEST(PocketTtsMimiKeysTest, MissingOutputsAreReported) {
    try {
        // An output of [1, 1920] lacks the middle axis and is not taken as audio.
        PocketTtsMimiKeys::discover(mimiDescription({{"latent", {1, 32}}}, {{"audio", {1, 1920}}}));
        ADD_FAILURE() << "a decoder without audio output was accepted";
    } catch (const PocketTtsMimiKeys::DiscoveryError& error) {
        EXPECT_STREQ(error.what(), "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    }
    try {
        // attn0_cache can pair with next, but conv0_prev finds only [1, 512, 2], and the error
        // names both its shape and the input.
        PocketTtsMimiKeys::discover(mimiDescription({{"latent", {1, 32}}, {"conv0_prev", {1, 512, 3}}, {"attn0_cache", {1, 4}}},
                                                    {{"audio", {1, 1, 1920}}, {"next", {1, 4}}, {"other", {1, 512, 2}}}));
        ADD_FAILURE() << "an unmatched state was accepted";
    } catch (const PocketTtsMimiKeys::DiscoveryError& error) {
        EXPECT_EQ(error.code(), PocketTtsMimiKeys::DiscoveryError::Code::unmatchedStateInput);
        EXPECT_STREQ(error.what(), "PocketTTS Mimi decoder: no output of shape [1, 512, 3] for state input 'conv0_prev'");
    }
}

}  // namespace
