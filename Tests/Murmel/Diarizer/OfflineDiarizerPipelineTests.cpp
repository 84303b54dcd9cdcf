// The offline diarizer end to end: models from the hub and the PLDA parameter file, model preparation
// that keeps what it need not delete, two- and three-speaker espeak recordings diarized by the small
// ONNX models and scored by a Python DER, the clustering stage's assignment, export and timings, and
// how the two preparation workers fail.
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "OfflineDiarizationSupport.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace offline_diarizer_pipeline_tests {

using namespace murmel;
namespace fs = std::filesystem;
namespace support = offline_diarization_support;
using platform::MLFeatureDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Skips the current test with the helper's reason whenever that reason is non-empty; an empty
// string means every needed tool is present.
#define SKIP_WITHOUT_MODEL_TOOLS()                                                \
    if (const std::string why = support::missingModelTools(); !why.empty()) {    \
        GTEST_SKIP() << why;                                                      \
    }

// Standard base64. Each group of up to three bytes is packed high byte first into a 24-bit number
// and written as four 6-bit alphabet indices. '=' replaces the characters a short final group
// cannot fill, so one leftover byte gives two characters followed by "==". Bytes are cast to
// unsigned first so values above 127 do not sign-extend into the upper bits.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

// Returns the floats' in-memory bytes, four per value in the host's byte order, which is the form
// the parameter file's base64 payload is decoded back from.
std::string floatBytes(const std::vector<float>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// loadPLDAPsi decodes tensors.psi.data_base64 as 32-bit floats and returns them as doubles. The
// read helper rewrites the file for each case and returns either the values or the error text, so
// every case is one string comparison.
TEST(OfflineDiarizerModels, ThePsiVectorIsReadFromTheFirstParameterFileFound) {
    testsupport::TemporaryDirectory directory;
    const auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    const auto psiFile = [](const std::string& data) { return R"({"tensors": {"psi": {"data_base64": ")" + data + R"("}}})"; };
    const auto read = [&](const std::string& text) -> std::string {
        write(directory / "plda-parameters.json", text);
        try {
            const auto values = OfflineDiarizerModels::loadPLDAPsi(directory.path());
            std::string out;
            for (double value : values) out += std::to_string(value) + " ";
            return out;
        } catch (const OfflineDiarizationError& error) {
            return error.what();
        }
    };
    EXPECT_EQ(read(psiFile(base64(floatBytes({1.5f, -2.0f})))), "1.500000 -2.000000 ");
    // Four bytes of 0.25 plus three bytes of "xyz" make 7 bytes, which is one whole float; the
    // three trailing bytes are dropped.
    EXPECT_EQ(read(psiFile(base64(floatBytes({0.25f}) + "xyz"))), "0.250000 ") << "7 bytes give one value";
    std::string wrapped = base64(floatBytes({3.0f, 4.0f}));
    // In the JSON source "\\n " becomes an escaped newline followed by a space inside the string,
    // so the decoder has to skip whitespace within the payload.
    wrapped.insert(4, "\\n ");
    EXPECT_EQ(read(psiFile(wrapped)), "3.000000 4.000000 ") << "line breaks are skipped";
    // "abc" decodes to three bytes, fewer than one float, so like the empty payload it yields no
    // values and fails as an empty tensor.
    EXPECT_EQ(read(psiFile(base64("abc"))), "Processing failed: PLDA psi tensor is empty");
    EXPECT_EQ(read(psiFile("")), "Processing failed: PLDA psi tensor is empty");
    // A missing psi entry, a non-string payload and a root that is not an object all fail as
    // decode errors rather than as empty tensors.
    EXPECT_EQ(read(R"({"tensors": {}})"), "Processing failed: Failed to decode PLDA psi parameters");
    EXPECT_EQ(read(R"({"tensors": {"psi": {"data_base64": 5}}})"), "Processing failed: Failed to decode PLDA psi parameters");
    EXPECT_EQ(read("[1, 2]"), "Processing failed: Failed to decode PLDA psi parameters");
    // The non-finite check names the offending index: the NaN is the second value, index 1.
    EXPECT_EQ(read(psiFile(base64(floatBytes({1.0f, std::nanf("")})))), "Processing failed: PLDA psi value 1 is not finite");
    // Text that is not JSON only has to throw; the type of that exception is not pinned.
    write(directory / "plda-parameters.json", "{not json");
    EXPECT_ANY_THROW(OfflineDiarizerModels::loadPLDAPsi(directory.path()));

    // The directory itself wins over its repository folder, which is searched next.
    write(directory / "speaker-diarization" / "plda-parameters.json", psiFile(base64(floatBytes({7.0f}))));
    // With both locations holding a file, 8.0 from the directory itself is read. Once that file is
    // removed, 7.0 from the speaker-diarization subfolder is read.
    write(directory / "plda-parameters.json", psiFile(base64(floatBytes({8.0f}))));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(directory.path()), std::vector<double>{8.0});
    fs::remove(directory / "plda-parameters.json");
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(directory.path()), std::vector<double>{7.0});
    // A directory holding neither file produces an error that names the searched path.
    try {
        OfflineDiarizerModels::loadPLDAPsi(directory / "elsewhere");
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(std::string(error.what()), "Processing failed: PLDA parameters file not found in " + (directory / "elsewhere").string());
    }
}

