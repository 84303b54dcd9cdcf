/*
 * Checks the CTC model set: variant names, hub repositories and cache folders under XDG_DATA_HOME.
 * It covers loading a local folder and refusing vocab.json files or bundles that cannot serve the
 * model, and compiling a packaged model on load without leaving temporary files. Through a test
 * hub it downloads the set and compares the spotter's log-probabilities for each reference signal
 * with NumPy output. The fixture skips when the reference files are absent and points
 * XDG_DATA_HOME at a fresh temporary directory, so every default cache path lands inside it. Each
 * load first has writeModelFolder turn the reference ONNX models into compiled bundles.
 */
#include "Murmel/ASR/AsrModelsError.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/VocabularyReferences.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using murmel::AsrModelsError;
using murmel::CtcKeywordSpotter;
using murmel::CtcModels;
using murmel::CtcModelVariant;
namespace fs = std::filesystem;

namespace {

// Reads a whole file as native float32 values; a trailing partial value is dropped by the integer
// division.
std::vector<float> readFloats(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<float> out(fs::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    return out;
}

// The generated model set as a repository folder: compiled bundles, vocab.json and tokenizer.json.
void writeModelFolder(const fs::path& references, const fs::path& folder) {
    // Each ONNX reference is written as a compiled .mlmodelc bundle of the same name, then the two
    // JSON files are copied over any existing ones.
    fs::create_directories(folder);
    for (const char* name : {"MelSpectrogram", "AudioEncoder"}) {
        const fs::path onnx = references / "ctc" / (std::string(name) + ".onnx");
        platform::OnnxModelKind::writeCompiledFolder(folder / (std::string(name) + ".mlmodelc"), onnx, platform::OnnxModelKind::describe(onnx));
    }
    fs::copy_file(references / "ctc" / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
    fs::copy_file(references / "ctc" / "tokenizer.json", folder / "tokenizer.json", fs::copy_options::overwrite_existing);
}

class CtcModelSet : public ::testing::Test {
protected:
    // Skips the test, with the finder's reason, when the reference files cannot be found.
    void SetUp() override {
        std::string whyNot;
        const auto found = vocabtest::references(whyNot);
        if (!found) GTEST_SKIP() << whyNot;
        references = *found;
    }
    fs::path references;
    // Declared before data, so it is created first and destroyed last: XDG_DATA_HOME is restored
    // before the folder it points to is removed.
    testsupport::TemporaryDirectory directory;
    platform::Environment::Scoped data{"XDG_DATA_HOME", directory.path().string()};
};

}  // namespace

TEST(CtcModelVariant, RawValuesNamesAndFolders) {
    EXPECT_EQ(murmel::ctcModelVariantFromRawValue("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_EQ(murmel::ctcModelVariantFromRawValue("ctc06b"), CtcModelVariant::ctc06b);
    // Raw values match case-sensitively; an unknown one yields an empty optional.
    EXPECT_FALSE(murmel::ctcModelVariantFromRawValue("CTC110M"));
    EXPECT_EQ(murmel::allCtcModelVariants(), (std::vector<CtcModelVariant>{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b}));
    EXPECT_EQ(murmel::displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(murmel::repo(CtcModelVariant::ctc110m).remotePath(), "Tidewell/parakeet-ctc-110m-coreml");
    testsupport::TemporaryDirectory directory;
    platform::Environment::Scoped data("XDG_DATA_HOME", directory.path().string());
    // The cache folder is <XDG_DATA_HOME>/Murmel/Models/<repository folder name>.
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b), directory / "Murmel" / "Models" / "parakeet-ctc-0.6b-coreml");
    EXPECT_EQ(CtcModels::defaultConfiguration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(CtcModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    // The spectrogram model runs on the CPU alone, unlike the default configuration.
    EXPECT_EQ(CtcModels::melSpectrogramConfiguration().computeUnits, platform::MLComputeUnits::cpuOnly);
}

TEST_F(CtcModelSet, VocabularyFilesThatCannotMatchTheModelAreRefused) {
    const fs::path folder = directory / "local";
    writeModelFolder(references, folder);
    const auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    // 32 vocabulary entries against an encoder output width of 33: one column more than the
    // vocabulary.
    EXPECT_EQ(models.vocabulary.size(), 32u);
    EXPECT_EQ(CtcModels::encoderOutputWidth(*models.encoder), 33);
    EXPECT_EQ(models.tokenizerDirectory(), folder);  // not the variant's cache folder

    struct Case { const char* vocab; const char* why; };
    // Each malformed vocab.json must make loadDirect throw AsrModelsError.
    for (const Case c : {Case{R"(["a", "b"])", "an array"}, {"{}", "no token"}, {R"({"x": "a", "y": "b"})", "no numeric key"},
                         {R"({"0": 5})", "a piece that is not text"}, {R"({"0": "a", "1": "b"})", "too few tokens"},
                         {R"({"+1": "a"})", "ids that do not start at 0"}}) {
        std::ofstream(folder / "vocab.json") << c.vocab;
        EXPECT_THROW(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), AsrModelsError) << c.why;
    }
    // Keys with a sign parse as ids; other keys are skipped.
    std::ofstream(folder / "vocab.json") << R"({"+0": "a", "-0": "z", "1": "b", "note": "skipped"})";
    EXPECT_EQ(CtcModels::loadVocabulary(folder), (std::map<std::int64_t, std::string>{{0, "z"}, {1, "b"}}));
    // Malformed JSON surfaces from loadVocabulary as a JSONDecodingError, not an AsrModelsError.
    std::ofstream(folder / "vocab.json") << "{not json";
    EXPECT_THROW(CtcModels::loadVocabulary(folder), murmel::JSONDecodingError);
    // A missing vocab.json is modelNotFound with the file name as its reason, and the folder no
    // longer counts as a model set.
    fs::remove(folder / "vocab.json");
    try {
        CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
        ADD_FAILURE();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.code(), AsrModelsError::Code::modelNotFound);
        EXPECT_EQ(error.reason(), "vocab.json");
    }
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    // vocab.json is still missing here, yet the reported reason is the encoder bundle, so the
    // bundles are checked before the vocabulary.
    fs::remove_all(folder / "AudioEncoder.mlmodelc");
    try {
        CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
        ADD_FAILURE();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.reason(), "AudioEncoder");
    }
}

// The staged, trimmed and chunked inference over the hub-served model set against NumPy.
TEST_F(CtcModelSet, AModelThatMustBeCompiledLeavesNoTemporaryFolder) {
    // A model folder holding a package rather than a compiled model is compiled into the temporary
    // folder on load; the compiled copy is removed again once loaded.
    const fs::path folder = directory / "local";
    writeModelFolder(references, folder);
    // Turns the spectrogram bundle into a package: its manifest is written as the package file and
    // the compiled data is removed.
    const fs::path mel = folder / "MelSpectrogram.mlmodelc";
    std::ofstream(mel / platform::MLModelManifest::packageFileName) << platform::MLModelManifest::read(mel).toJSON();
    fs::remove(mel / "coremldata.bin");
    const fs::path temporary = directory / "tmp";
    fs::create_directories(temporary);
    {
        // While tmp lives, compilation goes to temporary; the block closes so the models are
        // released before the folder is inspected.
        tinyrecognizers::PrivateTemporaryDirectory tmp(temporary);
        const auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
        EXPECT_EQ(CtcModels::encoderOutputWidth(*models.encoder), 33);
        ASSERT_TRUE(models.melSpectrogram);
    }
    // Any entry left in the temporary folder fails the test.
    for (const auto& entry : fs::directory_iterator(temporary)) ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(CtcModelSet, LogProbabilitiesOfShortFullAndLongAudioMatchNumPy) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    const fs::path published = directory / "published";
    writeModelFolder(references, published);
    // Publishes every file of the folder on the test hub under the variant's repository, keyed by
    // its relative path with forward slashes.
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(murmel::repo(CtcModelVariant::ctc110m).remotePath(), fs::relative(entry.path(), published).generic_string(),
                    testsupport::readFile(entry.path()));
    }
    const fs::path cache = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    EXPECT_FALSE(CtcModels::modelsExist(cache));
    // With no folder given, the download goes to the variant's default cache folder.
    const auto models = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m);
    EXPECT_TRUE(CtcModels::modelsExist(cache));
    EXPECT_EQ(models.tokenizerDirectory(), cache);
    EXPECT_EQ(models.melSpectrogram->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);

