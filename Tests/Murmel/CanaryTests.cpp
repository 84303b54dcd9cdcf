// The Canary recogniser: prompts, languages and segmentation settings as tables; the tiny ONNX model set
// of Tests/Fixtures/asr/tiny_canary.py against its NumPy reference of greedy decoding; the model files
// (precisions, packages, the hub, forced downloads); the window rules with a scripted model set; and the
// long-audio paths on a 90 s recording of planted words (overlapping windows, speech segments, voice
// activity detection), where every word must come out once.
#include "Murmel/ASR/Canary/CanaryConfig.hpp"
#include "Murmel/ASR/Canary/CanaryManager.hpp"
#include "Murmel/ASR/Canary/CanaryModels.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/PlantedWords.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Murmel/VAD/VadManager.hpp"
#include "Platform/Environment.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/SileroVadPackage.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>

namespace canary_tests {

namespace fs = std::filesystem;
using murmel::ASRError;
using murmel::CanaryConfig;
using murmel::CanaryLanguage;
using murmel::CanaryManager;
using murmel::CanaryModels;
using murmel::CanaryPrecision;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLFeatureProvider;
using platform::MLModelDescription;
using platform::MLMultiArray;
using Tokens = std::vector<std::int64_t>;
// Element types for the scripted models' arrays: float32 for samples, features, masks, embeddings
// and scores, and int32 for lengths and the decoder's token ids.
constexpr auto f32 = platform::MLMultiArrayDataType::float32;
constexpr auto i32 = platform::MLMultiArrayDataType::int32;

// Runs the call and returns the text of the ASRError it throws, or "no error" if it returns
// normally. Any other exception type escapes to the test, so a comparison with this result pins
// down the exact ASRError message, including its "ASR processing failed: " start.
template <typename Call>
std::string processingFailure(Call&& call) {
    try {
        call();
    } catch (const ASRError& error) {
        return error.what();
    }
    return "no error";
}

// Every prompt here is ten tokens long. The loop below shows that position 4 holds the source
// language's token id and position 5 the target's. The element after them is 6 in the row with the
// flag false and 5 in the rows with it true.
TEST(CanaryConfig, PromptsLanguagesPrecisionsAndSegmentation) {
    using P = std::vector<std::int32_t>;
    EXPECT_EQ(CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::german, false), (P{16053, 7, 4, 16, 78, 78, 6, 9, 11, 13}));
    EXPECT_EQ(CanaryConfig::makePrompt(CanaryLanguage::english, CanaryLanguage::french, true), (P{16053, 7, 4, 16, 64, 71, 5, 9, 11, 13}));
    EXPECT_EQ(CanaryConfig::makePrompt(CanaryLanguage::ukrainian, CanaryLanguage::english, true), (P{16053, 7, 4, 16, 192, 64, 5, 9, 11, 13}));
    EXPECT_EQ(CanaryConfig::makePrompt(CanaryLanguage::english, CanaryLanguage::english, true), CanaryConfig::promptEnTranscribePnc);
    EXPECT_EQ(processingFailure([] { CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::french, true); }),
              "ASR processing failed: canary-1b-v2 only supports translation to or from English; de\u2192fr is not a trained task");
    // Counts the language pairs that makePrompt refuses by throwing ASRError rather than returning
    // a prompt.
    int rejected = 0;
    for (const auto source : CanaryLanguage::allCases()) {
        for (const auto target : CanaryLanguage::allCases()) {
            // A pair is trained when it keeps its language or when either side is English. Every
            // trained pair must give a prompt carrying both ids, and every other pair must throw.
            const bool trained = source == target || source.rawValue() == "en" || target.rawValue() == "en";
            try {
                const auto prompt = CanaryConfig::makePrompt(source, target, true);
                EXPECT_TRUE(trained);
                EXPECT_EQ(prompt[4], source.tokenId());
                EXPECT_EQ(prompt[5], target.tokenId());
            } catch (const ASRError&) {
                EXPECT_FALSE(trained);
                ++rejected;
            }
        }
    }
    // There are 25 languages, so 625 pairs. Of these, 25 keep their language, 24 go from English
    // and 24 go to English, which makes 73 trained pairs. That leaves 625 − 73 = 552 = 24 × 23
    // refused.
    EXPECT_EQ(rejected, 24 * 23);

    // The list starts with "bg". Its last entry has token id 192, the id the ukrainian row above
    // puts at the source position.
    ASSERT_EQ(CanaryLanguage::allCases().size(), 25u);
    EXPECT_EQ(CanaryLanguage::allCases().front().rawValue(), "bg");
    EXPECT_EQ(CanaryLanguage::allCases().back().tokenId(), 192);
    EXPECT_EQ(CanaryLanguage::fromRawValue("uk"), CanaryLanguage(CanaryLanguage::ukrainian));
    // Raw values are matched case-sensitively: "EN" is no language, although "en" is.
    EXPECT_EQ(CanaryLanguage::fromRawValue("EN"), std::nullopt);
    EXPECT_EQ(CanaryLanguage::fromRawValue("mt")->tokenId(), 127);
    // Precision names are lowercase too, so "INT4" parses to nothing. The second entry of
    // allCanaryPrecisions is fp16.
    EXPECT_EQ(murmel::canaryPrecision("int8"), CanaryPrecision::int8);
    EXPECT_EQ(murmel::canaryPrecision("INT4"), std::nullopt);
    EXPECT_EQ(murmel::rawValue(murmel::allCanaryPrecisions()[1]), "fp16");

    // Only the minimum silence comes from the argument. The other settings are fixed: no upper
    // bound on speech length, 0.15 s minimum speech, 0.1 s padding, and a negative threshold given
    // only as an offset of 0.15.
    const auto segmentation = CanaryConfig::vadSegmentation(0.0);
    EXPECT_EQ(segmentation.minSilenceDuration, 0.0);
    EXPECT_EQ(segmentation.maxSpeechDuration, std::numeric_limits<double>::infinity());
    EXPECT_EQ(segmentation.minSpeechDuration, 0.15);
    EXPECT_EQ(segmentation.speechPadding, 0.1);
    EXPECT_EQ(segmentation.negativeThreshold, std::nullopt);
    EXPECT_EQ(segmentation.negativeThresholdOffset, 0.15f);
    EXPECT_EQ(segmentation.minSilenceAtMaxSpeech, 0.098);
    EXPECT_EQ(CanaryConfig::vadSegmentation(0.5).minSilenceDuration, 0.5);
    // Never a negative or undefined pause.
    EXPECT_EQ(CanaryConfig::vadSegmentation(-1.0).minSilenceDuration, 0.0);
    // NaN fails every comparison, so it has to be caught on its own. Like a negative pause, it
    // becomes 0.
    EXPECT_EQ(CanaryConfig::vadSegmentation(std::nan("")).minSilenceDuration, 0.0);
}

