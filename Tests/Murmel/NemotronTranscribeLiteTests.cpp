// The Rirarivave Didu batch recogniser: results (text, turns, speed, the word's JSON form) and the
// decoding and windowing rules as tables; the tiny ONNX model set of Tests/Fixtures/asr/tiny_didu.py
// against its NumPy reference on speech and on 90 s of long audio; the model files and their checks; and
// a scripted model pair on 90 s of planted words, every word once at its time.
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteModels.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/PlantedWords.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Platform/Environment.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

namespace didu_tests {

namespace fs = std::filesystem;
using murmel::ASRError;
using murmel::NemotronTranscribeLiteConfig;
using murmel::NemotronTranscribeLiteManager;
using murmel::NemotronTranscribeLiteModels;
using murmel::NemotronTranscribeLiteResult;
using Word = murmel::NemotronTranscribeLiteWord;
using Window = NemotronTranscribeLiteManager::Window;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLFeatureProvider;
using platform::MLModelDescription;
using platform::MLMultiArray;
constexpr auto f32 = platform::MLMultiArrayDataType::float32;
constexpr auto i32 = platform::MLMultiArrayDataType::int32;
constexpr int blank = NemotronTranscribeLiteConfig::blankId;

template <typename Call>
std::string asrFailure(Call&& call) {
    try {
        call();
    } catch (const ASRError& error) {
        return error.what();
    }
    return "no error";
}

TEST(NemotronTranscribeLiteResults, TextTurnsSpeedAndTheWordsJsonForm) {
    NemotronTranscribeLiteResult result;
    EXPECT_EQ(result.text(), "");
    EXPECT_TRUE(result.turns().empty());
    EXPECT_EQ(result.rtfx(), 0.0);
    result.words = {{"hello", 0.1, 0}, {"there", 0.5, 0}, {"who", 1.0, 1}, {"me", 1.5, 0}};
    result.durationSeconds = 10.0;
    result.timings.totalSeconds = 0.5;
    EXPECT_EQ(result.rtfx(), 20.0);
    EXPECT_EQ(result.text(), "hello there who me");
    const auto turns = result.turns();
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns[0], (NemotronTranscribeLiteResult::Turn{0, 0.1, {result.words[0], result.words[1]}}));
    EXPECT_EQ(turns[0].text(), "hello there");
    EXPECT_EQ(turns[1].speaker, 1);
    EXPECT_EQ(turns[2].start, 1.5);
    // The speaker is compared with the turn's first word; absent speakers are one turn.
    result.words = {{"a", 0, std::nullopt}, {"b", 1, std::nullopt}};
    ASSERT_EQ(result.turns().size(), 1u);
    EXPECT_EQ(result.turns()[0].speaker, std::nullopt);
    result.words = {{"a", 0, std::nullopt}, {"b", 1, 2}};
    EXPECT_EQ(result.turns().size(), 2u);

    const Word word{"hello", 0.25, std::nullopt};
    EXPECT_EQ(platform::parseJSON(word.toJSON()), nlohmann::json({{"text", "hello"}, {"start", 0.25}}));
    EXPECT_EQ(Word::fromJSON(word.toJSON()), word);
    const Word spoken{"hi", 1.5, 3};
    EXPECT_EQ(Word::fromJSON(spoken.toJSON()), spoken);
    EXPECT_EQ(Word::fromJSON(R"({"text": "x", "start": 2, "speaker": null, "other": true})"), (Word{"x", 2.0, std::nullopt}));
    EXPECT_THROW(Word::fromJSON(R"({"start": 2})"), murmel::JSONDecodingError);
    EXPECT_THROW(Word::fromJSON(R"({"text": 1, "start": 2})"), murmel::JSONDecodingError);
    EXPECT_THROW(Word::fromJSON("{"), murmel::JSONDecodingError);
}