// A local hub serving the offline file set of the diarizer repository at its pinned revision.
struct OfflineHub {
    // Member order matters: the hub is constructed before the environment that takes its address,
    // and it is destroyed after it.
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory published;

    // Publishes every regular file of the offline repository under the diarizer repository's
    // remote path and pinned revision. Paths are relative to the published root and use forward
    // slashes.
    OfflineHub() {
        support::writeOfflineRepository(published.path());
        const Repo repo(Repo::diarizer);
        for (const auto& entry : fs::recursive_directory_iterator(published.path())) {
            if (!entry.is_regular_file()) continue;
            hub.addFile(repo.remotePath(), fs::relative(entry.path(), published.path()).generic_string(),
                        support::fileText(entry.path()), false, repo.revision());
        }
    }
};

// load fetches the file set through the hub into the models directory. The requested compute units
// reach the segmentation model, while the filter bank is expected to run on CPU only, which the
// second log line also reports.
TEST(OfflineDiarizerModels, TheOfflineFileSetIsFetchedFromTheHubAndLoaded) {
    SKIP_WITHOUT_MODEL_TOOLS();
    OfflineHub hub;
    testsupport::TemporaryDirectory models;
    testsupport::ScopedLogCapture capture;
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    const auto loaded = OfflineDiarizerModels::load(models.path(), configuration);
    EXPECT_TRUE(loaded.segmentationModel && loaded.fbankModel && loaded.embeddingModel && loaded.pldaRhoModel);
    EXPECT_EQ(loaded.pldaPsi.size(), 128u);
    EXPECT_EQ(loaded.segmentationModel->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(loaded.fbankModel->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    const auto messages = capture->messages("OfflineDiarizerModels");
    // Exactly two lines are logged under this category: the start, and the readiness summary with
    // compile time and compute units.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Loading offline diarization models from " + models.path().string());
    EXPECT_TRUE(messages[1].starts_with("Offline diarization models ready (compile: ")) << messages[1];
    EXPECT_TRUE(messages[1].ends_with("s, computeUnits: segmentation/embedding/plda=.cpuAndNeuralEngine, fbank=.cpuOnly)"))
        << messages[1];
    // The downloaded files land in the speaker-diarization subfolder of the models directory.
    EXPECT_TRUE(fs::exists(models / "speaker-diarization" / "plda-parameters.json"));
}

// The first load fills the cache. The online model is then placed in the same folder and the
// parameter file is corrupted, so the manager's first load fails and it falls back to downloading
// and compiling. The online model's bytes must come through that unchanged.
TEST(OfflineDiarizerManager, ADamagedParameterFileIsFetchedAgainWithoutTouchingTheOnlineModels) {
    SKIP_WITHOUT_MODEL_TOOLS();
    OfflineHub hub;
    testsupport::TemporaryDirectory models;
    (void)OfflineDiarizerModels::load(models.path());
    const auto folder = models / "speaker-diarization";
    // The online diarizer's model shares the folder.
    fs::create_directories(folder / ModelNames::Diarizer::segmentationFile);
    std::ofstream(folder / ModelNames::Diarizer::segmentationFile / "coremldata.bin") << "online";
    std::ofstream(folder / "plda-parameters.json") << "{damaged";

    OfflineDiarizerManager manager;
    testsupport::ScopedLogCapture capture;
    manager.prepareModels(models.path());
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(manager.models()->pldaPsi.size(), 128u);
    EXPECT_EQ(support::fileText(folder / ModelNames::Diarizer::segmentationFile / "coremldata.bin"), "online");
    const auto messages = capture->messages("OfflineDiarizer");
    EXPECT_TRUE(messages.front().starts_with("Initial offline diarizer model load failed: ")) << messages.front();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Attempting fallback download and compilation"), messages.end());
    EXPECT_TRUE(messages.back().starts_with("Fallback download + compile completed in ")) << messages.back();

    // Once the manager holds models, a second prepareModels logs only the skip and loads nothing.
    capture->clear();
    manager.prepareModels(models.path());
    EXPECT_EQ(capture->messages("OfflineDiarizer"), std::vector<std::string>{"Offline diarizer models already prepared; skipping load"});
}

// This environment has no hub. The cached folder has every file except the parameter file, plus a
// revision marker for the pinned revision, so a download is required, and offline mode makes it
// fail with DownloadError.
TEST(OfflineDiarizerManager, AFailureOfTheNetworkKeepsTheCachedFiles) {
    SKIP_WITHOUT_MODEL_TOOLS();
    testsupport::HubTestEnvironment environment;
    testsupport::TemporaryDirectory models;
    const auto folder = models / "speaker-diarization";
    support::writeOfflineRepository(folder);
    fs::remove(folder / "plda-parameters.json");  // one file missing: a download is needed
    std::ofstream(folder / ModelCache::revisionMarkerName) << Repo(Repo::diarizer).revision() << "\n";
    ModelHub::setOfflineMode(true);
    OfflineDiarizerManager manager;
    EXPECT_THROW(manager.prepareModels(models.path()), DownloadError);
    // The global offline switch is reset before the remaining checks. EXPECT_THROW does not return
    // early, so this line runs even when that expectation fails.
    ModelHub::setOfflineMode(false);
    // Every compiled model folder must still hold its model file, because the failure came from
    // the network, not from the cache.
    for (const char* name : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}) {
        EXPECT_TRUE(fs::exists(folder / name / "model.onnx")) << name << " survived a failure the cache did not cause";
    }
    // A failed preparation leaves the manager without models.
    EXPECT_FALSE(manager.models());
}

// A diarizer for the small models: pauses shorter than half a second stay inside a turn.
OfflineDiarizerConfig recordingConfig() {
    OfflineDiarizerConfig config;
    config.postProcessing.minGapDurationSeconds = 0.5;
    return config;
}

// Builds one object per segment, with speaker, start and end, to send as the hypothesis of a DER
// request.
nlohmann::json segmentsJSON(const std::vector<TimedSpeakerSegment>& segments) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& segment : segments) {
        list.push_back({{"speaker", segment.speakerId}, {"start", segment.startTimeSeconds}, {"end", segment.endTimeSeconds}});
    }
    return list;
}