// Each case gives the earlier window's tokens (prefix), the later window's tokens (suffix) and the
// expected join. A common run of at least four tokens is the seam: the prefix is kept up to the
// run's end, and the suffix is kept after it. So whatever lies beyond the run on either side is
// dropped.
TEST(CanaryManagerRules, MergeTokenStreamsKeepsTheSeamOnce) {
    struct Case {
        const char* name;
        Tokens prefix, suffix, merged;
    };
    const std::vector<Case> cases = {
        {"overlap of four", {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        // The earlier window's garbled last word (9) is dropped: the later one heard it (as 7).
        {"garbled end of the earlier window", {1, 2, 3, 4, 5, 6, 9}, {3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {"garbled ends on both sides", {1, 2, 3, 4, 5, 6, 90}, {80, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {"run of two is too short", {1, 2, 3}, {2, 3, 4}, {1, 2, 3, 2, 3, 4}},
        {"no common run", {1, 2}, {3, 4}, {1, 2, 3, 4}},
        {"empty prefix", {}, {5, 6}, {5, 6}},
        {"empty suffix", {5, 6}, {}, {5, 6}},
        // A run heard twice before the seam is matched at its later copy; the words between the copies stay.
        {"equal runs: the later in the tail wins", {1, 2, 3, 4, 8, 1, 2, 3, 4, 9}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 8, 1, 2, 3, 4, 5}},
        {"a repeated phrase before the seam", {10, 20, 30, 40, 77, 10, 20, 30, 40, 99}, {10, 20, 30, 40, 50, 60},
         {10, 20, 30, 40, 77, 10, 20, 30, 40, 50, 60}},
        {"equal runs in the head: the first wins", {7, 8, 9, 10}, {7, 8, 9, 10, 7, 8, 9, 10}, {7, 8, 9, 10, 7, 8, 9, 10}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        // With these arguments a run of four tokens is enough ("overlap of four") and a run of two
        // is not ("run of two is too short"). When no run qualifies, the two streams are simply
        // concatenated.
        EXPECT_EQ(CanaryManager::mergeTokenStreams(example.prefix, example.suffix, 32, 4), example.merged);
    }
    // A run far from the seam (more after it in the tail and before it in the head than the compared
    // stretch) is no seam: the streams are concatenated rather than words dropped.
    Tokens prefix = {1, 2, 3, 4};
    // The prefix is 32 tokens: the run 1 2 3 4 followed by 28 fillers, so the run sits at the very
    // start of the prefix.
    for (int i = 0; i < 28; ++i) prefix.push_back(100 + i);
    Tokens suffix;
    for (int i = 0; i < 10; ++i) suffix.push_back(200 + i);
    // The suffix is 10 fillers and then the same run. The run therefore has 28 tokens after it in
    // the prefix and 10 before it in the suffix, and the expected result is the plain
    // concatenation.
    suffix.insert(suffix.end(), {1, 2, 3, 4, 7});
    auto joined = prefix;
    joined.insert(joined.end(), suffix.begin(), suffix.end());
    EXPECT_EQ(CanaryManager::mergeTokenStreams(prefix, suffix, 32, 4), joined);
}

// packSegments joins ranges while the span from a pack's first start to its last end stays within
// 240000 samples (15 s at 16 kHz). Ranges 0–16000 and 32000–48000 span 48000, so they form one
// pack. Ranges 0–100000 and 150000–250000 would span 250000, so they stay apart.
TEST(CanaryManagerRules, PacksAndWindows) {
    using R = std::vector<CanaryManager::SampleRange>;
    EXPECT_EQ(CanaryManager::packSegments({{0, 16000}, {32000, 48000}}, 240000), (R{{0, 48000}}));
    EXPECT_EQ(CanaryManager::packSegments({{0, 100000}, {150000, 250000}}, 240000), (R{{0, 100000}, {150000, 250000}}));
    // A span of exactly 240000 still fits, so the limit is inclusive.
    EXPECT_EQ(CanaryManager::packSegments({{0, 100000}, {100000, 240000}}, 240000), (R{{0, 240000}}));
    // A range of zero length yields no pack. A single range longer than the limit (640000 samples)
    // is kept whole rather than split here.
    EXPECT_EQ(CanaryManager::packSegments({{5, 5}}, 240000), R{});
    EXPECT_EQ(CanaryManager::packSegments({}, 240000), R{});
    EXPECT_EQ(CanaryManager::packSegments({{0, 640000}}, 240000), (R{{0, 640000}}));
    // Out of order: no pack ends before it starts.
    for (const auto& [lo, hi] : CanaryManager::packSegments({{50000, 60000}, {10000, 20000}}, 240000)) EXPECT_LE(lo, hi);

    // Windows are 240000 samples long and start every 192000, so neighbours overlap by 48000 (3
    // s). The last window ends at the audio's end. At 432000 samples the second window,
    // 192000–432000, reaches the end exactly. One sample more needs a third window starting at
    // 384000.
    EXPECT_EQ(CanaryManager::overlappingWindows(240001), (R{{0, 240000}, {192000, 240001}}));
    EXPECT_EQ(CanaryManager::overlappingWindows(432000), (R{{0, 240000}, {192000, 432000}}));
    EXPECT_EQ(CanaryManager::overlappingWindows(432001), (R{{0, 240000}, {192000, 432000}, {384000, 432001}}));
    // For 640000 samples the windows start at 0, 192000, 384000 and 576000. The third ends at
    // 624000, short of the end, so four windows are needed.
    EXPECT_EQ(CanaryManager::overlappingWindows(640000).size(), 4u);
}

TEST(CanaryManagerRules, ArgmaxAndElementReads) {
    // Makes a one-row array of the given element type from the values, so each read path of argmax
    // and floatAt can be exercised.
    const auto array = [](std::vector<double> values, platform::MLMultiArrayDataType type = f32) {
        const auto count = static_cast<std::int64_t>(values.size());
        return MLMultiArray::make({1, count}, type, values);
    };
    const double nan = std::nan("");
    // On a tie the first index wins: the two 5s are at indices 1 and 2, and 1 is returned.
    EXPECT_EQ(CanaryManager::argmax(*array({1, 5, 5, 2})), 1);
    // NaN entries are passed over. Only an array that is all NaN falls back to index 0.
    EXPECT_EQ(CanaryManager::argmax(*array({nan, nan})), 0);
    EXPECT_EQ(CanaryManager::argmax(*array({nan, -1, nan, 3})), 3);
    // −1e39 is beyond float32's range and is stored as −infinity. Both entries are then equal, and
    // the tie keeps index 0.
    EXPECT_EQ(CanaryManager::argmax(*array({-std::numeric_limits<double>::infinity(), -1e39})), 0);
    EXPECT_EQ(CanaryManager::argmax(*array({0.5, 2.5, 2.0}, platform::MLMultiArrayDataType::float16)), 1);
    EXPECT_EQ(CanaryManager::argmax(*array({3, 9, 4}, i32)), 1);
    EXPECT_EQ(CanaryManager::argmax(*array({3, 9, 4}, platform::MLMultiArrayDataType::float64)), 1);
    // 65504 is the largest finite float16. It must come back exactly from a float16 array.
    EXPECT_EQ(CanaryManager::floatAt(*array({1.0, -0.0, 65504.0}, platform::MLMultiArrayDataType::float16), 2), 65504.0f);
    // Reading index 2 of a two-element array throws ASRError, and its message names the element
    // count.
    EXPECT_NE(processingFailure([&] { CanaryManager::floatAt(*array({1, 2}), 2); }).find("outside its 2 elements"), std::string::npos);
}

// MARK: - The tiny ONNX model set

class CanaryOnnxTest : public ::testing::Test {
protected:
    // The test is skipped when the audio tools or Python are missing. The generator script writes
    // the four ONNX graphs and vocab.json into graphs_, which writeFolder and reference then read.
    void SetUp() override {
        if (const auto why = testsupport::missingAudioTools(); !why.empty()) GTEST_SKIP() << why;
        if (const auto why = tinyrecognizers::missingPython(); !why.empty()) GTEST_SKIP() << why;
        const auto made = tinyrecognizers::generated("tiny_canary.py", "vocab.json");
        ASSERT_TRUE(made) << "the tiny Canary generator failed";
        graphs_ = *made;
    }

    // Writes the same tiny graphs under the names the loader looks for. Passing names such as
    // "EncoderInt8" makes the folder look like a given precision, and the defaults
    // "Encoder"/"Decoder" are what fp16 loads.
    fs::path writeFolder(const fs::path& folder, const std::string& encoder = "Encoder", const std::string& decoder = "Decoder") const {
        fs::create_directories(folder);
        tinyrecognizers::writeOnnxModel(graphs_ / "Preprocessor.onnx", folder, "Preprocessor");
        tinyrecognizers::writeOnnxModel(graphs_ / "Encoder.onnx", folder, encoder);
        tinyrecognizers::writeOnnxModel(graphs_ / "Decoder.onnx", folder, decoder);
        tinyrecognizers::writeOnnxModel(graphs_ / "Projection.onnx", folder, "Projection");
        fs::copy_file(graphs_ / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
        return folder;
    }

    // Runs the generator's "reference" mode on the samples, the prompt and a length, and returns
    // its JSON. Callers read its "tokens" and "text", and it may carry a "margin".
    nlohmann::json reference(const std::vector<float>& audio, const std::vector<std::int32_t>& prompt, int length = 24) const {
        const auto samples = directory_ / "samples.f32";
        tinyrecognizers::writeSamples(samples, audio);
        std::string promptText;
        // The prompt is passed as one comma-separated argument, with no leading or trailing comma.
        for (const auto token : prompt) promptText += (promptText.empty() ? "" : ",") + std::to_string(token);
        const auto result = testsupport::runCommand({"/usr/bin/python3", tinyrecognizers::fixture("tiny_canary.py").string(), "reference",
                                                     graphs_.string(), samples.string(), promptText, std::to_string(length)});
        EXPECT_EQ(result.status, 0);
        auto json = platform::parseJSON(result.output);
        // The margin is checked only when the script reports one. A margin of 1e-3 or less means
        // float differences between the two implementations could flip the chosen token, so the
        // comparison would not be meaningful.
        if (!json["margin"].is_null()) {
            EXPECT_GT(json["margin"].get<double>(), 1e-3) << "the reference's arg-max is too close to a tie";
        }
        return json;
    }

    fs::path graphs_;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(CanaryOnnxTest, GreedyDecodingOfSpeechEqualsTheNumPyReference) {
    const auto models = CanaryModels::load(writeFolder(directory_ / "repo"), CanaryPrecision::fp16);
    const auto audio = tinyrecognizers::speech();
    CanaryManager english(models, CanaryConfig::promptEnTranscribePnc);
    const auto expected = reference(audio, CanaryConfig::promptEnTranscribePnc);
    ASSERT_FALSE(expected["tokens"].empty());
    // transcribeWindow returns the raw token ids of one window, and transcribe returns the decoded
    // text. Both must match the NumPy reference.
    EXPECT_EQ(english.transcribeWindow(audio), expected["tokens"].get<Tokens>());
    EXPECT_EQ(english.transcribe(std::span<const float>(audio)), expected["text"].get<std::string>());
    const auto file = testsupport::SharedAudio::speech();
    // Transcribing a file must equal transcribing the samples AudioConverter produces from it.
    EXPECT_EQ(english.transcribe(file), english.transcribe(std::span<const float>(murmel::AudioConverter().resampleAudioFile(file))));

    // Another task reaches the decoder through its prompt.
    CanaryManager translating(models, CanaryLanguage::german, CanaryLanguage::english, false);
    // The translating manager is compared against the reference run with the prompt makePrompt
    // builds for the same languages and flag.
    const auto prompt = CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::english, false);
    EXPECT_EQ(translating.transcribeWindow(audio), reference(audio, prompt)["tokens"].get<Tokens>());

    // A window of no samples still runs every model: zeros with length 0, and the first frame valid.
    EXPECT_EQ(english.transcribeWindow({}), reference({}, CanaryConfig::promptEnTranscribePnc)["tokens"].get<Tokens>());

    // A window longer than 15 s is cut to its first 240000 samples, with a warning.
    auto longer = tinyrecognizers::longSpeech(16.0);
    // 16 s at 16 kHz is 256000 samples. Only the first 240000 may reach the models, and the logged
    // warning states both counts.
    testsupport::ScopedLogCapture log;
    EXPECT_EQ(english.transcribeWindow(longer), reference({longer.begin(), longer.begin() + 240000}, CanaryConfig::promptEnTranscribePnc)["tokens"].get<Tokens>());
    EXPECT_EQ(log->messages("CanaryManager"), (std::vector<std::string>{"Audio 256000 samples > 15 s window; truncating to 240000"}));
}

TEST_F(CanaryOnnxTest, ModelFilesPrecisionsPackagesAndComputeUnits) {
    const auto folder = writeFolder(directory_ / "repo", "EncoderInt8", "DecoderInt8");
    // A folder counts as a precision's model set only when that precision's encoder and decoder
    // files are there. This folder has the int8 names only.
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
    fs::rename(folder / "vocab.json", folder / "vocab.saved");
    // Without vocab.json even the int8 set does not count as present.
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    fs::rename(folder / "vocab.saved", folder / "vocab.json");

    testsupport::ScopedLogCapture log;
    const auto int8 = CanaryModels::load(folder, CanaryPrecision::int8);
    // For int8, the preprocessor, encoder and decoder are configured for the CPU only, while the
    // projection may also use the neural engine.
    EXPECT_EQ(int8.preprocessor->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(int8.encoder->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(int8.decoder->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(int8.projection->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(log->messages("CanaryModels").back(), "Loaded Canary (encoder/decoder: int8)");
    // The error for a missing precision names the file it looked for.
    EXPECT_EQ(processingFailure([&] { CanaryModels::load(folder, CanaryPrecision::int4); }),
              "ASR processing failed: Canary model not found: EncoderInt4");

    // The projection only as a package loads by compiling it, and the compiled copy does not stay behind.
    const auto manifest = platform::MLModelManifest::read(folder / "Projection.mlmodelc");
    fs::create_directories(folder / "Projection.mlpackage");
    fs::copy_file(folder / "Projection.mlmodelc" / "model.onnx", folder / "Projection.mlpackage" / "model.onnx");
    std::ofstream(folder / "Projection.mlpackage" / "Manifest.json") << manifest.toJSON();
    fs::remove_all(folder / "Projection.mlmodelc");
    // The temporary-directory object lives only in this block, so its emptiness is checked while
    // it is still in place. The compiled copy of the package must be gone once load returns.
    std::optional<CanaryModels> compiled;
    {
        tinyrecognizers::PrivateTemporaryDirectory temporary(directory_ / "tmp");
        compiled = CanaryModels::load(folder, CanaryPrecision::int8);
        EXPECT_TRUE(temporary.entries().empty());
    }
    const auto& fromPackage = *compiled;
    EXPECT_EQ(fromPackage.projection->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    const auto audio = tinyrecognizers::speech();
    // The projection compiled from the package must decode the same tokens as the compiled folder
    // did.
    EXPECT_EQ(CanaryManager(fromPackage, CanaryConfig::promptEnTranscribePnc).transcribeWindow(audio),
              CanaryManager(int8, CanaryConfig::promptEnTranscribePnc).transcribeWindow(audio));

    fs::remove_all(folder / "Projection.mlpackage");
    const auto message = processingFailure([&] { CanaryModels::load(folder, CanaryPrecision::int8); });
    // With neither a compiled projection nor a package, load fails and names "Projection".
    EXPECT_EQ(message, "ASR processing failed: Canary model not found: Projection");
    fs::remove(folder / "vocab.json");
    writeFolder(folder, "EncoderInt8", "DecoderInt8");
    // A vocab.json that is a JSON array instead of a map from ids to pieces makes load throw
    // std::runtime_error.
    std::ofstream(folder / "vocab.json", std::ios::trunc) << "[1, 2]";
    EXPECT_THROW(CanaryModels::load(folder, CanaryPrecision::int8), std::runtime_error);
}

TEST_F(CanaryOnnxTest, ModelsComeFromTheHubAndAForcedDownloadKeepsTheWorkingModelsUntilItSucceeds) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    // Redirects XDG_DATA_HOME so downloads land under this test's directory. The expected folder
    // below is data/Murmel/Models/canary-1b-v2.
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory_ / "data").string());
    const auto published = writeFolder(directory_ / "published");
    const std::string remote = murmel::Repo(murmel::Repo::canary1bV2).remotePath();
    // Puts every regular file under the folder on the test hub, at the path relative to that
    // folder, in the canary-1b-v2 repository.
    const auto publish = [&](const fs::path& from) {
        for (const auto& entry : fs::recursive_directory_iterator(from)) {
            if (entry.is_regular_file()) hub.addFile(remote, fs::relative(entry.path(), from).generic_string(), tinyrecognizers::fileText(entry.path()));
        }
    };
    publish(published);

    testsupport::ScopedLogCapture log;
    const auto folder = CanaryModels::download(CanaryPrecision::fp16);
    EXPECT_EQ(folder, directory_ / "data" / "Murmel" / "Models" / "canary-1b-v2");
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
    EXPECT_EQ(log->messages("CanaryModels"), (std::vector<std::string>{"Downloading Canary models (fp16) from HuggingFace...",
                                                                       "Successfully downloaded Canary models"}));
    // Once the files are present, a second download must send no request at all and log where the
    // models already are.
    hub.clearRequests();
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16), folder);
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(log->messages("CanaryModels").back(), "Canary models already present at: " + folder.string());

    // The presence check is per precision: int4 is fetched although fp16 is there.
    const auto int4 = writeFolder(directory_ / "int4", "EncoderInt4", "DecoderInt4");
    // The int4 files join the same repository. fp16 is already installed, but int4 must still be
    // fetched, as the EncoderInt4 requests show.
    publish(int4);
    hub.clearRequests();
    const auto manager = CanaryManager::load(CanaryPrecision::int4);
    EXPECT_GT(hub.countRequests("EncoderInt4"), 0u);
    // Loading by precision alone gives the English transcription prompt.
    EXPECT_EQ(manager->prompt(), CanaryConfig::promptEnTranscribePnc);
    // Loading with an untrained language pair fails with the same message makePrompt gives.
    EXPECT_EQ(processingFailure([] { CanaryManager::load(CanaryPrecision::int4, CanaryLanguage::german, CanaryLanguage::french, true); }),
              "ASR processing failed: canary-1b-v2 only supports translation to or from English; de\u2192fr is not a trained task");

    // A forced download that fails leaves the working models where they were...
    std::ofstream(folder / "stale.txt") << "left over";
    // Every request whose path contains "Projection" answers 404, so the forced download fails
    // partway through.
    hub.addFault({.fault = testsupport::TestHub::Fault::notFound404, .pathContains = "Projection"});
    EXPECT_ANY_THROW(CanaryModels::download(CanaryPrecision::fp16, true));
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
    EXPECT_TRUE(fs::exists(folder / "stale.txt"));
    EXPECT_NO_THROW(CanaryModels::load(folder, CanaryPrecision::fp16));
    // ...and one that succeeds replaces them whole, leaving no staging folder behind.
    hub.clearFaults();
    hub.clearRequests();
    // The successful forced download replaces the folder whole: the marker is gone and the set is
    // complete again.
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16, true), folder);
    EXPECT_GT(hub.countRequests("Decoder"), 0u);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
    // No entry beside the models folder may start with ".staging" after the replacement.
    for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".staging", 0), std::string::npos) << entry.path();
    }
}

// MARK: - A scripted model set

// The preprocessor hands the window's samples on; the encoder "hears" every run of sound in them (see
// PlantedWords.hpp) and puts the run's token in channel 0 of one frame each; the decoder says the next
// token not yet generated (or the end token), and the projection scores that token highest.
class ScriptedCanary {
public:
    // Options shape the scripted set: the decoder's declared sequence length, whether the encoder
    // reports a length (and which one), and tokens that replace whatever the audio holds.
    struct Options {
        int sequenceLength = 128;                          // the decoder's "input_ids" length; 0: no declared shape
        std::optional<std::int64_t> encoderLength;         // the "encoder_length" output, or none
        std::vector<std::int64_t> fixedTokens;             // when set: the words of every window
    };

    // options_ and seen_ are shared pointers captured by the models' closures. The closures
    // therefore read the options and write the last encoder mask through state this object can
    // still read.
    explicit ScriptedCanary(Options options) : options_(std::make_shared<Options>(std::move(options))), seen_(std::make_shared<Seen>()) {
        const std::int64_t length = options_->sequenceLength;
        // The preprocessor copies all 240000 input samples unchanged and passes the length
        // through. A window therefore has to arrive padded to 240000.
        preprocessor_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("audio_signal", {1, 240000}, f32))
                .addInput(MLFeatureDescription::multiArray("audio_length", {1}, i32))
                .addOutput(MLFeatureDescription::multiArray("processed", {1, 1, 240000}, f32))
                .addOutput(MLFeatureDescription::multiArray("processed_length", {1}, i32)),
            [](const MLFeatureProvider& in, platform::MLState*) {
                auto processed = MLMultiArray::make({1, 1, 240000}, f32);
                std::copy_n(in.featureValue("audio_signal")->multiArrayValue()->data<float>(), 240000, processed->data<float>());
                return MLFeatureDictionary{{"processed", processed}, {"processed_length", in.featureValue("audio_length")->multiArrayValue()}};
            });
        auto encoderDescription = MLModelDescription{}
                                      .addInput(MLFeatureDescription::multiArray("features", {1, 1, 240000}, f32))
                                      .addInput(MLFeatureDescription::multiArray("features_length", {1}, i32))
                                      .addOutput(MLFeatureDescription::multiArray("encoder", {1, 1024, 188}, f32));
        // The "encoder_length" output is declared only when the option gives a length, so both the
        // case with a length and the case without one reach the manager.
        if (options_->encoderLength) encoderDescription.addOutput(MLFeatureDescription::multiArray("encoder_length", {1}, i32));
        encoder_ = std::make_unique<testsupport::ScriptedModel>(encoderDescription, [options = options_](const MLFeatureProvider& in, platform::MLState*) {
            const auto* samples = in.featureValue("features")->multiArrayValue()->data<float>();
            // Only the first features_length samples are scanned for planted words, so the padding
            // after them can add none.
            const auto n = static_cast<std::size_t>(in.featureValue("features_length")->multiArrayValue()->value(0));
            auto words = options->fixedTokens.empty() ? plantedwords::tokens(std::span<const float>(samples, n)) : options->fixedTokens;
            auto encoder = MLMultiArray::make({1, 1024, 188}, f32);
            // In the {1, 1024, 188} layout, flat index k is channel 0 of frame k. At most 187
            // tokens are written, so frame 187 stays zero.
            for (std::size_t k = 0; k < std::min<std::size_t>(words.size(), 187); ++k) encoder->data<float>()[k] = static_cast<float>(words[k]);
            MLFeatureDictionary out{{"encoder", encoder}};
            // Reports whatever length the case asks for, including 0, negative values and values
            // above 188, so the manager's mask handling can be checked.
            if (options->encoderLength) out["encoder_length"] = MLMultiArray::make({1}, i32, {static_cast<double>(*options->encoderLength)});
            return out;
        });
        // Without a length the input declares no shape at all (and takes any).
        auto idsDescription = MLFeatureDescription::multiArray("input_ids", length ? std::vector<std::int64_t>{1, length} : std::vector<std::int64_t>{}, i32);
        decoder_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(idsDescription)
                .addInput(MLFeatureDescription::multiArray("decoder_mask", {1, length ? length : 128}, f32))
                .addInput(MLFeatureDescription::multiArray("encoder_embeddings", {1, 188, 1024}, f32))
                .addInput(MLFeatureDescription::multiArray("encoder_mask", {1, 188}, f32))
                .addOutput(MLFeatureDescription::multiArray("decoder", {1, length ? length : 128, 1024}, f32)),
            [seen = seen_](const MLFeatureProvider& in, platform::MLState*) {
                // Counts the mask positions above 0.5 as the tokens filled so far.
                const auto& mask = *in.featureValue("decoder_mask")->multiArrayValue();
                const std::int64_t positions = mask.shape()[1];
                std::int64_t filled = 0;
                for (std::int64_t i = 0; i < positions; ++i) filled += mask.value(i) > 0.5 ? 1 : 0;
                // Keeps the latest encoder mask so lastEncoderMask can show how many frames the
                // manager marked valid.
                seen->encoderMask = in.featureValue("encoder_mask")->multiArrayValue()->floatValues();
                const auto& embeddings = *in.featureValue("encoder_embeddings")->multiArrayValue();
                // The ten filled positions of the prompt come first, so filled − 10 is the number
                // of tokens generated so far. That number is the frame to read the next word from.
                const std::int64_t generated = filled - 10;
                // The embeddings arrive as {1, 188, 1024}, so frame g's channel 0 is at g × 1024.
                // Past frame 186, or at a zero frame, no word is left.
                const double word = generated < 187 ? embeddings.data<float>()[generated * 1024] : 0.0;
                auto decoder = MLMultiArray::make({1, positions, 1024}, f32);
                // The next token id is written into channel 0 at the last filled position, or the
                // end token when no word is left. Token ids must be positive for this to work.
                decoder->data<float>()[(filled - 1) * 1024] = static_cast<float>(word > 0 ? word : CanaryConfig::eosId);
                return MLFeatureDictionary{{"decoder", decoder}};
            });
        projection_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("hidden", {1, 1024}, f32))
                .addOutput(MLFeatureDescription::multiArray("logits", {1, 16384}, f32)),
            [](const MLFeatureProvider& in, platform::MLState*) {
                // Exactly one logit is 1: the one at the index read from channel 0 of the hidden
                // vector. The arg-max is therefore the decoder's id.
                auto logits = MLMultiArray::make({1, 16384}, f32);
                logits->data<float>()[static_cast<std::int64_t>(in.featureValue("hidden")->multiArrayValue()->value(0))] = 1.0f;
                return MLFeatureDictionary{{"logits", logits}};
            });
    }

    // Every id from 5 on is the word "w<id>".
    static void writeVocabulary(const fs::path& file) {
        nlohmann::json vocabulary = {{"0", "<unk>"}, {"1", "<|nospeech|>"}, {"2", "<pad>"}, {"3", "<|endoftext|>"}, {"4", "<|startoftranscript|>"}};
        for (int id = 5; id < 16384; ++id) vocabulary[std::to_string(id)] = "\u2581w" + std::to_string(id);
        std::ofstream(file) << platform::dumpJSON(vocabulary);
    }

    // Builds the text that a token list should decode to: "w500 w501" for 500 and 501.
    static std::string text(const Tokens& tokens) {
        std::string text;
        for (const auto token : tokens) text += (text.empty() ? "w" : " w") + std::to_string(token);
        return text;
    }

    // Writes the four scripted models in compiled form and the vocabulary, then loads them as
    // fp16. The unsuffixed "Encoder" and "Decoder" names are what fp16 loads.
    CanaryModels load(const fs::path& folder) const {
        fs::create_directories(folder);
        preprocessor_->writeCompiled(folder, "Preprocessor.mlmodelc");
        encoder_->writeCompiled(folder, "Encoder.mlmodelc");
        decoder_->writeCompiled(folder, "Decoder.mlmodelc");
        projection_->writeCompiled(folder, "Projection.mlmodelc");
        writeVocabulary(folder / "vocab.json");
        return CanaryModels::load(folder, CanaryPrecision::fp16);
    }

    // Counts of decoder and encoder predictions. They show how many steps and windows the manager
    // ran.
    long decoderRuns() const { return decoder_->predictionCount(); }
    long encoderRuns() const { return encoder_->predictionCount(); }
    std::vector<float> lastEncoderMask() const { return seen_->encoderMask; }

