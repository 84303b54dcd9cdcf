// The end-of-utterance recogniser on the tiny cache-aware models, checked against the NumPy reference of
// its chunk pipeline; its debounce, timing and silence rules; the transducer decoder and the cache toolkit.
#include "Murmel/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingModelInputs.hpp"

#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/SlidingWindowFixtures.hpp"
#include "Murmel/StreamingConformance.hpp"
#include "Murmel/TinyStreamingModels.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

using namespace murmel;

namespace eou_tests {

namespace fs = std::filesystem;
using streamingtest::Recording;

// One shared set of tiny models serves every test here; tests that need them skip through
// EOU_REQUIRE_MODELS when it reports them unavailable.
tinystreaming::Shared& models() { return tinystreaming::Shared::instance(); }

fs::path folder(const std::string& family) {
    // The lambda is what fills a family's folder: it writes the end-of-utterance model folder for
    // `family` from the graph folder into the path that Shared chooses.
    return models().folder(family, [&](const fs::path& graphs, const fs::path& path) {
        tinystreaming::writeEouFolder(graphs, family, path);
    });
}

// Skips the test and reports the reason when the tiny models are unavailable. The do/while(false)
// wrapper makes the macro one statement that needs a trailing semicolon.
#define EOU_REQUIRE_MODELS()                                              \
    do {                                                                  \
        if (!models().available()) GTEST_SKIP() << models().whyNot();     \
    } while (false)

// Expected text is always built this way: reference token ids are decoded through the same
// vocab.json that the manager loads, so a tokenizer difference cannot separate the two sides of a
// comparison.
std::string textOf(const fs::path& modelFolder, const std::vector<std::int64_t>& ids) {
    return Tokenizer(modelFolder / "vocab.json").decode(ids);
}

// Reads the joint's first token_id and counts it as an emission only when it is neither blank nor
// end-of-utterance. failAfterEmission uses it so that the failure lands right after a real token.
bool isEmission(const platform::MLFeatureProvider& jointOutput) {
    const auto token = jointOutput.featureValue("token_id")->multiArrayValue()->value(0);
    return token != RnntDecoder::blankId && token != RnntDecoder::eouId;
}

// Records the encoder outputs of every chunk.
class ObservedEouManager : public tinystreaming::Observed<StreamingEouAsrManager> {
public:
    // The debounce defaults to 1280 ms. The encoder's encoded_output is recorded on every call so
    // tests can compare it, chunk by chunk, with the reference.
    explicit ObservedEouManager(StreamingChunkSize size, std::int64_t debounceMs = 1280)
        : Observed(platform::MLModelConfiguration{}, size, debounceMs) {
        record("streaming_encoder.mlmodelc", "encoded_output");
    }
    const std::vector<std::vector<float>>& encoderOutputs() { return recorded("streaming_encoder.mlmodelc", "encoded_output"); }
    int encoderRuns() const { return calls("streaming_encoder.mlmodelc"); }
};

// Appends without processing. A piece of 0 means one piece holding all the samples; it is at least
// 1, so empty input runs the loop zero times instead of never advancing. For example, 10 samples
// in pieces of 4 are appended as 4, 4 and 2.
void appendAll(StreamingEouAsrManager& manager, const std::vector<float>& samples, std::size_t piece = 0) {
    if (piece == 0) piece = std::max<std::size_t>(samples.size(), 1);
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t n = std::min(piece, samples.size() - at);
        manager.appendAudio(*slidingtest::monoBuffer(std::span<const float>(samples.data() + at, n)));
    }
}

// The recogniser driven through the conformance suite on the 160 ms models (overlapping chunks).
class EouHarness {
public:
    // Without models the constructor throws instead of skipping. The partial callback sets the
    // first token's start only once: from the first partial that has timestamps, until reset
    // clears it.
    EouHarness() : manager_(StreamingChunkSize::ms160) {
        if (!models().available()) throw std::runtime_error(models().whyNot());
        manager_.setPartialCallback([this](const std::string&) {
            const auto times = manager_.getTokenTimestampsMs();
            // Timestamps are in milliseconds and the harness reports seconds, so 1840 ms becomes
            // 1.84 s.
            if (!firstStart_ && !times.empty()) firstStart_ = static_cast<double>(times.front()) / 1000.0;
        });
    }
    Recording recording(int which) const {
        // Recording 0 is 3 s of bursts from seed 7; any other index is 1.6 s from seed 11. The
        // expected text comes from the eou160 reference made with the same length and seed.
        const double seconds = which == 0 ? 3.0 : 1.6;
        const unsigned seed = which == 0 ? 7 : 11;
        Recording recording;
        recording.samples = tinystreaming::burstRecording(seconds, seed);
        const auto& reference = models().reference("eou160", seconds, seed);
        recording.text = textOf(folder("eou160"), tinystreaming::tokens(reference));
        return recording;
    }
    void start() { manager_.loadModels(folder("eou160")); }
    void append(std::span<const float> samples) { manager_.appendAudio(*slidingtest::monoBuffer(samples)); }
    // A refusal is swallowed, so the conformance suite can check what the manager does after a
    // buffer it cannot convert, whether or not that buffer threw.
    void appendUnconvertible() {
        try {
            manager_.appendAudio(*slidingtest::unconvertibleBuffer());
        } catch (const std::exception&) {
        }
    }
    // Arms the joint_decision model through failPrediction, so that a later decode hits a failing
    // joint call.
    void failNextDecode() { manager_.failPrediction("joint_decision.mlmodelc", 1); }
    // Only runtime_error is swallowed; an exception of any other type still reaches the
    // conformance test.
    void process() {
        try {
            manager_.processBufferedAudio();
        } catch (const std::runtime_error&) {
        }
    }
    std::string finish() { return manager_.finish(); }
    void reset() {
        // Also clears the recorded first start, so the next stream records its own first token
        // instead of keeping the previous stream's.
        manager_.reset();
        firstStart_.reset();
    }
    std::string partial() { return manager_.getPartialTranscript(); }
    std::optional<double> firstTokenStart() const { return firstStart_; }

private:
    ObservedEouManager manager_;
    std::optional<double> firstStart_;
};

}  // namespace eou_tests