TEST(NemotronTranscribeLiteRules, GreedyWordsWindowsAndNormalisation) {
    std::vector<std::string> vocabulary = {"\u2581he", "llo", "\u2581world", "\u2581", "<tag>", "o", "\u2581\u2581x"};
    using Words = std::vector<std::pair<double, std::string>>;
    const auto words = [&](std::vector<std::int32_t> ids) { return NemotronTranscribeLiteManager::greedyWords(ids, vocabulary); };
    EXPECT_EQ(words({blank, blank, blank, 0, 1, blank, blank, blank, blank, blank, 2}), (Words{{0.12, "hello"}, {0.4, "world"}}));
    EXPECT_EQ(words({5, 5, blank, 5}), (Words{{0.0, "oo"}}));       // a blank lets a repeat count again
    EXPECT_EQ(words({5, 5, 5}), (Words{{0.0, "o"}}));
    EXPECT_EQ(words({blank, blank, blank, blank, blank, 3, 5}), (Words{{0.2, "o"}}));  // a bare marker opens the word
    EXPECT_EQ(words({3, 0}), (Words{{0.04, "he"}}));                                 // an empty word is dropped
    EXPECT_EQ(words({0, 4, 1}), (Words{{0.0, "hello"}}));                            // a tag neither ends nor starts a word
    EXPECT_EQ(words({6}), (Words{{0.0, "x"}}));                                      // every leading marker goes
    EXPECT_EQ(words({0, -1, 0, 99, 0, blank + 5, 0}), (Words{{0.0, "he"}, {0.08, "he"}, {0.16, "he"}, {0.24, "he"}}));
    EXPECT_TRUE(words(std::vector<std::int32_t>(50, blank)).empty());

    using Windows = std::vector<Window>;
    EXPECT_EQ(NemotronTranscribeLiteManager::windows(2, 4000, 400), (Windows{{0, 2, 0, 2}}));
    EXPECT_EQ(NemotronTranscribeLiteManager::windows(4000, 4000, 400), (Windows{{0, 4000, 0, 4000}}));
    EXPECT_EQ(NemotronTranscribeLiteManager::windows(4001, 4000, 400), (Windows{{0, 4000, 0, 4001}, {4000, 4001, 3600, 4001}}));
    EXPECT_EQ(NemotronTranscribeLiteManager::windows(9000, 4000, 400)[1], (Window{4000, 8000, 3600, 8400}));
    EXPECT_EQ(NemotronTranscribeLiteManager::windows(501, 500, 50).back(), (Window{500, 501, 450, 501}));

    // Two bands, three frames of which two are valid: mel-major, normalised by the sample deviation.
    const auto normalised = NemotronTranscribeLiteManager::normalizePerFeature({1, 10, 3, 30, 99, 99}, 3, 2, 2);
    const float scale0 = static_cast<float>(1.0 / (std::sqrt(2.0) + 1e-5)), scale1 = static_cast<float>(10.0 / (std::sqrt(200.0) + 1e-5));
    ASSERT_EQ(normalised.size(), 6u);
    EXPECT_FLOAT_EQ(normalised[0], -scale0);
    EXPECT_FLOAT_EQ(normalised[1], scale0);
    EXPECT_EQ(normalised[2], 0.0f);
    EXPECT_FLOAT_EQ(normalised[3], -scale1);
    EXPECT_EQ(normalised[5], 0.0f);
    EXPECT_EQ(NemotronTranscribeLiteManager::normalizePerFeature({1, 2}, 1, 1, 2), std::vector<float>(2, 0.0f));
    EXPECT_EQ(NemotronTranscribeLiteModels::loadFloats(std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0\x01", 9)), (std::vector<float>{1.0f, -2.0f}));
    EXPECT_TRUE(NemotronTranscribeLiteModels::loadFloats("abc").empty());
}

// MARK: - The tiny ONNX model set

class DiduOnnxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testsupport::missingAudioTools(); !why.empty()) GTEST_SKIP() << why;
        if (const auto why = tinyrecognizers::missingPython(); !why.empty()) GTEST_SKIP() << why;
        const auto made = tinyrecognizers::generated("tiny_didu.py", "mel_filterbank.bin");
        ASSERT_TRUE(made) << "the tiny Rirarivave Didu generator failed";
        graphs_ = *made;
    }

    fs::path writeFolder(const fs::path& folder) const {
        fs::create_directories(folder / "coreml");
        fs::create_directories(folder / "assets");
        tinyrecognizers::writeOnnxModel(graphs_ / "Encoder.onnx", folder / "coreml", "lite_encoder_w48");
        tinyrecognizers::writeOnnxModel(graphs_ / "CtcHead.onnx", folder / "coreml", "lite_ctc_head_w48");
        for (const char* file : {"vocab.json", "mel_window.bin", "mel_filterbank.bin"}) {
            fs::copy_file(graphs_ / file, folder / "assets" / file, fs::copy_options::overwrite_existing);
        }
        return folder;
    }

    nlohmann::json reference(const std::vector<float>& audio) const {
        const auto samples = directory_ / "samples.f32";
        tinyrecognizers::writeSamples(samples, audio);
        const auto result = testsupport::runCommand({"/usr/bin/python3", tinyrecognizers::fixture("tiny_didu.py").string(), "reference",
                                                     graphs_.string(), samples.string()});
        EXPECT_EQ(result.status, 0);
        auto json = platform::parseJSON(result.output);
        EXPECT_GT(json["margin"].get<double>(), 1e-3) << "the reference's arg-max is too close to a tie";
        return json;
    }

    static void expectWords(const NemotronTranscribeLiteResult& got, const nlohmann::json& expected) {
        ASSERT_EQ(got.words.size(), expected["words"].size());
        for (std::size_t i = 0; i < got.words.size(); ++i) {
            EXPECT_EQ(got.words[i].text, expected["words"][i][1].get<std::string>()) << i;
            EXPECT_NEAR(got.words[i].start, expected["words"][i][0].get<double>(), 1e-9) << i;
            EXPECT_EQ(got.words[i].speaker, std::nullopt);
        }
    }

    fs::path graphs_;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(DiduOnnxTest, TimedWordsOfSpeechEqualTheNumPyReference) {
    testsupport::ScopedLogCapture log;
    NemotronTranscribeLiteManager manager(NemotronTranscribeLiteModels::load(writeFolder(directory_ / "repo")));
    EXPECT_EQ(log->messages("NemotronTranscribeLiteModels"), (std::vector<std::string>{"Loaded Nemotron 3.5 Rirarivave Didu (vocab 23862)"}));
    manager.warmup();
    const auto audio = tinyrecognizers::speech();
    const auto expected = reference(audio);
    const auto [states, frames] = manager.encode(audio);
    EXPECT_EQ(frames, static_cast<std::int64_t>((audio.size() / 160 + 7) / 8));
    const auto ids = manager.runCtcHead(states, frames);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), expected["ids"].get<std::vector<int>>());
    const auto result = manager.transcribe(std::span<const float>(audio));
    ASSERT_FALSE(expected["words"].empty());
    expectWords(result, expected);
    EXPECT_DOUBLE_EQ(result.durationSeconds, static_cast<double>(audio.size()) / 16000.0);
    EXPECT_GE(result.timings.totalSeconds, result.timings.encoderSeconds);
    EXPECT_EQ(result.timings.diarizerSeconds, std::nullopt);
    const auto file = testsupport::SharedAudio::speech();
    EXPECT_EQ(manager.transcribe(file).text(), manager.transcribe(std::span<const float>(murmel::AudioConverter().resampleAudioFile(file))).text());

    // Two mel frames are the least: one encoder frame, two token ids.
    const std::vector<float> shortest(audio.begin(), audio.begin() + 320);
    EXPECT_EQ(manager.encode(shortest).second, 1);
    expectWords(manager.transcribe(std::span<const float>(shortest)), reference(shortest));
    try {
        manager.transcribe(std::span<const float>(audio.data(), 319));
        ADD_FAILURE() << "transcribed";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::invalidAudioData);
    }
}

