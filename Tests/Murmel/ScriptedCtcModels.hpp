#pragma once
// A CTC model set of scripted models for the boosting tests: the encoder answers chosen logits, 150
// frames of 0.1 s for 15 s of audio, over the classes of a rescorer_fixture tokenizer (the blank last),
// and the tokenizer sits in the model cache of a scratch application-support folder.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Murmel/RescorerFixture.hpp"
#include "Platform/Environment.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rescorer_fixture {

struct ScriptedCtcModels {
    // Both the logits matrix and the encoder's output have this many rows, so `say()` ranges must
    // lie within [0, frames].
    static constexpr int frames = 150;

    testsupport::TemporaryDirectory directory;
    // Members initialise in declaration order, so the scratch directory exists and the variable
    // points at it before the constructor body writes the tokenizer into the cache directory.
    platform::Environment::Scoped data{"XDG_DATA_HOME", directory.path().string()};
    Tokens t;
    // One row per frame and one column per class; the encoder reads it at each run, not once at
    // load.
    std::shared_ptr<Matrix> logits;
    // Counted before the failure check, so a run that throws is counted too.
    std::shared_ptr<std::atomic<int>> encoderCalls = std::make_shared<std::atomic<int>>(0);
    // While true, every encoder run throws instead of answering.
    std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<testsupport::ScriptedModel> mel, encoder;
    murmel::CtcModels models;

    explicit ScriptedCtcModels(const std::vector<std::string>& pieces) : t(tokens(pieces)) {
        using platform::MLFeatureDescription;
        using platform::MLMultiArray;
        using platform::MLMultiArrayDataType;
        // The class count is one past the blank id, which makes the blank the last column.
        const auto classes = static_cast<int>(t.blank + 1);
        logits = std::make_shared<Matrix>(frames, std::vector<float>(static_cast<std::size_t>(classes), 0.0f));
        // Every frame starts as a confident blank (10 against 0 elsewhere), so frames no `say()`
        // touches decode to nothing.
        for (auto& row : *logits) row[static_cast<std::size_t>(t.blank)] = 10.0f;
        mel = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("audio", {1, 240000}, MLMultiArrayDataType::float32))
                .addInput(MLFeatureDescription::multiArray("audio_length", {1}, MLMultiArrayDataType::int32))
                .addOutput(MLFeatureDescription::multiArray("melspectrogram_features", {1, 1, 4}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray("mel_length", {1}, MLMultiArrayDataType::int32)),
            [](const platform::MLFeatureProvider&, platform::MLState*) {
                return platform::MLFeatureDictionary{
                    {"melspectrogram_features", MLMultiArray::make({1, 1, 4}, MLMultiArrayDataType::float32)},
                    {"mel_length", MLMultiArray::make({1}, MLMultiArrayDataType::int32, std::vector<double>{4})}};
            });
        // Copies of the shared pointers are captured, so the closure never refers to `this`.
        auto seen = logits;
        auto calls = encoderCalls;
        auto fail = failing;
        encoder = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("melspectrogram_features", {1, 1, 4}, MLMultiArrayDataType::float32))
                .addInput(MLFeatureDescription::multiArray("mel_length", {1}, MLMultiArrayDataType::int32))
                .addOutput(MLFeatureDescription::multiArray("ctc_head_raw_output", {1, frames, classes}, MLMultiArrayDataType::float32)),
            [seen, calls, fail, classes](const platform::MLFeatureProvider&, platform::MLState*) {
                ++*calls;
                if (*fail) throw std::runtime_error("the encoder is out of order");
                auto head = MLMultiArray::make({1, frames, classes}, MLMultiArrayDataType::float32);
                // The whole matrix is copied on every run, so the output reflects the logits as
                // they stand at that call.
                for (int f = 0; f < frames; ++f)
                    for (int c = 0; c < classes; ++c)
                        head->setValueAt({0, f, c}, (*seen)[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)]);
                return platform::MLFeatureDictionary{{"ctc_head_raw_output", head}};
            });
        // Each model is written under its file name in the scratch directory and loaded back into
        // `models`.
        models.melSpectrogram = mel->load(directory.path(), "MelSpectrogram.mlmodelc");
        models.encoder = encoder->load(directory.path(), "AudioEncoder.mlmodelc");
        models.vocabulary = ctcVocabulary(t);
        // The tokenizer goes to the variant's default cache, which lies under the scratch folder
        // set by `data`.
        writeTokenizer(t, murmel::CtcModels::defaultCacheDirectory(murmel::CtcModelVariant::ctc110m));
    }

    // Frames [first, last) say `piece`, its logit `logit` above every other class's 0.
    void say(const std::string& piece, int first, int last, float logit = 10.0f) {
        // For example `say(p, 10, 20)` zeroes rows 10 to 19, the blank column included, and puts
        // 10 in `p`'s column, so those ten frames favour `p` instead of the blank.
        for (int f = first; f < last; ++f) {
            auto& row = (*logits)[static_cast<std::size_t>(f)];
            std::fill(row.begin(), row.end(), 0.0f);
            row[static_cast<std::size_t>(t[piece])] = logit;
        }
    }
};

// 15 s of audio for the scripted set (its content does not matter to the scripted models).
inline const std::vector<float>& fifteenSeconds() {
    // Built once on first call and shared by every caller; 240000 samples match the mel model's
    // declared audio input.
    static const std::vector<float> samples(240000, 0.01f);
    return samples;
}

}  // namespace rescorer_fixture
