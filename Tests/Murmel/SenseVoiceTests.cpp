// The SenseVoice recogniser: the tiny ONNX encoder of Tests/Fixtures/asr/tiny_sensevoice.py with the
// filter-bank preprocessor against its NumPy reference (text, tags, language and tag scores, short and
// long audio, accepted frame counts), the tag scoring and the tag rules as tables, and the model files:
// precisions, vocabulary forms, packages, and the download from a test hub.
#include "Murmel/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Murmel/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Murmel/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Murmel/ASR/SenseVoice/SenseVoiceTagScoring.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Platform/Environment.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <set>

namespace sensevoice_tests {

namespace fs = std::filesystem;
using murmel::SenseVoiceConfig;
using murmel::SenseVoiceEncoderPrecision;
using murmel::SenseVoiceManager;
using murmel::SenseVoiceModels;
using murmel::SenseVoiceTagScore;
using murmel::SenseVoiceTagScores;
using murmel::SenseVoiceTagScoring;
using Candidate = SenseVoiceTagScoring::Candidate;

// Candidates come only from vocabulary entries of the form `<|name|>` whose name is a known
// language, emotion or event; normalisation tags, the empty tag, an unclosed tag and plain text
// end up in no list.
TEST(SenseVoiceTagScoring, CollectsTheCandidatesFromTheVocabulary) {
    murmel::TokenVocabulary vocabulary;
    int id = 100;
    // Languages out of id order, normalisation tags, all emotions and events, and pieces that are no tag.
    for (const char* name : {"yue", "zh", "en", "ja", "ko", "nospeech"}) vocabulary[id--] = std::string("<|") + name + "|>";
    vocabulary[10] = "<|withitn|>";
    vocabulary[11] = "<|woitn|>";
    id = 200;
    for (const char* name : SenseVoiceTagScoring::emotionTags) vocabulary[id++] = std::string("<|") + name + "|>";
    for (const char* name : SenseVoiceTagScoring::eventTags) vocabulary[id++] = std::string("<|") + name + "|>";
    vocabulary[1] = "<||>";
    vocabulary[2] = "<|abc";
    vocabulary[3] = "hello";
    // With zh under both 99 and 4, the expected list holds zh once, under 4, and nothing at 99.
    vocabulary[4] = "<|zh|>";  // the same tag again, under a lower id

    const SenseVoiceTagScoring::Candidates candidates(vocabulary);
    // Each list is sorted by ascending id, not by the order the names were added.
    EXPECT_EQ(candidates.language, (std::vector<Candidate>{{4, "zh"}, {95, "nospeech"}, {96, "ko"}, {97, "ja"}, {98, "en"}, {100, "yue"}}));
    // Emotions take ids 200 to 208 and events follow from 209, so the front and back ids pin both
    // lists' bounds.
    ASSERT_EQ(candidates.emotion.size(), 9u);
    EXPECT_EQ(candidates.emotion.front(), (Candidate{200, "HAPPY"}));
    EXPECT_EQ(candidates.emotion.back(), (Candidate{208, "EMO_UNKNOWN"}));
    ASSERT_EQ(candidates.event.size(), 11u);
    EXPECT_EQ(candidates.event.front(), (Candidate{209, "Speech"}));
    EXPECT_EQ(candidates.event.back(), (Candidate{219, "Event_UNK"}));

    // Removing one emotion's entry removes that candidate, so the lists follow the vocabulary's
    // contents.
    vocabulary.erase(203);  // NEUTRAL
    EXPECT_EQ(SenseVoiceTagScoring::Candidates(vocabulary).emotion.size(), 8u);
    // A vocabulary holding only one kind of tag gives empty lists for the other kinds.
    EXPECT_TRUE(SenseVoiceTagScoring::Candidates(murmel::TokenVocabulary{{0, "<|HAPPY|>"}}).language.empty());
    EXPECT_TRUE(SenseVoiceTagScoring::Candidates(murmel::TokenVocabulary{{0, "<|zh|>"}}).emotion.empty());
}

// Each case's softmax covers only the candidates' logits. In the first, 99 at id 3 is ignored: e²
// / (e² + e + 1) = 7.389 / 11.107 ≈ 0.665.
TEST(SenseVoiceTagScoring, ScoresASoftmaxOverTheCandidatesOnly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Candidate> three = {{0, "a"}, {1, "b"}, {2, "c"}};
    struct Case {
        const char* name;
        std::vector<float> row;
        std::vector<Candidate> candidates;
        std::vector<SenseVoiceTagScore> scores;
    };
    // For the equal-logits case, y and x each get 1 / (2 + e⁻²) ≈ 0.468, and y comes first because
    // it precedes x in the candidate list. In the non-finite case, ids 4 and −1 fall outside the
    // row and NaN and ∞ are dropped, leaving a and d at logit 1, so each gets 0.5.
    const std::vector<Case> cases = {
        {"2, 1, 0", {2, 1, 0, 99}, three, {{"a", 0.66524096f}, {"b", 0.24472847f}, {"c", 0.09003057f}}},
        {"order follows probability", {0, 1, 2}, three, {{"c", 0.66524096f}, {"b", 0.24472847f}, {"a", 0.09003057f}}},
        {"equal logits keep the candidate order", {5, 5, 3}, {{2, "z"}, {1, "y"}, {0, "x"}},
         {{"y", 0.46831053f}, {"x", 0.46831053f}, {"z", 0.06337894f}}},
        {"ids outside the row and logits that are not finite are skipped", {1, nan, inf, 1},
         {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, "e"}, {-1, "f"}}, {{"a", 0.5f}, {"d", 0.5f}}},
        {"nothing left", {nan}, {{0, "a"}, {7, "b"}}, {}},
        {"no candidates", {1, 2}, {}, {}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        const auto scores = SenseVoiceTagScoring::score(example.row, example.candidates);
        // Sizes are asserted first so the loop below never indexes past either list.
        ASSERT_EQ(scores.size(), example.scores.size());
        float sum = 0.0f;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            EXPECT_EQ(scores[i].tag, example.scores[i].tag);
            EXPECT_NEAR(scores[i].probability, example.scores[i].probability, 1e-6);
            sum += scores[i].probability;
        }
        // An empty result has no sum to check, so only non-empty results must add up to 1.
        if (!scores.empty()) {
            EXPECT_NEAR(sum, 1.0f, 1e-6);
        }
    }