// Both recordings are diarized first and their DER requests are collected; the Python scorer then
// runs once for both.
TEST(OfflineDiarizerPipeline, TwoAndThreeSpeakerRecordingsComeOutWithTheRightSpeakersAndTurns) {
    SKIP_WITHOUT_MODEL_TOOLS();
    if (const std::string why = support::missingReferences(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TemporaryDirectory directory;
    const auto models = support::loadTinyModels(directory / "models");
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    std::vector<std::size_t> speakerCounts;
    for (int speakers : {2, 3}) {
        SCOPED_TRACE(std::to_string(speakers) + " speakers");
        const auto audio = support::readFloats(support::tinyFile("recording" + std::to_string(speakers) + ".f32",
                                                                 "recording " + std::to_string(speakers)));
        const auto reference = platform::parseJSON(support::fileText(
            support::tinyFile("reference" + std::to_string(speakers) + ".json", "reference " + std::to_string(speakers))));
        OfflineDiarizerManager manager(recordingConfig());
        manager.initialize(models);
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        // The progress callback receives (windows done, total windows) and is expected to fire
        // once per window.
        const auto result = manager.process(audio, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
        // The window count is the sample count divided by the default 32000-sample step, rounded
        // up. For example, 100000 samples give (100000 + 31999) / 32000 = 4 calls, the last
        // reporting (4, 4).
        const auto windows = static_cast<std::int64_t>((audio.size() + 31999) / 32000);
        ASSERT_EQ(static_cast<std::int64_t>(progress.size()), windows);
        EXPECT_EQ(progress.back(), std::pair(windows, windows));
        std::set<std::string> speakersFound;
        for (const auto& segment : result.segments) speakersFound.insert(segment.speakerId);
        speakerCounts.push_back(speakersFound.size());
        ASSERT_TRUE(result.speakerDatabase);
        // The speaker database holds one entry per distinct speaker label in the segments.
        EXPECT_EQ(result.speakerDatabase->size(), speakersFound.size());
        ASSERT_TRUE(result.timings);
        EXPECT_GE(result.timings->postProcessingSeconds, 0.0);
        // Chunk embeddings are returned only when exposeChunkEmbeddings is set, and it is off by
        // default.
        EXPECT_FALSE(result.chunkEmbeddings);
        // The score uses 10 ms frames and a 0.25 s collar, so small boundary offsets around each
        // reference turn are not counted.
        requests.emplace_back("der", nlohmann::json{{"reference", reference}, {"hypothesis", segmentsJSON(result.segments)},
                                                    {"frameStep", 0.01}, {"collar", 0.25}});
    }
    const auto scores = support::references(requests);
    // The speaker count must be exact, in addition to the DER bound below.
    EXPECT_EQ(speakerCounts, (std::vector<std::size_t>{2, 3}));
    for (const auto& score : scores) {
        EXPECT_LT(score["der"].get<double>(), 0.05) << score.dump();
    }
}

TEST(OfflineDiarizerPipeline, AFileIsDiarizedLikeItsSamplesAndItsTemporaryCopyIsRemoved) {
    SKIP_WITHOUT_MODEL_TOOLS();
    testsupport::TemporaryDirectory directory;
    const auto raw = support::tinyFile("recording2.f32", "recording 2");
    const auto wav = directory / "recording.wav";
    // ffmpeg wraps the raw 32-bit float mono samples at 16000 Hz in a float WAV, so the file and
    // the raw samples hold the same audio.
    ASSERT_EQ(testsupport::GeneratedAudio::run("ffmpeg -nostdin -loglevel error -f f32le -ar 16000 -ac 1 -i '" + raw.string() +
                                               "' -c:a pcm_f32le '" + wav.string() + "'"),
              0);
    // TMPDIR points at a folder of this test's own, so whether the converted copy is removed can
    // be checked afterwards.
    platform::Environment::Scoped temporary("TMPDIR", (directory / "tmp").string());
    fs::create_directories(directory / "tmp");
    OfflineDiarizerManager manager(recordingConfig());
    manager.initialize(support::loadTinyModels(directory / "models"));
    const auto fromFile = manager.process(wav);
    const auto fromSamples = manager.process(support::readFloats(raw));
    ASSERT_EQ(fromFile.segments.size(), fromSamples.segments.size());
    for (std::size_t i = 0; i < fromFile.segments.size(); ++i) {
        // The file path and the sample path must agree on speakers, and on segment starts to
        // within 1 ms.
        EXPECT_EQ(fromFile.segments[i].speakerId, fromSamples.segments[i].speakerId);
        EXPECT_NEAR(fromFile.segments[i].startTimeSeconds, fromSamples.segments[i].startTimeSeconds, 1e-3);
    }
    EXPECT_TRUE(fs::is_empty(directory / "tmp")) << "the converted samples are removed";
    // Only the file path has a loading stage, and its time must be recorded as positive.
    EXPECT_GT(fromFile.timings->audioLoadingSeconds, 0.0);

    // Spans of the recording embed without the PLDA stage, one embedding each.
    const ArrayAudioSampleSource source(support::readFloats(raw));
    // An empty span list gives an empty result.
    EXPECT_TRUE(manager.embedSpans(source, {}).empty());
    // Each span yields one 256-value embedding.
    const auto spans = manager.embedSpans(source, {{1.0, 5.0}, {6.0, 9.5}});
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].size(), 256u);
    // A single span that cannot be embedded fails the whole call; the valid first span is not
    // returned on its own.
    EXPECT_THROW(manager.embedSpans(source, {{1.0, 5.0}, {100.0, 101.0}}), OfflineDiarizationError);
}

// Models whose outputs are irrelevant to the clustering stage: cluster() reads only the psi vector.
OfflineDiarizerModels clusteringOnlyModels() {
    // The four psi values match the four-value rho vectors that timed() builds.
    OfflineDiarizerModels models;
    models.pldaPsi.assign(4, 1.0);
    return models;
}

// The chunk index doubles as the start time in seconds, with a 1 s span. rho is the embedding
// padded or cut to four values and then scaled by 100, so {0.1, 1, 0, 0} becomes {10, 100, 0, 0}.
TimedEmbedding timed(std::int64_t chunk, std::int64_t speaker, std::vector<float> embedding) {
    TimedEmbedding result;
    result.chunkIndex = chunk;
    result.speakerIndex = speaker;
    result.startTime = static_cast<double>(chunk);
    result.endTime = static_cast<double>(chunk) + 1;
    std::vector<double> rho(embedding.begin(), embedding.end());
    rho.resize(4, 0.0);
    for (double& value : rho) value *= 100;  // far apart in the PLDA space, so VBx keeps the speakers
    result.rho128 = rho;
    result.embedding256 = std::move(embedding);
    return result;
}

// Two windows of ten frames with every local speaker active throughout.
PreparedDiarization prepared(std::vector<TimedEmbedding> embeddings) {
    // Two chunks of 10 frames at 0.5 s each cover 5 s apiece, so offsets 0 and 5 tile 10 s. The
    // fixed timings put segmentation plus extraction (0.8 s) above the 0.1 s preparation wall
    // time, as when both workers run at once.
    PreparedDiarization result;
    result.segmentation.numChunks = 2;
    result.segmentation.numFrames = 10;
    result.segmentation.numSpeakers = 3;
    result.segmentation.frameDuration = 0.5;
    result.segmentation.chunkOffsets = {0.0, 5.0};
    result.segmentation.speakerWeights.assign(2, std::vector<std::vector<float>>(10, {1, 1, 1}));
    result.timedEmbeddings = std::move(embeddings);
    result.prepareWallSeconds = 0.1;
    result.segmentationSeconds = 0.4;
    result.embeddingExtractionSeconds = 0.4;
    return result;
}

TEST(OfflineDiarizerClustering, AWindowWithMoreSpeakersThanClustersStillAssignsEverySpeaker) {
    // Constrained assignment stays at its default of true, so each window's local speakers are
    // matched to clusters under that constraint.
    auto config = OfflineDiarizerConfig{};
    config.exposeChunkEmbeddings = true;
    OfflineDiarizerManager manager(config);
    manager.initialize(clusteringOnlyModels());
    // Two speakers, but window 0 holds three local speakers: the third is nearest to speaker B.
    const auto result = manager.cluster(prepared({timed(0, 0, {1, 0, 0, 0}), timed(0, 1, {0, 1, 0, 0}),
                                                  timed(0, 2, {0.1f, 1, 0, 0}), timed(1, 0, {1, 0.05f, 0, 0}),
                                                  timed(1, 1, {0, 1, 0.05f, 0})}));
    ASSERT_TRUE(result.chunkEmbeddings);
    std::vector<std::string> labels;
    for (const auto& chunk : *result.chunkEmbeddings) labels.push_back(chunk.speakerId);
    // Labels follow input order. Window 0's third speaker, {0.1, 1, 0, 0}, lies nearest speaker
    // B's {0, 1, 0, 0} and so shares S2, instead of being left without a cluster.
    EXPECT_EQ(labels, (std::vector<std::string>{"S1", "S2", "S2", "S1", "S2"})) << "no S-1 for the leftover speaker";
    for (const auto& segment : result.segments) EXPECT_TRUE(segment.speakerId == "S1" || segment.speakerId == "S2");
    EXPECT_GE(result.timings->postProcessingSeconds, 0.0) << "never negative when the workers overlapped";
}

TEST(OfflineDiarizerClustering, AnExactSpeakerCountReclustersWithKMeansAndAssignsByNearestCentroid) {
    // An exact count of one forces a single cluster even though the embeddings point in two
    // directions.
    auto config = OfflineDiarizerConfig{}.withSpeakers(1);
    config.exposeChunkEmbeddings = true;
    OfflineDiarizerManager manager(config);
    manager.initialize(clusteringOnlyModels());
    const auto result = manager.cluster(prepared({timed(0, 0, {1, 0, 0, 0}), timed(0, 1, {0, 1, 0, 0}), timed(1, 0, {1, 0, 0, 0}),
                                                  timed(1, 1, {0, 1, 0, 0})}));
    for (const auto& chunk : *result.chunkEmbeddings) EXPECT_EQ(chunk.speakerId, "S1");
    // The speaker database follows the forced count and holds one speaker.
    EXPECT_EQ(result.speakerDatabase->size(), 1u);
}

TEST(OfflineDiarizerClustering, TheExportWritesEveryEmbeddingAndNeverCostsTheResult) {
    testsupport::TemporaryDirectory directory;
    auto config = OfflineDiarizerConfig{};
    config.export_.embeddingsPath = (directory / "embeddings.json").string();
    OfflineDiarizerManager manager(config);
    manager.initialize(clusteringOnlyModels());
    // This embedding carries a NaN in its 256-value vector and an infinity in its rho, which
    // clustering has to exclude.
    auto broken = timed(1, 1, {0, 1, 0, 0});
    broken.embedding256[3] = std::nanf("");
    broken.rho128[2] = std::numeric_limits<double>::infinity();
    testsupport::ScopedLogCapture capture;
    const auto result = manager.cluster(prepared({timed(0, 0, {1, 0, 0, 0}), timed(0, 1, {0, 1, 0, 0}),
                                                  timed(1, 0, {1, 0.1f, 0, 0}), broken}));
    // A bad embedding does not cost the result: segments still come out.
    EXPECT_FALSE(result.segments.empty());
    const auto exported = platform::parseJSON(support::fileText(directory / "embeddings.json"));
    ASSERT_EQ(exported.size(), 4u);
    EXPECT_EQ(exported[0]["chunkIndex"], 0);
    EXPECT_EQ(exported[3]["speakerIndex"], 1);
    // Non-finite values cannot be written as JSON numbers, so the export writes them as null.
    EXPECT_TRUE(exported[3]["embedding256"][3].is_null()) << "a NaN is written as null";
    EXPECT_TRUE(exported[3]["rho128"][2].is_null());
    // The excluded embedding still receives a cluster: the same one as {0, 1, 0, 0}, whose
    // direction it shares.
    EXPECT_EQ(exported[3]["cluster"], exported[1]["cluster"]) << "the NaN embedding is still assigned";
    EXPECT_FALSE(exported[0].contains("frameWeights"));
    // The log reports that clustering used 3 of the 4 embeddings.
    const auto clusteringLines = capture->messages("OfflineDiarizer");
    EXPECT_NE(std::find(clusteringLines.begin(), clusteringLines.end(), "Clustering will use 3/4 embeddings (NaN filtered)"),
              clusteringLines.end());

    // The export folder does not exist, so writing fails, yet clustering must still return
    // segments.
    auto unwritable = config;
    unwritable.export_.embeddingsPath = (directory / "missing" / "folder" / "e.json").string();
    OfflineDiarizerManager failing(unwritable);
    failing.initialize(clusteringOnlyModels());
    EXPECT_FALSE(failing.cluster(prepared({timed(0, 0, {1, 0, 0, 0}), timed(1, 0, {1, 0, 0, 0})})).segments.empty());
}

TEST(OfflineDiarizerClustering, ClusteringNeedsModelsAndEmbeddings) {
    OfflineDiarizerManager manager;
    try {
        // A manager that was never initialized refuses with modelNotLoaded for "offline-diarizer".
        manager.cluster(prepared({timed(0, 0, {1, 0, 0, 0})}));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Model not loaded: offline-diarizer");
    }
    manager.initialize(clusteringOnlyModels());
    try {
        // With no embeddings at all, the manager reports noSpeechDetected instead of forming zero
        // clusters.
        manager.cluster(prepared({}));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.code(), OfflineDiarizationError::Code::noSpeechDetected);
    }
    // One embedding: one cluster, the whole recording one speaker.
    const auto single = manager.cluster(prepared({timed(0, 1, {0, 0, 3, 0})}));
    std::set<std::string> speakers;
    for (const auto& segment : single.segments) speakers.insert(segment.speakerId);
    EXPECT_EQ(speakers, std::set<std::string>{"S1"});

    // Zero-vote re-embedding without models that can embed spans keeps the tie-break and the result.
    auto zeroVote = OfflineDiarizerConfig{};
    zeroVote.zeroVoteReembed.enabled = true;
    OfflineDiarizerManager reembedding(zeroVote);
    reembedding.initialize(clusteringOnlyModels());
    auto withSource = prepared({timed(0, 0, {1, 0, 0, 0}), timed(1, 0, {1, 0, 0, 0})});
    // One second of silence at the default 16000 Hz serves as the audio source that re-embedding
    // would read.
    withSource.audioSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(16000, 0.0f));
    testsupport::ScopedLogCapture capture;
    // The unavailable stage is logged as a warning, and clustering still returns segments.
    EXPECT_FALSE(reembedding.cluster(withSource).segments.empty());
    const auto warnings = capture->messages("OfflineDiarizer");
    EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                           [](const std::string& m) { return m.starts_with("Zero-vote re-embedding unavailable: "); }),
              warnings.end());
}