// Runs the shared streaming conformance suite against EouHarness, which drives the 160 ms models.
INSTANTIATE_TYPED_TEST_SUITE_P(EndOfUtterance, StreamingConformance, ::testing::Types<eou_tests::EouHarness>);

namespace eou_tests {

TEST(StreamingEouAsrManager, EncoderOutputsAndTokensMatchTheReferenceForOverlappingAndWholeChunks) {
    EOU_REQUIRE_MODELS();
    // eou160 decodes overlapping chunks (shift 1280 of 2560 samples); eou1280 decodes whole chunks
    // (shift equals chunk, 20480).
    for (const std::string family : {"eou160", "eou1280"}) {
        SCOPED_TRACE(family);
        const auto& reference = models().reference(family, 3.0, 7);
        ASSERT_FALSE(reference.is_null());
        // A debounce of 0 lets the first qualifying chunk confirm the end of the utterance, so the
        // expectation below can be read straight from the reference.
        ObservedEouManager manager(family == "eou160" ? StreamingChunkSize::ms160 : StreamingChunkSize::ms1280, 0);
        std::vector<std::string> eous;
        manager.setEouCallback([&](const std::string& text) { eous.push_back(text); });
        manager.loadModels(folder(family));
        // Pieces of odd length, processing after each: every chunk decoded as it becomes complete.
        const auto samples = tinystreaming::burstRecording(3.0, 7);
        // Pieces of 3001 samples do not line up with any chunk boundary, and process() decodes
        // after each one, so chunks are completed across piece boundaries.
        for (std::size_t at = 0; at < samples.size(); at += 3001) {
            const std::size_t n = std::min<std::size_t>(3001, samples.size() - at);
            manager.process(*slidingtest::monoBuffer(std::span<const float>(samples.data() + at, n)));
        }
        // Read before finish, because finish empties the token lists.
        const auto rawPieces = manager.getRawTokenStrings();
        const std::string text = manager.finish();

        EXPECT_LT(tinystreaming::worstDifference(manager.encoderOutputs(), reference.at("encoded")), 1e-4);
        const auto tokens = tinystreaming::tokens(reference);
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(text, textOf(folder(family), tokens));
        // The manager gives at most one raw string per reference token.
        EXPECT_LE(rawPieces.size(), tokens.size());
        // With a debounce of 0 the first chunk that signals the end without new tokens confirms it.
        const auto counts = reference.at("chunkTokenCounts").get<std::vector<int>>();
        std::optional<std::size_t> confirming;
        for (const int chunk : reference.at("eouChunks").get<std::vector<int>>()) {
            if (counts[static_cast<std::size_t>(chunk)] == 0) {
                confirming = static_cast<std::size_t>(chunk);
                break;
            }
        }
        // Detection and the callback agree: one callback when a confirming chunk exists and none
        // otherwise, so confirmation fires only once.
        EXPECT_EQ(manager.eouDetected(), confirming.has_value());
        EXPECT_EQ(eous.size(), confirming ? 1u : 0u);
    }
}

TEST(StreamingEouAsrManager, AFailedChunkRetriedGivesTheTokensOfARunWithoutTheFailure) {
    EOU_REQUIRE_MODELS();
    const auto samples = tinystreaming::burstRecording(3.0, 7);
    const auto& reference = models().reference("eou160", 3.0, 7);
    const auto expected = textOf(folder("eou160"), tinystreaming::tokens(reference));
    struct Case {
        const char* name;
        // Each case arms its failure after all audio is appended and before any processing, so the
        // failure hits in the middle of the stream.
        std::function<void(ObservedEouManager&)> arm;
    };
    // Failures in the middle of the stream: in the decoding loop after a token was emitted, in a model
    // call, or an encoder output without its frames.
    const std::vector<Case> cases{
        {"the joint fails after a token was emitted",
         [](ObservedEouManager& m) { m.failAfterEmission("joint_decision.mlmodelc", isEmission); }},
        {"the decoder fails", [](ObservedEouManager& m) { m.failPrediction("decoder.mlmodelc", 30); }},
        {"the encoder fails", [](ObservedEouManager& m) { m.failPrediction("streaming_encoder.mlmodelc", 9); }},
        {"the encoder output is missing",
         [](ObservedEouManager& m) { m.dropOutputOnce("streaming_encoder.mlmodelc", "encoded_output"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manager for each case, so armed failures and partial state never carry over
        // between cases.
        ObservedEouManager manager(StreamingChunkSize::ms160);
        manager.loadModels(folder("eou160"));
        std::vector<std::string> partials;
        manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        appendAll(manager, samples);
        c.arm(manager);
        int failures = 0;
        // Retries until a pass succeeds. The ASSERT stops the loop if the failure repeats, instead
        // of spinning forever.
        for (;;) {
            try {
                manager.processBufferedAudio();
                break;
            } catch (const std::exception&) {
                ++failures;
                ASSERT_LT(failures, 2);
            }
        }
        EXPECT_EQ(failures, 1);
        // The retried run gives exactly the reference text, so the failed chunk was neither lost
        // nor decoded twice.
        EXPECT_EQ(manager.finish(), expected);
        // Each partial transcript extends the one before: nothing was published twice.
        for (std::size_t i = 1; i < partials.size(); ++i) EXPECT_TRUE(partials[i].starts_with(partials[i - 1]));
    }
}

TEST(StreamingEouAsrManager, FinishDecodesEveryPendingSampleAndEmptiesTheTokenLists) {
    EOU_REQUIRE_MODELS();
    const auto& reference = models().reference("eou160", 3.0, 7);
    ObservedEouManager manager(StreamingChunkSize::ms160);
    // Audio appended before the load is kept and decoded.
    appendAll(manager, tinystreaming::burstRecording(3.0, 7), 777);
    manager.loadModels(folder("eou160"));
    EXPECT_EQ(manager.finish(), textOf(folder("eou160"), tinystreaming::tokens(reference)));
    // One encoder output per reference chunk: finish decoded every pending chunk and none twice.
    EXPECT_EQ(manager.encoderOutputs().size(), reference.at("encoded").size());
    EXPECT_TRUE(manager.getTokenTimestampsMs().empty());
    EXPECT_TRUE(manager.getRawTokenStrings().empty());
    EXPECT_TRUE(manager.getEouTimestampsMs().empty());
    // A second finish with nothing new appended gives empty text.
    EXPECT_EQ(manager.finish(), "");
    // The stream goes on: the chunk count keeps counting after finish.
    EXPECT_EQ(manager.processedChunks(), static_cast<std::int64_t>(reference.at("encoded").size()));
}

TEST(StreamingEouAsrManager, TheFusedModelIsUsedOnlyWhenTheSwitchIsExactlyOne) {
    EOU_REQUIRE_MODELS();
    const auto samples = tinystreaming::burstRecording(3.0, 7);
    const auto expected = textOf(folder("eou160"), tinystreaming::tokens(models().reference("eou160", 3.0, 7)));
    testsupport::TemporaryDirectory scratch;
    // A second folder is written with false as the last argument. It backs the case where the
    // fused model file is absent.
    const fs::path withoutFused = scratch / "plain";
    tinystreaming::writeEouFolder(models().graphFolder(), "eou160", withoutFused, false);
    struct Case {
        std::optional<std::string> value;
        bool hasFile;
        bool fused;
        bool warns;
    };
    // Only the exact string "1" with the file present turns on the fused path; "01", "true", "1 "
    // with a trailing space, and an unset variable all keep the separate decoder and joint. "1"
    // without the file logs a warning and falls back.
    for (const auto& c : std::vector<Case>{{"1", true, true, false}, {"01", true, false, false}, {"true", true, false, false},
                                           {"1 ", true, false, false}, {std::nullopt, true, false, false},
                                           {"1", false, false, true}}) {
        SCOPED_TRACE(c.value.value_or("<unset>") + (c.hasFile ? "" : " without the file"));
        // The variable takes the case's value for this iteration; nullopt leaves it unset.
        platform::Environment::Scoped fused("MURML_EOU_FUSED", c.value);
        testsupport::ScopedLogCapture log;
        ObservedEouManager manager(StreamingChunkSize::ms160);
        manager.loadModels(c.hasFile ? folder("eou160") : withoutFused);
        const auto messages = log->messages("StreamingEOU");
        // Matched as the whole message. The warning below is matched by prefix only, because it
        // ends with the folder path.
        const bool logsFused = std::find(messages.begin(), messages.end(),
                                         "MURML_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)") !=
                               messages.end();
        EXPECT_EQ(logsFused, c.fused);
        const bool warns = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
            return m.starts_with("MURML_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in ");
        });
        EXPECT_EQ(warns, c.warns);
        appendAll(manager, samples);
        // Every case gives the same text, whether or not the fused model ran.
        EXPECT_EQ(manager.finish(), expected);
    }
}

TEST(StreamingEouAsrManager, TheModelsComeFromTheHubIntoTheVariantsFolder) {
    EOU_REQUIRE_MODELS();
    // Downloads in this test go to the test hub that the environment points at.
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    const Repo repo(Repo::parakeetEou1280);
    // Publishes the eou1280 folder at the repository's remote path, under its sub-path, so
    // loadModels() without a folder finds it there.
    tinystreaming::publish(hub, repo.remotePath(), folder("eou1280"), *repo.subPath());
    testsupport::TemporaryDirectory scratch;
    // The default cache directory follows XDG_DATA_HOME:
    // <data>/Murmel/Models/parakeet-eou-streaming.
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (scratch / "data").string());
    EXPECT_EQ(StreamingEouAsrManager::defaultCacheDirectory(),
              scratch / "data" / "Murmel" / "Models" / "parakeet-eou-streaming");

    StreamingEouAsrManager manager({}, StreamingChunkSize::ms1280);
    manager.loadModels();
    // Inside the cache directory, the files land under the repository name and then the chunk
    // geometry's subdirectory, 1280ms.
    EXPECT_TRUE(fs::exists(scratch / "data" / "Murmel" / "Models" / "parakeet-eou-streaming" / "parakeet-eou-streaming" /
                           "1280ms" / "streaming_encoder.mlmodelc"));
    appendAll(manager, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(manager.finish(), textOf(folder("eou1280"), tinystreaming::tokens(models().reference("eou1280", 3.0, 7))));
}

TEST(StreamingEouAsrManager, BeforeLoadingAChunkFailsAsNotInitialisedAndNothingIsLost) {
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.finish(), "");
    // At 16 kHz, 0.1 s is 1600 samples, below the 2560-sample chunk of ms160, so processing
    // without models succeeds.
    manager.injectSilence(0.1);  // 1600 samples: no chunk due yet
    manager.processBufferedAudio();
    // 3200 samples make a chunk due, so this processing pass needs the models and fails with
    // notInitialized.
    manager.injectSilence(0.1);
    try {
        manager.processBufferedAudio();
        ADD_FAILURE() << "a due chunk decoded without models";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::notInitialized);
    }
    // finish also throws while audio is pending without models, and no chunk is counted.
    EXPECT_THROW(manager.finish(), ASRError);
    EXPECT_EQ(manager.processedChunks(), 0);
}

