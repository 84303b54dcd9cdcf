// The Kokoro engine's value types: variants and their catalogues, constants, error descriptions, compute
// units, stages, timings, results and their joining, and the pipeline versions.
#include "Murmel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneVersion.hpp"
#include "Platform/OperatingSystem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace kokoro_types_tests {

using namespace murmel;
using platform::MLComputeUnits;

// Each row gives one variant's expected raw name, repository, local folder, voice subfolder flag,
// default voice and catalogue size; the loop checks every property against that row.
TEST(KokoroAneVariant, EachVariantHasItsRepositoryVoiceFolderAndCatalogue) {
    struct Row {
        KokoroAneVariant variant;
        const char* raw;
        Repo repo;
        const char* folder;
        bool voicesSubdir;
        const char* defaultVoice;
        std::size_t voices;
    };
    const Row rows[] = {
        {KokoroAneVariant::english, "english", Repo::kokoroAne, "kokoro-82m-coreml/ANE", false, "af_heart", 54},
        {KokoroAneVariant::mandarin, "mandarin", Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", true, "zf_001", 103},
        {KokoroAneVariant::japanese, "japanese", Repo::kokoroAneJa, "kokoro-82m-coreml/ANE-ja", true, "jf_alpha", 5},
        {KokoroAneVariant::spanish, "spanish", Repo::kokoroAne, "kokoro-82m-coreml/ANE", false, "ef_dora", 3},
        {KokoroAneVariant::french, "french", Repo::kokoroAne, "kokoro-82m-coreml/ANE", false, "ff_siwis", 1},
    };
    // The loop indexes allKokoroAneVariants by the row index, so the sizes must match first;
    // ASSERT ends the test instead of reading past the end when a variant has no row.
    ASSERT_EQ(std::size(rows), allKokoroAneVariants.size());
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const Row& row = rows[k];
        // Every failure inside this iteration is tagged with the row's raw name, so the failing
        // variant can be read from the log.
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allKokoroAneVariants[k], row.variant);  // declaration order
        EXPECT_EQ(rawValue(row.variant), row.raw);
        // The raw name must round-trip: rawValue gives it, and parsing it gives the same variant
        // back.
        EXPECT_EQ(kokoroAneVariantFromRawValue(row.raw), row.variant);
        EXPECT_EQ(kokoro_ane_variant::repo(row.variant), row.repo);
        EXPECT_EQ(kokoro_ane_variant::repo(row.variant).folderName(), row.folder);
        EXPECT_EQ(kokoro_ane_variant::repo(row.variant).remotePath(), "Tidewell/kokoro-82m-coreml");
        EXPECT_EQ(kokoro_ane_variant::useVoicesSubdir(row.variant), row.voicesSubdir);
        EXPECT_EQ(kokoro_ane_variant::defaultVoice(row.variant), row.defaultVoice);
        const auto& voices = kokoro_ane_variant::knownVoices(row.variant);
        EXPECT_EQ(voices.size(), row.voices);
        // Three rules for each catalogue: it is sorted, it has no duplicates (a set of it is as
        // large as the list), and it contains the variant's default voice.
        EXPECT_TRUE(std::is_sorted(voices.begin(), voices.end()));
        EXPECT_EQ(std::set<std::string>(voices.begin(), voices.end()).size(), voices.size());
        EXPECT_NE(std::find(voices.begin(), voices.end(), row.defaultVoice), voices.end());
        // Comparing addresses proves that two calls hand back the same stored list, not a new
        // vector each time.
        EXPECT_EQ(&kokoro_ane_variant::knownVoices(row.variant), &voices);  // one list object
    }
    // Parsing is exact, so a different capital or a trailing space gives nullopt rather than a
    // variant.
    EXPECT_EQ(kokoroAneVariantFromRawValue("French"), std::nullopt);
    EXPECT_EQ(kokoroAneVariantFromRawValue("english "), std::nullopt);
}