// Scripted models for the preparation's failure paths (10 s windows at 100 Hz).
struct FailingStack {
    testsupport::TemporaryDirectory directory;
    // The scripted models are kept as members; models() rebuilds them and loads each from the
    // stack's directory.
    std::unique_ptr<testsupport::ScriptedModel> segmentation, fbank, embedding, plda;
    bool segmentationFails = false;
    bool fbankFails = false;

    OfflineDiarizerModels models() {
        platform::MLMultiArrayShapeConstraint batches;
        batches.type = platform::MLMultiArrayShapeConstraintType::range;
        // Allowed input shapes: 1 to 32 windows per batch, one channel, and exactly 1000 samples,
        // which is 10 s at 100 Hz.
        batches.sizeRangeForDimension = {platform::MLSizeRange::between(1, 32), platform::MLSizeRange::between(1, 1),
                                         platform::MLSizeRange::between(1000, 1000)};
        segmentation = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("audio", {1, 1, 1000}, MLMultiArrayDataType::float32, batches))
                .addOutput(MLFeatureDescription::multiArray("segments", {1, 10, 7}, MLMultiArrayDataType::float32)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) -> platform::MLFeatureDictionary {
                const auto b = in.featureValue("audio")->multiArrayValue()->shape()[0];
                // The fault fires only for batches of more than one window, so it is reached on a
                // multi-window recording.
                if (segmentationFails && b > 1) throw std::runtime_error("segmentation model broke");
                std::vector<double> logits(static_cast<std::size_t>(b * 70), 0.0);
                // Each frame has seven logits; index 1 of every group of seven is set to 5 and the
                // rest stay 0.
                for (std::size_t i = 1; i < logits.size(); i += 7) logits[i] = 5.0;  // speaker 0 everywhere
                return {{"segments", MLMultiArray::make({b, 10, 7}, MLMultiArrayDataType::float32, logits)}};
            });
        fbank = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("audio", {1, 1, 1000}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray("fbank_features", {1, 4}, MLMultiArrayDataType::float32)),
            [this](const platform::MLFeatureProvider&, platform::MLState*) -> platform::MLFeatureDictionary {
                if (fbankFails) throw std::runtime_error("filter bank broke");
                return {{"fbank_features", MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32, {1, 2, 3, 4})}};
            });
        embedding = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("fbank_features", {1, 4}, MLMultiArrayDataType::float32))
                .addInput(MLFeatureDescription::multiArray("weights", {1, 10}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray("embedding", {1, 256}, MLMultiArrayDataType::float32)),
            [](const platform::MLFeatureProvider&, platform::MLState*) -> platform::MLFeatureDictionary {
                // Every embedding is the same constant 0.5 vector, so the scripted path never
                // depends on the filter bank's values.
                return {{"embedding", MLMultiArray::make({1, 256}, MLMultiArrayDataType::float32, std::vector<double>(256, 0.5))}};
            });
        platform::MLMultiArrayShapeConstraint rows;
        rows.type = platform::MLMultiArrayShapeConstraintType::range;
        // The PLDA model accepts 1 to 32 rows of 256 values.
        rows.sizeRangeForDimension = {platform::MLSizeRange::between(1, 32), platform::MLSizeRange::between(256, 256)};
        plda = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("embedding", {1, 256}, MLMultiArrayDataType::float32, rows))
                .addOutput(MLFeatureDescription::multiArray("rho", {1, 128}, MLMultiArrayDataType::float32)),
            [](const platform::MLFeatureProvider& in, platform::MLState*) -> platform::MLFeatureDictionary {
                const auto n = in.featureValue("embedding")->multiArrayValue()->shape()[0];
                // It returns one 128-value rho row per input row, following the batch size n.
                return {{"rho", MLMultiArray::make({n, 128}, MLMultiArrayDataType::float32)}};
            });
        OfflineDiarizerModels result;
        result.segmentationModel = segmentation->load(directory.path(), "Segmentation.mlmodelc");
        result.fbankModel = fbank->load(directory.path(), "FBank.mlmodelc");
        result.embeddingModel = embedding->load(directory.path(), "Embedding.mlmodelc");
        result.pldaRhoModel = plda->load(directory.path(), "PldaRho.mlmodelc");
        // 128 psi values match the width of the rho rows.
        result.pldaPsi.assign(128, 1.0);
        return result;
    }
};