TEST(StreamingEouAsrManager, InjectedSilenceIsBufferedOnlyAndBadDurationsAreRefused) {
    EOU_REQUIRE_MODELS();
    ObservedEouManager manager(StreamingChunkSize::ms1280);
    manager.loadModels(folder("eou1280"));
    manager.injectSilence(0.5);  // 8000 samples: below one chunk
    manager.processBufferedAudio();
    EXPECT_EQ(manager.encoderRuns(), 0);
    // 8000 + 12480 samples from the two injections together.
    manager.injectSilence(0.78);  // 12480 more: 20480, exactly one chunk
    manager.processBufferedAudio();
    EXPECT_EQ(manager.encoderRuns(), 1);
    // Negative, NaN and infinite durations are refused with invalid_argument.
    for (const double bad : std::vector<double>{-0.5, std::nan(""), INFINITY}) {
        EXPECT_THROW(manager.injectSilence(bad), std::invalid_argument) << bad;
    }
    // The encoder count stays at 1: the refused durations buffered nothing, and nothing else was
    // pending.
    manager.finish();
    EXPECT_EQ(manager.encoderRuns(), 1);  // nothing was pending
}

TEST(StreamingEouAsrManager, TheDebounceConfirmsAfterAQuietPeriodOnlyOnce) {
    using M = StreamingEouAsrManager;
    struct Case {
        const char* name;
        bool tokens, signal;
        std::int64_t total;
        std::optional<std::int64_t> anchor;
        bool confirmed;
        std::int64_t debounce;
        M::EouDebounceDecision expected;
    };
    // The expected pair is {anchor, confirm now}. Confirmation happens when total minus anchor
    // reaches the debounce in samples: 6400 − 1280 = 5120 confirms, 6399 − 1280 = 5119 does not,
    // and 1280 ms gives 20480 = 16 × 1280. A case that is already confirmed keeps its anchor and
    // reports false.
    const std::vector<Case> cases{
        {"speech resets the wait, even with the signal", true, true, 5120, 1280, false, 0, {std::nullopt, false}},
        {"no anchor and no signal", false, false, 5120, std::nullopt, false, 0, {std::nullopt, false}},
        {"a debounce of 0 confirms at the anchor chunk", false, true, 5120, std::nullopt, false, 0, {5120, true}},
        {"the wait counts without the signal", false, false, 6400, 1280, false, 320, {1280, true}},
        {"just short of the debounce", false, true, 6399, 1280, false, 320, {1280, false}},
        {"already confirmed", false, true, 99999, 1280, true, 0, {1280, false}},
        {"1280 ms at 80 ms a chunk: 16 chunks after the anchor", false, false, 1280 + 16 * 1280, 1280, false, 1280, {1280, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(M::evaluateEouDebounce(c.tokens, c.signal, c.total, c.anchor, c.confirmed, c.debounce, 16000), c.expected)
            << c.name;
    }
    // ms320: frame 3 of the sixth chunk is (5 × 4 + 3) × 80 ms.
    EXPECT_EQ(M::computeTokenTimestampsMs(5 * 4, {3}, 80), (std::vector<std::int64_t>{1840}));
    // Frame offset 0 plus frame 1, at 40 ms a frame, gives 40 ms.
    EXPECT_EQ(M::computeTokenTimestampsMs(0, {1}, 40), (std::vector<std::int64_t>{40}));
}

TEST(StreamingEouAsrManager, ChunkGeometryDisplayNameAndInitialState) {
    struct Row {
        StreamingChunkSize size;
        StreamingChunkGeometry g;
        const char* name;
    };
    // The ms320 row's display name says 630ms: the name follows durationMs (10080 / 16), not the
    // enum's name.
    for (const auto& row : std::vector<Row>{{StreamingChunkSize::ms160, {2560, 1280, 17, 2, 16, 160, "160ms"}, "Parakeet EOU 120M (160ms)"},
                                            {StreamingChunkSize::ms320, {10080, 5120, 64, 4, 9, 630, "320ms"}, "Parakeet EOU 120M (630ms)"},
                                            {StreamingChunkSize::ms1280, {20480, 20480, 129, 16, 16, 1280, "1280ms"}, "Parakeet EOU 120M (1280ms)"}}) {
        const auto& g = geometry(row.size);
        EXPECT_EQ(g.chunkSamples, row.g.chunkSamples);
        EXPECT_EQ(g.shiftSamples, row.g.shiftSamples);
        // Mel frames are 1 + (chunk + 112) / 160, with integer division: 2672 / 160 → 16 + 1 = 17;
        // 10192 / 160 → 63 + 1 = 64; 20592 / 160 → 128 + 1 = 129.
        EXPECT_EQ(g.melFrames, 1 + (g.chunkSamples + 512 - 400) / 160);
        EXPECT_EQ(g.melFrames, row.g.melFrames);
        EXPECT_EQ(g.validOutputLen, row.g.validOutputLen);
        EXPECT_EQ(g.preCacheSize, row.g.preCacheSize);
        EXPECT_EQ(g.durationMs, g.chunkSamples / 16);
        EXPECT_EQ(g.modelSubdirectory, row.g.modelSubdirectory);
        // The debounce of 640 and the debug switch are read back as given. A new manager has no
        // detection, no chunks and empty lists.
        const StreamingEouAsrManager manager({}, row.size, 640, true);
        EXPECT_EQ(manager.displayName(), row.name);
        EXPECT_EQ(manager.eouDebounceMs(), 640);
        EXPECT_TRUE(manager.debugFeatures());
        EXPECT_FALSE(manager.eouDetected());
        EXPECT_EQ(manager.processedChunks(), 0);
        EXPECT_TRUE(manager.getTokenTimestampsMs().empty());
        EXPECT_TRUE(manager.getRawTokenStrings().empty());
        EXPECT_TRUE(manager.getEouTimestampsMs().empty());
    }
}

TEST(StreamingEouAsrManager, DebugFeaturesHoldEveryChunksMelValues) {
    EOU_REQUIRE_MODELS();
    testsupport::TemporaryDirectory scratch;
    for (const bool debug : {false, true}) {
        StreamingEouAsrManager manager({}, StreamingChunkSize::ms1280, 1280, debug);
        manager.loadModels(folder("eou1280"));
        // At 16 kHz, 2.56 s is 40960 samples: two 20480-sample chunks.
        manager.injectSilence(2.56);  // two chunks
        manager.processBufferedAudio();
        const fs::path file = scratch / (debug ? "on.json" : "off.json");
        manager.saveDebugFeatures(file);
        std::ifstream in(file);
        const auto document = platform::parseJSON(std::string(std::istreambuf_iterator<char>(in), {}));
        // Two chunks times 128 times the chunk's 129 mel frames when debugging; with debugging
        // off, nothing is stored.
        const std::size_t count = debug ? 2u * 128u * 129u : 0u;
        EXPECT_EQ(document.at("count").get<std::size_t>(), count);
        ASSERT_EQ(document.at("mel_features").size(), count);
        if (debug) {
            // Silent input gives log(2^-24), about −16.64, as the first stored value.
            EXPECT_NEAR(document.at("mel_features")[0].get<double>(), std::log(std::pow(2.0, -24)), 1e-4);
        }
    }
}

TEST(EncoderCacheManager, ZeroCachesAndUpdatedCachesByName) {
    // Each cache is built at the shape it is given, and the len cache is int32.
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    EXPECT_EQ(caches.channel->shape(), (platform::MLMultiArray::Shape{17, 1, 70, 512}));
    EXPECT_EQ(caches.time->shape(), (platform::MLMultiArray::Shape{17, 1, 512, 8}));
    EXPECT_EQ(caches.len->dataType(), platform::MLMultiArrayDataType::int32);
    for (const auto& array : {caches.channel, caches.time, caches.len}) {
        const auto values = array->floatValues();
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; }));
    }
    // The output has the time cache and an int64 scalar named n, and no channel cache.
    const platform::MLDictionaryFeatureProvider output(
        {{"t", platform::MLFeatureValue::withMultiArray(caches.time)}, {"n", platform::MLFeatureValue::withInt64(3)}});
    // A missing name gives null, a multi-array is returned as the same object, and a value that is
    // not a multi-array gives null.
    const auto found = EncoderCacheManager::extractCachesFromOutput(output, "c", "t", "n");
    EXPECT_FALSE(found.channel);
    EXPECT_EQ(found.time, caches.time);
    EXPECT_FALSE(found.len);  // not a multi-array
    // A negative dimension is refused with an exception.
    EXPECT_THROW(EncoderCacheManager::createZeroArray({2, -1}, platform::MLMultiArrayDataType::float32), std::exception);
}

