// The multilingual Nemotron streaming recogniser on tiny prompt-conditioned models
// (Tests/Fixtures/asr/tiny_streaming.py: "multilingual" with random weights, "multilingual-words" with a
// word for each tone): every decode path and the speculative one against the NumPy reference, the
// vocabulary bias, the blank-span rescue, loading, shared sets, variant downloads and the mends.
#include "Murmel/ASR/Streaming/Multilingual/StreamingNemotronMultilingualAsrManager.hpp"

#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/SlidingWindowFixtures.hpp"
#include "Murmel/StreamingConformance.hpp"
#include "Murmel/TinyStreamingModels.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace murmel;

namespace multilingual_tests {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using streamingtest::Recording;

// One shared store serves every helper in this file, so folders and references are shared by all
// its tests.
tinystreaming::Shared& models() { return tinystreaming::Shared::instance(); }

// The seven model stems; a folder with all of them offers every decode arrangement, and the
// speculative one is used then.
const std::vector<std::string> kAllModels{"encoder", "decoder", "joint", "decoder_joint", "decoder_joint_argmax",
                                          "decoder_joint_noencproj", "joint_noencproj_batched"};

// A model folder of `family` with `stems`, made once per generator version.
fs::path folder(const std::string& family, const std::vector<std::string>& stems) {
    // The folder name joins the family and each stem with dashes, for example
    // "multilingual-encoder-decoder-joint", so each stem set gets its own folder.
    std::string name = family;
    for (const auto& stem : stems) name += "-" + stem;
    return models().folder(name, [&](const fs::path& graphs, const fs::path& path) {
        tinystreaming::writeMultilingualFolder(graphs, family, path, stems);
    });
}
fs::path randomFolder(const std::vector<std::string>& stems = kAllModels) { return folder("multilingual", stems); }
fs::path wordsFolder(const std::vector<std::string>& stems = kAllModels) { return folder("multilingual-words", stems); }

// Skips the calling test with the store's reason when the tiny models cannot be had;
// do-while(false) makes the macro one statement.
#define MULTILINGUAL_REQUIRE_MODELS()                                     \
    do {                                                                  \
        if (!models().available()) GTEST_SKIP() << models().whyNot();     \
    } while (false)

const NemotronMultilingualTokenizer& tokenizer() {
    // A function-local static, built once on first use; ids 44 to 47 are the tiny models' language
    // tags, which decode drops from the text.
    static const NemotronMultilingualTokenizer shared(randomFolder() / "tokenizer.json", {44, 45, 46, 47});
    return shared;
}
// Expected text uses the random family's tokenizer, the one the references decode with.
std::string textOf(const std::vector<std::int64_t>& ids) { return tokenizer().decode(ids).text; }

// The reference on burstRecording(seconds, seed) with `options` (JSON: prompt, terms).
const nlohmann::json& reference(double seconds, unsigned seed, const std::string& options = "") {
    // A reference with options gets its own family key, for example multilingual@{"prompt": 1};
    // without options the plain "multilingual" family is used.
    const std::string family = options.empty() ? "multilingual" : "multilingual@" + options;
    // Keyed by seconds and seed as std::to_string writes them ("bursts/3.000000/7"); the lambda
    // supplies the recording the reference is computed on.
    return models().reference(family, "bursts/" + std::to_string(seconds) + "/" + std::to_string(seed),
                              [&] { return tinystreaming::burstRecording(seconds, seed); });
}

// The switches a test needs, whatever the machine's environment says: gate off, rescue off unless asked.
Manager::Settings quietSettings(bool rescue = false) {
    Manager::Settings settings;
    // A zero threshold keeps the energy gate from skipping any chunk.
    settings.vadRmsThreshold = 0;
    settings.vadHangoverChunks = 2;
    // 0.0025 is the threshold Settings::fromEnvironment uses when its variable is unset; zero
    // leaves the rescue inactive.
    settings.rescueRmsThreshold = rescue ? 0.0025f : 0.0f;
    settings.blankRescueEnabled = rescue;
    settings.biasLogEnabled = false;
    return settings;
}

// A recogniser whose model calls are counted, recorded and made to fail, from any thread.
class Observed : public Manager {
public:
    // Applies the settings at construction, before any model is loaded.
    explicit Observed(const Settings& settings = quietSettings()) { useSettings(settings); }
    void setSettings(const Settings& settings) { useSettings(settings); }

    // The `occurrence`-th prediction (1 = the next) of the model folder `file` throws.
    void failPrediction(std::string file, int occurrence) {
        std::lock_guard lock(mutex_);
        failFile_ = std::move(file);
        failCountdown_ = occurrence;
    }
    // The next output of `file` comes without `output`.
    void dropOutputOnce(std::string file, std::string output) {
        std::lock_guard lock(mutex_);
        dropFile_ = std::move(file);
        dropOutput_ = std::move(output);
    }
    // Calls since construction or the last resetCalls, counting calls that were made to fail; a
    // file never called gives 0.
    int calls(const std::string& file) const {
        std::lock_guard lock(mutex_);
        const auto found = calls_.find(file);
        return found == calls_.end() ? 0 : found->second;
    }
    void resetCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Every "encoded" output of the encoder, in call order.
    std::vector<std::vector<float>> encoderOutputs() const {
        std::lock_guard lock(mutex_);
        return encoded_;
    }

protected:
    // Every model prediction of the manager passes through here, on whichever thread makes it.
    std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model, const platform::MLFeatureProvider& input,
                                                         const platform::MLPredictionOptions& options,
                                                         platform::MLState* state) override {
        // Models are told apart by the file name of their URL, such as "joint.mlmodelc".
        const std::string name = model.url().filename().string();
        {
            std::lock_guard lock(mutex_);
            // Counted before any injected failure, so a failed call still counts.
            ++calls_[name];
            // Only the named file's calls count down; on reaching zero the file is cleared, so
            // exactly one prediction fails.
            if (name == failFile_ && failCountdown_ > 0 && --failCountdown_ == 0) {
                failFile_.clear();
                throw std::runtime_error("injected failure of " + name);
            }
        }
        // The lock is released around the real prediction, so predictions on other threads are not
        // held up by this one.
        auto output = Manager::predict(model, input, options, state);
        std::lock_guard lock(mutex_);
        if (name == "encoder.mlmodelc") {
            // Recorded before a dropped output is removed, so an "encoded" output hidden from the
            // manager still appears in encoderOutputs.
            if (const auto value = output->featureValue("encoded")) encoded_.push_back(value->multiArrayValue()->floatValues());
        }
        // The drop is used up here: dropFile_ is cleared and the output is rebuilt as a dictionary
        // of every other feature.
        if (name == dropFile_) {
            dropFile_.clear();
            platform::MLFeatureDictionary dictionary;
            for (const auto& featureName : output->featureNames()) {
                if (featureName != dropOutput_) dictionary.emplace(featureName, *output->featureValue(featureName));
            }
            return std::make_shared<platform::MLDictionaryFeatureProvider>(dictionary);
        }
        return output;
    }

private:
    // Guards every field below, since predictions and test calls can run on different threads.
    mutable std::mutex mutex_;
    std::string failFile_, dropFile_, dropOutput_;
    int failCountdown_ = 0;
    std::map<std::string, int> calls_;
    std::vector<std::vector<float>> encoded_;
};

void appendAll(Manager& manager, const std::vector<float>& samples, std::size_t piece = 0) {
    // Zero means one piece of the whole recording; the max with 1 keeps the step from being zero
    // when the samples are empty.
    if (piece == 0) piece = std::max<std::size_t>(samples.size(), 1);
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t n = std::min(piece, samples.size() - at);
        manager.appendAudio(*slidingtest::monoBuffer(std::span<const float>(samples.data() + at, n)));
    }
}

// Faint noise (RMS well under the rescue threshold) with a tone of the word's pitch filling the encoder
// frames listed; the words model hears "alpha" at 600 Hz, "bravo" 1200, "charlie" 2000, "delta" 3000,
// "echo" 4500, and the tag <de> at 3800.
std::vector<float> toneRecording(double seconds, const std::vector<std::pair<int, float>>& framesAndPitches) {
    // 16000 samples per second.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    std::uint32_t state = 12345;
    for (auto& sample : samples) {
        // A linear congruential generator with a fixed seed, so the noise is the same on every
        // run.
        state = state * 1664525u + 1013904223u;
        // The top 24 of the 32 bits scaled to [0, 1), centred and multiplied by 0.002, gives
        // values within ±0.001 and an RMS near 0.00058, well below 0.0025.
        sample = 0.002f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    for (const auto& [frame, pitch] : framesAndPitches) {
        // One encoder frame is 1280 samples (80 ms at 16 kHz): frame 3 fills samples 3840 to 5119;
        // the frame must lie inside the recording.
        for (int i = 0; i < 1280; ++i) {
            // Amplitude 0.5, and the phase starts again at each frame because i counts from the
            // frame's first sample.
            samples[static_cast<std::size_t>(frame * 1280 + i)] +=
                static_cast<float>(0.5 * std::sin(2 * M_PI * pitch * static_cast<double>(i) / 16000.0));
        }
    }
    return samples;
}

// The token ids of the timings in order, for comparison with expected id lists.
std::vector<std::int64_t> idsOfTimings(const std::vector<TokenTiming>& timings) {
    std::vector<std::int64_t> ids;
    for (const auto& timing : timings) ids.push_back(timing.tokenId);
    return ids;
}

// The reference's tokens without the language tags, with their frames.
void expectTimingsMatch(const std::vector<TokenTiming>& timings, const nlohmann::json& reference) {
    // Timings must pair each non-tag reference token with its frame, in the same order and count.
    const auto tokens = tinystreaming::tokens(reference);
    const auto frames = reference.at("frames").get<std::vector<std::int64_t>>();
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Ids 44 to 47 are tags, which never get a timing.
        if (tokens[i] < 44 || tokens[i] > 47) expected.emplace_back(tokens[i], frames[i]);
    }
    ASSERT_EQ(timings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(timings[i].tokenId, expected[i].first);
        EXPECT_NEAR(timings[i].startTime, 0.08 * static_cast<double>(expected[i].second), 1e-9);
        EXPECT_NEAR(timings[i].endTime, timings[i].startTime + 0.08, 1e-9);
        // Every timing is expected to carry a confidence of exactly 1.
        EXPECT_EQ(timings[i].confidence, 1.0f);
    }
}

// Keeps values read by a racing reader from being optimised away.
template <class... Values>
void consume(const Values&... values) {
    // A static atomic the fold expression adds each value's size to.
    static std::atomic<std::size_t> sink{0};
    (sink.fetch_add(sizeof(values)), ...);
}

// ---------------------------------------------------------------- conformance

class MultilingualHarness {
public:
    MultilingualHarness() {
        // Without the tiny models the harness cannot exist; the constructor throws with the
        // store's reason.
        if (!models().available()) throw std::runtime_error(models().whyNot());
        // Keeps the start of the earliest token from the first partial that carries any timings,
        // until reset clears it.
        manager_.setPartialCallback([this](const std::string&) {
            const auto timings = manager_.getTokenTimings();
            if (!firstStart_ && !timings.empty()) firstStart_ = timings.front().startTime;
        });
    }
    Recording recording(int which) const {
        // Recording 0 is 3 s with seed 7, otherwise 1.5 s with seed 11; the expected text is that
        // reference's decoded tokens.
        const double seconds = which == 0 ? 3.0 : 1.5;
        const unsigned seed = which == 0 ? 7 : 11;
        return {tinystreaming::burstRecording(seconds, seed), textOf(tinystreaming::tokens(reference(seconds, seed)))};
    }
    void start() { manager_.loadModels(randomFolder()); }
    void append(std::span<const float> samples) { manager_.appendAudio(*slidingtest::monoBuffer(samples)); }
    // Any exception from the unconvertible buffer is swallowed, so the suite goes on either way.
    void appendUnconvertible() {
        try {
            manager_.appendAudio(*slidingtest::unconvertibleBuffer());
        } catch (const std::exception&) {
        }
    }
    // With every stem loaded the speculative path runs, so its batched joint is the model whose
    // next call fails.
    void failNextDecode() { manager_.failPrediction("joint_noencproj_batched.mlmodelc", 1); }
    void process() {
        try {
            // An empty span adds nothing and decodes whatever whole chunks are buffered; only
            // std::runtime_error is caught.
            manager_.process(std::span<const float>());
        } catch (const std::runtime_error&) {
        }
    }
    std::string finish() { return manager_.finish(); }
    void reset() {
        manager_.reset();
        firstStart_.reset();
    }
    std::string partial() { return manager_.getPartialTranscript(); }
    std::optional<double> firstTokenStart() const { return firstStart_; }

private:
    Observed manager_;
    std::optional<double> firstStart_;
};

}  // namespace multilingual_tests

