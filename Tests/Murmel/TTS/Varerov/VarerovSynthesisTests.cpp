// The Varerov model store and synthesizer over scripted models: an encoder whose log durations are
// ln d (so the frame counts are exact) and whose prior the test chooses, and bucket synthesizers that
// echo "z_p" as their audio, so the sampled frames themselves are checked against a NumPy reference
// written from the sampling formula.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/Varerov/VarerovError.hpp"
#include "Murmel/TTS/Varerov/VarerovModelStore.hpp"
#include "Murmel/TTS/Varerov/VarerovSynthesizer.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace varerov_synthesis_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace fs = std::filesystem;

// Token slots of the encoder. Per-token arrays are laid out channel-major, with channel k and slot
// j at k * slots + j.
constexpr int slots = 512;

// The scripted chain of one size: what the encoder returns and what each call received.
struct VarerovScriptedChain {
    // These fields script the encoder's outputs. A test may change them between calls, because
    // each model closure reads them through `this` at prediction time.
    int channels;
    std::vector<float> means, logStd, logw;
    MLMultiArrayDataType audioType = MLMultiArrayDataType::float32;
    bool dropLogw = false;
    // When nonzero, `m_p` is cut to this many values, to test a short output.
    std::size_t meansLength = 0;  // 0: the full C x 512
    // Guards the `last*` copies written inside predictions. Both are mutable because the const
    // builders capture `this`.
    mutable std::mutex mutex;
    mutable std::vector<float> lastTokens, lastZ, lastMask;

    // Durations start at -200 in every slot: exp gives 0, so no slot has frames until
    // `setDurations` is called.
    explicit VarerovScriptedChain(int c) : channels(c), means(c * slots, 0.0f), logStd(c * slots, 0.0f), logw(slots, -200.0f) {}

    // Slot i gets ln d, so exp(logw) is d and the frame count is ceil(d / speed). For example,
    // {0.4, 1.2, 1.9} at speed 1 gives 1 + 2 + 2 = 5 frames. Slots past the list get no frames.
    void setDurations(const std::vector<double>& frames) {
        std::fill(logw.begin(), logw.end(), -200.0f);  // exp underflows to 0: no frame
        for (std::size_t i = 0; i < frames.size(); ++i) logw[i] = static_cast<float>(std::log(frames[i]));
    }

    // Declares the shapes the store expects. The closure records the tokens and returns the
    // scripted arrays; the token values themselves are never read.
    testsupport::ScriptedModel encoder() const {
        return testsupport::ScriptedModel(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("tokens", {1, slots}, MLMultiArrayDataType::int32))
                .addInput(MLFeatureDescription::multiArray("x_mask", {1, 1, slots}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray("m_p", {1, channels, slots}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray("logs_p", {1, channels, slots}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray("logw", {1, 1, slots}, MLMultiArrayDataType::float32)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                {
                    std::lock_guard lock(mutex);
                    lastTokens = in.featureValue("tokens")->multiArrayValue()->floatValues();
                }
                auto make = [](const std::vector<float>& v, std::vector<std::int64_t> shape) {
                    return MLMultiArray::make(shape, MLMultiArrayDataType::float32, std::vector<double>(v.begin(), v.end()));
                };
                // `m_p` is returned flat as {1, 1, count}, so only the number of values matters
                // for the short-output check.
                const std::size_t meanCount = meansLength ? meansLength : means.size();
                platform::MLFeatureDictionary out{
                    {"m_p", make(std::vector<float>(means.begin(), means.begin() + meanCount), {1, 1, (std::int64_t)meanCount})},
                    {"logs_p", make(logStd, {1, channels, slots})}};
                // Leaving out a declared output lets the runtime's refusal be tested.
                if (!dropLogw) out["logw"] = make(logw, {1, 1, slots});
                return out;
            });
    }

    // An echo model: the audio is z_p flattened in channel-major order, stored as `audioType`. The
    // frame samples, mask and dtype handling can then be checked from the output.
    std::unique_ptr<testsupport::ScriptedModel> synthesizer(int frames) const {
        return std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("z_p", {1, channels, frames}, MLMultiArrayDataType::float32))
                .addInput(MLFeatureDescription::multiArray("y_mask", {1, 1, frames}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray("audio", {1, channels * frames}, audioType)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                auto z = in.featureValue("z_p")->multiArrayValue()->floatValues();
                {
                    std::lock_guard lock(mutex);
                    lastZ = z;
                    lastMask = in.featureValue("y_mask")->multiArrayValue()->floatValues();
                }
                // float16 rounds each value and int32 gives an integer array, which the
                // synthesizer must widen or refuse.
                auto audio = MLMultiArray::make({1, (std::int64_t)z.size()}, audioType, std::vector<double>(z.begin(), z.end()));
                return platform::MLFeatureDictionary{{"audio", audio}};
            });
    }
};

class VarerovStoreAndSynthesizer : public ::testing::Test {
protected:
    // The file names are the ones the store looks for, synthesizer_f<bucket>.mlmodelc, one per
    // bucket.
    void writeModels(const fs::path& folder) {
        encoderModel.writeCompiled(folder, "encoder.mlmodelc");
        for (std::size_t i = 0; i < VarerovConstants::frameBuckets.size(); ++i) {
            const int bucket = VarerovConstants::frameBuckets[i];
            synthesizers[i]->writeCompiled(folder, "synthesizer_f" + std::to_string(bucket) + ".mlmodelc");
        }
    }