// A scripted decoder and joint: the joint answers from a queue of tokens (blank when empty); the
// decoder's state counts the tokens it was fed, and its output has `steps` positions.
struct ScriptedRnnt {
    // fusedWithoutC leaves c_out out of the fused model's description and output, to test an
    // output the decoder requires.
    explicit ScriptedRnnt(int steps = 1, bool fusedWithoutC = false) {
        using platform::MLFeatureDescription;
        using T = platform::MLMultiArrayDataType;
        decoder = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("targets", {1, 1}, T::int32))
                .addInput(MLFeatureDescription::multiArray("target_length", {1}, T::int32))
                .addInput(MLFeatureDescription::multiArray("h_in", {1, 1, 640}, T::float32))
                .addInput(MLFeatureDescription::multiArray("c_in", {1, 1, 640}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("decoder", {1, 640, steps}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("h_out", {1, 1, 640}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("c_out", {1, 1, 640}, T::float32)),
            [this, steps](const platform::MLFeatureProvider& in, platform::MLState*) {
                // Each decoder call records the token it was fed, so tests can see which state
                // every step started from.
                fedTokens.push_back(static_cast<int>(in.featureValue("targets")->multiArrayValue()->value(0)));
                auto h = platform::MLMultiArray::make({1, 1, 640}, T::float32);
                // h_out[0] is h_in[0] + 1, so the state's first value counts the decoder calls
                // whose state was kept.
                h->setValue(0, in.featureValue("h_in")->multiArrayValue()->value(0) + 1);
                auto out = platform::MLMultiArray::make({1, 640, steps}, T::float32);
                out->setValueAt({0, 0, steps - 1}, 7.0);  // the last step carries the mark
                return platform::MLFeatureDictionary{{"decoder", platform::MLFeatureValue::withMultiArray(out)},
                                                     {"h_out", platform::MLFeatureValue::withMultiArray(h)},
                                                     {"c_out", platform::MLFeatureValue::withMultiArray(h)}};
            });
        // The joint records whether its decoder_step carried the mark, so tests can check which
        // decoder step was passed on.
        joint = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("encoder_step", {1, 4, 1}, T::float32))
                .addInput(MLFeatureDescription::multiArray("decoder_step", {1, 640, 1}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("token_id", {1}, T::int32)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                sawDecoderMark.push_back(in.featureValue("decoder_step")->multiArrayValue()->value(0) == 7.0);
                const int token = script.empty() ? RnntDecoder::blankId : script.front();
                if (!script.empty()) script.erase(script.begin());
                return platform::MLFeatureDictionary{{"token_id", platform::MLFeatureValue::withMultiArray(
                                                                      platform::MLMultiArray::make({1}, T::int32, {double(token)}))}};
            });
        auto fusedDescription = platform::MLModelDescription{}
                                    .addInput(MLFeatureDescription::multiArray("targets", {1, 1}, T::int32))
                                    .addInput(MLFeatureDescription::multiArray("h_in", {1, 1, 640}, T::float32))
                                    .addInput(MLFeatureDescription::multiArray("c_in", {1, 1, 640}, T::float32))
                                    .addInput(MLFeatureDescription::multiArray("encoder_step", {1, 4, 1}, T::float32))
                                    .addOutput(MLFeatureDescription::multiArray("token_id", {1}, T::int32))
                                    .addOutput(MLFeatureDescription::multiArray("h_out", {1, 1, 640}, T::float32));
        if (!fusedWithoutC) fusedDescription.addOutput(MLFeatureDescription::multiArray("c_out", {1, 1, 640}, T::float32));
        // The fused model answers token 5 on every call. The joint's script has no effect on the
        // fused path.
        fused = std::make_unique<testsupport::ScriptedModel>(
            fusedDescription, [fusedWithoutC](const platform::MLFeatureProvider&, platform::MLState*) {
                auto h = platform::MLMultiArray::make({1, 1, 640}, T::float32);
                platform::MLFeatureDictionary out{
                    {"token_id", platform::MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1}, T::int32, {5.0}))},
                    {"h_out", platform::MLFeatureValue::withMultiArray(h)}};
                if (!fusedWithoutC) out.emplace("c_out", platform::MLFeatureValue::withMultiArray(h));
                return out;
            });
    }
    // The fused model is loaded only when asked for; otherwise the decoder gets nullptr. Each
    // model call goes through the given predictor.
    RnntDecoder make(bool useFused = false, StreamingModelPredictor predictor = directPrediction) {
        return RnntDecoder(decoder->load(directory.path(), "decoder.mlmodelc"), joint->load(directory.path(), "joint.mlmodelc"),
                           useFused ? fused->load(directory.path(), "fused.mlmodelc") : nullptr, std::move(predictor));
    }
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<testsupport::ScriptedModel> decoder, joint, fused;
    std::vector<int> script;
    std::vector<int> fedTokens;
    std::vector<bool> sawDecoderMark;
};

