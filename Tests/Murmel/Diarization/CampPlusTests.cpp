// The CAM++ embedder on tiny ONNX models against the NumPy reference (scaling, per-band mean removal,
// normalisation), its failure table with scripted models, where its models are found and fetched, and
// concurrent calls on one embedder.
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Speaker/CampPlusEmbedder.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "../HubTestEnvironment.hpp"
#include "TinyDiarizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

namespace campplus_tests {

namespace fs = std::filesystem;
using murmel::ASRError;
using murmel::CampPlusEmbedder;
using murmel::CampPlusModels;
using platform::MLFeatureDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// A pitch tone plus a weaker partial at 3.1 times that pitch, sampled at 16 kHz (6.2831853 is 2π).
// Each sample stays within ±0.4.
std::vector<float> voiceLike(std::size_t count, float pitch) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float t = float(i) / 16000.0f;
        samples[i] = 0.3f * std::sin(6.2831853f * pitch * t) + 0.1f * std::sin(6.2831853f * 3.1f * pitch * t);
    }
    return samples;
}

// Writes both tiny models under the file names the CAM++ loader looks for.
void writeTinyCampPlus(const fs::path& folder) {
    tinydiarizer::writeModel(folder, "campplus_preprocessor", murmel::ModelNames::CampPlus::preprocessorFile);
    tinydiarizer::writeModel(folder, "campplus_network", murmel::ModelNames::CampPlus::modelFile);
}