// Runs every test of the shared conformance suite against MultilingualHarness.
INSTANTIATE_TYPED_TEST_SUITE_P(NemotronMultilingual, StreamingConformance, ::testing::Types<multilingual_tests::MultilingualHarness>);

namespace multilingual_tests {

// ---------------------------------------------------------------- configuration and prompts

fs::path writeText(const fs::path& path, const std::string& text) {
    // Returns the path so a caller can write and pass the file in one expression.
    std::ofstream(path) << text;
    return path;
}

// Reads metadata.json texts one at a time: which keys are taken, how derived values follow from
// them, and which texts are rejected.
TEST(NemotronMultilingualStreamingConfig, MetadataKeysCountOnlyAsWholeNumbersAndFallBackAsTheirRulesSay) {
    testsupport::TemporaryDirectory scratch;
    const auto read = [&](const std::string& json) {
        return NemotronMultilingualStreamingConfig::fromFile(writeText(scratch / "metadata.json", json));
    };
    // An empty object gives exactly the default-built configuration.
    EXPECT_EQ(read("{}"), NemotronMultilingualStreamingConfig{});
    // 56 chunk frames give 560 ms, 65 frames in all and 8960 samples.
    auto c = read(R"({"chunk_mel_frames": 56})");
    EXPECT_EQ(c.chunkMs, 560);
    EXPECT_EQ(c.totalMelFrames, 65);
    EXPECT_EQ(c.chunkSamples(), 8960);
    // An explicit pre_encode_cache of 16 still leaves totalMelFrames at 65.
    EXPECT_EQ(read(R"({"chunk_mel_frames": 56, "pre_encode_cache": 16})").totalMelFrames, 65);
    // Without blank_idx the blank takes vocab_size as its id; an explicit blank_idx, even 0, wins.
    EXPECT_EQ(read(R"({"vocab_size": 4096})").blankIdx, 4096);
    EXPECT_EQ(read(R"({"vocab_size": 4096, "blank_idx": 0})").blankIdx, 0);
    // 8000.0 is taken as 8000, while 16000.5 and the string "16000" both leave the rate at 16000.
    EXPECT_EQ(read(R"({"sample_rate": 16000.5})").sampleRate, 16000);
    EXPECT_EQ(read(R"({"sample_rate": "16000"})").sampleRate, 16000);
    EXPECT_EQ(read(R"({"sample_rate": 8000.0})").sampleRate, 8000);
    // Tag ids become a set, so duplicates collapse; a single entry that is not a number leaves the
    // set empty.
    EXPECT_EQ(read(R"({"lang_tag_token_ids": [5, 5, 7]})").langTagTokenIds, (std::set<std::int64_t>{5, 7}));
    EXPECT_TRUE(read(R"({"lang_tag_token_ids": [5, "x"]})").langTagTokenIds.empty());
    // A default_prompt_id alone does not add to the dictionary, and one fractional value (2.5)
    // makes the whole prompt_dictionary fall back to {"auto": 101}.
    EXPECT_EQ(read(R"({"default_prompt_id": 3})").promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_EQ(read(R"({"prompt_dictionary": {"en": 1, "de": 2.5}})").promptDictionary,
              (std::map<std::string, std::int64_t>{{"auto", 101}}));
    // A top-level array is not a metadata object and gets the fixed processingFailed message.
    try {
        read("[1, 2]");
        ADD_FAILURE() << "an array was accepted";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid multilingual metadata.json format");
    }
    // A missing file and unparseable JSON also throw, with any exception type.
    EXPECT_THROW(NemotronMultilingualStreamingConfig::fromFile(scratch / "absent.json"), std::exception);
    EXPECT_THROW(read("{not json"), std::exception);
}

// promptId ignores case, treats underscores as dashes, drops empty parts, falls back from a
// regional code to its base language, and uses the default id for no code, an empty one or an
// unknown one.
TEST(NemotronMultilingualStreamingConfig, ALanguageCodeSelectsItsPrompt) {
    NemotronMultilingualStreamingConfig config;
    config.promptDictionary = {{"en", 1}, {"pt-BR", 2}, {"pt", 3}, {"auto", 101}, {"zh-HANT", 7}};
    config.defaultPromptId = 101;
    // Traced: "pt_br" becomes pt-BR and gives 2; "pt-PT" has no entry of its own and falls back to
    // pt, 3; "de" is unknown and gives the default 101.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
        {std::nullopt, 101}, {"", 101}, {"en", 1}, {"EN", 1}, {"pt_br", 2}, {"pt-PT", 3}, {"de", 101},
        {"-en-", 1},  // empty parts are dropped, dashes and all
        {"en--US", 1}, {"zh_hant", 7}, {"PT-br", 2},
    };
    for (const auto& [code, id] : cases) {
        SCOPED_TRACE(code.value_or("<none>"));
        EXPECT_EQ(config.promptId(code), id);
    }
}

// ---------------------------------------------------------------- tokenizer

TEST(NemotronMultilingualTokenizer, TagsLeaveTheTextAndTheFirstOneWithAPieceNamesTheLanguage) {
    testsupport::TemporaryDirectory scratch;
    const auto path = writeText(scratch / "tokenizer.json",
                                R"({"0": "\u2581hello", "1": "\u2581wor", "2": "ld", "3": "<de>", "4": "<fr>", "5": "de", )"
                                R"("6": "<>", "7": "\u2581\u2581x"})");
    // Ids 3 to 6 and 9 are tags; 9 has no piece in the file.
    const NemotronMultilingualTokenizer t(path, {3, 4, 5, 6, 9});
    EXPECT_EQ(t.decode({0, 1, 2}), (NemotronMultilingualDecoded{"hello world", std::nullopt}));
    // The tag inside the ids leaves the text and names the language.
    EXPECT_EQ(t.decode({0, 3, 1, 2}), (NemotronMultilingualDecoded{"hello world", "de"}));
    // Only the first tag with a piece counts: <fr> comes before <de>, so the language is "fr".
    EXPECT_EQ(t.decode({4, 0, 3}), (NemotronMultilingualDecoded{"hello", "fr"}));
    EXPECT_EQ(t.decode({9, 0, 4}), (NemotronMultilingualDecoded{"hello", "fr"}));  // 9 has no piece
    // A tag piece without brackets is taken whole.
    EXPECT_EQ(t.decode({5, 0}).detectedLanguage, "de");                          // no brackets: whole
    EXPECT_EQ(t.decode({6, 4}).detectedLanguage, "");                            // "<>" counts as detected
    EXPECT_EQ(t.decode({}), (NemotronMultilingualDecoded{"", std::nullopt}));
    // A piece with two markers gives a single space between the words.
    EXPECT_EQ(t.decode({0, 7}).text, "hello x");                                 // runs of spaces become one
    // Tag lookup is exact and case-sensitive, and a word piece is no tag.
    EXPECT_EQ(t.langTagTokenId("de"), 3);
    EXPECT_EQ(t.langTagTokenId("DE"), std::nullopt);
    EXPECT_EQ(t.langTagTokenId("hello"), std::nullopt);
    EXPECT_EQ(t.rawToken(3), "<de>");
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"<en>", "en"}, {"<>", ""}, {"<", "<"}, {"<en", "<en"}, {"en>", "en>"}, {">", ">"}}) {
        // Brackets are stripped only when the text both starts with '<' and ends with '>'; "<"
        // alone and half-bracketed texts stay as they are.
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(in), out);
    }
    EXPECT_THROW(NemotronMultilingualTokenizer(scratch / "absent.json", {}), std::exception);
}

// ---------------------------------------------------------------- front end

std::shared_ptr<platform::MLMultiArray> melOf(std::int64_t bands, std::int64_t frames, float base) {
    auto mel = platform::MLMultiArray::make({1, bands, frames}, platform::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < bands; ++i) {
        for (std::int64_t j = 0; j < frames; ++j) mel->data<float>()[i * frames + j] = base + static_cast<float>(i * 1000 + j);
    }
    return mel;
}

// The encoder's mel input puts the cached frames from the previous chunk first and the chunk from
// position 9 on; the next cache is the chunk's last frames.
TEST(StreamingNemotronMultilingualFrontEnd, TheMelInputCarriesTheCacheAtTheStartAndTheChunkFromPositionP) {
    struct Case {
        std::int64_t chunkFrames, cacheFrames;
    };
    // Chunks of exactly 112, fewer and more frames than the 112 positions after the cache, and
    // caches of none, some and all 9 frames.
    for (const auto& c : std::vector<Case>{{112, 0}, {100, 0}, {130, 0}, {112, 5}, {112, 9}}) {
        SCOPED_TRACE(std::to_string(c.chunkFrames) + " frames, cache " + std::to_string(c.cacheFrames));
        const auto chunk = melOf(4, c.chunkFrames, 0.5f);
        const auto cache = c.cacheFrames ? melOf(4, c.cacheFrames, -7.0f) : nullptr;
        // Builds a 121-frame, 4-band input with the chunk placed from frame 9.
        const auto input = Manager::prependMelCachePure(cache, *chunk, 121, 4, 9);
        ASSERT_EQ(input->shape(), (std::vector<std::int64_t>{1, 4, 121}));
        for (std::int64_t i = 0; i < 4; ++i) {
            for (std::int64_t j = 0; j < 121; ++j) {
                float expected = 0;
                // A cache of 5 frames fills positions 0 to 4 and leaves 5 to 8 zero; position 9
                // onwards holds chunk frames, and a 130-frame chunk loses the 18 frames that fall
                // past position 120.
                if (j < c.cacheFrames) expected = -7.0f + static_cast<float>(i * 1000 + j);
                if (j >= 9 && j - 9 < c.chunkFrames) expected = 0.5f + static_cast<float>(i * 1000 + (j - 9));
                ASSERT_EQ(input->valueAt({0, i, j}), expected) << i << "," << j;
            }
        }
        // The next cache is the chunk's last min(9, frames) frames: for 112 frames, band 3's last
        // kept value is 0.5 + 3000 + 111 = 3111.5.
        const auto next = Manager::extractMelCachePure(*chunk, 4, 9);
        const std::int64_t kept = std::min<std::int64_t>(9, c.chunkFrames);
        ASSERT_EQ(next->shape()[2], kept);
        EXPECT_EQ(next->valueAt({0, 3, kept - 1}), 0.5f + 3000.0f + static_cast<float>(c.chunkFrames - 1));
    }
    // A chunk with another band count than the model is refused instead of read past its end.
    EXPECT_THROW(Manager::prependMelCachePure(nullptr, *melOf(3, 10, 0), 121, 4, 9), ASRError);
    EXPECT_THROW(Manager::prependMelCachePure(melOf(3, 9, 0), *melOf(4, 10, 0), 121, 4, 9), ASRError);
}