    // Serves the folder's files as the size's folder of the hub repository.
    void publish(const fs::path& folder, const std::string& size) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            hub.addFile("Tidewell/varerov-v2-coreml", size + "/" + fs::relative(entry.path(), folder).generic_string(),
                        testsupport::readFile(entry.path()));
        }
    }

    // Writes into the cache path that `ensureModels` finds without any request. `loadIfNeeded`
    // loads only the encoder; buckets load on first use.
    std::shared_ptr<VarerovModelStore> readyStore() {
        writeModels(models / "varerov-v2-coreml" / "nano");
        auto store = std::make_shared<VarerovModelStore>(VarerovVariant::nano, models, platform::MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return store;
    }

    // An exact match of the whole message, unlike a prefix test.
    bool logged(const std::string& category, const std::string& text) const {
        const auto messages = log->messages(category);
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    // Must stay declared before `encoderModel` and `synthesizers`: members are initialized in
    // declaration order, and both initializers read `chain`.
    VarerovScriptedChain chain{128};
    testsupport::ScriptedModel encoderModel = chain.encoder();
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> synthesizers = [this] {
        std::vector<std::unique_ptr<testsupport::ScriptedModel>> list;
        for (const int bucket : VarerovConstants::frameBuckets)
            list.push_back(chain.synthesizer(bucket));
        return list;
    }();
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    fs::path models = directory / "Models";
    testsupport::ScopedLogCapture log;
};

template <class Body>
VarerovError varerovCaught(Body body) {
    try {
        body();
    } catch (const VarerovError& error) {
        return error;
    }
    ADD_FAILURE() << "no VarerovError";
    // Placeholder returned only after the failure has been recorded.
    return VarerovError::notInitialized();
}

// The smallest bucket that holds the frames, with the bounds exact. For example, 257 goes to 384
// and 1025 to 2048. Anything above 2048 is refused with the count named.
TEST_F(VarerovStoreAndSynthesizer, BucketsForFrameCounts) {
    for (const auto& [frames, bucket] : std::vector<std::pair<int, int>>{
             {1, 256}, {256, 256}, {257, 384}, {300, 384}, {1024, 1024}, {1025, 2048}, {2048, 2048}})
        EXPECT_EQ(VarerovModelStore::bucketFor(frames), bucket) << frames;
    const auto error = varerovCaught([] { VarerovModelStore::bucketFor(2049); });
    EXPECT_EQ(error.code(), VarerovError::Code::durationOverflow);
    EXPECT_STREQ(error.what(), "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
}

TEST_F(VarerovStoreAndSynthesizer, CachedFilesAreUsedAndAMissingOneFetchesTheSizesFolder) {
    const fs::path nano = models / "varerov-v2-coreml" / "nano";
    writeModels(nano);
    EXPECT_EQ(VarerovResourceDownloader::ensureModels(VarerovVariant::nano, models), nano);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(logged("VarerovResourceDownloader", "Varerov nano models found in cache at " + nano.string()));

    const fs::path staging = directory / "staging";
    writeModels(staging);
    publish(staging, "nano");
    // With one bucket gone the cache no longer counts as whole, so the next call downloads from
    // the hub.
    fs::remove_all(nano / "synthesizer_f2048.mlmodelc");
    EXPECT_EQ(VarerovResourceDownloader::ensureModels(VarerovVariant::nano, models), nano);
    // Counts requests whose path contains the repository name.
    EXPECT_GT(hub.countRequests("varerov-v2-coreml"), 0u);
    EXPECT_TRUE(fs::exists(nano / "synthesizer_f2048.mlmodelc"));
    EXPECT_TRUE(logged("VarerovResourceDownloader", "Downloading Varerov nano CoreML models from HuggingFace\u2026"));

    // Nothing served for the micro size: the hub's error reaches the caller as the engine's.
    const auto error = varerovCaught([&] { VarerovResourceDownloader::ensureModels(VarerovVariant::micro, models); });
    EXPECT_EQ(error.code(), VarerovError::Code::downloadFailed);
    EXPECT_EQ(std::string(error.what()).rfind("Varerov model download failed: ", 0), 0u);
}

TEST_F(VarerovStoreAndSynthesizer, StoreLoadsTheEncoderThenEachBucketOnceAndUnloads) {
    // A new store holds no encoder, no bucket and no folder.
    VarerovModelStore fresh(VarerovVariant::nano, models, platform::MLComputeUnits::cpuOnly);
    // No folder is known until the store loads.
    EXPECT_FALSE(fresh.repoDirectory());
    EXPECT_EQ(fresh.bucketLoadCount(), 0);
    EXPECT_EQ(varerovCaught([&] { fresh.encoder(); }).code(), VarerovError::Code::notInitialized);
    EXPECT_EQ(varerovCaught([&] { fresh.synthesizer(10); }).code(), VarerovError::Code::notInitialized);

    auto store = readyStore();
    const fs::path nano = models / "varerov-v2-coreml" / "nano";
    EXPECT_TRUE(logged("VarerovModelStore", "Varerov nano encoder loaded from " + nano.string()));
    EXPECT_EQ(store->bucketLoadCount(), 0);
    // 300 and 384 frames share bucket 384, which is loaded only once.
    EXPECT_EQ(store->synthesizer(300).bucket, 384);
    EXPECT_EQ(store->synthesizer(384).bucket, 384);
    EXPECT_EQ(store->bucketLoadCount(), 1);
    const auto messages = log->messages("VarerovModelStore");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Varerov nano synthesizer bucket f384 loaded"), 1);
    store->unload();
    EXPECT_EQ(varerovCaught([&] { store->encoder(); }).code(), VarerovError::Code::notInitialized);
    // `unload` drops the models but keeps the folder, so a bucket loads again on demand without a
    // new download.
    EXPECT_EQ(store->synthesizer(1).bucket, 256);  // the folder is still known

    // An absent bucket folder is named; nothing is kept for it, so the next request tries again.
    fs::remove_all(nano / "synthesizer_f640.mlmodelc");
    const auto missing = varerovCaught([&] { store->synthesizer(600); });
    EXPECT_STREQ(missing.what(), "Varerov model file not found: synthesizer_f640.mlmodelc");
}

TEST_F(VarerovStoreAndSynthesizer, ACachedEncoderThatDoesNotLoadIsFetchedAgain) {
    const fs::path nano = models / "varerov-v2-coreml" / "nano";
    const fs::path staging = directory / "staging";
    writeModels(staging);
    publish(staging, "nano");
    writeModels(nano);
    // A manifest cut short: the folder looks whole but does not load.
    for (const auto& entry : fs::directory_iterator(nano / "encoder.mlmodelc"))
        if (entry.is_regular_file()) testsupport::writeFile(entry.path(), "{");
    VarerovModelStore store(VarerovVariant::nano, models, platform::MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.encoder());
    // The failed load made the store fetch the encoder again and then load it.
    EXPECT_GT(hub.countRequests("encoder.mlmodelc"), 0u);
}

TEST_F(VarerovStoreAndSynthesizer, ADamagedBucketInARequestStaysOfflineAndIsMendedOnceOnline) {
    const fs::path staging = directory / "staging";
    writeModels(staging);
    publish(staging, "nano");
    auto store = readyStore();
    const fs::path bucket = models / "varerov-v2-coreml" / "nano" / "synthesizer_f256.mlmodelc";
    std::vector<fs::path> damaged;
    for (const auto& entry : fs::directory_iterator(bucket)) {
        if (!entry.is_regular_file()) continue;
        testsupport::writeFile(entry.path(), "{");
        damaged.push_back(entry.path());
    }
    ASSERT_FALSE(damaged.empty());
    // Clears earlier requests, so the checks below count only those made while the bucket is
    // damaged.
    hub.clearRequests();
    {
        // Offline the damaged bucket cannot be replaced: it stays, the hub is asked nothing, and the error
        // is the load's own, naming the bucket, with why nothing was fetched.
        HFClient::setOfflineMode(true);
        // Offline mode is restored on any exit from the block, so later requests and tests are
        // online.
        struct Online {
            ~Online() { HFClient::setOfflineMode(false); }
        } online;
        // A second request fails the same way, so a failed load does not become a cached bucket.
        for (int request = 0; request < 2; ++request) {
            const auto error = varerovCaught([&] { store->synthesizer(10); });
            EXPECT_EQ(error.code(), VarerovError::Code::corruptedModel) << error.what();
            EXPECT_NE(std::string(error.what()).find("synthesizer_f256.mlmodelc"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(TtsCachedModelLoader::offlineNote), std::string::npos) << error.what();
        }
        EXPECT_TRUE(hub.requests().empty());
        for (const auto& file : damaged) EXPECT_EQ(testsupport::readFile(file), "{") << file;
    }
    // Online the next request mends it with one fetch of the bucket and keeps it.
    EXPECT_EQ(store->synthesizer(10).bucket, 256);
    const auto fetched = hub.countRequests("synthesizer_f256.mlmodelc");
    EXPECT_GT(fetched, 0u);
    EXPECT_EQ(store->synthesizer(200).bucket, 256);
    EXPECT_EQ(hub.countRequests("synthesizer_f256.mlmodelc"), fetched);
}

TEST_F(VarerovStoreAndSynthesizer, TokenCountsAndSpeedsAreRefusedBeforeAnyModelRuns) {
    VarerovSynthesizer synthesizer(readyStore(), VarerovVariant::nano);
    const long before = encoderModel.predictionCount();
    struct Case {
        std::size_t tokens;
        float speed;
        const char* message;
    };
    const std::vector<Case> cases{
        {0, 1.0f, "Varerov input processing failed: token count 0 out of range (1...512)"},
        {513, 1.0f, "Varerov input processing failed: token count 513 out of range (1...512)"},
        {3, 0.0f, "Varerov input processing failed: speed must be > 0, got 0.0"},
        {3, -1.0f, "Varerov input processing failed: speed must be > 0, got -1.0"},
        {3, std::nanf(""), "Varerov input processing failed: speed must be > 0, got nan"},
        {3, INFINITY, "Varerov input processing failed: speed must be finite, got inf"},
    };
    for (const Case& c : cases) {
        // The token value 5 is arbitrary; only the count and the speed are being checked.
        const auto error = varerovCaught([&] { synthesizer.synthesize(std::vector<std::int32_t>(c.tokens, 5), 0.667f, c.speed, 1); });
        EXPECT_EQ(error.code(), VarerovError::Code::inputProcessingFailed);
        EXPECT_STREQ(error.what(), c.message);
    }
    // Every refusal came before the encoder ran.
    EXPECT_EQ(encoderModel.predictionCount(), before);
    // Gives slot 0 one frame so that the calls below would have audio.
    chain.setDurations({1.0});
    // A cancelled call reaches the caller as the cancellation, not as an engine error.
    platform::CancellationToken cancelled;
    cancelled.cancel();
    // A token cancelled beforehand stops the call before the encoder runs.
    EXPECT_THROW(synthesizer.synthesize({3}, 0.667f, 1.0f, 1, cancelled), platform::CancellationError);
    EXPECT_EQ(encoderModel.predictionCount(), before);
    // 512 tokens, the top of the range, are accepted and reach the encoder whole.
    EXPECT_NO_THROW(synthesizer.synthesize(std::vector<std::int32_t>(512, 5), 0.667f, 1.0f, 1));
    // Held while reading `lastTokens`, which the model closure writes under the same mutex.
    std::lock_guard lock(chain.mutex);
    EXPECT_EQ(chain.lastTokens.size(), 512u);
}

TEST_F(VarerovStoreAndSynthesizer, DurationsChooseFramesBucketsAndMask) {
    VarerovSynthesizer synthesizer(readyStore(), VarerovVariant::nano);
    struct Case {
        std::vector<double> durations;
        float speed;
        int frames;
        int bucket;
    };
    const std::vector<Case> cases{
        {{0.4, 1.2, 1.9}, 1.0f, 5, 256},
        {{1.5, 3.0, 0.1}, 2.0f, 1 + 2 + 1, 256},  // halved, then rounded up
        {{99.5, 99.5, 99.5}, 1.0f, 300, 384},
        {{999.5, 1047.5}, 1.0f, 2048, 2048},
    };
    for (const Case& c : cases) {
        chain.setDurations(c.durations);
        // With noise scale 0 each real frame is exactly its token's mean. Channel 0's last real
        // frame must then read 0.25 and the first padded one 0.
        chain.means.assign(chain.means.size(), 0.25f);
        const auto audio = synthesizer.synthesize(std::vector<std::int32_t>(c.durations.size(), 7), 0.0f, c.speed, 9);
        std::lock_guard lock(chain.mutex);
        // The mask spans the whole bucket: 1 on the real frames, 0 after them.
        ASSERT_EQ(chain.lastMask.size(), static_cast<std::size_t>(c.bucket));
        EXPECT_EQ(std::count(chain.lastMask.begin(), chain.lastMask.end(), 1.0f), c.frames);
        EXPECT_EQ(std::count(chain.lastMask.begin() + c.frames, chain.lastMask.end(), 0.0f), c.bucket - c.frames);
        // Noise scale 0: every real frame is the mean, every frame after it 0.
        EXPECT_EQ(chain.lastZ[c.frames - 1], 0.25f);
        if (c.frames < c.bucket) {
            EXPECT_EQ(chain.lastZ[c.frames], 0.0f);
        }
        // The output is at most 256 samples per real frame, however long the echo is.
        EXPECT_LE(audio.size(), static_cast<std::size_t>(c.frames) * 256);
    }
    // 1000 + 1049 = 2049 frames, one past the largest bucket.
    chain.setDurations({999.5, 1048.5});
    const auto overflow = varerovCaught([&] { synthesizer.synthesize({7, 7}, 0.667f, 1.0f, 1); });
    EXPECT_STREQ(overflow.what(), "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    // The total named is the real one, not the sum of durations held just above the largest bucket;
    // beyond what can be counted exactly it is a lower bound and says so.
    chain.setDurations({4999.5, 6999.5});
    const auto far = varerovCaught([&] { synthesizer.synthesize({7, 7}, 0.667f, 1.0f, 1); });
    EXPECT_STREQ(far.what(), "Predicted duration 12000 frames exceeds the largest bucket (2048); shorten the input chunk.");
    EXPECT_EQ(far.frames(), 12000);
    chain.setDurations({1.5, 2.5});
    EXPECT_STREQ(varerovCaught([&] { synthesizer.synthesize({7, 7}, 0.667f, 1e-30f, 1); }).what(),
                 "Predicted duration of at least 18014398509481984 frames exceeds the largest bucket (2048); shorten the input chunk.");
    // Every slot goes back to -200, so the total is zero and the call is refused.
    chain.setDurations({});
    EXPECT_STREQ(varerovCaught([&] { synthesizer.synthesize({7, 7}, 0.667f, 1.0f, 1); }).what(),
                 "Varerov input processing failed: predicted zero total duration");
    // A non-finite duration fails as a prediction error, not as overflow.
    chain.logw[0] = INFINITY;
    EXPECT_EQ(varerovCaught([&] { synthesizer.synthesize({7, 7}, 0.667f, 1.0f, 1); }).code(),
              VarerovError::Code::predictionFailed);
}

TEST_F(VarerovStoreAndSynthesizer, MissingShortOrMistypedOutputsAreNamed) {
    VarerovSynthesizer synthesizer(readyStore(), VarerovVariant::nano);
    chain.setDurations({2.0});
    // One value short of 128 × 512 = 65536.
    chain.meansLength = 128 * 512 - 1;
    EXPECT_STREQ(varerovCaught([&] { synthesizer.synthesize({3}, 0.5f, 1.0f, 1); }).what(),
                 "Varerov CoreML prediction failed: output 'm_p' holds 65535 values; expected at least 65536");
    chain.meansLength = 0;
    chain.dropLogw = true;
    // The runtime itself refuses a declared output that a model leaves out; it still names the output.
    const auto missing = varerovCaught([&] { synthesizer.synthesize({3}, 0.5f, 1.0f, 1); });
    EXPECT_EQ(missing.code(), VarerovError::Code::predictionFailed);
    EXPECT_NE(std::string(missing.what()).find("'logw'"), std::string::npos) << missing.what();
    chain.dropLogw = false;

    // Audio as half floats is widened value by value; as integers it is refused by name.
    const fs::path nano = models / "varerov-v2-coreml" / "nano";
    chain.audioType = MLMultiArrayDataType::float16;
    // Replaces bucket 384 on disk before the store has loaded it, so the float16 echo is used on
    // first load.
    const auto half = chain.synthesizer(384);
    half->writeCompiled(nano, "synthesizer_f384.mlmodelc");
    // 301 frames pick bucket 384. The echo's 128 × 384 = 49152 values are fewer than 301 × 256, so
    // all of them come back.
    chain.setDurations({300.5});
    chain.means.assign(chain.means.size(), 0.3f);
    const auto widened = synthesizer.synthesize({3}, 0.0f, 1.0f, 1);
    ASSERT_EQ(widened.size(), 128u * 384);
    // Index 200 is a real frame of channel 0. It lies past the 120-sample fade and inside [-1, 1],
    // so it shows only the half-float rounding.
    EXPECT_EQ(widened[200], 0.300048828125f) << "0.3 as the nearest half float";
    chain.audioType = MLMultiArrayDataType::int32;
    const auto integers = chain.synthesizer(512);
    integers->writeCompiled(nano, "synthesizer_f512.mlmodelc");
    // 401 frames pick bucket 512, whose echo returns int32.
    chain.setDurations({400.5});
    EXPECT_STREQ(varerovCaught([&] { synthesizer.synthesize({3}, 0.0f, 1.0f, 1); }).what(),
                 "Varerov CoreML prediction failed: unsupported dtype for 'audio'");
}

// The gain is i / L at distance i from either end. L is 0 for fewer than 2 samples, n / 2 below
// 240 samples, and 120 (5 ms at 24000 Hz) from 240 up. For example, with n = 3 and L = 1 the
// samples become 0, 1, 0.
TEST(VarerovEdgeFade, FadesBothEndsOverFiveMillisecondsOrHalfAShortChunk) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{100}, std::size_t{239},
                                std::size_t{240}, std::size_t{1000}}) {
        std::vector<float> samples(n, 1.0f);
        VarerovSynthesizer::edgeFade(samples);
        const std::size_t length = n < 2 ? 0 : n >= 240 ? 120 : n / 2;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t fromEdge = std::min(i, n - 1 - i);
            const float expected = fromEdge < length ? static_cast<float>(fromEdge) / static_cast<float>(length) : 1.0f;
            ASSERT_EQ(samples[i], expected) << "n " << n << " i " << i;
        }
    }
}