private:
    struct Seen {
        std::vector<float> encoderMask;
    };
    std::shared_ptr<Options> options_;
    std::shared_ptr<Seen> seen_;
    std::unique_ptr<testsupport::ScriptedModel> preprocessor_, encoder_, decoder_, projection_;
};

TEST(CanaryScriptedWindow, EncoderMaskSequenceLengthAndEndToken) {
    testsupport::TemporaryDirectory directory;
    const std::vector<float> silence(16000, 0.0f);
    struct MaskCase {
        std::optional<std::int64_t> encoderLength;
        int ones;
    };
    // No reported length, or 250, gives all 188 frames. A length of 0 or −5 still marks the first
    // frame, and 40 marks exactly 40.
    for (const auto& example : std::vector<MaskCase>{{std::nullopt, 188}, {250, 188}, {0, 1}, {-5, 1}, {40, 40}}) {
        SCOPED_TRACE(example.encoderLength.value_or(-1000));
        ScriptedCanary set({.encoderLength = example.encoderLength, .fixedTokens = {500, 501}});
        // The folder name combines the expected ones with the length (9 when there is none), so
        // each case loads from its own folder.
        CanaryManager manager(set.load(directory / ("mask" + std::to_string(example.ones) + std::to_string(example.encoderLength.value_or(9)))),
                              CanaryConfig::promptEnTranscribePnc);
        EXPECT_EQ(manager.transcribeWindow(silence), (Tokens{500, 501}));
        const auto mask = set.lastEncoderMask();
        ASSERT_EQ(mask.size(), 188u);
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0f), example.ones);
        EXPECT_EQ(mask[0], 1.0f);
    }

    // A ten-position decoder with a ten-token prompt runs no decoder step; without a declared shape the
    // sequence length is 128, so the words beyond 118 are cut off.
    ScriptedCanary full({.sequenceLength = 10, .encoderLength = std::nullopt, .fixedTokens = {500}});
    CanaryManager fullManager(full.load(directory / "full"), CanaryConfig::promptEnTranscribePnc);
    EXPECT_TRUE(fullManager.transcribeWindow(silence).empty());
    EXPECT_EQ(full.decoderRuns(), 0);
    Tokens many;
    for (int i = 0; i < 150; ++i) many.push_back(1000 + i);
    ScriptedCanary unshaped({.sequenceLength = 0, .encoderLength = std::nullopt, .fixedTokens = many});
    CanaryManager unshapedManager(unshaped.load(directory / "unshaped"), CanaryConfig::promptEnTranscribePnc);
    // With 128 positions and ten taken by the prompt, 118 tokens fit. The decoder runs once for
    // each of them.
    EXPECT_EQ(unshapedManager.transcribeWindow(silence), Tokens(many.begin(), many.begin() + 118));
    EXPECT_EQ(unshaped.decoderRuns(), 118);

    // The end token first: no text. An empty prompt gives nothing to decode from.
    ScriptedCanary quiet({.sequenceLength = 128, .encoderLength = std::nullopt, .fixedTokens = {}});
    CanaryManager quietManager(quiet.load(directory / "quiet"), CanaryConfig::promptEnTranscribePnc);
    EXPECT_EQ(quietManager.transcribe(std::span<const float>(silence)), "");
    // The same models with an empty prompt produce no tokens.
    CanaryManager promptless(quiet.load(directory / "promptless"), std::vector<std::int32_t>{});
    EXPECT_TRUE(promptless.transcribeWindow(silence).empty());
}

class CanaryLongAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testsupport::missingAudioTools(); !why.empty()) GTEST_SKIP() << why;
        // Checks that each planted word forms exactly one run of sound and that each run starts at
        // its word's sample. expected_ is the token list for the whole recording.
        const auto& recording = plantedwords::recording();
        // Every planted word is one run of sound, and its token is its own.
        const auto runs = plantedwords::speechRuns(recording.samples);
        ASSERT_EQ(runs.size(), recording.starts.size());
        for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].start * plantedwords::frame, recording.starts[k]);
        expected_ = plantedwords::tokens(recording.samples);
        ASSERT_GT(expected_.size(), 140u);
    }

    Tokens expected_;
    testsupport::TemporaryDirectory directory_;
    // Default options: 128 positions, no reported encoder length, and tokens taken from the
    // planted words in the audio.
    ScriptedCanary set_{{}};
};

TEST_F(CanaryLongAudioTest, OverlappingWindowsOf90SecondsSayEveryPlantedWordOnce) {
    const auto& samples = plantedwords::recording().samples;
    CanaryManager manager(set_.load(directory_ / "repo"), CanaryConfig::promptEnTranscribePnc);
    testsupport::ScopedLogCapture log;
    // The overlapping windows, with their seams merged, must give every planted word exactly once.
    EXPECT_EQ(manager.transcribe(std::span<const float>(samples)), ScriptedCanary::text(expected_));
    EXPECT_EQ(set_.encoderRuns(), 8);  // 1 + ⌈(1440000 − 240000) / 192000⌉
    // Transcription with overlapping windows logs nothing.
    EXPECT_TRUE(log->messages("CanaryManager").empty());

    // A translation prompt warns once that seams are unreliable for translations.
    CanaryManager translating(set_.load(directory_ / "repo2"), CanaryLanguage::english, CanaryLanguage::german, true);
    // 300000 samples exceed one window, so the translation prompt triggers the single warning
    // about seams.
    translating.transcribe(std::span<const float>(samples.data(), 300000));
    EXPECT_EQ(log->messages("CanaryManager"),
              (std::vector<std::string>{"Translating 300000 samples (> 15 s) via overlap chunking; seam merges are unreliable for "
                                        "translation output. Use transcribe(audio:vad:) to split at pauses."}));
}