TEST(KokoroAneVariant, CataloguesHoldTheirLanguagePrefixes) {
    std::set<std::string> englishPrefixes;
    // substr(0, 2) keeps the two-letter prefix, so "af_heart" adds "af"; the set keeps each prefix
    // once.
    for (const auto& voice : KokoroAneConstants::englishVoices()) englishPrefixes.insert(voice.substr(0, 2));
    EXPECT_EQ(englishPrefixes, (std::set<std::string>{"af", "am", "bf", "bm", "ef", "em", "ff", "hf", "hm", "if", "im", "jf",
                                                      "jm", "pf", "pm", "zf", "zm"}));
    EXPECT_EQ(KokoroAneConstants::spanishVoices(), (std::vector<std::string>{"ef_dora", "em_alex", "em_santa"}));
    EXPECT_EQ(KokoroAneConstants::frenchVoices(), (std::vector<std::string>{"ff_siwis"}));

    // Mandarin: three voices without a number, then every number 1 to 100 exactly once, as zf_ or zm_.
    const auto& mandarin = KokoroAneConstants::mandarinVoices();
    // The three unnumbered names come first because the catalogue is sorted and "af_" and "bf_"
    // sort before "zf_" and "zm_".
    EXPECT_EQ(std::vector<std::string>(mandarin.begin(), mandarin.begin() + 3),
              (std::vector<std::string>{"af_maple", "af_sol", "bf_vale"}));
    std::map<int, std::string> byNumber;
    int female = 0;
    for (auto it = mandarin.begin() + 3; it != mandarin.end(); ++it) {
        // A numbered name is six characters, "zf_" or "zm_" plus three digits, so substr(3) is the
        // number; ASSERT stops before stoi meets a name of another shape.
        ASSERT_EQ(it->size(), 6u) << *it;
        // For example, "zm_009" gives stoi("009") = 9.
        const int number = std::stoi(it->substr(3));
        // emplace returns false in .second when the number is already a key, so one number used by
        // both a zf_ and a zm_ name fails here.
        EXPECT_TRUE(byNumber.emplace(number, *it).second) << *it;
        // The bool adds 1 for each zf_ name, so 55 female means 45 male among the 100.
        female += it->starts_with("zf_");
    }
    // 100 distinct keys whose smallest is 1 and largest is 100 means every number from 1 to 100
    // appears exactly once.
    EXPECT_EQ(byNumber.size(), 100u);
    EXPECT_EQ(byNumber.begin()->first, 1);
    EXPECT_EQ(byNumber.rbegin()->first, 100);
    EXPECT_EQ(female, 55);
    EXPECT_EQ(byNumber.at(9), "zm_009");
    EXPECT_EQ(byNumber.at(99), "zf_099");
    EXPECT_EQ(byNumber.at(100), "zm_100");
}