TEST(StreamingNemotronMultilingualFrontEnd, FrameSlicesReadThroughStridesAndRefuseBuffersTooSmall) {
    // A [1, 6, 5] array: 6 channels by 5 frames, or 6 rows of 5 when read as projected frames.
    const auto encoded = melOf(6, 5, 0.0f);  // [1, 6, 5]
    // Frame 3 of every channel as a [1, 6, 1] column; channel 4 holds 4003.
    const auto step = Manager::extractEncoderStep(*encoded, 3);
    EXPECT_EQ(step->shape(), (std::vector<std::int64_t>{1, 6, 1}));
    EXPECT_EQ(step->value(4), 4003.0f);
    // Row 2 of the same values as one projected frame of width 5; its last element is 2004.
    const auto projected = Manager::extractEncoderProjStep(*encoded, 2);  // row 2 of [1, T=6, J=5]
    EXPECT_EQ(projected->shape(), (std::vector<std::int64_t>{1, 1, 5}));
    EXPECT_EQ(projected->value(4), 2004.0f);
    // A buffer sized from a configuration smaller than the model's output: an error, not an overflow.
    auto small = platform::MLMultiArray::make({1, 4, 1}, platform::MLMultiArrayDataType::float32);
    // Filling a 4-channel buffer from a 6-channel output, or a width-4 buffer from width 5, throws
    // instead of writing past the buffer.
    EXPECT_THROW(Manager::fillEncoderStep(*small, *encoded, 0), ASRError);
    EXPECT_THROW(Manager::fillEncoderProjStep(*small, *encoded, 0), ASRError);
    // Frame 5 is past the last of 5 frames (0 to 4).
    EXPECT_THROW(Manager::extractEncoderStep(*encoded, 5), ASRError);
    const auto values = platform::MLMultiArray::make({4}, platform::MLMultiArrayDataType::float32, {1, 5, 5, 2});
    // Of the tied 5s, the first index wins.
    EXPECT_EQ(Manager::findMaxIndex(*values), 1);
    const auto decoderOut = melOf(3, 2, 0.0f);
    // Keeps frame 0 of each band of a [1, 3, 2] decoder output.
    const auto slice = Manager::sliceDecoderOutput(*decoderOut);
    EXPECT_EQ(slice->floatValues(), (std::vector<float>{0, 1000, 2000}));
}

// Each case sets one variable and checks what Settings::fromEnvironment makes of it.
TEST(StreamingNemotronMultilingualFrontEnd, TheSwitchesAreParsedAsTheirRulesSay) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::function<bool(const Manager::Settings&)> holds;
    };
    // Traced: the VAD threshold is taken only strictly between 0 and 1 and without surrounding
    // spaces, else it stays 0; the hangover takes "+3" but turns 0, 2.5 and empty into 2; the
    // rescue threshold defaults to 0.0025, and 0 or -1 switch the rescue off; blank rescue stays
    // on only for "FALSE" and "No", so even an empty value disables it; the bias log stays off
    // only for "FALSE", "0" and empty.
    const std::vector<Case> cases{
        {"MURMEL_VAD_RMS_THRESHOLD", "0.01", [](auto& s) { return s.vadRmsThreshold == 0.01f; }},
        {"MURMEL_VAD_RMS_THRESHOLD", "1", [](auto& s) { return s.vadRmsThreshold == 0; }},
        {"MURMEL_VAD_RMS_THRESHOLD", "1.5", [](auto& s) { return s.vadRmsThreshold == 0; }},
        {"MURMEL_VAD_RMS_THRESHOLD", "-0.1", [](auto& s) { return s.vadRmsThreshold == 0; }},
        {"MURMEL_VAD_RMS_THRESHOLD", "abc", [](auto& s) { return s.vadRmsThreshold == 0; }},
        {"MURMEL_VAD_RMS_THRESHOLD", " 0.01", [](auto& s) { return s.vadRmsThreshold == 0; }},
        {"MURMEL_VAD_RMS_THRESHOLD", "0.01 ", [](auto& s) { return s.vadRmsThreshold == 0; }},
        {"MURMEL_VAD_RMS_THRESHOLD", "nan", [](auto& s) { return s.vadRmsThreshold == 0; }},
        {"MURMEL_VAD_HANGOVER_CHUNKS", "+3", [](auto& s) { return s.vadHangoverChunks == 3; }},
        {"MURMEL_VAD_HANGOVER_CHUNKS", "0", [](auto& s) { return s.vadHangoverChunks == 2; }},
        {"MURMEL_VAD_HANGOVER_CHUNKS", "2.5", [](auto& s) { return s.vadHangoverChunks == 2; }},
        {"MURMEL_VAD_HANGOVER_CHUNKS", "", [](auto& s) { return s.vadHangoverChunks == 2; }},
        {"MURMEL_RESCUE_RMS_THRESHOLD", std::nullopt, [](auto& s) { return s.rescueRmsThreshold == 0.0025f && s.rescueActive(); }},
        {"MURMEL_RESCUE_RMS_THRESHOLD", "-1", [](auto& s) { return !s.rescueActive(); }},
        {"MURMEL_RESCUE_RMS_THRESHOLD", "0", [](auto& s) { return !s.rescueActive(); }},
        {"MURMEL_RESCUE_RMS_THRESHOLD", "2", [](auto& s) { return s.rescueRmsThreshold == 2.0f; }},
        {"MURMEL_RESCUE_RMS_THRESHOLD", "x", [](auto& s) { return s.rescueRmsThreshold == 0.0025f; }},
        {"MURMEL_DISABLE_BLANK_RESCUE", "FALSE", [](auto& s) { return s.blankRescueEnabled; }},
        {"MURMEL_DISABLE_BLANK_RESCUE", "No", [](auto& s) { return s.blankRescueEnabled; }},
        {"MURMEL_DISABLE_BLANK_RESCUE", "1", [](auto& s) { return !s.blankRescueEnabled; }},
        {"MURMEL_DISABLE_BLANK_RESCUE", "yes", [](auto& s) { return !s.blankRescueEnabled; }},
        {"MURMEL_DISABLE_BLANK_RESCUE", "", [](auto& s) { return !s.blankRescueEnabled; }},
        {"MURMEL_BIAS_LOG", "1", [](auto& s) { return s.biasLogEnabled; }},
        {"MURMEL_BIAS_LOG", "no", [](auto& s) { return s.biasLogEnabled; }},
        {"MURMEL_BIAS_LOG", "FALSE", [](auto& s) { return !s.biasLogEnabled; }},
        {"MURMEL_BIAS_LOG", "0", [](auto& s) { return !s.biasLogEnabled; }},
        {"MURMEL_BIAS_LOG", "", [](auto& s) { return !s.biasLogEnabled; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value.value_or("<unset>"));
        platform::Environment::Scoped variable(c.name, c.value);
        EXPECT_TRUE(c.holds(Manager::Settings::fromEnvironment()));
    }
}

// ---------------------------------------------------------------- vocabulary bias

std::vector<std::int64_t> sortedIds(const std::vector<NemotronVocabularyBias::Candidate>& candidates) {
    // Sorted, so the checks do not depend on the order in which candidates come back.
    std::vector<std::int64_t> ids;
    for (const auto& c : candidates) ids.push_back(c.tokenId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// One term, "new york", against a small piece table: its piece form, which pieces it proposes
// before and after a matching piece, how its weight becomes a boost, and which terms are usable at
// all.
TEST(NemotronVocabularyBias, TermsBecomePieceFormsAndProposeTheirStartsAndContinuations) {
    const std::map<std::int64_t, std::string> pieces{{0, "\u2581new"}, {1, "\u2581ne"}, {2, "\u2581n"}, {3, "\u2581y"},
                                                     {4, "york"}, {5, "<blank>"}, {6, "<de>"}, {7, "\u2581NEW"}};
    // make returns no bias when no term is usable, so the pointer is checked first.
    auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("new york")}, pieces);
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->entries().front().pieceForm, U"\u2581new\u2581york");
    // ▁new, ▁ne and ▁NEW start the form, case ignored; ▁n does not count, being one letter.
    EXPECT_EQ(sortedIds(bias->candidates()), (std::vector<std::int64_t>{0, 1, 7}));  // ▁n has one letter
    // Observing a tag id leaves the match position where it was.
    bias->observe(6);  // a tag leaves the tail alone
    EXPECT_EQ(sortedIds(bias->candidates()), (std::vector<std::int64_t>{0, 1, 7}));
    // After ▁new has matched, the form goes on with ▁y.
    bias->observe(0);
    // "▁y" continues the term; "york" does not (the next character of the form is the marker).
    EXPECT_EQ(sortedIds(bias->candidates()), (std::vector<std::int64_t>{0, 1, 3, 7}));
    // Resetting the match state brings back the start-of-term candidates.
    bias->resetMatchState();
    EXPECT_EQ(sortedIds(bias->candidates()), (std::vector<std::int64_t>{0, 1, 7}));

    // The boost of the first candidate for a given weight, or nullopt when the weight yields no
    // bias.
    const auto boostOf = [&](std::optional<float> weight) -> std::optional<float> {
        auto b = NemotronVocabularyBias::make({CustomVocabularyTerm("new york", weight)}, pieces);
        if (!b) return std::nullopt;
        return b->candidates().front().boost;
    };
    // Weight 10 gives 4.5, 6 is kept as 6, no weight gives 4.5, and a zero or negative weight
    // gives no bias at all.
    EXPECT_EQ(boostOf(10.0f), 4.5f);
    EXPECT_EQ(boostOf(6.0f), 6.0f);
    EXPECT_EQ(boostOf(std::nullopt), 4.5f);
    EXPECT_EQ(boostOf(0.0f), std::nullopt);
    EXPECT_EQ(boostOf(-1.0f), std::nullopt);
    // Two Latin letters are too short; two CJK characters are usable; aliases replace the term's
    // own surface.
    EXPECT_TRUE(NemotronVocabularyBias::usableSurfaces(CustomVocabularyTerm("ab")).empty());
    EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(CustomVocabularyTerm("\u4e2d\u6587")).size(), 1u);
    EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(CustomVocabularyTerm("ab", std::nullopt, std::vector<std::string>{"abc"})),
              (std::vector<std::string>{"abc"}));
    // Each word gets a leading marker, while a CJK run and the Latin word after it join without
    // one.
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("a b c"), U"\u2581a\u2581b\u2581c");
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("\u6771\u4eac tower"), U"\u6771\u4eactower");
    EXPECT_FALSE(NemotronVocabularyBias::make({CustomVocabularyTerm("ab")}, pieces));
}

// ---------------------------------------------------------------- decode paths against the reference

struct PathCase {
    const char* name;
    std::vector<std::string> stems;
    const char* decoderFile;  // the model whose calls show the path ran
};

const std::vector<PathCase>& pathCases() {
    // A function-local static, so every test sees the same six arrangements in the same order;
    // indices 0 to 5 are used directly elsewhere.
    static const std::vector<PathCase> cases{
        {"separate decoder and joint", {"encoder", "decoder", "joint"}, "joint.mlmodelc"},
        {"fused decoder and joint", {"encoder", "decoder_joint"}, "decoder_joint.mlmodelc"},
        {"fused with arg-max", {"encoder", "decoder_joint_argmax"}, "decoder_joint_argmax.mlmodelc"},
        {"fused on the projected frame", {"encoder", "decoder_joint_noencproj"}, "decoder_joint_noencproj.mlmodelc"},
        {"speculative, drained by the projected fused model", kAllModels, "joint_noencproj_batched.mlmodelc"},
        {"speculative, drained by decoder and joint",
         {"encoder", "decoder", "joint", "joint_noencproj_batched"},
         "joint_noencproj_batched.mlmodelc"},
    };
    return cases;
}