// Hidden size 4 matches the joint's encoder_step input of shape [1, 4, 1].
std::shared_ptr<platform::MLMultiArray> encoderOutput(std::int64_t frames) {
    return platform::MLMultiArray::make({1, 4, frames}, platform::MLMultiArrayDataType::float32);
}

TEST(RnntDecoder, TwoSymbolsAFrameBlanksKeepTheStateAndTheEndOfUtteranceStopsAtOnce) {
    ScriptedRnnt rnnt;
    auto decoder = rnnt.make();
    // Frame 0: 10, 11 (the third symbol is never asked for); frame 1: blank; frame 2: 12, then EOU.
    rnnt.script = {10, 11, RnntDecoder::blankId, 12, RnntDecoder::eouId, 13};
    const auto result = decoder.decodeWithEOU(*encoderOutput(5), 0, 0, std::nullopt);
    EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{10, 11, 12}));
    // Both frame-0 tokens carry frame 0; 12 carries frame 2. Frame 1 gave only blank.
    EXPECT_EQ(result.tokenFrames, (std::vector<std::int64_t>{0, 0, 2}));
    EXPECT_TRUE(result.eouDetected);
    EXPECT_EQ(decoder.state().lastToken, 12);
    EXPECT_EQ(decoder.state().hState->value(0), 3.0);  // three emitted tokens advanced the state
    EXPECT_EQ(rnnt.fedTokens, (std::vector<int>{RnntDecoder::blankId, 10, 11, 11, 12}));
    // The next call starts from the state before the end-of-utterance prediction.
    rnnt.script = {};
    rnnt.fedTokens.clear();
    // Fed 12, not the end-of-utterance token: the end-of-utterance prediction did not advance the
    // state.
    EXPECT_TRUE(decoder.decodeWithEOU(*encoderOutput(1), 0, 0, std::nullopt).tokenIds.empty());
    EXPECT_EQ(rnnt.fedTokens, (std::vector<int>{12}));
    EXPECT_TRUE(std::all_of(rnnt.sawDecoderMark.begin(), rnnt.sawDecoderMark.end(), [](bool b) { return b; }));
}

