// The PocketTts vocabulary: language packs, placements, compute units and the error's descriptions.
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsComputeUnits.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsConstants.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsLanguage.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace murmel;

namespace {

// Each row is checked at index i against allCases(), so the table must list the packs in exactly
// the order allCases() returns them. Besides that order, every pack must convert to its raw value
// and back, and give its folder, temperature and layer count.
TEST(PocketTtsLanguageTest, PacksKnowTheirRawValuesFoldersTemperaturesAndLayers) {
    struct Row {
        PocketTtsLanguage language;
        const char* raw;
        const char* folder;
        float temperature;
        int layers;
    };
    // The folder column is written out per pack and is not built from the raw value. Temperatures
    // are compared with exact float equality, so each literal must be the exact float the library
    // returns.
    const Row rows[] = {
        {PocketTtsLanguage::english, "english", "v2.1/english_2026-10", 0.3f, 6},
        {PocketTtsLanguage::english2026Apr, "english_2026-04", "v2.1/english", 0.7f, 6},
        {PocketTtsLanguage::french24L, "french_24l", "v2.1/french_24l", 0.7f, 24},
        {PocketTtsLanguage::german, "german", "v2.1/german", 0.7f, 6},
        {PocketTtsLanguage::german24L, "german_24l", "v2.1/german_24l", 0.7f, 24},
        {PocketTtsLanguage::italian, "italian", "v2.1/italian", 0.7f, 6},
        {PocketTtsLanguage::italian24L, "italian_24l", "v2.1/italian_24l", 0.7f, 24},
        {PocketTtsLanguage::portuguese, "portuguese", "v2.1/portuguese", 0.7f, 6},
        {PocketTtsLanguage::portuguese24L, "portuguese_24l", "v2.1/portuguese_24l", 0.7f, 24},
        {PocketTtsLanguage::spanish, "spanish", "v2.1/spanish", 0.7f, 6},
        {PocketTtsLanguage::spanish24L, "spanish_24l", "v2.1/spanish_24l", 0.7f, 24},
    };
    // This is an ASSERT and not an EXPECT: it stops the test if the counts differ, before
    // allCases()[i] could index past the end.
    ASSERT_EQ(PocketTtsLanguages::allCases().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        // Adds the raw value to every failure message raised inside this iteration, so a failing
        // pack can be identified.
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(PocketTtsLanguages::allCases()[i], row.language);
        EXPECT_EQ(PocketTtsLanguages::rawValue(row.language), row.raw);
        // fromRawValue must invert rawValue exactly for every pack.
        EXPECT_EQ(PocketTtsLanguages::fromRawValue(row.raw), row.language);
        EXPECT_EQ(PocketTtsLanguages::repoSubdirectory(row.language), row.folder);
        EXPECT_EQ(PocketTtsLanguages::defaultTemperature(row.language), row.temperature);
        EXPECT_EQ(PocketTtsLanguages::transformerLayers(row.language), row.layers);
    }
    // fromRawValue matches only exact raw values. A different capital letter ("English",
    // "spanish_24L") or a folder suffix used as a name ("english_2026-10") must give no value.
    for (const char* other : {"English", "english_2026-10", "spanish_24L", ""}) {
        EXPECT_FALSE(PocketTtsLanguages::fromRawValue(other).has_value()) << other;
    }
}

// Placement names are parsed by exact spelling. The state placement uses a hyphen, "ane-state",
// and rawValue returns that same spelling.
TEST(PocketTtsPlacementTest, RawValuesMatchExactly) {
    EXPECT_EQ(pocketTtsModelPlacement("gpu"), PocketTtsModelPlacement::gpu);
    EXPECT_EQ(pocketTtsModelPlacement("ane"), PocketTtsModelPlacement::ane);
    EXPECT_EQ(pocketTtsModelPlacement("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_EQ(rawValue(PocketTtsModelPlacement::aneState), "ane-state");
    // Camel case, upper case and an underscore spelling must all fail to parse.
    for (const char* other : {"aneState", "GPU", "ane_state", ""}) EXPECT_FALSE(pocketTtsModelPlacement(other).has_value()) << other;
}

// resolved() fills every absent field with the default for the placement and keeps every present
// field. Worked example, last row: the ane defaults are {all, cpuAndNeuralEngine, all, cpuOnly}.
// The units set cpuOnly and all, which replace the second and fourth entries, giving {all,
// cpuOnly, all, all}.
TEST(PocketTtsComputeUnitsTest, AbsentFieldsTakeThePlacementsDefaults) {
    using U = platform::MLComputeUnits;
    using P = PocketTtsModelPlacement;
    using Resolved = PocketTtsComputeUnits::Resolved;
    struct Row {
        PocketTtsComputeUnits units;
        P placement;
        Resolved expected;
    };
    // avoidNeuralEngine yields cpuAndGPU for the first three entries under both ane placements and
    // leaves the last at cpuOnly. uniform sets all four entries, whatever the placement.
    const Row rows[] = {
        {PocketTtsComputeUnits::defaultUnits(), P::ane, {U::all, U::cpuAndNeuralEngine, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::defaultUnits(), P::gpu, {U::all, U::all, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::defaultUnits(), P::aneState, {U::all, U::all, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::avoidNeuralEngine(), P::ane, {U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuOnly}},
        {PocketTtsComputeUnits::avoidNeuralEngine(), P::aneState, {U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuOnly}},
        {PocketTtsComputeUnits::uniform(U::cpuAndNeuralEngine), P::gpu,
         {U::cpuAndNeuralEngine, U::cpuAndNeuralEngine, U::cpuAndNeuralEngine, U::cpuAndNeuralEngine}},
        {PocketTtsComputeUnits{std::nullopt, U::cpuOnly, std::nullopt, U::all, std::nullopt}, P::ane,
         {U::all, U::cpuOnly, U::all, U::all}},
    };
    for (const Row& row : rows) EXPECT_EQ(row.units.resolved(row.placement), row.expected);

    // A new value has every field absent; absent differs from every present value, in comparison and in hashing.
    const PocketTtsComputeUnits absent;
    // The fields are optionals, so each one converts to false while it is absent.
    EXPECT_FALSE(absent.conditioner || absent.flowLM || absent.flowDecoder || absent.mimiDecoder || absent.mimiEncoder);
    const PocketTtsComputeUnits cpu{U::cpuOnly, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_NE(absent, cpu);
    EXPECT_EQ(PocketTtsComputeUnits::uniform(U::all), PocketTtsComputeUnits::uniform(U::all));
    // This needs a std::hash specialisation for PocketTtsComputeUnits. The duplicate absent value
    // collapses, so four initialisers leave three elements.
    const std::unordered_set<PocketTtsComputeUnits> set = {absent, cpu, PocketTtsComputeUnits::avoidNeuralEngine(), absent};
    EXPECT_EQ(set.size(), 3u);
}

TEST(PocketTtsComputeUnitsTest, LabelsNameEveryValue) {
    using U = platform::MLComputeUnits;
    EXPECT_EQ(pocketTtsLabel(U::cpuOnly), "cpuOnly");
    EXPECT_EQ(pocketTtsLabel(U::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(pocketTtsLabel(U::all), "all");
    EXPECT_EQ(pocketTtsLabel(U::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // A value outside the named cases is labelled with its number, not rejected.
    EXPECT_EQ(pocketTtsLabel(static_cast<U>(7)), "unknown(7)");
}

// what() joins a fixed prefix or template with the given text. code() and message() keep the kind
// of error and the bare text apart.
TEST(PocketTTSErrorTest, DescriptionsJoinTheirTexts) {
    EXPECT_STREQ(PocketTTSError::downloadFailed("timeout").what(), "Download failed: timeout");
    EXPECT_STREQ(PocketTTSError::corruptedModel("mimi_decoder.mlmodelc").what(), "Model mimi_decoder.mlmodelc is corrupted");
    EXPECT_STREQ(PocketTTSError::modelNotFound("flow_decoder_fused.mlmodelc").what(), "Model flow_decoder_fused.mlmodelc not found");
    const auto error = PocketTTSError::processingFailed("no text");
    EXPECT_STREQ(error.what(), "Processing failed: no text");
    EXPECT_EQ(error.code(), PocketTTSError::Code::processingFailed);
    EXPECT_EQ(error.message(), "no text");
    // Multiplying by 25 before dividing by 2 keeps this integer check exact. It states that one
    // second of audio is 12.5 frames, and it is checked at compile time.
    static_assert(PocketTtsConstants::samplesPerFrame * 25 / 2 == PocketTtsConstants::audioSampleRate);
}

}  // namespace