TEST_F(DiduOnnxTest, NinetySecondsGoThroughTheEncoderAndCtcWindowsAsTheReferenceDoes) {
    const auto& samples = plantedwords::recording().samples;
    NemotronTranscribeLiteManager manager(NemotronTranscribeLiteModels::load(writeFolder(directory_ / "repo")));
    const auto expected = reference(samples);
    const auto result = manager.transcribe(std::span<const float>(samples));
    expectWords(result, expected);
    EXPECT_EQ(manager.encode(samples).second, 1125);  // three encoder windows and three CTC windows
}

TEST_F(DiduOnnxTest, ModelFilesAreCheckedBeforeUse) {
    const auto folder = writeFolder(directory_ / "repo");
    const auto expectFailure = [&](const std::string& message) {
        EXPECT_EQ(asrFailure([&] { NemotronTranscribeLiteModels::load(folder); }), "ASR processing failed: " + message);
    };
    // The encoder only as a package loads by compiling it (into a folder that does not stay behind).
    const auto compiled = folder / "coreml" / "lite_encoder_w48.mlmodelc";
    const auto manifest = platform::MLModelManifest::read(compiled);
    fs::create_directories(folder / "coreml" / "lite_encoder_w48.mlpackage");
    fs::copy_file(compiled / "model.onnx", folder / "coreml" / "lite_encoder_w48.mlpackage" / "model.onnx");
    std::ofstream(folder / "coreml" / "lite_encoder_w48.mlpackage" / "Manifest.json") << manifest.toJSON();
    fs::remove_all(compiled);
    std::optional<NemotronTranscribeLiteModels> loaded;
    {
        tinyrecognizers::PrivateTemporaryDirectory temporary(directory_ / "tmp");
        loaded = NemotronTranscribeLiteModels::load(folder, platform::MLComputeUnits::cpuOnly);
        EXPECT_TRUE(temporary.entries().empty());
    }
    const auto& models = *loaded;
    EXPECT_EQ(models.encoder->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.ctcHead->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    fs::remove_all(folder / "coreml" / "lite_encoder_w48.mlpackage");
    expectFailure("Nemotron 3.5 Rirarivave Didu model not found: coreml/lite_encoder_w48.mlmodelc");
    writeFolder(folder);

    const auto window = folder / "assets" / "mel_window.bin";
    const auto bank = folder / "assets" / "mel_filterbank.bin";
    const auto original = tinyrecognizers::fileText(window);
    const auto originalBank = tinyrecognizers::fileText(bank);
    std::ofstream(window, std::ios::binary | std::ios::trunc) << original << 'x';
    fs::remove(bank);  // the window fails before the filter bank is read
    expectFailure("mel_window.bin is not a float32 table");
    std::ofstream(window, std::ios::binary | std::ios::trunc) << original;
    std::ofstream(bank, std::ios::binary | std::ios::trunc) << originalBank.substr(0, originalBank.size() - 4);
    expectFailure("Unexpected mel table sizes: window 400, filterbank 32895");
    std::ofstream(bank, std::ios::binary | std::ios::trunc) << originalBank;

    const auto vocabulary = folder / "assets" / "vocab.json";
    const auto pieces = platform::parseJSON(tinyrecognizers::fileText(vocabulary));
    std::ofstream(vocabulary, std::ios::trunc) << R"({"0": "a"})";
    expectFailure("Failed to parse vocab.json (expected a JSON array)");
    std::ofstream(vocabulary, std::ios::trunc) << R"(["a", 1])";
    expectFailure("Failed to parse vocab.json (expected a JSON array)");
    auto longer = pieces;
    longer.push_back("extra");
    std::ofstream(vocabulary, std::ios::trunc) << platform::dumpJSON(longer);
    expectFailure("Unexpected vocabulary size 23863, expected 23862");

    // A set built by hand with tables of other sizes is refused rather than read past.
    auto broken = NemotronTranscribeLiteModels::load(writeFolder(folder));
    broken.melWindow.pop_back();
    EXPECT_EQ(asrFailure([&] { NemotronTranscribeLiteManager manager(broken); }),
              "ASR processing failed: Unexpected mel table sizes: window 399, filterbank 32896");
}

TEST_F(DiduOnnxTest, ModelsComeFromTheHub) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory_ / "data").string());
    const auto published = writeFolder(directory_ / "published");
    const std::string remote = murmel::Repo(murmel::Repo::nemotron35TranscribeLite).remotePath();
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (entry.is_regular_file()) hub.addFile(remote, fs::relative(entry.path(), published).generic_string(), tinyrecognizers::fileText(entry.path()));
    }
    const auto manager = NemotronTranscribeLiteManager::load(platform::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(fs::exists(directory_ / "data" / "Murmel" / "Models" / "nemotron-3.5-transcribe-lite" / "assets" / "mel_filterbank.bin"));
    const auto audio = tinyrecognizers::speech();
    expectWords(manager->transcribe(std::span<const float>(audio)), reference(audio));
}

