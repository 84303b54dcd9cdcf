/*
 * Tests the Parakeet model bundle built from a Japanese spec, using a temporary folder filled with
 * compiled copies of one identity model. The test first checks that the folder counts as complete
 * when it holds only the full-precision encoder. It then checks that download in offline mode
 * returns the folder. Next, load picks the fp32 encoder, leaves the joint empty, keeps the blank
 * id, parses the vocabulary and logs what it loaded. Finally, malformed vocabulary files must make
 * load throw, and a missing vocabulary makes the folder incomplete.
 */
#include "Murmel/ASR/ParakeetLanguageModels.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace murmel;
namespace fs = std::filesystem;

namespace {

// Traits read by the bundle template: the blank id, repository, log category and file names. It
// has no joint file, and its fp32 encoder variant is the one chosen when useInt8Encoder is false.
struct JapaneseSpec {
    static constexpr int blankId = 3072;
    static Repo repo() { return Repo::parakeetJa; }
    static std::string displayName() { return "Parakeet JA"; }
    static std::string loggerCategory() { return "ParakeetJa"; }
    static std::string preprocessorFile() { return "Preprocessor.mlmodelc"; }
    static std::string encoderFile() { return "Encoder.mlmodelc"; }
    static std::string decoderFile() { return "Decoderv2.mlmodelc"; }
    static std::string vocabularyFile() { return "vocab.json"; }
    static std::optional<std::string> jointFile() { return std::nullopt; }
    static constexpr bool hasEncoderVariants = true;
    static std::optional<std::string> fp32EncoderFile() { return "EncoderFp32.mlmodelc"; }
};
using Models = ParakeetLanguageModels<JapaneseSpec>;

// The outputs don't matter here, only that compiled copies exist and load; this model just returns
// input "x" as output "y".
testsupport::ScriptedModel identity() {
    return testsupport::ScriptedModel(
        platform::MLModelDescription{}
            .addInput(platform::MLFeatureDescription::multiArray("x", {1}, platform::MLMultiArrayDataType::float32))
            .addOutput(platform::MLFeatureDescription::multiArray("y", {1}, platform::MLMultiArrayDataType::float32)),
        [](const platform::MLFeatureProvider& in, platform::MLState*) {
            return platform::MLFeatureDictionary{{"y", in.featureValue("x")->multiArrayValue()}};
        });
}

TEST(ParakeetLanguageModels, APreFilledFolderWithEitherEncoderLoadsWithoutTheNetwork) {
    testsupport::HubTestEnvironment environment;
    testsupport::TemporaryDirectory directory;
    const auto model = identity();
    const fs::path folder = directory / "parakeet-ja";
    for (const char* name : {"Preprocessor.mlmodelc", "EncoderFp32.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}) {
        model.writeCompiled(folder, name);
    }
    // Keys "0" and "5" become token ids, while "x" is not a number and is left out of the expected
    // vocabulary.
    std::ofstream(folder / "vocab.json") << R"({"0": "a", "5": "b", "x": "c"})";
    EXPECT_TRUE(Models::modelsExist(folder));  // the full-precision encoder alone suffices
    model.writeCompiled(folder, "Encoder.mlmodelc");  // the hub's own check of the repository wants it
    // With the hub offline, download must succeed from the files already in the folder.
    ModelHub::setOfflineMode(true);
    EXPECT_EQ(Models::download(folder), folder);

    testsupport::ScopedLogCapture capture;
    const auto models = Models::load(folder, /*useInt8Encoder=*/false);
    EXPECT_EQ(models.encoder->url().filename(), "EncoderFp32.mlmodelc");
    EXPECT_FALSE(models.joint);
    EXPECT_EQ(models.blankId, 3072);
    EXPECT_EQ(models.vocabulary, (TokenVocabulary{{0, "a"}, {5, "b"}}));
    const auto lines = capture->messages("ParakeetJa");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Loaded preprocessor, encoder (fp32), decoder"), lines.end());

    // Each of these contents must make load throw the parse error; ADD_FAILURE names any content
    // that loads instead.
    for (const char* content : {"7", "[1, 2]", R"({"0": 1})", "not json"}) {
        std::ofstream(folder / "vocab.json", std::ios::trunc) << content;
        try {
            (void)Models::load(folder, false);
            ADD_FAILURE() << content;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.reason(), "Failed to parse vocab.json - expected array or dictionary format");
        }
    }
    // Without the vocabulary file the folder no longer counts as complete.
    fs::remove(folder / "vocab.json");
    EXPECT_FALSE(Models::modelsExist(folder));
}

}  // namespace