    SenseVoiceTagScoring::Candidates candidates;
    candidates.language = {{0, "zh"}};
    candidates.emotion = {{1, "HAPPY"}};
    candidates.event = {{2, "Speech"}};
    const std::vector<float> row = {1, 2, 3};
    // Zero or two rows give the empty scores, while four rows give a list of each kind.
    EXPECT_EQ(SenseVoiceTagScoring::scores({row, row}, candidates), SenseVoiceTagScores::empty);
    EXPECT_EQ(SenseVoiceTagScoring::scores({}, candidates), SenseVoiceTagScores::empty);
    const auto scores = SenseVoiceTagScoring::scores({row, row, row, {9, 9, 9}}, candidates);
    // With one candidate per list, each probability is 1 whatever logits the rows hold.
    EXPECT_EQ(scores, (SenseVoiceTagScores{{{"zh", 1.0f}}, {{"HAPPY", 1.0f}}, {{"Speech", 1.0f}}}));
}

// Pieces of one recording: each list averaged by the pieces' weights over the pieces that scored it.
TEST(SenseVoiceTagScoring, PiecesOfARecordingAreAveragedByTheirLength) {
    SenseVoiceTagScoring::Candidates candidates;
    candidates.language = {{3, "en"}, {5, "zh"}};
    candidates.emotion = {{7, "HAPPY"}, {8, "SAD"}};
    candidates.event = {{9, "Speech"}};
    const SenseVoiceTagScores first{{{"en", 0.8f}, {"zh", 0.2f}}, {{"HAPPY", 0.9f}, {"SAD", 0.1f}}, {{"Speech", 1.0f}}};
    // The second piece has no event scores, so only the first piece's weight counts for events.
    const SenseVoiceTagScores second{{{"zh", 0.6f}, {"en", 0.4f}}, {{"SAD", 0.7f}, {"HAPPY", 0.3f}}, {}};
    const auto got = SenseVoiceTagScoring::combined({first, second}, {1.0, 3.0}, candidates);
    // en (0.8 + 1.2) / 4 = zh (0.2 + 1.8) / 4: equal, in candidate order; SAD 2.2 / 4 over HAPPY 1.8 / 4;
    // the second piece scored no event, so the first alone decides it.
    const std::vector<SenseVoiceTagScore> language{{"en", 0.5f}, {"zh", 0.5f}}, emotion{{"SAD", 0.55f}, {"HAPPY", 0.45f}};
    // Sizes are asserted before the loop indexes both lists.
    ASSERT_EQ(got.language.size(), 2u);
    ASSERT_EQ(got.emotion.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got.language[i].tag, language[i].tag);
        EXPECT_NEAR(got.language[i].probability, language[i].probability, 1e-6);
        EXPECT_EQ(got.emotion[i].tag, emotion[i].tag);
        EXPECT_NEAR(got.emotion[i].probability, emotion[i].probability, 1e-6);
    }
    EXPECT_EQ(got.event, (std::vector<SenseVoiceTagScore>{{"Speech", 1.0f}}));
    // Pieces that all scored nothing combine to the empty scores rather than to zero
    // probabilities.
    EXPECT_EQ(SenseVoiceTagScoring::combined({SenseVoiceTagScores::empty, SenseVoiceTagScores::empty}, {1.0, 1.0}, candidates),
              SenseVoiceTagScores::empty);
}