TEST(KokoroAneConstants, LimitsAgreeWithEachOther) {
    EXPECT_EQ(KokoroAneConstants::sampleRate, 24000);
    // Input tokens allow two more than the phoneme limit.
    EXPECT_EQ(KokoroAneConstants::maxInputTokens, KokoroAneConstants::maxPhonemeLength + 2);
    EXPECT_EQ(KokoroAneConstants::voicePackRows, KokoroAneConstants::maxPhonemeLength);
    // Rows times columns times 4 bytes per value is the pack's byte count; a change to rows or
    // columns must keep this product at 522240.
    EXPECT_EQ(KokoroAneConstants::voicePackRows * KokoroAneConstants::voicePackCols * 4, 522240);
    // The sequence's start and end markers share one token id.
    EXPECT_EQ(KokoroAneConstants::bosTokenId, KokoroAneConstants::eosTokenId);
    EXPECT_EQ(KokoroAneConstants::maxAcousticFrames, 2000);
    EXPECT_EQ(KokoroAneConstants::defaultSpeed, 1.0f);
    EXPECT_EQ(std::vector<std::string>(KokoroAneConstants::japaneseG2PFiles.begin(), KokoroAneConstants::japaneseG2PFiles.end()),
              (std::vector<std::string>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
    EXPECT_STREQ(KokoroAneConstants::g2pwRemoteSubdir, "ANE-zh/g2pw");
}

// Each factory builds an error whose what() is a fixed wording with its arguments inserted; the
// table fixes every text word for word.
TEST(KokoroAneError, EveryCaseDescribesItself) {
    const std::vector<std::pair<KokoroAneError, std::string>> cases{
        {KokoroAneError::downloadFailed("Invalid voice name: ..."), "KokoroAne download failed: Invalid voice name: ..."},
        {KokoroAneError::vocabMissing("/m/vocab.json"), "KokoroAne vocab.json not found at /m/vocab.json."},
        {KokoroAneError::vocabParseFailed("/m/vocab.json", "expected top-level JSON object"),
         "KokoroAne vocab.json at /m/vocab.json is malformed: expected top-level JSON object"},
        {KokoroAneError::voicePackMissing("/m/af_heart.bin"), "KokoroAne voice pack not found at /m/af_heart.bin."},
        {KokoroAneError::invalidVoicePack("style_s must be length 128, got 127"),
         "KokoroAne voice pack is invalid: style_s must be length 128, got 127"},
        {KokoroAneError::phonemeSequenceTooLong(511), "KokoroAne phoneme sequence has 511 characters (max 510)."},
        {KokoroAneError::inputProcessingFailed("(empty input)"), "KokoroAne input processing failed: (empty input)"},
        {KokoroAneError::unexpectedOutputShape("alignment", "MLMultiArray for 'en'", "nil"),
         "KokoroAne stage 'alignment' returned unexpected shape (expected MLMultiArray for 'en', got nil)."},
        {KokoroAneError::nonFiniteModelOutput("postAlbert", "duration"),
         "KokoroAne stage 'postAlbert' returned non-finite values in 'duration'. The CoreML runtime mis-executed the "
         "model on this OS (seen on iOS 27 betas)."},
        {KokoroAneError::audioConversionFailed("too long"), "KokoroAne audio conversion failed: too long"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
}

// Each KokoroAneComputeUnits holds seven units in aggregate order; the tail presets differ from
// allAne only in the fifth and seventh positions.
TEST(KokoroAneComputeUnits, PresetsAndTheVersionGatedDefault) {
    const auto a = MLComputeUnits::cpuAndNeuralEngine;
    const auto g = MLComputeUnits::cpuAndGPU;
    const auto c = MLComputeUnits::cpuOnly;
    EXPECT_EQ(KokoroAneComputeUnits::allAne(), (KokoroAneComputeUnits{a, a, a, a, a, a, a}));
    EXPECT_EQ(KokoroAneComputeUnits::cpuAndGpu(), (KokoroAneComputeUnits{g, g, g, g, g, g, g}));
    EXPECT_EQ(KokoroAneComputeUnits::cpuOnly(), (KokoroAneComputeUnits{c, c, c, c, c, c, c}));
    EXPECT_EQ(KokoroAneComputeUnits::aneTailGpu(), (KokoroAneComputeUnits{a, a, a, a, g, a, g}));
    EXPECT_EQ(KokoroAneComputeUnits::aneTailCpu(), (KokoroAneComputeUnits{a, a, a, a, c, a, c}));

    // The default depends only on the OS major version: 15 and 26 give aneTailGpu, while 27 and
    // above give aneTailCpu.
    for (const auto& [major, expected] : std::vector<std::pair<int, KokoroAneComputeUnits>>{
             {15, KokoroAneComputeUnits::aneTailGpu()},
             {26, KokoroAneComputeUnits::aneTailGpu()},
             {27, KokoroAneComputeUnits::aneTailCpu()},
             {28, KokoroAneComputeUnits::aneTailCpu()}}) {
        SCOPED_TRACE(major);
        // The scoped version lasts only for this loop body, so each iteration sees its own major
        // version and the earlier version returns after the loop.
        const platform::OperatingSystem::ScopedVersion version({major, 9, 0});
        EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), expected);  // read afresh at each call
        // The default_ preset follows the same version rule as defaultUnits.
        EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::default_), expected);
    }
    // Outside any ScopedVersion, the version the platform reports here selects aneTailCpu.
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), KokoroAneComputeUnits::aneTailCpu());  // the Linux stand-in, 27
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::allAne), KokoroAneComputeUnits::allAne());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuAndGpu), KokoroAneComputeUnits::cpuAndGpu());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), KokoroAneComputeUnits::cpuOnly());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu), KokoroAneComputeUnits::aneTailGpu());

    // Equality compares every stage's unit, so changing the vocoder's unit alone makes the value
    // unequal to allAne.
    auto oneOff = KokoroAneComputeUnits::allAne();
    oneOff.vocoder = MLComputeUnits::all;
    EXPECT_NE(oneOff, KokoroAneComputeUnits::allAne());
}

// Each stage has a raw name and a compiled bundle name in declaration order; parsing accepts only
// the exact raw name, so neither a capitalised name nor a bundle name matches.
TEST(KokoroAneStage, StagesVersionsAndTheirNames) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"albert", "KokoroAlbert.mlmodelc"},      {"postAlbert", "KokoroPostAlbert.mlmodelc"},
        {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody_v2.mlmodelc"},
        {"noise", "KokoroNoise_v2.mlmodelc"},      {"vocoder", "KokoroVocoder.mlmodelc"},
        {"tail", "KokoroTail_v2.mlmodelc"}};
    ASSERT_EQ(allKokoroAneStages.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(rawValue(allKokoroAneStages[k]), expected[k].first);
        EXPECT_EQ(bundleName(allKokoroAneStages[k]), expected[k].second);
        EXPECT_EQ(kokoroAneStageFromRawValue(expected[k].first), allKokoroAneStages[k]);
    }
    EXPECT_EQ(kokoroAneStageFromRawValue("PostAlbert"), std::nullopt);
    EXPECT_EQ(kokoroAneStageFromRawValue("KokoroAlbert.mlmodelc"), std::nullopt);

    // Version names are matched case-sensitively, just like stage names.
    EXPECT_EQ(kokoroAneVersionFromRawValue("legacy"), KokoroAneVersion::legacy);
    EXPECT_EQ(kokoroAneVersionFromRawValue("v3"), KokoroAneVersion::v3);
    EXPECT_EQ(kokoroAneVersionFromRawValue("V3"), std::nullopt);
    EXPECT_EQ(rawValue(KokoroAneVersion::v3), "v3");
}