TEST(RnntDecoder, FrameRangesMultiStepOutputsAndMissingOutputs) {
    ScriptedRnnt rnnt(/*steps=*/2, /*fusedWithoutC=*/true);
    auto decoder = rnnt.make();
    // Valid 0 decodes no frames, and skipping 3 or 4 of 3 frames leaves none, so the decoder is
    // never fed.
    for (const auto& [skip, valid] : std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>{{0, 0}, {3, std::nullopt}, {4, 9}}) {
        const auto result = decoder.decodeWithEOU(*encoderOutput(3), 0, skip, valid);
        EXPECT_TRUE(result.tokenIds.empty());
        EXPECT_FALSE(result.eouDetected);
    }
    EXPECT_TRUE(rnnt.fedTokens.empty());
    rnnt.script = {};
    decoder.decodeWithEOU(*encoderOutput(3), 0, 0, 99);  // valid beyond T: all three frames
    // With an empty script each frame ends on blank after one decoder call, so three frames give
    // three fed tokens.
    EXPECT_EQ(rnnt.fedTokens.size(), 3u);
    // Only the last step of a two-step decoder output reaches the joint.
    EXPECT_TRUE(std::all_of(rnnt.sawDecoderMark.begin(), rnnt.sawDecoderMark.end(), [](bool b) { return b; }));

    // This decoder's fused model lacks c_out, so decoding fails with an RnntDecoderError that
    // names c_out.
    auto fused = rnnt.make(true);
    try {
        fused.decodeWithEOU(*encoderOutput(1), 0, 0, std::nullopt);
        ADD_FAILURE();
    } catch (const RnntDecoderError& error) {
        EXPECT_EQ(error.outputName(), "c_out");
        EXPECT_STREQ(error.what(), "RNNT decoder missing expected output: c_out");
    }
}