// Every arrangement must reproduce the reference's encoder output of each chunk, its tokens, text
// and timings; the speculative ones must also use fewer batched joint calls than frames.
TEST(StreamingNemotronMultilingualAsrManager, EveryDecodePathGivesTheReferencesEncoderOutputTokensAndTimings) {
    MULTILINGUAL_REQUIRE_MODELS();
    // The reference with prompt 1, the one setLanguage("en") selects.
    const auto& expected = reference(3.0, 7, R"({"prompt": 1})");
    ASSERT_FALSE(expected.is_null());
    // The reference's smallest margin must exceed 1e-4, so none of its token decisions sits on a
    // near tie.
    ASSERT_GT(expected.at("smallestMargin").get<double>(), 1e-4);
    const auto tokens = tinystreaming::tokens(expected);
    // More than ten tokens, so a path that differs anywhere will show.
    ASSERT_GT(tokens.size(), 10u);
    for (const auto& c : pathCases()) {
        SCOPED_TRACE(c.name);
        Observed manager;
        manager.loadModels(randomFolder(c.stems));
        manager.setLanguage("en");
        EXPECT_EQ(manager.promptId(), 1);
        // Counting starts after load, so warm-up calls do not count.
        manager.resetCalls();
        // Appended in 1000-sample pieces, then processed, then finished.
        appendAll(manager, tinystreaming::burstRecording(3.0, 7), 1000);
        manager.process(std::span<const float>());
        const auto partial = manager.getPartialTranscript();
        const auto result = manager.finishWithTokenTimings();
        EXPECT_LT(tinystreaming::worstDifference(manager.encoderOutputs(), expected.at("encoded"), 1), 1e-4);
        EXPECT_EQ(result.text, textOf(tokens));
        EXPECT_TRUE(result.text.starts_with(partial));
        expectTimingsMatch(result.timings, expected);
        EXPECT_EQ(manager.lastDecodeStats().tokenCount, static_cast<std::int64_t>(tokens.size()));
        EXPECT_GT(manager.calls(c.decoderFile), 0);
        const bool speculative = std::string(c.decoderFile) == "joint_noencproj_batched.mlmodelc";
        if (speculative) {
            // Both kinds of speculative window must occur, and together they make every window
            // counted.
            EXPECT_GT(manager.specWindowsAllBlank(), 0);
            EXPECT_GT(manager.specWindowsHitNonBlank(), 0);
            EXPECT_EQ(manager.specWindowsTotal(), manager.specWindowsAllBlank() + manager.specWindowsHitNonBlank());
            // Fewer joint calls than frames: the point of speculating.
            EXPECT_LT(manager.calls("joint_noencproj_batched.mlmodelc"), manager.processedChunks() * 7);
        } else {
            EXPECT_EQ(manager.specWindowsTotal(), 0);
        }
        // The next chunk's encoder ran while this one decoded: every chunk but the first and the tail
        // was prepared ahead.
        EXPECT_EQ(manager.processedChunks(), static_cast<std::int64_t>(expected.at("encoded").size()));
    }
}

TEST(StreamingNemotronMultilingualAsrManager, ThePromptOfTheLanguageConditionsTheEncoder) {
    MULTILINGUAL_REQUIRE_MODELS();
    const auto german = tinystreaming::tokens(reference(3.0, 7, R"({"prompt": 2})"));
    const auto english = tinystreaming::tokens(reference(3.0, 7, R"({"prompt": 1})"));
    // The two prompts must give different tokens, or the test could not tell them apart.
    ASSERT_NE(german, english);
    // "de" and "de_AT" both select the German prompt; no language uses the loaded default, whose
    // tokens are the plain reference's.
    for (const auto& language : std::vector<std::optional<std::string>>{"de", "de_AT", std::nullopt}) {
        SCOPED_TRACE(language.value_or("auto"));
        Observed manager;
        manager.loadModels(randomFolder());
        manager.setLanguage(language);
        appendAll(manager, tinystreaming::burstRecording(3.0, 7));
        EXPECT_EQ(manager.finish(), textOf(language ? german : tinystreaming::tokens(reference(3.0, 7))));
    }
}

// Runs each recording with smart speculation on and off, expects the same text both times, and on
// sparse speech expects far fewer decode calls with it on.
TEST(StreamingNemotronMultilingualAsrManager, SpeculativeDecodingGivesExactlyThePlainTokensAndSavesCallsOnSparseSpeech) {
    MULTILINGUAL_REQUIRE_MODELS();
    struct Case {
        const char* name;
        fs::path folder;
        std::vector<float> samples;
        std::string expected;
        bool sparse;
    };
    const std::vector<Case> cases{
        {"dense random tokens", randomFolder(), tinystreaming::burstRecording(3.0, 7), textOf(tinystreaming::tokens(reference(3.0, 7))), false},
        {"a word now and then", wordsFolder(), toneRecording(4.0, {{3, 600.0f}, {17, 1200.0f}, {30, 2000.0f}, {44, 3000.0f}}),
         "alpha bravo charlie delta", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> decodeCalls;
        for (const char* speculative : {"1", "0"}) {
            // Set before the manager is built and loaded, for this round of the inner loop only.
            platform::Environment::Scoped smart("MURMEL_ENABLE_SMART_SPECULATIVE", speculative);
            Observed manager;
            manager.loadModels(c.folder);
            manager.resetCalls();
            appendAll(manager, c.samples);
            EXPECT_EQ(manager.finish(), c.expected);
            int calls = 0;
            // Sums the calls of every model but the encoder.
            for (const auto& stem : kAllModels) calls += stem == "encoder" ? 0 : manager.calls(stem + ".mlmodelc");
            decodeCalls.push_back(calls);
            // Speculative windows occur only with the switch set to "1".
            EXPECT_EQ(manager.specWindowsTotal() > 0, std::string(speculative) == "1");
        }
        // One decoder and one batched joint call per window of 4 frames instead of a step per frame.
        if (c.sparse) {
            // Speculation must need fewer than two thirds of the plain run's decode calls: 60
            // against 100 passes, 70 does not.
            EXPECT_LT(decodeCalls[0] * 3, decodeCalls[1] * 2) << decodeCalls[0] << " vs " << decodeCalls[1];
        }
    }
}

TEST(StreamingNemotronMultilingualAsrManager, TheVocabularyBiasLiftsAPlantedTerm) {
    MULTILINGUAL_REQUIRE_MODELS();
    // The term is the piece "▁kato3" (id 3), which the plain decode never emits; the reference applies
    // the bias's rules of its own.
    const auto plain = tinystreaming::tokens(reference(3.0, 7));
    // The reference computed with the term "kato3" at weight 4.5.
    const auto& biasedReference = reference(3.0, 7, R"({"terms": [["kato3", 4.5]]})");
    const auto biased = tinystreaming::tokens(biasedReference);
    const auto count = [](const std::vector<std::int64_t>& ids, std::int64_t id) { return std::count(ids.begin(), ids.end(), id); };
    // The plain reference never emits id 3, and the biased one emits it more than twice.
    ASSERT_EQ(count(plain, 3), 0);
    ASSERT_GT(count(biased, 3), 2);
    // Every arrangement that returns scores: separate, fused, fused on the projected frame, and
    // speculative drained by the projected fused model.
    for (const auto& c : std::vector<PathCase>{pathCases()[0], pathCases()[1], pathCases()[3], pathCases()[4]}) {
        SCOPED_TRACE(c.name);
        Observed manager;
        // Set before loading and capitalised differently from the piece; the biased text must
        // still come out.
        manager.setCustomVocabulary({CustomVocabularyTerm("Kato3")});
        manager.loadModels(randomFolder(c.stems));
        EXPECT_TRUE(manager.hasVocabularyBias());
        appendAll(manager, tinystreaming::burstRecording(3.0, 7));
        const auto result = manager.finishWithTokenTimings();
        EXPECT_EQ(result.text, textOf(biased));
        expectTimingsMatch(result.timings, biasedReference);
    }
    // With the trace on, every changed decision is one line on standard error.
    auto traced = quietSettings();
    traced.biasLogEnabled = true;
    // A recogniser with the bias trace on, run on the separate decoder and joint.
    Observed tracing(traced);
    tracing.setCustomVocabulary({CustomVocabularyTerm("kato3")});
    tracing.loadModels(randomFolder(pathCases()[0].stems));
    appendAll(tracing, tinystreaming::burstRecording(3.0, 7));
    // Only the finish call is captured, and the recording was appended beforehand, so finish makes
    // the decisions the trace reports.
    testing::internal::CaptureStderr();
    tracing.finish();
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("bias-flip: '"), std::string::npos);
    EXPECT_NE(trace.find(") -> '\u2581kato3'("), std::string::npos) << trace;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // Every line of the capture must be one bias-flip record.
        EXPECT_TRUE(line.starts_with("bias-flip: '") && line.ends_with(")")) << line;
    }

    // The arg-max model alone returns no scores: the bias cannot act and is not installed.
    testsupport::ScopedLogCapture log;
    // Arg-max-only folder: with the term set, the bias must be off, the text plain, and the
    // warning logged.
    Observed argmaxOnly;
    argmaxOnly.setCustomVocabulary({CustomVocabularyTerm("Kato3")});
    argmaxOnly.loadModels(randomFolder(pathCases()[2].stems));
    EXPECT_FALSE(argmaxOnly.hasVocabularyBias());
    appendAll(argmaxOnly, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(argmaxOnly.finish(), textOf(plain));
    const auto messages = log->messages("NemotronMultilingualStreaming");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                        "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                        "decoder_joint_noencproj or decoder_joint asset to enable it."),
              messages.end());
}

TEST(StreamingNemotronMultilingualAsrManager, ALanguageTagSetsTheDetectedLanguageAndStaysOutOfTextAndTimings) {
    MULTILINGUAL_REQUIRE_MODELS();
    Observed manager;
    manager.loadModels(wordsFolder());
    // alpha, the tag <de>, bravo.
    appendAll(manager, toneRecording(2.0, {{3, 600.0f}, {8, 3800.0f}, {12, 1200.0f}}));
    const auto result = manager.finishWithTokenTimings();
    EXPECT_EQ(result.text, "alpha bravo");
    EXPECT_EQ(manager.detectedLanguage(), "de");
    // Ids 20 and 21 are alpha and bravo; the tag gets no timing.
    EXPECT_EQ(idsOfTimings(result.timings), (std::vector<std::int64_t>{20, 21}));
    // The stats count three tokens, the tag included, and report "de".
    EXPECT_EQ(manager.lastDecodeStats(), (Manager::DecodeStats{3, "de", 4}));
    // The next stream capitalises its text and ends it with a full stop.
    manager.setAppendTerminalPunctuation(true);
    appendAll(manager, toneRecording(1.0, {{2, 2000.0f}}));
    EXPECT_EQ(manager.finish(), "Charlie.");
}

TEST(StreamingNemotronMultilingualAsrManager, TheForcedPrefixSeedsTheDecoderWithTheLanguagesTag) {
    MULTILINGUAL_REQUIRE_MODELS();
    // The tag <de> at frame 3, then alpha: seeded with <de>, the decoder does not emit the tag again.
    const auto samples = toneRecording(1.5, {{3, 3800.0f}, {8, 600.0f}});
    Observed manager;
    manager.loadModels(wordsFolder());
    manager.setForcedPrefix(true);
    // Seeding with <fr> sets the detected language before any audio.
    manager.setLanguage("fr");  // a tag without a tone in the recording: seeded, detected from the seed
    EXPECT_EQ(manager.detectedLanguage(), "fr");
    appendAll(manager, samples);
    // The <de> tone is still heard and emitted, so the stats count two tokens although the text
    // holds one word.
    EXPECT_EQ(manager.finish(), "alpha");
    EXPECT_EQ(manager.lastDecodeStats().tokenCount, 2);  // <de> and alpha
    manager.setLanguage("de");
    // reset seeds again, now with <de>.
    manager.reset();  // seeds again
    EXPECT_EQ(manager.detectedLanguage(), "de");
    appendAll(manager, samples);
    EXPECT_EQ(manager.finish(), "alpha");
    EXPECT_EQ(manager.lastDecodeStats().tokenCount, 1);  // the seeded tag is not emitted again
    // A language without a tag, or a manager without the bare decoder, is not seeded.
    Observed fusedOnly;
    fusedOnly.loadModels(wordsFolder({"encoder", "decoder_joint"}));
    fusedOnly.setForcedPrefix(true);
    fusedOnly.setLanguage("de");
    // The switch is kept, but no language is detected from a seed.
    EXPECT_TRUE(fusedOnly.forcedPrefixEnabled());
    EXPECT_EQ(fusedOnly.detectedLanguage(), std::nullopt);
}