// The cases show a tag is `<|name|>` with no `|` inside, found anywhere in the text. `<||>` counts
// as a tag with an empty name, and an unclosed `<|f` stays text. Spaces and a tab around the text
// are trimmed, while a newline before a tag is kept.
TEST(SenseVoiceManagerRules, TagsLanguageAndCtcCollapse) {
    struct Case {
        std::string raw;
        std::vector<std::string> tags;
        std::string text;
        std::optional<std::string> language;
    };
    const std::vector<Case> cases = {
        {"<|en|><|NEUTRAL|><|Speech|> hello world", {"en", "NEUTRAL", "Speech"}, "hello world", "en"},
        // Neither tag names a language: there is none (not the first tag).
        {"<|HAPPY|><|Speech|>ok", {"HAPPY", "Speech"}, "ok", std::nullopt},
        {"<|Speech|><|yue|><|zh|>x", {"Speech", "yue", "zh"}, "x", "yue"},
        {"  plain text\t", {}, "plain text", std::nullopt},
        {"a<|b|c|>d<||>e<|f", {"", }, "a<|b|c|>de<|f", std::nullopt},
        {"<|nospeech|><|woitn|>", {"nospeech", "woitn"}, "", "nospeech"},
        {"line\n<|en|>", {"en"}, "line\n", "en"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.raw);
        const auto [tags, text] = SenseVoiceManager::splitTags(example.raw);
        EXPECT_EQ(tags, example.tags);
        EXPECT_EQ(text, example.text);
        // The language is the first tag that names one: yue wins over the later zh, nospeech
        // counts, and emotions or events never do.
        EXPECT_EQ(SenseVoiceManager::languageOf(tags), example.language);
    }
    // Repeats merge and 0 is dropped: 5, 5 become one 5, the 0 ends that run, and the next 5
    // starts another, giving 5, 5, 7.
    EXPECT_EQ(SenseVoiceManager::collapse({5, 5, 0, 5, 7, 7}), (std::vector<int>{5, 5, 7}));
    EXPECT_EQ(SenseVoiceManager::collapse({0, 0, 3, 0, 0}), (std::vector<int>{3}));
    EXPECT_TRUE(SenseVoiceManager::collapse({}).empty());
    // A frame count takes the smallest bucket that holds it: 129 goes to 256, and 2000, beyond
    // every bucket, gets 1800.
    EXPECT_EQ(SenseVoiceConfig::pickBucket(128), 128);
    EXPECT_EQ(SenseVoiceConfig::pickBucket(129), 256);
    EXPECT_EQ(SenseVoiceConfig::pickBucket(2000), 1800);
}