TEST(CampPlus, EmbeddingsEqualTheNumPyReferenceAndComeBackAtUnitLength) {
    // Skipped, with the reason, when the tools for building and running the reference are missing.
    if (const auto why = tinydiarizer::missingTools(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TemporaryDirectory directory;
    writeTinyCampPlus(directory.path());
    ASSERT_TRUE(CampPlusModels::modelsExist(directory.path()));
    CampPlusEmbedder embedder(CampPlusModels::load(directory.path()));
    for (const float pitch : {110.0f, 230.0f}) {
        SCOPED_TRACE(pitch);
        const auto audio = voiceLike(24000, pitch);
        std::vector<float> scaled(audio.size());
        // The reference receives samples scaled by 32768, while the embedder is given the raw
        // floats. A match therefore shows that the embedder applies this scaling itself.
        for (std::size_t i = 0; i < audio.size(); ++i) scaled[i] = audio[i] * 32768.0f;
        const auto raw = tinydiarizer::reference(directory.path(), "campplus", {scaled});
        ASSERT_EQ(raw.size(), 192u);
        double squares = 0;
        // Summed in double, so the expected L2 norm is not limited by float rounding.
        for (const float v : raw) squares += double(v) * v;
        const auto got = embedder.embed(audio);
        ASSERT_EQ(got.size(), 192u);
        // Expected value: each reference component divided by the reference's L2 norm.
        for (std::size_t i = 0; i < 192; ++i) EXPECT_NEAR(got[i], raw[i] / std::sqrt(squares), 1e-4) << i;
    }
    const auto low = embedder.embed(voiceLike(24000, 110)), high = embedder.embed(voiceLike(24000, 230));
    float self = 0;
    for (const float v : low) self += v * v;
    EXPECT_NEAR(self, 1.0f, 1e-5);
    // Different pitches must give embeddings that are not identical in direction.
    EXPECT_LT(CampPlusEmbedder::cosine(low, high), 0.9999f);

    // One embedder used from several threads gives each caller its own answer.
    std::vector<float> first, second;
    // Runs concurrently with the call on the next line. Both results must equal the
    // single-threaded ones exactly.
    std::thread other([&] { second = embedder.embed(voiceLike(24000, 230)); });
    first = embedder.embed(voiceLike(24000, 110));
    other.join();
    EXPECT_EQ(first, low);
    EXPECT_EQ(second, high);
}

TEST(CampPlus, MeanRemovalWorksThroughTheStridesAndRefusesOtherFeatures) {
    // [1, 2, 3] features stored with padded rows.
    std::vector<float> storage{1, 2, 3, 99, 5, 8, 11, 99};
    auto features = MLMultiArray::make(storage.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {8, 4, 1});
    CampPlusEmbedder::subtractUtteranceMean(*features);
    EXPECT_EQ(storage, (std::vector<float>{-2, -3, -4, 99, 2, 3, 4, 99}));
    auto empty = MLMultiArray::make({1, 0, 80}, MLMultiArrayDataType::float32);
    // T = 0 must not throw, even though there are no frames to average.
    EXPECT_NO_THROW(CampPlusEmbedder::subtractUtteranceMean(*empty));
    auto half = MLMultiArray::make({1, 4, 80}, MLMultiArrayDataType::float16);
    try {
        CampPlusEmbedder::subtractUtteranceMean(*half);
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ASR processing failed: CAM++ preprocessor features: expected float32 [1, T, 80], got Float16 [1, 4, 80]");
    }
    // Only the shared leading elements are compared: {1, 0} against {1, 0} gives 1. Using the
    // whole second vector would give about 0.196.
    EXPECT_EQ(CampPlusEmbedder::cosine({1, 0}, {1, 0, 5}), 1.0f);
    // An empty vector gives 0.
    EXPECT_EQ(CampPlusEmbedder::cosine({}, {1, 2}), 0.0f);
}

// A scripted model named `name` in `folder` with one input and one output of any shape.
void writeScripted(std::vector<std::unique_ptr<testsupport::ScriptedModel>>& keep, const fs::path& folder,
                   const std::string& name, const std::string& input, const std::string& output,
                   std::function<std::shared_ptr<MLMultiArray>(const MLMultiArray&)> body, bool package = false) {
    // keep owns each scripted model until the test ends, covering the later loads and runs of the
    // files written here.
    keep.push_back(std::make_unique<testsupport::ScriptedModel>(
        platform::MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray(input, {}, MLMultiArrayDataType::float32))
            .addOutput(MLFeatureDescription::multiArray(output, {}, MLMultiArrayDataType::float32)),
        [input, output, body](const platform::MLFeatureProvider& in, platform::MLState*) {
            return platform::MLFeatureDictionary{{output, body(*in.featureValue(input)->multiArrayValue())}};
        }));
    if (package) {
        keep.back()->writePackage(folder, name + ".mlpackage");
    } else {
        keep.back()->writeCompiled(folder, name + ".mlmodelc");
    }
}

TEST(CampPlus, ReportsEachMissingPieceByName) {
    testsupport::TemporaryDirectory directory;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> keep;
    const std::string pre = murmel::ModelNames::CampPlus::preprocessor, net = murmel::ModelNames::CampPlus::model;
    // Fakes features of shape [1, 3, 80]. Each value is the first waveform sample plus i % 7.
    auto features = [](const MLMultiArray& waveform) {
        auto out = MLMultiArray::make({1, 3, 80}, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < out->count(); ++i) out->setValue(i, waveform.value(0) + double(i % 7));
        return out;
    };
    // Fakes a network whose embedding is always 192 zeros.
    auto embedding = [](const MLMultiArray&) {
        return MLMultiArray::make({1, 192}, MLMultiArrayDataType::float32, std::vector<double>(192, 0.0));
    };
    const std::vector<std::tuple<const char*, std::string, std::string, std::string>> rows{
        {"no network", "features", "", "ASR processing failed: CAM++ model not found: CamPlusPlus_v2"},
        {"no features", "other", "embedding", "ASR processing failed: CAM++ preprocessor produced no `features`"},
        {"no embedding", "features", "other", "ASR processing failed: CAM++ produced no `embedding`"},
    };
    for (const auto& [name, preOutput, netOutput, message] : rows) {
        SCOPED_TRACE(name);
        const auto folder = directory / name;
        fs::create_directories(folder);
        writeScripted(keep, folder, pre, "waveform", preOutput, features);
        // The "no network" row writes no network file at all.
        if (!netOutput.empty()) writeScripted(keep, folder, net, "feats", netOutput, embedding);
        try {
            // Both load and embed sit inside the try, because the expected error may come from
            // either step.
            CampPlusEmbedder embedder(CampPlusModels::load(folder));
            embedder.embed(std::vector<float>(1600, 0.5f));
            ADD_FAILURE() << "no error";
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    // A network present only as a package is compiled and loaded (and not kept in the folder). All
    // zeros come back as zeros (divided by 1e-9, not by zero).
    const auto folder = directory / "zeros";
    fs::create_directories(folder);
    writeScripted(keep, folder, pre, "waveform", "features", features);
    writeScripted(keep, folder, net, "feats", "embedding", embedding, true);
    // With only the package present, modelsExist is false, yet load below still succeeds.
    EXPECT_FALSE(CampPlusModels::modelsExist(folder));
    // The compiled copy goes to a temporary folder of its own, removed once the model is loaded.
    const auto temporary = directory / "tmp";
    fs::create_directories(temporary);
    std::optional<CampPlusModels> models;
    {
        // TMPDIR points at an empty folder only while loading, so any compiled copy left behind
        // shows up there.
        const platform::Environment::Scoped tmp("TMPDIR", temporary.string());
        models = CampPlusModels::load(folder);
    }
    EXPECT_TRUE(fs::is_empty(temporary)) << "a compiled copy of the package was left behind";
    CampPlusEmbedder embedder(std::move(*models));
    EXPECT_FALSE(fs::exists(folder / murmel::ModelNames::CampPlus::modelFile));
    // All-zero embeddings must come back as zeros and not as NaN from normalising.
    EXPECT_EQ(embedder.embed(std::vector<float>(1600, 1.0f)), std::vector<float>(192, 0.0f));
}

TEST(CampPlus, ModelsArePresentOrFetchedIntoTheCampplusFolder) {
    if (const auto why = tinydiarizer::missingTools(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TemporaryDirectory directory;
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    // Redirects the data home, so the download lands in the temporary tree at the expected folder.
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory / "data").string());
    const auto published = directory / "published";
    writeTinyCampPlus(published);
    const murmel::Repo repo(murmel::Repo::campPlus);
    // Publishes every regular file under "published" to the test hub at the repo's path and
    // revision, using paths relative to that folder.
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        hub.addFile(repo.remotePath(), fs::relative(entry.path(), published).generic_string(),
                    std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), false,
                    repo.revision());
    }
    const auto expectedFolder = directory / "data" / "Murmel" / "Models" / "campplus";
    testsupport::ScopedLogCapture log;
    EXPECT_EQ(CampPlusModels::download(), expectedFolder);
    ASSERT_TRUE(CampPlusModels::modelsExist(expectedFolder));
    // Counts the hub's requests after the download. Loading the models again must add none.
    const auto requests = hub.requests().size();
    const auto embedder = CampPlusEmbedder::load();
    EXPECT_EQ(hub.requests().size(), requests);  // present: no network
    const auto lines = log->messages("CampPlusModels");
    // The loader's log must report that the models were already present at that folder.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CAM++ models already present at: " + expectedFolder.string()), lines.end());
    EXPECT_EQ(embedder->embed(voiceLike(16000, 150)).size(), 192u);
}

}  // namespace campplus_tests