// The NumPy reference of the sampling, the echo synthesizer and the glue after it.
constexpr const char* varerovReferenceScript = R"PY(
import sys, numpy as np
folder, C, speed, scale, seed, n = sys.argv[1], int(sys.argv[2]), np.float32(sys.argv[3]), np.float32(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
m = np.fromfile(folder + "/m.f32", dtype=np.float32).reshape(C, 512)
s = np.fromfile(folder + "/s.f32", dtype=np.float32).reshape(C, 512)
logw = np.fromfile(folder + "/w.f32", dtype=np.float32)[:n]
d = np.ceil((np.float32(1) / speed) * np.exp(logw)).astype(np.float32)
d = np.maximum(d, 0).astype(np.int64)
T = int(d.sum())
F = next(b for b in (256, 384, 512, 640, 768, 896, 1024, 2048) if b >= T)
M64 = (1 << 64) - 1
state = seed if seed != 0 else 0x9E3779B97F4A7C15
def draw():
    global state
    state = (state + 0x9E3779B97F4A7C15) & M64
    x = state
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & M64
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & M64
    return np.float32((x >> 40) + 1) / np.float32(16777216)
two_pi = np.frombuffer(np.uint32(0x40C90FDA).tobytes(), dtype=np.float32)[0]
z = np.zeros((C, F), dtype=np.float32)
h = 0
for j in range(n):
    for _ in range(d[j]):
        for k in range(0, C, 2):
            u1 = draw(); u2 = draw()
            r = np.sqrt(np.float32(-2) * np.log(u1)); th = u2 * two_pi
            for c, e in ((k, r * np.cos(th)), (k + 1, r * np.sin(th))):
                z[c, h] = m[c, j] + scale * (np.float32(e) * np.exp(s[c, j]))
        h += 1
audio = z.reshape(-1)[: T * 256].copy()
N = len(audio)
if N >= 2:
    L = 120 if N >= 240 else N // 2
    for i in range(L):
        g = np.float32(i) / np.float32(L)
        audio[i] *= g; audio[N - 1 - i] *= g
audio = np.where(np.isnan(audio), np.float32(-1), np.clip(audio, -1, 1)).astype(np.float32)
audio.tofile(folder + "/out.f32")
)PY";