// MARK: - Planted words with a scripted model pair

// The encoder hears every run of loud frames in its window (normalised over the whole recording, so
// every window sees the same values) and marks the encoder frame where it starts with the run's token;
// the CTC head says that token on the frame's first step and blank elsewhere.
class ScriptedDidu {
public:
    ScriptedDidu() {
        encoder_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("mel", {1, 128, 4800}, f32))
                .addInput(MLFeatureDescription::multiArray("enc_len", {1}, i32))
                .addOutput(MLFeatureDescription::multiArray("states", {1, 1280, 600}, f32)),
            [](const MLFeatureProvider& in, platform::MLState*) {
                const float* mel = in.featureValue("mel")->multiArrayValue()->data<float>();
                const int frames = 8 * static_cast<int>(in.featureValue("enc_len")->multiArrayValue()->value(0));
                auto states = MLMultiArray::make({1, 1280, 600}, f32);
                float lowest[128];
                for (int b = 0; b < 128; ++b) lowest[b] = *std::min_element(mel + b * 4800, mel + b * 4800 + std::min(frames, 4800));
                int runStart = -1, quiet = 0;
                std::size_t hash = 0;
                const auto close = [&] {
                    if (runStart > 0) states->data<float>()[runStart / 8] = static_cast<float>(100 + hash % 16000);
                    runStart = -1;
                };
                for (int t = 0; t < std::min(frames, 4800); ++t) {
                    bool loud = false;
                    for (int b = 0; b < 128 && !loud; ++b) loud = mel[b * 4800 + t] > lowest[b] + 1.0f;
                    if (!loud) {
                        if (runStart >= 0 && ++quiet >= 5) close();
                        continue;
                    }
                    if (runStart < 0) runStart = t, hash = 1469598103934665603ull;
                    quiet = 0;
                    for (int b = 0; b < 128; b += 16) hash = (hash ^ std::hash<float>{}(mel[b * 4800 + t])) * 1099511628211ull;
                }
                close();
                return MLFeatureDictionary{{"states", states}};
            });
        ctcHead_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("states", {1, 1280, 600}, f32))
                .addInput(MLFeatureDescription::multiArray("enc_len", {1}, i32))
                .addOutput(MLFeatureDescription::multiArray("token_ids", {1, 1200}, i32)),
            [](const MLFeatureProvider& in, platform::MLState*) {
                const float* states = in.featureValue("states")->multiArrayValue()->data<float>();
                auto ids = MLMultiArray::make({1, 1200}, i32);
                for (int t = 0; t < 600; ++t) {
                    ids->data<std::int32_t>()[2 * t] = states[t] > 0 ? static_cast<std::int32_t>(states[t]) : blank;
                    ids->data<std::int32_t>()[2 * t + 1] = blank;
                }
                return MLFeatureDictionary{{"token_ids", ids}};
            });
    }

    NemotronTranscribeLiteModels load(const fs::path& folder, const fs::path& tables) const {
        fs::create_directories(folder / "assets");
        encoder_->writeCompiled(folder / "coreml", "lite_encoder_w48.mlmodelc");
        ctcHead_->writeCompiled(folder / "coreml", "lite_ctc_head_w48.mlmodelc");
        for (const char* file : {"mel_window.bin", "mel_filterbank.bin"}) {
            fs::copy_file(tables / file, folder / "assets" / file, fs::copy_options::overwrite_existing);
        }
        nlohmann::json vocabulary = nlohmann::json::array();
        for (int id = 0; id < blank; ++id) vocabulary.push_back("\u2581w" + std::to_string(id));
        std::ofstream(folder / "assets" / "vocab.json") << platform::dumpJSON(vocabulary);
        return NemotronTranscribeLiteModels::load(folder);
    }

private:
    std::unique_ptr<testsupport::ScriptedModel> encoder_, ctcHead_;
};

TEST_F(DiduOnnxTest, NinetySecondsOfPlantedWordsComeOutOnceEachAtTheirTimes) {
    const auto& recording = plantedwords::recording();
    ScriptedDidu set;
    NemotronTranscribeLiteManager manager(set.load(directory_ / "scripted", graphs_));
    const auto result = manager.transcribe(std::span<const float>(recording.samples));
    ASSERT_EQ(result.words.size(), recording.starts.size());
    for (std::size_t k = 0; k < result.words.size(); ++k) {
        // The word starts in the encoder frame (80 ms) that holds its first loud mel frame, which is at
        // most a frame before the planted sound (the analysis window reaches 200 samples ahead).
        const double planted = static_cast<double>(recording.starts[k]) / 16000.0;
        EXPECT_NEAR(result.words[k].start, planted - 0.04, 0.06) << k;
        EXPECT_FALSE(result.words[k].text.empty());
    }
}

}  // namespace didu_tests