OfflineDiarizerConfig hundredHertz() {
    OfflineDiarizerConfig config;
    // At 100 Hz the default 10 s window is 1000 samples, the scripted input length, and the 0.2
    // step ratio gives 200-sample steps.
    config.segmentation.sampleRate = 100;
    return config;
}

// Each worker's own exception escapes prepare() unchanged, with its type and message intact,
// instead of being wrapped.
TEST(OfflineDiarizerPreparation, TheFirstFailingWorkersErrorEndsThePreparation) {
    {
        FailingStack stack;
        stack.segmentationFails = true;
        OfflineDiarizerManager manager(hundredHertz());
        manager.initialize(stack.models());
        try {
            // 5000 samples at 100 Hz are 50 s, so preparation needs several windows.
            manager.prepare(std::vector<float>(5000, 0.1f));
            ADD_FAILURE();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "segmentation model broke");
        }
    }
    {
        FailingStack stack;
        stack.fbankFails = true;
        OfflineDiarizerManager manager(hundredHertz());
        manager.initialize(stack.models());
        try {
            manager.prepare(std::vector<float>(5000, 0.1f));
            ADD_FAILURE();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "filter bank broke");
        }
    }
    FailingStack stack;
    OfflineDiarizerManager manager(hundredHertz());
    manager.initialize(stack.models());
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    try {
        // Empty audio fails with noSpeechDetected before any progress is reported.
        manager.prepare(std::vector<float>{}, [&](std::int64_t a, std::int64_t b) { progress.emplace_back(a, b); });
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.code(), OfflineDiarizationError::Code::noSpeechDetected);
    }
    EXPECT_TRUE(progress.empty());
    // A recording shorter than one step: one window, reported as (1, 1).
    const auto shortOne = manager.prepare(std::vector<float>(150, 0.1f), [&](std::int64_t a, std::int64_t b) { progress.emplace_back(a, b); });
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}}));
    EXPECT_EQ(shortOne.segmentationChunkCount(), 1);
    // A filter bank without the "audio" input is refused as a model error, not a crash of the worker.
    FailingStack wrongModel;
    auto swapped = wrongModel.models();
    // The embedding model takes fbank_features and weights but has no audio input, so it cannot
    // act as the filter bank.
    swapped.fbankModel = swapped.embeddingModel;
    OfflineDiarizerManager wrong(hundredHertz());
    wrong.initialize(swapped);
    try {
        wrong.prepare(std::vector<float>(5000, 0.1f));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& error) {
        // The missing input is reported as a model error carrying the input's name.
        EXPECT_STREQ(error.what(), "Model not loaded: FBANK model is missing `audio` multiarray input; required for offline pipeline");
    }
    auto invalid = hundredHertz();
    invalid.clustering.threshold = 0;
    OfflineDiarizerManager refused(invalid);
    refused.initialize(stack.models());
    // The threshold of 0 is refused when prepare() is called, so preparation validates the
    // configuration before it starts.
    EXPECT_THROW(refused.prepare(std::vector<float>(150, 0.1f)), OfflineDiarizationError);
}

}  // namespace offline_diarizer_pipeline_tests

#undef SKIP_WITHOUT_MODEL_TOOLS