// computeUnitOverride maps recognised names to compute units case-insensitively and otherwise
// keeps the base; makePredictionOptions backs only the decoder's output.
TEST(StreamingNemotronMultilingualAsrManager, ComputeUnitOverridesAndOutputBackingsFollowTheirRules) {
    MULTILINGUAL_REQUIRE_MODELS();
    const AppLogger logger("MultilingualTest");
    platform::MLModelConfiguration base;
    base.computeUnits = platform::MLComputeUnits::cpuOnly;
    base.allowLowPrecisionAccumulationOnGPU = true;
    // Traced: unset keeps the base's cpuOnly; "cpu_and_ne" gives the CPU and neural engine; "CPU"
    // and "cpu_only" give cpuOnly; "Cpu_And_Gpu" gives cpuAndGPU; "all" gives all; "GPU" is not
    // recognised and keeps the base.
    const std::vector<std::pair<std::optional<std::string>, std::optional<platform::MLComputeUnits>>> cases{
        {std::nullopt, std::nullopt}, {"cpu_and_ne", platform::MLComputeUnits::cpuAndNeuralEngine},
        {"CPU", platform::MLComputeUnits::cpuOnly}, {"cpu_only", platform::MLComputeUnits::cpuOnly},
        {"Cpu_And_Gpu", platform::MLComputeUnits::cpuAndGPU}, {"all", platform::MLComputeUnits::all}, {"GPU", std::nullopt}};
    for (const auto& [value, units] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        platform::Environment::Scoped variable("MURMEL_ENCODER_CU", value);
        const auto configuration = Manager::computeUnitOverride("MURMEL_ENCODER_CU", base, logger);
        EXPECT_EQ(configuration.computeUnits, units.value_or(base.computeUnits));
        // A recognised value starts from defaults: nothing else of the base is carried over.
        EXPECT_EQ(configuration.allowLowPrecisionAccumulationOnGPU, !units.has_value());
    }
    const auto decoder = platform::MLModel::load(randomFolder() / "decoder.mlmodelc");
    const auto options = Manager::makePredictionOptions(decoder.get());
    ASSERT_TRUE(options);
    ASSERT_EQ(options->outputBackings.size(), 1u);  // "decoder_out"; the state outputs are fed back
    EXPECT_EQ(options->outputBackings.begin()->first, "decoder_out");
    // No model, no options.
    EXPECT_FALSE(Manager::makePredictionOptions(nullptr));
}

// Scripted models for exact traces of the speculative decoder: an encoder whose half-precision
// projection plants token t at frame f (value 5 at element t of row f, 1 at the blank's element of every
// row), a batched joint that scores row i with the first 8 elements of its projected frame, a decoder
// that changes nothing, and an arg-max drain that always answers the blank. With `stateful`, the encoder
// keeps a call counter in its model state and plants the tokens of call n only (frame n, token n).
struct ScriptedSpeculation {
    using T = platform::MLMultiArrayDataType;
    // 6 encoder frames per chunk, projected frames of width 640, 8 scores of which id 7 is the
    // blank.
    static constexpr std::int64_t frames = 6, width = 640, vocabulary = 8, blank = 7;

    ScriptedSpeculation(const fs::path& folder, std::vector<std::pair<int, int>> plants, bool stateful = false)
        : plants_(std::move(plants)) {
        using platform::MLFeatureDescription;
        using platform::MLFeatureValue;
        fs::create_directories(folder);
        // 56 chunk frames plus 9 cached make 65; the 7-token vocabulary puts the blank at 7, and
        // id 6 is the only tag.
        writeText(folder / "metadata.json",
                  R"({"chunk_mel_frames": 56, "pre_encode_cache": 9, "total_mel_frames": 65, "vocab_size": 7, "blank_idx": 7, )"
                  R"("encoder_dim": 2, "decoder_hidden": 4, "decoder_layers": 1, "cache_channel_shape": [1, 1, 2, 2], )"
                  R"("cache_time_shape": [1, 1, 2, 2], "lang_tag_token_ids": [6], "default_prompt_id": 0})");
        writeText(folder / "tokenizer.json",
                  R"({"0": "▁a", "1": "▁b", "2": "▁c", "3": "▁d", "4": "▁e", "5": "▁f", "6": "<de>", "7": "<blank>"})");
        auto encoderDescription = platform::MLModelDescription{}
                                      .addInput(MLFeatureDescription::multiArray("mel", {1, 128, 65}, T::float32))
                                      .addInput(MLFeatureDescription::multiArray("mel_length", {1}, T::int32))
                                      .addInput(MLFeatureDescription::multiArray("cache_len", {1}, T::int32))
                                      .addInput(MLFeatureDescription::multiArray("prompt_id", {1}, T::int32))
                                      .addOutput(MLFeatureDescription::multiArray("encoded", {1, 2, frames}, T::float32))
                                      .addOutput(MLFeatureDescription::multiArray("encoder_proj", {1, frames, width}, T::float16))
                                      .addOutput(MLFeatureDescription::multiArray("cache_len_out", {1}, T::int32));
        // The stateful encoder keeps its call counter in model state instead of taking and
        // returning the cache arrays.
        if (stateful) {
            encoderDescription.addState(MLFeatureDescription::state("calls", {1}, T::float32));
        } else {
            encoderDescription.addInput(MLFeatureDescription::multiArray("cache_channel", {1, 1, 2, 2}, T::float32))
                .addInput(MLFeatureDescription::multiArray("cache_time", {1, 1, 2, 2}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("cache_channel_out", {1, 1, 2, 2}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("cache_time_out", {1, 1, 2, 2}, T::float32));
        }
        encoder_ = std::make_unique<testsupport::ScriptedModel>(
            encoderDescription, [this, stateful](const platform::MLFeatureProvider& in, platform::MLState* state) {
                int call = 0;
                if (state) {
                    // Raises the counter before reading it, so the first call through a state sees
                    // 1.
                    state->multiArrayLocked("calls")->setValue(0, state->multiArrayLocked("calls")->value(0) + 1);
                    call = static_cast<int>(state->multiArrayLocked("calls")->value(0));
                }
                auto projection = platform::MLMultiArray::make({1, frames, width}, T::float16);
                // The blank's element is 1 in every row, so a row without a planted token scores
                // the blank highest.
                for (std::int64_t f = 0; f < frames; ++f) projection->setValueAt({0, f, blank}, 1.0);
                for (const auto& [frame, token] : plants_) {
                    // A planted 5 beats the blank's 1; the stateful encoder plants only the pairs
                    // whose frame equals its call number.
                    if (!stateful || frame == call) projection->setValueAt({0, frame, token}, 5.0);
                }
                platform::MLFeatureDictionary out{
                    {"encoded", MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1, 2, frames}, T::float32))},
                    {"encoder_proj", MLFeatureValue::withMultiArray(projection)},
                    {"cache_len_out", MLFeatureValue::withMultiArray(int32Array({1}, in.featureValue("cache_len")->multiArrayValue()->value(0) + 1))},
                };
                // The stateless encoder returns its caches unchanged.
                if (!stateful) {
                    out.emplace("cache_channel_out", *in.featureValue("cache_channel"));
                    out.emplace("cache_time_out", *in.featureValue("cache_time"));
                }
                return out;
            });
        const auto decoderInputs = [](platform::MLModelDescription description) {
            return description.addInput(MLFeatureDescription::multiArray("token", {1, 1}, T::int32))
                .addInput(MLFeatureDescription::multiArray("token_length", {1}, T::int32))
                .addInput(MLFeatureDescription::multiArray("h_in", {1, 1, 4}, T::float32))
                .addInput(MLFeatureDescription::multiArray("c_in", {1, 1, 4}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("h_out", {1, 1, 4}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("c_out", {1, 1, 4}, T::float32));
        };
        // Passes the decoder's h and c state through unchanged.
        const auto state = [](const platform::MLFeatureProvider& in) {
            return platform::MLFeatureDictionary{{"h_out", *in.featureValue("h_in")}, {"c_out", *in.featureValue("c_in")}};
        };
        decoder_ = std::make_unique<testsupport::ScriptedModel>(
            decoderInputs(platform::MLModelDescription{}).addOutput(MLFeatureDescription::multiArray("decoder_out", {1, width, 1}, T::float32)),
            [state](const platform::MLFeatureProvider& in, platform::MLState*) {
                auto out = state(in);
                // decoder_out comes back all zeros.
                out.emplace("decoder_out", MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1, width, 1}, T::float32)));
                return out;
            });
        drain_ = std::make_unique<testsupport::ScriptedModel>(
            decoderInputs(platform::MLModelDescription{})
                .addInput(MLFeatureDescription::multiArray("encoder", {1, 2, 1}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("token_id", {1, 1}, T::int32)),
            [state](const platform::MLFeatureProvider& in, platform::MLState*) {
                auto out = state(in);
                // The drain always answers the blank, so after a hit it adds no token.
                out.emplace("token_id", MLFeatureValue::withMultiArray(int32Array({1, 1}, blank)));
                return out;
            });
        // Takes 4 projected frames as float32 while the encoder emits float16, so the manager must
        // widen them before the call.
        batched_ = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("encoder_proj", {1, 4, width}, T::float32))
                .addInput(MLFeatureDescription::multiArray("decoder", {1, width, 1}, T::float32))
                .addOutput(MLFeatureDescription::multiArray("logits", {1, 4, 1, vocabulary}, T::float16)),
            [](const platform::MLFeatureProvider& in, platform::MLState*) {
                const auto rows = in.featureValue("encoder_proj")->multiArrayValue();
                auto logits = platform::MLMultiArray::make({1, 4, 1, vocabulary}, T::float16);
                for (std::int64_t i = 0; i < 4; ++i) {
                    // Row i's scores are the first 8 elements of projected frame i, so the planted
                    // token or the blank wins.
                    for (std::int64_t v = 0; v < vocabulary; ++v) logits->setValueAt({0, i, 0, v}, rows->valueAt({0, i, v}));
                }
                return platform::MLFeatureDictionary{{"logits", MLFeatureValue::withMultiArray(logits)}};
            });
        encoder_->writeCompiled(folder, "encoder.mlmodelc");
        decoder_->writeCompiled(folder, "decoder.mlmodelc");
        drain_->writeCompiled(folder, "decoder_joint_argmax.mlmodelc");
        batched_->writeCompiled(folder, "joint_noencproj_batched.mlmodelc");
    }

private:
    std::vector<std::pair<int, int>> plants_;
    std::unique_ptr<testsupport::ScriptedModel> encoder_, decoder_, drain_, batched_;
};

TEST(StreamingNemotronMultilingualAsrManager, SpeculationWidensHalfPrecisionScoresAndLooksOnlyAtTheValidRows) {
    testsupport::TemporaryDirectory scratch;
    // Tokens 3 at frame 2 and 1 at frame 5 of a 6-frame chunk; windows of 4 frames: [0, 4) hits at 2,
    // then [3, 6) of 3 valid rows hits at 5. Its zero fourth row would read as token 0 if it were looked at.
    const ScriptedSpeculation models(scratch / "models", {{2, 3}, {5, 1}});
    // Windows of 4 frames over the 6-frame chunk, as the batched joint's input sets.
    Observed manager;
    manager.loadModels(scratch / "models");
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 4);
    // 8960 zero samples: exactly one chunk.
    manager.process(std::vector<float>(8960, 0.0f));
    EXPECT_EQ(manager.specWindowsTotal(), 2);
    EXPECT_EQ(manager.specWindowsHitNonBlank(), 2);
    EXPECT_EQ(manager.specWindowsAllBlank(), 0);
    const auto result = manager.finishWithTokenTimings();
    // Token 3 is ▁d and token 1 is ▁b.
    EXPECT_EQ(result.text, "d b");
    ASSERT_EQ(result.timings.size(), 2u);
    // Frames 2 and 5 start at 0.16 s and 0.40 s.
    EXPECT_NEAR(result.timings[0].startTime, 0.16, 1e-9);
    EXPECT_NEAR(result.timings[1].startTime, 0.40, 1e-9);
    EXPECT_EQ(manager.calls("decoder_joint_argmax.mlmodelc"), 1 + 2);  // the warm-up, one drain per hit
}