    // The second argument is the vocabulary size, 32 here.
    const CtcKeywordSpotter spotter(models, static_cast<int>(models.vocabulary.size()));
    const auto expected = nlohmann::json::parse(testsupport::readFile(references / "ctc" / "expected.json"));
    for (const auto& signal : expected) {
        const std::string name = signal["name"];
        const auto samples = readFloats(references / "ctc" / (name + ".f32"));
        const auto reference = readFloats(references / "ctc" / (name + ".logprobs.f32"));
        const int frames = signal["frames"], classes = signal["classes"];
        // The vocabulary is empty, so only the log-probabilities are compared, and no detection
        // may appear.
        const auto result = spotter.spotKeywordsWithLogProbs(samples, murmel::CustomVocabularyContext({}, 0.5f, -12, 0.52f, 0.54f, 3),
                                                             std::nullopt);
        ASSERT_EQ(result.totalFrames, frames) << name;
        ASSERT_EQ(result.logProbs.size(), static_cast<std::size_t>(frames));
        EXPECT_NEAR(result.frameDuration, signal["frameDuration"].get<double>(), 1e-9) << name;
        EXPECT_TRUE(result.detections.empty());
        double worst = 0;
        for (int t = 0; t < frames; ++t) {
            ASSERT_EQ(result.logProbs[static_cast<std::size_t>(t)].size(), static_cast<std::size_t>(classes));
            // The references are flat and row-major: value (t, v) sits at t × classes + v.
            for (int v = 0; v < classes; ++v)
                worst = std::max(worst, static_cast<double>(std::fabs(result.logProbs[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)] -
                                                                      reference[static_cast<std::size_t>(t * classes + v)])));
        }
        // The largest absolute difference over all frames and classes must stay below 2e-4.
        EXPECT_LT(worst, 2e-4) << name;
    }
    // Empty audio yields an empty matrix.
    EXPECT_TRUE(spotter.spotKeywordsWithLogProbs({}, murmel::CustomVocabularyContext({}, 0.5f, -12, 0.52f, 0.54f, 3), std::nullopt)
                    .logProbs.empty());

    // A second download finds the files; a forced one fetches them again.
    hub.clearRequests();
    // An unforced download finds the files in place and sends no hub requests.
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false), cache);
    EXPECT_EQ(hub.requests().size(), 0u);
    std::ofstream(cache / "stale.txt") << "old";
    // A forced download replaces the folder: the stray file is gone and the files are requested
    // again.
    CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true);
    EXPECT_FALSE(fs::exists(cache / "stale.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(cache));
    EXPECT_GT(hub.requests().size(), 0u);

    // The vocabulary loader with CTC tokens: every term gets the variant tokenizer's ids.
    std::ofstream(directory / "words.txt") << "Kubernetes: kube\nter\n";
    const auto loaded = murmel::CustomVocabularyContext::loadWithCtcTokens((directory / "words.txt").string(), CtcModelVariant::ctc110m);
    ASSERT_EQ(loaded.vocab.terms.size(), 2u);
    const auto tokenizer = murmel::CtcTokenizer::load(cache);
    // Terms are encoded into ctcTokenIds with the tokenizer in the variant's cache folder, while
    // tokenIds stay empty.
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds, tokenizer->encode("Kubernetes"));
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds->front(), 28);  // "▁k"
    EXPECT_FALSE(loaded.vocab.terms[0].tokenIds);
    EXPECT_EQ(loaded.vocab.terms[0].aliases, (std::vector<std::string>{"kube"}));
    // The loaded context also carries the model set it was tokenised against.
    EXPECT_EQ(loaded.models.vocabulary.size(), 32u);
}