// The tiny encoder as a repository folder, and its NumPy reference.
class SenseVoiceOnnxTest : public ::testing::Test {
protected:
    // Tests are skipped, not failed, without the audio tools or Python; the generator's output
    // folder then supplies every graph and the vocabulary.
    void SetUp() override {
        if (const auto why = testsupport::missingAudioTools(); !why.empty()) GTEST_SKIP() << why;
        if (const auto why = tinyrecognizers::missingPython(); !why.empty()) GTEST_SKIP() << why;
        const auto made = tinyrecognizers::generated("tiny_sensevoice.py");
        ASSERT_TRUE(made) << "the tiny SenseVoice generator failed";
        graphs_ = *made;
    }

    // The encoder accepts `frames` as enumerated shapes (one fixed shape when there is one; the graph's
    // own range when none).
    fs::path writeFolder(const fs::path& folder, const std::vector<std::int64_t>& frames = {128, 256},
                         const std::string& encoder = "SenseVoiceSmall") const {
        fs::create_directories(folder);
        tinyrecognizers::writePreprocessor(graphs_, folder, "SenseVoicePreprocessor");
        tinyrecognizers::writeOnnxModel(graphs_ / "Encoder.onnx", folder, encoder, [&](platform::MLModelDescription& d) {
            auto& constraint = *d.inputDescriptionsByName.at("speech").multiArrayConstraint;
            // An empty list leaves the graph's own constraint on the speech input untouched.
            if (frames.empty()) return;
            constraint.shape = {1, frames.front(), 560};
            // Clearing the constraint leaves the first count as the only accepted shape; several
            // counts become enumerated shapes with the first as the declared default.
            constraint.shapeConstraint = {};
            if (frames.size() == 1) return;  // unspecified: the declared shape only
            constraint.shapeConstraint.type = platform::MLMultiArrayShapeConstraintType::enumerated;
            for (const auto count : frames) constraint.shapeConstraint.enumeratedShapes.push_back({1, count, 560});
        });
        fs::copy_file(graphs_ / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
        return folder;
    }

    // Runs the fixture's reference mode on the samples written to disk, passing the buckets as a
    // comma list and each window as `start:end`, and parses its JSON answer.
    nlohmann::json reference(const std::vector<float>& audio, const std::vector<murmel::QuietCuts::Range>& windows,
                             const std::vector<int>& buckets, int language = 0, int textNorm = 15) const {
        const auto samples = directory_ / "samples.f32";
        tinyrecognizers::writeSamples(samples, audio);
        std::string bucketList;
        for (const int bucket : buckets) bucketList += (bucketList.empty() ? "" : ",") + std::to_string(bucket);
        std::vector<std::string> command = {"/usr/bin/python3", tinyrecognizers::fixture("tiny_sensevoice.py").string(), "reference",
                                            graphs_.string(), samples.string(), std::to_string(language),
                                            std::to_string(textNorm), bucketList};
        for (const auto& window : windows) command.push_back(std::to_string(window.start) + ":" + std::to_string(window.end));
        const auto result = testsupport::runCommand(command);
        // A failing run is reported but not asserted, so the output is still parsed and later
        // checks show what came back.
        EXPECT_EQ(result.status, 0);
        return platform::parseJSON(result.output);
    }

    static void expectScores(const std::vector<SenseVoiceTagScore>& got, const nlohmann::json& expected) {
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].tag, expected[i]["tag"].get<std::string>()) << i;
            // Scores are compared in order, so the ranking as well as each probability must match
            // within 1e-5.
            EXPECT_NEAR(got[i].probability, expected[i]["probability"].get<double>(), 1e-5) << i;
        }
    }

    static void expectTranscription(const murmel::SenseVoiceTranscription& got, const nlohmann::json& expected) {
        // A near tie in the reference could let rounding differences pick another token, so such a
        // reference is flagged before the text is compared.
        EXPECT_GT(expected["margin"].get<double>(), 1e-3) << "the reference's arg-max is too close to a tie";
        EXPECT_EQ(got.text, expected["text"].get<std::string>());
        EXPECT_EQ(got.tags, expected["tags"].get<std::vector<std::string>>());
        if (expected["language"].is_null()) {
            EXPECT_EQ(got.language, std::nullopt);
        } else {
            EXPECT_EQ(got.language, expected["language"].get<std::string>());
        }
        expectScores(got.scores.language, expected["scores"]["language"]);
        expectScores(got.scores.emotion, expected["scores"]["emotion"]);
        expectScores(got.scores.event, expected["scores"]["event"]);
        // `emotion()` and `event()` must be present and name the top entry of each score list.
        ASSERT_TRUE(got.emotion());
        EXPECT_EQ(got.emotion()->tag, expected["scores"]["emotion"][0]["tag"].get<std::string>());
        ASSERT_TRUE(got.event());
        EXPECT_EQ(got.event()->tag, expected["scores"]["event"][0]["tag"].get<std::string>());
    }

    fs::path graphs_;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(SenseVoiceOnnxTest, TranscriptionTagsAndScoresOfSpeechEqualTheNumPyReference) {
    // The default folder accepts 128 and 256 frames, which the manager reports and the reference
    // is given.
    const auto models = SenseVoiceModels::load(writeFolder(directory_ / "repo"), SenseVoiceEncoderPrecision::fp16);
    const auto audio = tinyrecognizers::speech();
    const std::vector<murmel::QuietCuts::Range> whole = {{0, static_cast<std::int64_t>(audio.size())}};
    SenseVoiceManager manager(models, SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
    EXPECT_EQ(manager.encoderFrameCounts(), (std::vector<int>{128, 256}));
    const auto expected = reference(audio, whole, {128, 256});
    // Non-empty tags keep the tag comparison from passing trivially.
    ASSERT_FALSE(expected["tags"].empty());
    expectTranscription(manager.transcribeDetailed(audio), expected);
    EXPECT_EQ(manager.transcribe(audio), expected["text"].get<std::string>());
    const auto file = testsupport::SharedAudio::speech();
    // An audio file gives the same text as its samples resampled by `AudioConverter`.
    EXPECT_EQ(manager.transcribe(file), manager.transcribe(murmel::AudioConverter().resampleAudioFile(file)));

    // Another language and normalisation id reach the encoder.
    SenseVoiceManager english(models, 1, 14);
    // Language 1 and normalisation 14 go to both the manager and the reference, so a match shows
    // the ids reach the encoder.
    expectTranscription(english.transcribeDetailed(audio), reference(audio, whole, {128, 256}, 1, 14));

    // An encoder of one fixed shape pads every input to it.
    SenseVoiceManager fixed(SenseVoiceModels::load(writeFolder(directory_ / "fixed", {600}), SenseVoiceEncoderPrecision::fp16), 0, 15);
    // With one fixed shape of 600 frames, the reference is given 600 as its only bucket.
    EXPECT_EQ(fixed.encoderFrameCounts(), (std::vector<int>{600}));
    expectTranscription(fixed.transcribeDetailed(audio), reference(audio, whole, {600}));
}

TEST_F(SenseVoiceOnnxTest, AudioLongerThanTheLargestFrameCountIsTranscribedWhole) {
    SenseVoiceManager manager(SenseVoiceModels::load(writeFolder(directory_ / "repo"), SenseVoiceEncoderPrecision::fp16), 0, 15);
    // 40 s gives 640000 samples, i.e. 16000 per second.
    const auto audio = tinyrecognizers::longSpeech(40.0);
    // Each window holds at most 256 × 960 = 245760 samples, so 640000 samples need at least three.
    const auto windows = SenseVoiceManager::planWindows(audio, 256);
    ASSERT_EQ(windows.size(), 3u);
    // All windows but the last are bounded, and each one ends where the next starts, so no sample
    // is lost or repeated.
    for (std::size_t i = 0; i + 1 < windows.size(); ++i) {
        EXPECT_LE(windows[i].length(), 256 * 960);
        EXPECT_EQ(windows[i].end, windows[i + 1].start);
    }
    EXPECT_EQ(windows.back().end, static_cast<std::int64_t>(audio.size()));
    const auto expected = reference(audio, windows, {128, 256});
    testsupport::ScopedLogCapture log;
    const auto got = manager.transcribeDetailed(audio);
    EXPECT_EQ(log->messages("SenseVoiceManager"),
              (std::vector<std::string>{"Audio of 640000 samples is transcribed in 3 pieces cut at quiet moments"}));
    expectTranscription(got, expected);
    // One set of tags for the recording, not one per piece, and scores that the later pieces count in.
    const auto firstPiece = reference(audio, {windows.front()}, {128, 256});
    ASSERT_FALSE(firstPiece["tags"].empty());
    EXPECT_EQ(got.tags.size(), firstPiece["tags"].size());
    EXPECT_NE(expected["scores"], firstPiece["scores"]);
}

TEST_F(SenseVoiceOnnxTest, AcceptedFrameCountsComeFromTheSpeechInput) {
    const auto load = [&](const std::string& name, const std::vector<std::int64_t>& frames) {
        const auto folder = writeFolder(directory_ / name, frames);
        return platform::MLModel::load(folder / "SenseVoiceSmall.mlmodelc");
    };
    // Enumerated counts come back sorted with duplicates removed: 512, 128, 256, 128 give 128,
    // 256, 512.
    EXPECT_EQ(SenseVoiceManager::acceptedFrameCounts(*load("enumerated", {512, 128, 256, 128})), (std::vector<int>{128, 256, 512}));
    EXPECT_EQ(SenseVoiceManager::acceptedFrameCounts(*load("fixed", {600})), (std::vector<int>{600}));
    const std::vector<int> fallback = {128, 256, 512, 1024, 1800};
    // Without enumerated or fixed shapes, or without a speech input, the fixed fallback list is
    // returned.
    EXPECT_EQ(SenseVoiceManager::acceptedFrameCounts(*load("range", {})), fallback);
    // A model without a "speech" input: the preprocessor.
    EXPECT_EQ(SenseVoiceManager::acceptedFrameCounts(*platform::MLModel::load(directory_ / "range" / "SenseVoicePreprocessor.mlmodelc")),
              fallback);
}

TEST_F(SenseVoiceOnnxTest, ModelsComeFromTheHubWithTheirVocabulary) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    // Downloads land under the scratch data folder, as the expected path below shows.
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory_ / "data").string());
    const auto published = writeFolder(directory_ / "published");
    // An int8 copy is published too, so the later int8 load has a file to fetch.
    fs::copy(published / "SenseVoiceSmall.mlmodelc", published / "SenseVoiceSmall_int8.mlmodelc", fs::copy_options::recursive);
    const std::string remote = murmel::Repo(murmel::Repo::senseVoiceSmall).remotePath();
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (entry.is_regular_file()) {
            hub.addFile(remote, fs::relative(entry.path(), published).generic_string(), tinyrecognizers::fileText(entry.path()));
        }
    }

    testsupport::ScopedLogCapture log;
    const auto folder = SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16);
    EXPECT_EQ(folder, directory_ / "data" / "Murmel" / "Models" / "sensevoice-small");
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));
    // An fp16 download leaves the int8 encoder behind, although the hub has it.
    EXPECT_FALSE(fs::exists(folder / "SenseVoiceSmall_int8.mlmodelc"));  // the variant picks the encoder
    EXPECT_EQ(log->messages("SenseVoiceModels"),
              (std::vector<std::string>{"Downloading SenseVoice models from HuggingFace...", "Successfully downloaded SenseVoice models"}));
    hub.clearRequests();
    // A second download finds the files present and sends no request to the hub.
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16), folder);
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(log->messages("SenseVoiceModels").back(), "SenseVoice models already present at: " + folder.string());

    // Loading int8 fetches the missing int8 encoder and uses the default language 0 and
    // normalisation 15.
    const auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8);
    EXPECT_TRUE(fs::exists(folder / "SenseVoiceSmall_int8.mlmodelc"));
    EXPECT_EQ(manager->language(), 0);
    EXPECT_EQ(manager->textNorm(), 15);
    EXPECT_EQ(log->messages("SenseVoiceModels").back(), "Loaded SenseVoice (encoder: int8, vocab: 51)");
    const auto audio = tinyrecognizers::speech();
    EXPECT_EQ(manager->transcribe(audio), reference(audio, {{0, static_cast<std::int64_t>(audio.size())}}, {128, 256})["text"]);
}