TEST(RnntDecoder, InputArraysACallerKeepsAreNeverRewrittenByLaterSteps) {
    // The token and frame arrays are written again step by step only while nobody else holds them: a
    // predictor that keeps every call's inputs finds each as it was at its call.
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "decoder and joint");
        ScriptedRnnt rnnt;
        struct Kept {
            std::shared_ptr<platform::MLMultiArray> targets, frame;
            double token = 0, frameValue = 0;
        };
        std::vector<Kept> kept;
        // The predictor keeps every call's targets and encoder_step arrays along with their values
        // at call time, then forwards the call to the model.
        auto decoder = rnnt.make(fused, [&](const platform::MLModel& model, const platform::MLFeatureProvider& input) {
            Kept call;
            if (const auto value = input.featureValue("targets")) call.targets = value->multiArrayValue();
            if (const auto value = input.featureValue("encoder_step")) call.frame = value->multiArrayValue();
            call.token = call.targets ? call.targets->value(0) : -1;
            call.frameValue = call.frame ? call.frame->value(1) : -1;
            kept.push_back(call);
            return model.prediction(input);
        });
        auto encoded = encoderOutput(3);
        // Row 1 of frame t holds 100 + t, so each kept frame array shows which frame it carried.
        for (std::int64_t t = 0; t < 3; ++t) encoded->setValueAt({0, 1, t}, 100.0 + static_cast<double>(t));
        // The fused model answers 5 every step; the joint follows the script.
        rnnt.script = {10, 11, RnntDecoder::blankId, 12, RnntDecoder::blankId};
        // Fused: two symbols of 5 per frame over three frames gives six. Decoder and joint: 10 and
        // 11 at frame 0, blank at frame 1, 12 and blank at frame 2.
        EXPECT_EQ(decoder.decodeWithEOU(*encoded, 0, 0, std::nullopt).tokenIds,
                  fused ? (std::vector<std::int64_t>{5, 5, 5, 5, 5, 5}) : (std::vector<std::int64_t>{10, 11, 12}));
        ASSERT_GE(kept.size(), 5u);
        std::set<double> frameValues;
        // Every kept array still holds its call-time value, so no later step rewrote an array a
        // caller still held.
        for (const auto& call : kept) {
            if (call.targets) {
                EXPECT_EQ(call.targets->value(0), call.token);
            }
            if (call.frame) {
                EXPECT_EQ(call.frame->value(1), call.frameValue);
                frameValues.insert(call.frameValue);
            }
        }
        // All three frames reached the models.
        EXPECT_EQ(frameValues, (std::set<double>{100.0, 101.0, 102.0}));
    }
}