TEST(StreamingNemotronMultilingualAsrManager, AStatefulEncoderRunsEveryChunkItselfAndAFailedChunkPutsItsStateBack) {
    testsupport::TemporaryDirectory scratch;
    // Call n of the encoder plants token n at frame n: the text tells which calls the state saw.
    const ScriptedSpeculation models(scratch / "models", {{1, 1}, {2, 2}, {3, 3}}, true);
    Observed manager;
    manager.loadModels(scratch / "models");
    manager.resetCalls();
    // Traced: chunk 1's hit at frame 1 takes windows [0, 4) and [2, 6), two batched calls; the
    // third is chunk 2's first window, made after chunk 2's encoder ran.
    manager.failPrediction("joint_noencproj_batched.mlmodelc", 3);  // in the second chunk, after its encoder ran
    // Three chunks' worth of zeros.
    EXPECT_THROW(manager.process(std::vector<float>(3 * 8960, 0.0f)), std::exception);
    // "b c d" is tokens 1, 2 and 3: each chunk's encoder saw calls 1, 2 and 3 in turn, so the
    // undone run of chunk 2 left the counter where it was.
    EXPECT_EQ(manager.finish(), "b c d");
    EXPECT_EQ(manager.processedChunks(), 3);
    EXPECT_EQ(manager.calls("encoder.mlmodelc"), 4);  // no look-ahead; the failed chunk's run is undone and repeated
}

// ---------------------------------------------------------------- blank-span rescue

TEST(StreamingNemotronMultilingualAsrManager, TheRescueDecodesAPlantedBlankSpanAgainAndMergesItsWordInTime) {
    MULTILINGUAL_REQUIRE_MODELS();
    // "alpha" at frame 3; "alpha" again at frames 12 and 13, which the live decoder (its last token is
    // alpha) hears as blank; "bravo" at frame 30.
    const auto samples = toneRecording(3.0, {{3, 600.0f}, {12, 600.0f}, {13, 600.0f}, {30, 1200.0f}});
    {
        // Without the rescue the repeated word is lost.
        Observed plain;
        plain.loadModels(wordsFolder());
        appendAll(plain, samples);
        EXPECT_EQ(plain.finish(), "alpha bravo");
    }
    // The rescue on, at threshold 0.0025.
    Observed manager(quietSettings(true));
    manager.loadModels(wordsFolder());
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    testsupport::ScopedLogCapture log;
    // Appended in 1600-sample pieces, so chunks fill gradually.
    appendAll(manager, samples, 1600);
    manager.process(std::span<const float>());
    const auto result = manager.finishWithTokenTimings();
    EXPECT_EQ(result.text, "alpha alpha bravo");
    EXPECT_EQ(manager.detectedBlankSpanCount(), 1);
    EXPECT_EQ(manager.blankRescueCount(), 1);
    ASSERT_EQ(result.timings.size(), 3u);
    // The recovered alpha starts at frame 12, 0.96 s; bravo stays at frame 30, 2.4 s.
    EXPECT_NEAR(result.timings[1].startTime, 12 * 0.08, 1e-9);
    EXPECT_NEAR(result.timings[2].startTime, 30 * 0.08, 1e-9);
    // Partials only grow by whole confirmed text, and no text is delivered twice.
    for (std::size_t i = 1; i < partials.size(); ++i) EXPECT_NE(partials[i], partials[i - 1]);
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), "alpha alpha bravo");
    // The span: 3 windows of lead-in (frames 9 to 11), frames 12 and 13, and the two quiet ones.
    const auto messages = log->messages("NemotronMultilingualStreaming");
    // 7 frames of 80 ms make 0.56 s, starting at frame 9.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Blank-span rescue recovered 1 token(s) from a 0.56s span at frame 9"),
              messages.end());
}

// A tag that changes no text: with the rescue on, the partial "alpha" must be delivered once.
TEST(StreamingNemotronMultilingualAsrManager, WithTheRescueOnAnUnchangedPartialIsNotDeliveredAgain) {
    MULTILINGUAL_REQUIRE_MODELS();
    // alpha in the first chunk; the tag <de>, which changes no text, in the second.
    const auto samples = toneRecording(2.0, {{3, 600.0f}, {10, 3800.0f}});
    for (const bool rescue : {false, true}) {
        SCOPED_TRACE(rescue ? "rescue on" : "rescue off");
        Observed manager(quietSettings(rescue));
        manager.loadModels(wordsFolder());
        std::vector<std::string> partials;
        manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        appendAll(manager, samples);
        manager.process(std::span<const float>());
        // Without the rescue the unchanged text is delivered twice, with it once.
        EXPECT_EQ(std::count(partials.begin(), partials.end(), "alpha"), rescue ? 1 : 2);
        EXPECT_EQ(manager.finish(), "alpha");
    }
}

// The rescue's second decode fails; the live tokens must stay in time order, the span must be
// forgotten, and the retry must recover the word once.
TEST(StreamingNemotronMultilingualAsrManager, AFailedSecondDecodeLeavesTheTokensInTimeOrderAndTheChunkRetries) {
    MULTILINGUAL_REQUIRE_MODELS();
    const auto samples = toneRecording(3.0, {{3, 600.0f}, {12, 600.0f}, {13, 600.0f}, {30, 1200.0f}});
    Observed manager(quietSettings(true));
    manager.loadModels(wordsFolder());
    // Without look-ahead the encoder runs once per live chunk: calls 1 to 3 are chunks 0 to 2, and the
    // span of frames 12 and 13 closes in chunk 2, whose second decode makes call 4.
    platform::Environment::Scoped sequential("MURMEL_DISABLE_TRIPLE_STAGE", "1");
    appendAll(manager, samples);
    // The fourth encoder call is the rescue's decode of the closed span.
    manager.failPrediction("encoder.mlmodelc", 4);
    EXPECT_THROW(manager.process(std::span<const float>()), std::exception);
    const auto timings = manager.getTokenTimings();
    EXPECT_TRUE(std::is_sorted(timings.begin(), timings.end(),
                               [](const TokenTiming& a, const TokenTiming& b) { return a.startTime < b.startTime; }));
    // The failed chunk's span is undone and not counted.
    EXPECT_EQ(manager.detectedBlankSpanCount(), 0);
    EXPECT_EQ(manager.finish(), "alpha alpha bravo");
    // The retry recovers the word exactly once.
    EXPECT_EQ(manager.blankRescueCount(), 1);
}

TEST(StreamingNemotronMultilingualAsrManager, RescueHelpersFollowTheirRules) {
    // Letters of any script and digits count as lexical; empty text, the word marker alone and
    // punctuation do not.
    EXPECT_TRUE(Manager::containsLexicalContent("a"));
    EXPECT_TRUE(Manager::containsLexicalContent("\u0416"));
    EXPECT_TRUE(Manager::containsLexicalContent("7"));
    EXPECT_FALSE(Manager::containsLexicalContent(""));
    EXPECT_FALSE(Manager::containsLexicalContent("\u2581"));
    EXPECT_FALSE(Manager::containsLexicalContent(" ,.!"));
    // A timing of one 80 ms frame from `start`, by default a word piece.
    const auto timing = [](double start, const std::string& token = "\u2581w") {
        TokenTiming t;
        t.token = token;
        t.startTime = start;
        t.endTime = start + 0.08;
        return t;
    };
    // Id 99 is a tag; the timings belong to the non-tag ids 1, 2 and 3 in order.
    const std::set<std::int64_t> tags{99};
    const std::vector<std::int64_t> ids{1, 99, 2, 3};
    const std::vector<TokenTiming> timings{timing(0.08), timing(0.8), timing(1.6)};
    // Rescued tokens at 1.0 s go after the token at 0.8 s; the tag after the first token stays in front.
    const auto merged = Manager::mergeRescuedTokens(ids, timings, {7}, {timing(1.0)}, tags, 0.9);
    EXPECT_EQ(merged.first, (std::vector<std::int64_t>{1, 99, 2, 7, 3}));
    // Three live timings and one rescued make four, the rescued one at index 2.
    EXPECT_EQ(merged.second.size(), 4u);
    EXPECT_NEAR(merged.second[2].startTime, 1.0, 1e-12);
    // Without an open span the partial stops before tokens after the next span's start.
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, std::nullopt, 10), (std::vector<std::int64_t>{1, 99, 2}));
    // An open span from frame 5 with 1 frame of lead-in holds back what follows frame 4...
    const Manager::OpenSpan span{5, 6, 1, false};
    const std::vector<TokenTiming> later{timing(0.08), timing(1.0), timing(1.6)};
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, later, tags, span, 0), (std::vector<std::int64_t>{1, 99}));
    // ...unless a word was heard inside it, or it overflowed.
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, {timing(0.08), timing(0.4), timing(1.6)}, tags, span, 0), ids);
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, later, tags, Manager::OpenSpan{5, 6, 1, true}, 0), ids);
    // Punctuation inside the span is no word.
    EXPECT_EQ(Manager::partialPublicationTokenIds(ids, {timing(0.08), timing(0.4, ","), timing(1.6)}, tags, span, 0),
              (std::vector<std::int64_t>{1, 99}));
}

// ---------------------------------------------------------------- chunks, finishing and failures

TEST(StreamingNemotronMultilingualAsrManager, FinishDecodesEveryPendingChunkAndPadsOnlyTheTail) {
    MULTILINGUAL_REQUIRE_MODELS();
    Observed manager;
    manager.loadModels(randomFolder());
    // Nothing pending: empty text and no tokens.
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(manager.lastDecodeStats().tokenCount, 0);
    // 3.0 s = 5.36 chunks of 8960 samples, appended without processing.
    appendAll(manager, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(manager.finish(), textOf(tinystreaming::tokens(reference(3.0, 7))));
    // 48000 samples are five whole chunks and 3200 samples, which finish decodes as a sixth.
    EXPECT_EQ(manager.processedChunks(), 6);
    EXPECT_EQ(manager.finish(), "");
    // Below one chunk: nothing decoded, the samples kept.
    EXPECT_EQ(manager.process(std::vector<float>(4000, 0.0f)), "");
    EXPECT_EQ(manager.processedChunks(), 6);
    // With the 4000 kept, 4960 more complete one chunk, the next 8960 make another, and 100 wait.
    EXPECT_EQ(manager.process(std::vector<float>(4960 + 8960 + 100, 0.0f)), "");
    EXPECT_EQ(manager.processedChunks(), 8);
}

// Each failure is undone whole; the retry must give the reference's text and count each chunk
// once.
TEST(StreamingNemotronMultilingualAsrManager, AFailedChunkIsUndoneWholeAndItsRetryDecodesItOnce) {
    MULTILINGUAL_REQUIRE_MODELS();
    const auto expected = textOf(tinystreaming::tokens(reference(3.0, 7)));
    // The reference holds one encoder output per chunk, so its size is the chunk count.
    const auto chunks = static_cast<std::int64_t>(reference(3.0, 7).at("encoded").size());
    struct Case {
        const char* name;
        std::function<void(Observed&)> arm;
        bool fails;
    };
    // The batched joint's ninth call falls in the third chunk; the drain's third follows a hit;
    // the decoder loses c_out; the encoder loses "encoded"; the encoder's second call is the
    // look-ahead run.
    const std::vector<Case> cases{
        {"the batched joint fails in the third chunk", [](auto& m) { m.failPrediction("joint_noencproj_batched.mlmodelc", 9); }, true},
        {"the drain fails after a hit", [](auto& m) { m.failPrediction("decoder_joint_argmax.mlmodelc", 3); }, true},
        {"the decoder output lacks its state", [](auto& m) { m.dropOutputOnce("decoder.mlmodelc", "c_out"); }, true},
        {"the encoder output lacks its frames", [](auto& m) { m.dropOutputOnce("encoder.mlmodelc", "encoded"); }, true},
        // The encoder run of the next chunk, on the helper thread: the chunk itself succeeds.
        {"the look-ahead encoder run fails", [](auto& m) { m.failPrediction("encoder.mlmodelc", 2); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Observed manager;
        manager.loadModels(randomFolder());
        appendAll(manager, tinystreaming::burstRecording(3.0, 7));
        c.arm(manager);
        if (c.fails) {
            EXPECT_THROW(manager.process(std::span<const float>()), std::exception);
            // The partial after a failure must be a prefix of the expected text.
            const auto partial = manager.getPartialTranscript();
            EXPECT_TRUE(expected.starts_with(partial)) << partial;
        }
        EXPECT_EQ(manager.finish(), expected);
        EXPECT_EQ(manager.processedChunks(), chunks);
    }
}

// Before loading, decoding is refused and the samples are dropped; after cleanup, decoding is
// refused again.
TEST(StreamingNemotronMultilingualAsrManager, BeforeLoadingNothingIsKeptAndAfterCleanupNothingDecodes) {
    MULTILINGUAL_REQUIRE_MODELS();
    Observed manager;
    // Twice, so the first refusal leaves nothing that changes the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            manager.process(std::vector<float>(20000, 0.1f));
            ADD_FAILURE() << "processed without models";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.code(), ASRError::Code::notInitialized);
        }
    }
    EXPECT_THROW(manager.finish(), ASRError);
    // Nothing decoded, nothing published.
    EXPECT_EQ(manager.getPartialTranscript(), "");
    manager.loadModels(randomFolder());
    EXPECT_EQ(manager.finish(), "");  // the refused samples were not kept
    EXPECT_EQ(manager.processedChunks(), 0);
    manager.cleanup();
    EXPECT_THROW(manager.process(std::vector<float>(10, 0.0f)), ASRError);
    EXPECT_THROW(manager.finish(), ASRError);
}