TEST_F(SenseVoiceOnnxTest, ModelFilesPrecisionsPackagesAndVocabularyForms) {
    const auto folder = writeFolder(directory_ / "repo");
    EXPECT_EQ(murmel::senseVoiceEncoderPrecision("fp32"), SenseVoiceEncoderPrecision::fp32);
    // Precision names are matched case-sensitively.
    EXPECT_EQ(murmel::senseVoiceEncoderPrecision("FP16"), std::nullopt);
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::int8));
    EXPECT_EQ(SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision::fp32),
              (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc", "vocab.json"}));

    // The load must throw `ASRError` with exactly `message`; returning normally is a failure.
    const auto expectFailure = [&](SenseVoiceEncoderPrecision precision, const std::string& message) {
        try {
            SenseVoiceModels::load(folder, precision);
            ADD_FAILURE() << "loaded";
        } catch (const murmel::ASRError& error) {
            EXPECT_EQ(error.message(), message);
        }
    };
    expectFailure(SenseVoiceEncoderPrecision::fp32, "SenseVoice model not found: SenseVoiceSmall_fp32");

    // The encoder only as a package loads by compiling it; a leftover partial file makes a folder incomplete.
    const auto manifest = platform::MLModelManifest::read(folder / "SenseVoiceSmall.mlmodelc");
    // An fp32 encoder given only as a package folder with the ONNX graph and a manifest loads by
    // compiling it.
    fs::create_directories(folder / "SenseVoiceSmall_fp32.mlpackage");
    fs::copy_file(folder / "SenseVoiceSmall.mlmodelc" / "model.onnx", folder / "SenseVoiceSmall_fp32.mlpackage" / "model.onnx");
    std::ofstream(folder / "SenseVoiceSmall_fp32.mlpackage" / "Manifest.json") << manifest.toJSON();
    const auto fromPackage = SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp32);
    // The fp32 encoder asks for all compute units, the fp16 one for CPU and Neural Engine.
    EXPECT_EQ(fromPackage.encoder->configuration().computeUnits, platform::MLComputeUnits::all);
    EXPECT_EQ(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16).encoder->configuration().computeUnits,
              platform::MLComputeUnits::cpuAndNeuralEngine);
    // A leftover partial file inside the compiled folder makes the set count as missing until it
    // is removed.
    std::ofstream(folder / "SenseVoiceSmall.mlmodelc" / "weights.partial") << "x";
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));
    fs::remove(folder / "SenseVoiceSmall.mlmodelc" / "weights.partial");

    testsupport::ScopedLogCapture log;
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> vocabularies = {
        {R"(["a", "b", "c"])", 3}, {R"({"0": "a", "7": "b", "x": "c"})", 2}, {"[]", 0}, {"5", std::nullopt}, {"{", std::nullopt}};
    for (const auto& [json, size] : vocabularies) {
        SCOPED_TRACE(json);
        std::ofstream(folder / "vocab.json", std::ios::trunc) << json;
        if (!size) {
            expectFailure(SenseVoiceEncoderPrecision::fp16, "Failed to parse vocab.json (expected array or dict)");
            continue;
        }
        EXPECT_EQ(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16).vocabulary.size(), *size);
    }
    // The last successful load was the empty array, so the log reports a vocabulary of 0.
    EXPECT_EQ(log->messages("SenseVoiceModels").back(), "Loaded SenseVoice (encoder: fp16, vocab: 0)");
    fs::remove(folder / "vocab.json");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));
    // Without `vocab.json` the load fails with a filesystem error rather than `ASRError`.
    EXPECT_THROW(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16), fs::filesystem_error);
}

}  // namespace sensevoice_tests