TEST_F(CanaryLongAudioTest, SpeechSegmentsArePackedIntoWindowsAndJoined) {
    const auto& recording = plantedwords::recording();
    CanaryManager manager(set_.load(directory_ / "repo"), CanaryConfig::promptEnTranscribePnc);
    // Segments around groups of words: a long one of 40 s (one pack, overlapping windows) and short
    // ones that share packs; the segments clip to the audio.
    const auto seconds = [&](std::size_t word) { return static_cast<double>(recording.starts[word]) / 16000.0; };
    // The first segment starts before the audio, and the segments must clip it. Each segment ends
    // 0.05 s before a word's start, so every word falls inside exactly one segment.
    std::vector<murmel::VadSegment> segments = {{-0.5, seconds(3) - 0.05}};
    std::size_t word = 3;
    while (seconds(word) < 10.0) {
        // Below 10 s, each segment holds two words. These short segments are meant to share packs.
        segments.push_back({seconds(word) - 0.05, seconds(word + 2) - 0.05});
        word += 2;
    }
    const std::size_t longStart = word;
    while (seconds(word) < seconds(longStart) + 40.0) ++word;
    // One segment spans at least 40 s of words, longer than a pack, so it is transcribed through
    // overlapping windows.
    segments.push_back({seconds(longStart) - 0.05, seconds(word) - 0.05});
    // The last segment ends at 1000 s, far past the recording, and must be clipped to the audio's
    // end.
    segments.push_back({seconds(word) - 0.05, 1000.0});
    EXPECT_EQ(manager.transcribe(std::span<const float>(recording.samples), segments), ScriptedCanary::text(expected_));
    // The same segments in another order (a list merged from several sources) give the same text: no
    // segment is swallowed by a pack that started later in the audio.
    const std::vector<murmel::VadSegment> reversed(segments.rbegin(), segments.rend());
    EXPECT_EQ(manager.transcribe(std::span<const float>(recording.samples), reversed), ScriptedCanary::text(expected_));

    // An empty segment list gives empty text.
    EXPECT_EQ(manager.transcribe(std::span<const float>(recording.samples), std::vector<murmel::VadSegment>{}), "");
    const long before = set_.encoderRuns();
    // One segment lies wholly after the 90 s recording, and the other has zero length. Nothing is
    // left to transcribe.
    EXPECT_EQ(manager.transcribe(std::span<const float>(recording.samples), std::vector<murmel::VadSegment>{{100.0, 120.0}, {3.0, 3.0}}), "");
    EXPECT_EQ(set_.encoderRuns(), before);  // no range left: no model runs
    // A NaN segment bound throws std::invalid_argument instead of being clipped.
    EXPECT_THROW(manager.transcribe(std::span<const float>(recording.samples), std::vector<murmel::VadSegment>{{0.0, std::nan("")}}),
                 std::invalid_argument);
}