TEST(StreamingModelInputs, NamesArraysAndReuse) {
    using T = platform::MLMultiArrayDataType;
    static const std::array<std::string, 3> names{"a", "b", "c"};
    const auto a = platform::MLMultiArray::make({1}, T::int32);
    const StreamingModelInputs inputs(names, {a, nullptr, a});
    // A null array is an absent input; a name outside the table is none.
    EXPECT_EQ(inputs.featureNames(), (std::set<std::string>{"a", "c"}));
    EXPECT_EQ(inputs.featureValue("a")->multiArrayValue(), a);
    EXPECT_FALSE(inputs.featureValue("b"));
    EXPECT_FALSE(inputs.featureValue("d"));
    // Two arrays for three names is refused.
    EXPECT_THROW(StreamingModelInputs(names, {a, a}), std::invalid_argument);

    // The slot is written again only while it alone holds the array, and only at its shape and type.
    std::shared_ptr<platform::MLMultiArray> slot;
    platform::MLMultiArray* first = &reusableArray(slot, {1, 2}, T::float32);
    // Same shape and type, with the slot as sole owner, gives back the same object.
    EXPECT_EQ(&reusableArray(slot, {1, 2}, T::float32), first);
    const struct {
        const char* what;
        platform::MLMultiArray::Shape shape;
        T type;
        bool held;
    } cases[] = {
        {"another shape", {2, 1}, T::float32, false},
        {"another type", {2, 1}, T::int32, false},
        {"held by a caller", {2, 1}, T::int32, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<platform::MLMultiArray> holder = c.held ? slot : nullptr;
        const platform::MLMultiArray* before = slot.get();
        platform::MLMultiArray& array = reusableArray(slot, c.shape, c.type);
        // Each case must give a new array that the slot now owns, at the requested shape and type.
        EXPECT_NE(&array, before);
        EXPECT_EQ(slot.get(), &array);
        EXPECT_EQ(array.shape(), c.shape);
        EXPECT_EQ(array.dataType(), c.type);
        if (c.held) {
            EXPECT_EQ(holder->shape(), c.shape);  // the caller's array is still whole and its own
        }
    }
}

TEST(RnntDecoder, EncoderOutputsOfAnotherTypeOrRankAreRefusedBeforeAnyRead) {
    // Frames are read as float32 through [1, H, T] strides: a model folder whose encoder returns half
    // values or another rank is an error, not a read past its buffer.
    ScriptedRnnt rnnt;
    auto decoder = rnnt.make();
    using T = platform::MLMultiArrayDataType;
    // A float16 output and a rank-2 output are both refused with the expected-layout message.
    const std::vector<std::shared_ptr<platform::MLMultiArray>> outputs{platform::MLMultiArray::make({1, 4, 64}, T::float16),
                                                                       platform::MLMultiArray::make({4, 64}, T::float32)};
    for (const auto& output : outputs) {
        SCOPED_TRACE(platform::shapeDescription(output->shape()));
        try {
            decoder.decodeWithEOU(*output, 0, 0, std::nullopt);
            ADD_FAILURE() << "decoded";
        } catch (const ASRError& error) {
            EXPECT_NE(std::string(error.what()).find("expected float32 [1, H, T]"), std::string::npos) << error.what();
        }
    }
    // The refusal comes before any model call: the decoder was never fed.
    EXPECT_TRUE(rnnt.fedTokens.empty());
    // Frame indices run from 0 to T − 1, so 3 of 3 frames and −1 are both refused.
    EXPECT_THROW(encoderFrame(*encoderOutput(3), 3), ASRError);
    EXPECT_THROW(encoderFrame(*encoderOutput(3), -1), ASRError);
}

TEST(StreamingEouAsrManager, AppendingProcessingAndReadingOnThreeThreadsGiveTheSameText) {
    EOU_REQUIRE_MODELS();
    ObservedEouManager manager(StreamingChunkSize::ms160);
    manager.loadModels(folder("eou160"));
    // Appending, processing and reading run on separate threads, and the text still equals the
    // reference for the whole recording.
    const std::string text = tinystreaming::streamConcurrently(manager, tinystreaming::burstRecording(3.0, 7), slidingtest::monoBuffer);
    EXPECT_EQ(text, textOf(folder("eou160"), tinystreaming::tokens(models().reference("eou160", 3.0, 7))));
}

// A reload from a folder that lacks one file fails and leaves the earlier models whole: every model that
// decodes afterwards is one of the first folder's, and the text is theirs.
TEST(StreamingEouAsrManager, AReloadThatFailsPartWayKeepsTheEarlierModelsWhole) {
    EOU_REQUIRE_MODELS();
    testsupport::TemporaryDirectory scratch;
    const fs::path first = folder("eou160");
    ObservedEouManager manager(StreamingChunkSize::ms160);
    manager.loadModels(first);
    // The copy lacks vocab.json, so the reload fails.
    EXPECT_ANY_THROW(manager.loadModels(tinystreaming::copyWithout(first, scratch.path(), "vocab.json")));
    appendAll(manager, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(manager.finish(), textOf(first, tinystreaming::tokens(models().reference("eou160", 3.0, 7))));
    // After the failed reload, every folder a decoding model came from is within the first folder.
    EXPECT_TRUE(tinystreaming::allWithin(manager.modelFolders(), first));
}

}  // namespace eou_tests

#undef EOU_REQUIRE_MODELS