// Fills the ten timing fields with base, base + 1, up to base + 9 in the listed order; for
// example, timingsFrom(1) gives albert = 1 and generator = 10, and timingsFrom(100) gives albert =
// 100 and generator = 109.
KokoroAneStageTimings timingsFrom(double base) {
    KokoroAneStageTimings t;
    double* fields[] = {&t.albert, &t.postAlbert, &t.alignment, &t.prosody, &t.noise,
                        &t.vocoder, &t.tail, &t.nativeSource, &t.decoder, &t.generator};
    // The count of 10 must match the pointer array, or a field is skipped or the loop reads past
    // it.
    for (int k = 0; k < 10; ++k) *fields[k] = base + k;
    return t;
}

TEST(KokoroAneSynthesisResult, JoiningAppendsSumsAndDropsTheTexts) {
    // Joining no parts still gives a valid result: no samples, a rate of 24000, zero duration and
    // timings, and usedFastVocoder false.
    const KokoroAneSynthesisResult empty = KokoroAneSynthesisResult::concatenating({});
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.sampleRate, 24000);
    EXPECT_EQ(empty.durationSeconds(), 0.0);
    EXPECT_FALSE(empty.usedFastVocoder);
    EXPECT_EQ(empty.timings, KokoroAneStageTimings{});
    EXPECT_EQ(empty.timings.totalMs(), 0.0);

    // The third and fourth arguments are the encoder token and acoustic frame counts; this is
    // shown by the joined totals below, 3 + 2 = 5 and 7 + 3 = 10.
    const KokoroAneSynthesisResult first({0.5f, -0.5f}, 24000, 3, 7, timingsFrom(1), {0, 4, 0}, {2, 4, 1}, "Hi.", "hˈI.", true);
    const KokoroAneSynthesisResult second({0.25f}, 16000, 2, 3, timingsFrom(100), {0, 0}, {1, 2}, std::nullopt, "", true);
    const KokoroAneSynthesisResult third({}, 24000, 2, 2, {}, {0, 0}, {1, 1}, std::nullopt, "", false);

    // Even a single part goes through the join; samples, ids, durations, timings and frames are
    // kept, but "Hi." and its phonemes are dropped.
    const auto single = KokoroAneSynthesisResult::concatenating({first});
    EXPECT_EQ(single.samples, first.samples);
    EXPECT_EQ(single.inputIds, first.inputIds);
    EXPECT_EQ(single.predictedDurations, first.predictedDurations);
    EXPECT_EQ(single.timings, first.timings);
    EXPECT_EQ(single.acousticFrames, 7);
    EXPECT_EQ(single.normalizedText, std::nullopt);
    EXPECT_EQ(single.phonemes, "");
    EXPECT_TRUE(single.usedFastVocoder);

    const auto joined = KokoroAneSynthesisResult::concatenating({first, second});
    // Samples, input ids and durations are appended in part order; for ids, {0, 4, 0} followed by
    // {0, 0} gives the five values below.
    EXPECT_EQ(joined.samples, (std::vector<float>{0.5f, -0.5f, 0.25f}));
    EXPECT_EQ(joined.sampleRate, 24000);  // the first part's; the others are not compared
    EXPECT_EQ(joined.encoderTokens, 5);
    EXPECT_EQ(joined.acousticFrames, 10);
    EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 4, 0, 0, 0}));
    EXPECT_EQ(joined.predictedDurations, (std::vector<std::int32_t>{2, 4, 1, 1, 2}));
    // Timings add field by field: albert is 1 + 100 = 101, and generator is 10 + 109 = 119.
    EXPECT_EQ(joined.timings.albert, 101.0);
    EXPECT_EQ(joined.timings.generator, 10.0 + 109.0);
    EXPECT_EQ(joined.timings.totalMs(), timingsFrom(1).totalMs() + timingsFrom(100).totalMs());
    EXPECT_TRUE(joined.usedFastVocoder);
    // usedFastVocoder is true only when every part used it; the false third part makes the join
    // false even though it sits in the middle.
    EXPECT_FALSE(KokoroAneSynthesisResult::concatenating({first, third, second}).usedFastVocoder);

    // What a result starts with: no normalised text, zero timings, the chain's rate.
    const KokoroAneSynthesisResult twoSeconds(std::vector<float>(48000), 24000, 0, 0, {}, {}, {});
    EXPECT_EQ(twoSeconds.durationSeconds(), 2.0);
    EXPECT_EQ(twoSeconds.normalizedText, std::nullopt);
    EXPECT_EQ(twoSeconds.timings.totalMs(), 0.0);
    EXPECT_FALSE(twoSeconds.usedFastVocoder);
}

}  // namespace kokoro_types_tests