TEST_F(CanaryLongAudioTest, VoiceActivityDetectionSegmentsAreTranscribedPackByPack) {
    std::string whyNot;
    // The Silero model comes from the test support. Without it the test is skipped with the reason
    // given.
    const auto file = testsupport::SileroVadPackage::unifiedModelFile(whyNot);
    if (!file) GTEST_SKIP() << "the Silero model is not available: " << whyNot;
    const auto folder = testsupport::SileroVadPackage::writeUnified(directory_.path(), murmel::ModelNames::VAD::sileroVadFile, *file);
    const murmel::VadManager vad(murmel::VadConfig{}, platform::MLModel::load(folder));
    const auto& samples = plantedwords::recording().samples;
    CanaryManager manager(set_.load(directory_ / "repo"), CanaryConfig::promptEnTranscribePnc);
    // A minimum pause of 0.1 s between segments; the other settings are the fixed ones checked in
    // the config test.
    const auto segmentation = CanaryConfig::vadSegmentation(0.1);
    const auto text = manager.transcribe(std::span<const float>(samples), vad, segmentation);

    // What the packs of the detector's segments hold, each heard whole: every word inside a pack once.
    const auto segments = vad.segmentSpeech(vad.processAudioSamples(samples), static_cast<std::int64_t>(samples.size()), segmentation);
    std::vector<CanaryManager::SampleRange> ranges;
    for (const auto& segment : segments) ranges.emplace_back(segment.startSample(16000), std::min<std::int64_t>(segment.endSample(16000), samples.size()));
    Tokens heard;
    for (const auto& [lo, hi] : CanaryManager::packSegments(ranges, 240000)) {
        for (const auto token : plantedwords::tokens(std::span<const float>(samples).subspan(lo, hi - lo))) heard.push_back(token);
    }
    EXPECT_EQ(text, ScriptedCanary::text(heard));
    // The detector finds nearly all of the words (it misses or cuts a few where a pause is short).
    std::size_t kept = 0;
    // Counts the recording's words that occur exactly once in what the packs hold. At least 90 %
    // of all the planted words must pass.
    for (const auto token : expected_) kept += std::count(heard.begin(), heard.end(), token) == 1 ? 1 : 0;
    EXPECT_GE(kept * 10, expected_.size() * 9);
}

}  // namespace canary_tests