TEST(StreamingNemotronMultilingualAsrManager, ALanguageChosenBeforeLoadingIsTheOneInUseAfterIt) {
    MULTILINGUAL_REQUIRE_MODELS();
    Observed manager;
    // Chosen before loading, when the prompt still comes from the built-in dictionary.
    manager.setLanguage("de");
    EXPECT_EQ(manager.promptId(), 101);  // the built-in dictionary knows only "auto"
    manager.loadModels(randomFolder());
    EXPECT_EQ(manager.currentLanguageCode(), "de");
    // After loading, "de" resolves to the folder's prompt 2.
    EXPECT_EQ(manager.promptId(), 2);
    appendAll(manager, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(manager.finish(), textOf(tinystreaming::tokens(reference(3.0, 7, R"({"prompt": 2})"))));
    // Without a language the loaded default applies, also over a prompt id set before.
    Observed other;
    // Loading replaces the prompt id set before with the folder's default, 0.
    other.setPromptId(3);
    other.loadModels(randomFolder());
    EXPECT_EQ(other.promptId(), 0);
}

// A reload must drop every model the new folder lacks, also for shared sets, and a failed load
// must leave nothing decoding.
TEST(StreamingNemotronMultilingualAsrManager, AReloadDropsEveryModelTheNewFolderLacks) {
    MULTILINGUAL_REQUIRE_MODELS();
    Observed manager;
    manager.loadModels(wordsFolder());
    manager.loadModels(randomFolder({"encoder", "decoder", "joint"}));
    manager.resetCalls();
    appendAll(manager, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(manager.finish(), textOf(tinystreaming::tokens(reference(3.0, 7))));
    // None of the first folder's other decoders may run.
    for (const char* file : {"decoder_joint_argmax.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}) {
        EXPECT_EQ(manager.calls(file), 0) << file;
    }
    // Nor does a shared set: the bias must not fetch a scoring decoder from the folder loaded before.
    manager.loadModels(randomFolder());
    manager.setCustomVocabulary({CustomVocabularyTerm("kato3")});
    EXPECT_TRUE(manager.hasVocabularyBias());
    // The shared set holds only the arg-max decoder, so the bias cannot act.
    manager.loadFromShared(Manager::preloadShared(randomFolder({"encoder", "decoder_joint_argmax"})));
    EXPECT_FALSE(manager.hasVocabularyBias());
    // A failed load leaves nothing half-loaded.
    testsupport::TemporaryDirectory scratch;
    fs::copy(randomFolder(), scratch / "broken", fs::copy_options::recursive);
    // Without tokenizer.json the load fails.
    fs::remove(scratch / "broken" / "tokenizer.json");
    EXPECT_THROW(manager.loadModels(scratch / "broken"), std::exception);
    EXPECT_THROW(manager.process(std::vector<float>(10, 0.0f)), ASRError);
}

// metadata.json claims a narrower encoder than the model emits; decoding must fail with
// processingFailed on both step-by-step and speculative paths.
TEST(StreamingNemotronMultilingualAsrManager, AModelWiderThanItsMetadataIsAnErrorNotAnOverflow) {
    MULTILINGUAL_REQUIRE_MODELS();
    testsupport::TemporaryDirectory scratch;
    struct Case {
        const char* name;
        std::vector<std::string> stems;
    };
    for (const auto& c : std::vector<Case>{{"frame by frame", {"encoder", "decoder", "joint"}}, {"speculative", kAllModels}}) {
        SCOPED_TRACE(c.name);
        const fs::path copy = scratch / c.name;
        fs::copy(randomFolder(c.stems), copy, fs::copy_options::recursive);
        std::ifstream in(copy / "metadata.json");
        auto metadata = platform::parseJSON(std::string(std::istreambuf_iterator<char>(in), {}));
        metadata["encoder_dim"] = 16;  // the encoder emits 64 channels
        std::ofstream(copy / "metadata.json") << platform::dumpJSON(metadata);
        Observed manager;
        // The load is accepted; the mismatch shows when decoding.
        manager.loadModels(copy);
        appendAll(manager, tinystreaming::burstRecording(3.0, 7));
        try {
            manager.process(std::span<const float>());
            ADD_FAILURE() << "decoded with a too small step buffer";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
        }
    }
}

// Three silent chunks and one loud one at a gate of 0.01: two silent chunks are skipped, while the
// frame clock counts all four.
TEST(StreamingNemotronMultilingualAsrManager, TheEnergyGateSkipsQuietChunksAfterItsHangover) {
    MULTILINGUAL_REQUIRE_MODELS();
    auto settings = quietSettings();
    settings.vadRmsThreshold = 0.01f;
    Observed manager(settings);
    manager.loadModels(randomFolder());
    const std::vector<float> quiet(8960, 0.0f);
    std::vector<float> loud(8960);
    // A sine of amplitude 0.3, RMS about 0.21, far above the gate.
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    std::vector<float> samples;
    // Three silent chunks, then the loud one.
    for (const std::vector<float>* chunk : {&quiet, &quiet, &quiet, static_cast<const std::vector<float>*>(&loud)}) samples.insert(samples.end(), chunk->begin(), chunk->end());
    manager.resetCalls();
    manager.process(samples);
    EXPECT_EQ(manager.chunkCount(), 4);
    EXPECT_EQ(manager.vadSkipCount(), 2);
    EXPECT_EQ(manager.processedChunks(), 2);
    // Four chunks of 7 frames make 28.
    EXPECT_EQ(manager.absoluteFrameBase(), 28);  // skipped chunks still advance the clock
    // Only the two chunks not skipped run the encoder.
    EXPECT_EQ(manager.calls("encoder.mlmodelc"), 2);
}

// ---------------------------------------------------------------- loading, warm-up and shared sets

TEST(StreamingNemotronMultilingualAsrManager, LoadingPicksTheDecoderArrangementsAndWarmsEachOnce) {
    MULTILINGUAL_REQUIRE_MODELS();
    struct Case {
        std::vector<std::string> stems;
        std::vector<const char*> warmed;
    };
    // Traced: with every stem, the encoder, arg-max drain and batched joint; with separate decoder
    // and joint, those three; with only the encoder and decoder, the encoder alone.
    const std::vector<Case> cases{
        {kAllModels, {"encoder.mlmodelc", "decoder_joint_argmax.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
        {{"encoder", "decoder", "joint"}, {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc"}},
        {{"encoder", "decoder"}, {"encoder.mlmodelc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stems.size());
        testsupport::ScopedLogCapture log;
        Observed manager;
        manager.loadModels(randomFolder(c.stems));
        int total = 0;
        for (const char* file : c.warmed) {
            EXPECT_EQ(manager.calls(file), 1) << file;
            total += manager.calls(file);
        }
        int all = 0;
        for (const auto& stem : kAllModels) all += manager.calls(stem + ".mlmodelc");
        // No stem outside the warmed list was called.
        EXPECT_EQ(all, total);
        const auto messages = log->messages("NemotronMultilingualStreaming");
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Model warm-up complete"), messages.end());
    }
    Observed manager;
    manager.loadModels(randomFolder());
    // The batched joint takes windows of 4 frames.
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 4);
    EXPECT_EQ(manager.config().chunkMs, 560);
    // Ids the models take as 32-bit integers must fit them.
    testsupport::TemporaryDirectory scratch;
    fs::copy(randomFolder(), scratch / "wide", fs::copy_options::recursive);
    // A blank id of 5000000000 is over the largest 32-bit integer, so loading is refused.
    writeText(scratch / "wide" / "metadata.json", R"({"chunk_mel_frames": 56, "blank_idx": 5000000000})");
    EXPECT_THROW(manager.loadModels(scratch / "wide"), ASRError);
    try {
        manager.loadModels(fs::temp_directory_path() / "no-such-multilingual-folder");
        ADD_FAILURE() << "loaded a missing folder";
    } catch (const ASRError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("ASR processing failed: metadata.json not found at "));
    }
}

// A copy of the random models in `folder` whose encoder is a package rather than a compiled folder: a
// package holds the same files, its manifest as "Manifest.json".
fs::path packagedModelsIn(const fs::path& folder) {
    // The copy holds the encoder and the fused decoder and joint.
    const fs::path copy = folder / "packaged";
    fs::copy(randomFolder({"encoder", "decoder_joint"}), copy, fs::copy_options::recursive);
    fs::rename(copy / "encoder.mlmodelc", copy / "encoder.mlpackage");
    // The package keeps the compiled folder's files, with coremldata.bin renamed to Manifest.json.
    fs::rename(copy / "encoder.mlpackage" / "coremldata.bin", copy / "encoder.mlpackage" / "Manifest.json");
    return copy;
}

// The first load compiles the package and keeps the result beside it; the second load uses that
// copy.
TEST(StreamingNemotronMultilingualAsrManager, APackageIsCompiledOnceAndKeptBesideIt) {
    MULTILINGUAL_REQUIRE_MODELS();
    testsupport::TemporaryDirectory scratch;
    const fs::path copy = packagedModelsIn(scratch.path());
    testsupport::ScopedLogCapture log;
    Observed manager;
    manager.loadModels(copy);
    EXPECT_TRUE(fs::exists(copy / "encoder.mlmodelc"));
    manager.loadModels(copy);
    const auto messages = log->messages("NemotronMultilingualStreaming");
    // The compile message appears only once over two loads.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Compiling encoder.mlpackage to .mlmodelc (first run only)..."), 1);
}

TEST(StreamingNemotronMultilingualAsrManager, APackageThatCannotBeKeptBesideItLeavesNothingBehind) {
    // Something in the compiled folder's place that is not a folder (here a link to nowhere) stops the
    // compiled copy from being kept: the model loads from the temporary folder, which goes again, and
    // the half-made staging copy beside the package goes too.
    MULTILINGUAL_REQUIRE_MODELS();
    testsupport::TemporaryDirectory scratch;
    const fs::path copy = packagedModelsIn(scratch.path());
    // A dangling link takes the place of the compiled folder.
    fs::create_symlink(scratch / "nowhere", copy / "encoder.mlmodelc");
    const fs::path temporary = scratch / "tmp";
    fs::create_directories(temporary);
    std::optional<std::string> previous;
    // TMPDIR is pointed at a scratch folder so its leftovers can be checked, and put back
    // afterwards.
    if (const char* value = std::getenv("TMPDIR")) previous = value;
    ::setenv("TMPDIR", temporary.c_str(), 1);
    {
        testsupport::ScopedLogCapture log;
        Observed manager;
        manager.loadModels(copy);
        const auto messages = log->messages("NemotronMultilingualStreaming");
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& line) {
            return line.starts_with("Could not cache compiled model next to .mlpackage");
        }));
        appendAll(manager, tinystreaming::burstRecording(1.0, 3));
        manager.finish();
    }
    // Restores or unsets TMPDIR after the manager is gone.
    if (previous) ::setenv("TMPDIR", previous->c_str(), 1);
    else ::unsetenv("TMPDIR");
    // The temporary folder must be empty.
    for (const auto& entry : fs::directory_iterator(temporary)) ADD_FAILURE() << "left behind: " << entry.path();
    // symlink_status sees even a dangling link, so any staging entry left behind would show.
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "encoder.mlmodelc.staging")));
}

TEST(StreamingNemotronMultilingualAsrManager, SharedModelsServeSeveralStreamsAtOnce) {
    MULTILINGUAL_REQUIRE_MODELS();
    // One preloaded set serves both managers.
    const auto shared = Manager::preloadShared(randomFolder());
    EXPECT_TRUE(shared.decoderJointArgmax);
    EXPECT_FALSE(shared.decoderJoint);  // at most one fused variant
    Observed first, second;
    first.loadFromShared(shared);
    second.loadFromShared(shared);
    EXPECT_EQ(first.jointNoEncProjBatchedK(), 4);
    const auto expected = textOf(tinystreaming::tokens(reference(3.0, 7)));
    std::string a, b;
    // Both streams decode the same recording at once through the shared models.
    std::thread one([&] {
        appendAll(first, tinystreaming::burstRecording(3.0, 7));
        a = first.finish();
    });
    std::thread two([&] {
        appendAll(second, tinystreaming::burstRecording(3.0, 7));
        b = second.finish();
    });
    one.join();
    two.join();
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    // Cleaning up one manager leaves the other working: it is reset and decodes the recording
    // again.
    first.cleanup();
    second.reset();
    appendAll(second, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(second.finish(), expected);

    testsupport::TemporaryDirectory scratch;
    // Copies a folder with the given stems and expects preloadShared to fail with an ASRError
    // whose message starts with `message`.
    const auto check = [&](const std::vector<std::string>& stems, const std::string& message) {
        const fs::path path = scratch / std::to_string(stems.size());
        fs::remove_all(path);
        fs::copy(randomFolder(stems), path, fs::copy_options::recursive);
        try {
            Manager::preloadShared(path);
            ADD_FAILURE() << "preloaded " << path;
        } catch (const ASRError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("ASR processing failed: " + message)) << error.what();
        }
    };
    // No decode path with only an encoder and decoder, and a batched joint beside the fused
    // decoder and joint is refused.
    check({"encoder", "decoder"}, "No decode path in ");
    check({"encoder", "decoder_joint", "joint_noencproj_batched"}, "Smart-spec asset joint_noencproj_batched present");
}

// One thread appends, one processes and one reads; the text after finish must still be the
// reference's.
TEST(StreamingNemotronMultilingualAsrManager, AppendingDecodingAndReadingFromThreeThreadsGivesTheSameText) {
    MULTILINGUAL_REQUIRE_MODELS();
    Observed manager;
    manager.loadModels(randomFolder());
    std::atomic<int> published{0};
    manager.setPartialCallback([&](const std::string&) { ++published; });
    const auto samples = tinystreaming::burstRecording(3.0, 7);
    std::atomic<bool> appending{true};
    // Appends 1600-sample pieces, then clears the flag that ends the other two loops.
    std::thread appender([&] {
        for (std::size_t at = 0; at < samples.size(); at += 1600) {
            const std::size_t n = std::min<std::size_t>(1600, samples.size() - at);
            manager.appendAudio(*slidingtest::monoBuffer(std::span<const float>(samples.data() + at, n)));
        }
        appending = false;
    });
    std::thread processor([&] {
        while (appending) manager.process(std::span<const float>());
    });
    std::thread reader([&] {
        std::size_t longest = 0;
        while (appending) {
            // Reads partials, timings and other state while they change.
            longest = std::max(longest, manager.getPartialTranscript().size() + manager.getTokenTimings().size());
            consume(manager.detectedLanguage(), manager.chunkCount(), manager.config().chunkMs);
        }
    });
    appender.join();
    processor.join();
    reader.join();
    // Finish decodes whatever the processor left.
    EXPECT_EQ(manager.finish(), textOf(tinystreaming::tokens(reference(3.0, 7))));
    EXPECT_GT(published.load(), 0);
}

// ---------------------------------------------------------------- variant downloads

TEST(StreamingNemotronMultilingualAsrManager, VariantsAreFoldersByLanguageGroupAndChunkLength) {
    // French, Portuguese, Italian, English and German belong to the "latin" group; Japanese,
    // Russian, Chinese and an empty code go to "multilingual".
    for (const auto& [code, group] : std::vector<std::pair<std::string, std::string>>{
             {"fr", "latin"}, {"PT", "latin"}, {"it-IT", "latin"}, {"english", "latin"}, {"deu", "latin"},
             {"ja", "multilingual"}, {"ru", "multilingual"}, {"zh", "multilingual"}, {"", "multilingual"}}) {
        EXPECT_EQ(Manager::languageDirectory(code), group) << code;
    }
    testsupport::TemporaryDirectory scratch;
    // The blank is id 4.
    writeText(scratch / "metadata.json", R"({"vocab_size": 4, "blank_idx": 4})");
    const auto corrupt = [&](const std::string& tokenizer) {
        return Manager::tokenizerHasCorruptBlankEntry(writeText(scratch / "tokenizer.json", tokenizer), scratch / "metadata.json");
    };
    // Traced: "<blank>" only at id 4 is fine; also at id 0 it is corrupt; "+2" reads as id 2 and
    // is corrupt; a non-numeric key, a non-string value or unparseable JSON is not reported.
    EXPECT_FALSE(corrupt(R"({"0": "a", "4": "<blank>"})"));
    EXPECT_TRUE(corrupt(R"({"0": "<blank>", "4": "<blank>"})"));
    EXPECT_TRUE(corrupt(R"({"+2": "<blank>"})"));
    EXPECT_FALSE(corrupt(R"({"x": "<blank>"})"));
    EXPECT_FALSE(corrupt(R"({"0": "<blank>", "1": 5})"));  // not an object of strings
    EXPECT_FALSE(corrupt("not json"));
}

// Publishes the random folder as the latin, 560 ms variant of the multilingual repository on a
// local test hub.
class VariantHub {
public:
    // environment_ is declared after hub_, so it is built after the hub it points at and destroyed
    // before it.
    VariantHub() : environment_(&hub_) {
        const Repo repo(Repo::nemotronMultilingual);
        tinystreaming::publish(hub_, repo.remotePath(), randomFolder(), "latin/560ms");
    }
    testsupport::TestHub& hub() { return hub_; }

private:
    testsupport::TestHub hub_;
    testsupport::HubTestEnvironment environment_;
};

// A download interrupted by a missing file is completed by the next call, which writes the
// completion marker; later calls for the same variant ask the hub nothing.
TEST(StreamingNemotronMultilingualAsrManager, ADownloadInterruptedMidwayIsCompletedByTheNextLoad) {
    MULTILINGUAL_REQUIRE_MODELS();
    VariantHub variants;
    testsupport::TemporaryDirectory scratch;
    // The hub fails one model file: the transfer stops with metadata.json and some files in place.
    variants.hub().addFault({testsupport::TestHub::Fault::notFound404, "decoder_joint_argmax.mlmodelc/model.onnx", -1});
    EXPECT_THROW(Manager::downloadVariant("es", 560, scratch.path()), std::exception);
    const fs::path variant = scratch / "nemotron-multilingual" / "latin" / "560ms";
    ASSERT_FALSE(fs::exists(variant / "decoder_joint_argmax.mlmodelc" / "model.onnx"));
    variants.hub().clearFaults();
    const auto before = variants.hub().requests().size();
    // The next call asks the hub again for what is missing.
    const auto shared = Manager::downloadAndPreloadShared("es", 560, scratch.path());
    EXPECT_GT(variants.hub().requests().size(), before);
    EXPECT_TRUE(fs::exists(variant / Manager::completionMarker));
    Observed manager;
    manager.loadFromShared(shared);
    appendAll(manager, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(manager.finish(), textOf(tinystreaming::tokens(reference(3.0, 7))));
    // Complete now: the next call asks the hub nothing.
    const auto settled = variants.hub().requests().size();
    // pt-BR falls in the same latin folder, already complete.
    EXPECT_EQ(Manager::downloadVariant("pt-BR", 560, scratch.path()), variant);
    EXPECT_EQ(variants.hub().requests().size(), settled);
}

// A cached tokenizer with a second "<blank>" is fetched again; if fetching fails, the cached copy
// is put back and the error reported.
TEST(StreamingNemotronMultilingualAsrManager, ACorruptCachedTokenizerIsFetchedAgainAndAFailedRepairIsAnError) {
    MULTILINGUAL_REQUIRE_MODELS();
    VariantHub variants;
    testsupport::TemporaryDirectory scratch;
    const fs::path variant = Manager::downloadVariant("fr", 560, scratch.path());
    std::ifstream in(variant / "tokenizer.json");
    const std::string sound(std::istreambuf_iterator<char>(in), {});
    auto corrupt = platform::parseJSON(sound);
    // Id 3 becomes "<blank>" while metadata puts the blank elsewhere.
    corrupt["3"] = "<blank>";
    const auto writeCorrupt = [&] { std::ofstream(variant / "tokenizer.json") << platform::dumpJSON(corrupt); };
    writeCorrupt();
    EXPECT_EQ(Manager::downloadVariant("fr", 560, scratch.path()), variant);
    std::ifstream repaired(variant / "tokenizer.json");
    // The repaired file equals the original byte for byte.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(repaired), {}), sound);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    writeCorrupt();
    // Now the refetch answers 404.
    variants.hub().addFault({testsupport::TestHub::Fault::notFound404, "tokenizer.json", -1});
    EXPECT_THROW(Manager::downloadVariant("fr", 560, scratch.path()), std::exception);
    EXPECT_TRUE(fs::exists(variant / "tokenizer.json"));  // the cached copy is put back
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
}

// Trims whitespace, capitalises the first letter, and adds "." or, for Chinese and Japanese, "。"
// unless the text already ends in "?" or "…"; empty or blank text is returned as is.
TEST(StreamingNemotronMultilingualAsrManager, TerminalPunctuationIsTidiedByLanguage) {
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases{
        {"  hello world \n", "en", "Hello world."},
        {"hello", "zh-Hans", "Hello。"},
        {"hello", "ja", "Hello。"},
        {"is it?", "en", "Is it?"},
        {"well…", std::nullopt, "Well…"},
        {"hello", std::nullopt, "Hello."},
        {"", "en", ""},
        {"   ", "en", "   "},
        {"\u00dfe", "de", "SSe."},
    };
    for (const auto& [text, language, expected] : cases) {
        EXPECT_EQ(Manager::tidyTerminalPunctuation(text, language), expected) << text;
    }
}

TEST(StreamingNemotronMultilingualAsrManager, ANewManagerStartsFromItsInitialValues) {
    const Manager manager;
    EXPECT_EQ(manager.config(), NemotronMultilingualStreamingConfig{});
    // Before loading, the built-in "auto" prompt 101 and windows of 8 frames.
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
    EXPECT_FALSE(manager.forcedPrefixEnabled());
    EXPECT_FALSE(manager.appendTerminalPunctuation());
    EXPECT_EQ(manager.currentLanguageCode(), std::nullopt);
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
    EXPECT_EQ(manager.lastDecodeStats(), Manager::DecodeStats{});
    EXPECT_TRUE(manager.getTokenTimings().empty());
    // Every counter starts at zero.
    for (const auto counter : {manager.chunkCount(), manager.vadSkipCount(), manager.specWindowsTotal(),
                               manager.specWindowsAllBlank(), manager.specWindowsHitNonBlank(), manager.detectedBlankSpanCount(),
                               manager.blankRescueCount(), manager.processedChunks(), manager.absoluteFrameBase()}) {
        EXPECT_EQ(counter, 0);
    }
    EXPECT_EQ(manager.prepNanos() + manager.encNanos() + manager.decNanos(), 0u);
    // All compute units, with low-precision accumulation allowed.
    EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::MLComputeUnits::all);
    EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
}

}  // namespace multilingual_tests

#undef MULTILINGUAL_REQUIRE_MODELS