// The script recomputes the frames as ceil(exp(logw) / speed) and picks the bucket. It then draws
// uniforms in (0, 1] from the top 24 bits of each mixed 64-bit state. Seed 0 is replaced by the
// golden seed, and the state advances by that constant on each draw. Each pair of channels takes
// r·cos and r·sin of one pair of draws, giving z = m + scale · e · exp(s) for every frame of token
// j. The audio is the first T × 256 values, faded, with NaN set to -1 and the rest clipped to [-1,
// 1].
TEST_F(VarerovStoreAndSynthesizer, SamplesEqualTheNumPyReferenceForEachSeed) {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import numpy"}).status != 0)
        GTEST_SKIP() << "Debian's /usr/bin/python3 with python3-numpy is needed for the reference";
    VarerovSynthesizer synthesizer(readyStore(), VarerovVariant::nano);
    for (int k = 0; k < 128; ++k)
        for (int j = 0; j < slots; ++j) {
            // Means and spreads that vary by channel and token, so a sample taken from the wrong
            // token or channel would not match.
            chain.means[k * slots + j] = 0.3f * std::sin(0.37f * k + 1.1f * j);
            chain.logStd[k * slots + j] = -1.5f + 0.01f * static_cast<float>((k * 7 + j) % 50);
        }
    // 1 + 2 + 2 + 1 = 6 frames, which is the 6 × 256 samples checked below.
    chain.setDurations({0.4, 1.2, 1.9, 0.7});
    // Channel 5 of token 1 sits far outside [-1, 1], so the reference's clipping is exercised.
    chain.means[5 * slots + 1] = 3.0f;  // a frame beyond full scale is clipped
    const fs::path folder = directory / "reference";
    fs::create_directories(folder);
    // Raw float32 in native order, as np.fromfile reads it.
    auto dump = [&](const std::string& name, const std::vector<float>& v) {
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
    };
    dump("m.f32", chain.means);
    dump("s.f32", chain.logStd);
    dump("w.f32", chain.logw);
    const fs::path script = folder / "reference.py";
    testsupport::writeFile(script, varerovReferenceScript);
    // The scripted encoder ignores token values; only the count of 4 reaches the reference as n.
    const std::vector<std::int32_t> tokens{0, 50, 0, 83};
    std::vector<float> seedZero;
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{0x9E3779B97F4A7C15ULL}, std::uint64_t{42},
                                     std::uint64_t{0xFFFFFFFFFFFFFFFFULL}}) {
        SCOPED_TRACE(seed);
        const auto ours = synthesizer.synthesize(tokens, 0.667f, 1.0f, seed);
        // The arguments in the script's order: folder, channels, speed, noise scale, seed, token
        // count.
        ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", script.string(), folder.string(), "128", "1.0", "0.667",
                                           std::to_string(seed), "4"})
                      .status,
                  0);
        const std::string bytes = testsupport::readFile(folder / "out.f32");
        std::vector<float> reference(bytes.size() / sizeof(float));
        std::memcpy(reference.data(), bytes.data(), bytes.size());
        ASSERT_EQ(ours.size(), reference.size());
        ASSERT_EQ(ours.size(), 6u * 256);
        for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], reference[i], 2e-5f) << i;
        if (seed == 0) seedZero = ours;
        if (seed == 0x9E3779B97F4A7C15ULL) {
            // Seed 0 is replaced by the golden seed, so the two runs give the same samples.
            EXPECT_EQ(ours, seedZero) << "seed 0 starts where the golden seed does";
        }
    }
}

}  // namespace varerov_synthesis_tests
