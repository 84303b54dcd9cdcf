#pragma once
// A scripted Parakeet TDT model set for exact end-to-end results. The preprocessor computes the real
// log-mel spectrogram of the declared samples; the encoder pools each 8 mel frames into one encoder
// frame whose channel 0 is the frame index and channel 1 the loudest band's mean log-mel; the joint
// emits the token that a ground-truth timeline places at a frame when that frame is loud, and a blank
// of one frame otherwise. So a recording with sound at the timeline's frames decodes to its text, and
// silence decodes to nothing.
//
// `emptyUnlessFullMel` makes the encoder answer silence unless every mel frame is declared valid,
// which is how a model that misses speech under the actual lengths looks to the recogniser.
#include "Murmel/ASR/AsrModelVersion.hpp"
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TestHub.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace asrtest {

using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLFeatureProvider;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

inline constexpr auto f32 = MLMultiArrayDataType::float32;
inline constexpr auto i32 = MLMultiArrayDataType::int32;
inline constexpr int melBands = 80;
inline constexpr int windowMelFrames = 1501;
inline constexpr int windowEncoderFrames = 188;
inline constexpr int encoderWidth = 1024;  // the width the decoder expects of these versions
inline constexpr float loudThreshold = -5.0f;

// Token id to piece for ids 0 ... blank − 1: the timeline's pieces where given, "<i>" elsewhere.
inline std::string vocabularyJSON(int blank, const std::map<int, std::string>& pieces) {
    std::string json = "[";
    for (int id = 0; id < blank; ++id) {
        const auto found = pieces.find(id);
        json += (id ? "," : "") + std::string("\"") + (found != pieces.end() ? found->second : "<" + std::to_string(id) + ">") + "\"";
    }
    return json + "]";
}

// A tone of `amplitude` over encoder frames [frame − 1, frame + 1] of a silent recording.
inline void addBurst(std::vector<float>& samples, int frame, float amplitude = 0.5f) {
    const int begin = std::max(0, (frame - 1) * 1280);
    const int end = std::min(static_cast<int>(samples.size()), (frame + 2) * 1280);
    for (int i = begin; i < end; ++i) samples[i] = amplitude * std::sin(2.0f * 3.14159265f * 1000.0f * i / 16000.0f);
}

// A tone of `frequency` Hz filling exactly encoder frame `frame` of a recording.
inline void addTone(std::vector<float>& samples, int frame, float frequency, float amplitude = 0.5f) {
    const int begin = frame * 1280;
    const int end = std::min(static_cast<int>(samples.size()), begin + 1280);
    for (int i = begin; i < end; ++i) samples[i] = amplitude * std::sin(2.0f * 3.14159265f * frequency * i / 16000.0f);
}

class ScriptedAsrSet {
public:
    struct Options {
        int blank = 8192;
        std::map<int, int> timeline;        // encoder frame -> token
        std::map<int, std::string> pieces;  // token -> piece
        float confidence = 0.9f;
        bool emptyUnlessFullMel = false;
    };

    // The mel band in which a tone of `frequency` Hz is loudest.
    static int dominantBand(float frequency) {
        std::vector<float> tone(3200);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * frequency * i / 16000.0f);
        AudioMel mel;
        const auto flat = mel.spectrogram.computeFlat(std::span<const float>(tone), 0.0f);
        int best = 0;
        float loudest = -1e9f;
        for (int b = 0; b < melBands; ++b) {
            const float value = flat.mel[b * flat.numFrames + flat.numFrames / 2];
            if (value > loudest) {
                loudest = value;
                best = b;
            }
        }
        return best;
    }

    explicit ScriptedAsrSet(Options options) : options_(std::make_shared<Options>(std::move(options))) {
        preprocessor = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("audio_signal", {1, 240000}, f32))
                .addInput(MLFeatureDescription::multiArray("audio_length", {1}, i32))
                .addOutput(MLFeatureDescription::multiArray("mel", {1, melBands, windowMelFrames}, f32))
                .addOutput(MLFeatureDescription::multiArray("mel_length", {1}, i32)),
            [](const MLFeatureProvider& in, platform::MLState*) {
                const auto audio = in.featureValue("audio_signal")->multiArrayValue()->floatValues();
                const int declared = static_cast<int>(in.featureValue("audio_length")->multiArrayValue()->value(0));
                AudioMel mel;
                const auto flat = mel.spectrogram.computeFlat(
                    std::span<const float>(audio.data(), std::min<std::size_t>(declared, audio.size())), 0.0f);
                auto out = MLMultiArray::make({1, melBands, windowMelFrames}, f32);
                const int frames = std::min(flat.melLength, windowMelFrames);
                float* data = out->data<float>();
                std::fill(data, data + melBands * windowMelFrames, std::log(std::pow(2.0f, -24.0f)));
                for (int b = 0; b < melBands; ++b) {
                    for (int t = 0; t < frames; ++t) data[b * windowMelFrames + t] = flat.mel[b * flat.numFrames + t];
                }
                return MLFeatureDictionary{{"mel", out},
                                           {"mel_length", MLMultiArray::make({1}, i32, {static_cast<double>(frames)})}};
            });
        encoder = std::make_unique<testsupport::ScriptedModel>(encoderDescription(windowMelFrames, windowEncoderFrames),
                                                               encoderBody(options_, windowEncoderFrames, nullptr, onEncode_));
        decoder = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("targets", {1, 1}, i32))
                .addInput(MLFeatureDescription::multiArray("target_length", {1}, i32))
                .addInput(MLFeatureDescription::multiArray("h_in", {2, 1, 640}, f32))
                .addInput(MLFeatureDescription::multiArray("c_in", {2, 1, 640}, f32))
                .addOutput(MLFeatureDescription::multiArray("decoder", {1, 640, 1}, f32))
                .addOutput(MLFeatureDescription::multiArray("h_out", {2, 1, 640}, f32))
                .addOutput(MLFeatureDescription::multiArray("c_out", {2, 1, 640}, f32)),
            [](const MLFeatureProvider& in, platform::MLState*) {
                const int token = static_cast<int>(in.featureValue("targets")->multiArrayValue()->value(0));
                auto hidden = MLMultiArray::make({2, 1, 640}, f32);
                hidden->copyValues(*in.featureValue("h_in")->multiArrayValue());
                hidden->setValue(0, hidden->value(0) + 1);  // counts the runs
                auto cell = MLMultiArray::make({2, 1, 640}, f32);
                cell->copyValues(*in.featureValue("c_in")->multiArrayValue());
                cell->setValue(0, token);
                auto projection = MLMultiArray::make({1, 640, 1}, f32);
                for (int k = 0; k < 640; ++k) projection->setValue(k, token);
                return MLFeatureDictionary{{"decoder", projection}, {"h_out", hidden}, {"c_out", cell}};
            });
        joint = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("encoder_step", {1, encoderWidth, 1}, f32))
                .addInput(MLFeatureDescription::multiArray("decoder_step", {1, 640, 1}, f32))
                .addOutput(MLFeatureDescription::multiArray("token_id", {1, 1, 1}, i32))
                .addOutput(MLFeatureDescription::multiArray("token_prob", {1, 1, 1}, f32))
                .addOutput(MLFeatureDescription::multiArray("duration", {1, 1, 1}, i32)),
            [options = options_, bands = bands_](const MLFeatureProvider& in, platform::MLState*) {
                const auto& step = *in.featureValue("encoder_step")->multiArrayValue();
                const int frame = static_cast<int>(step.value(0));
                const bool loud = step.value(1) > loudThreshold;
                const bool byBand = !bands->empty();
                const auto& table = byBand ? *bands : options->timeline;
                const auto found = table.find(byBand ? static_cast<int>(step.value(2)) : frame);
                // In band mode a token just fed is not emitted again, as a trained joint would not
                // repeat a word when the last frames of a window are probed again.
                const int previous = static_cast<int>(in.featureValue("decoder_step")->multiArrayValue()->value(0));
                const bool emit = loud && found != table.end() && !(byBand && previous == found->second);
                const int token = emit ? found->second : options->blank;
                return MLFeatureDictionary{
                    {"token_id", MLMultiArray::make({1, 1, 1}, i32, {static_cast<double>(token)})},
                    {"token_prob", MLMultiArray::make({1, 1, 1}, f32, {emit ? options->confidence : 0.99})},
                    {"duration", MLMultiArray::make({1, 1, 1}, i32, {1.0})}};
            });
    }

    // An encoder over `melFrames` mel frames giving `encoderFrames` frames.
    static MLModelDescription encoderDescription(int melFrames, int encoderFrames) {
        return MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("mel", {1, melBands, melFrames}, f32))
            .addInput(MLFeatureDescription::multiArray("mel_length", {1}, i32))
            .addOutput(MLFeatureDescription::multiArray("encoder", {1, encoderWidth, encoderFrames}, f32))
            .addOutput(MLFeatureDescription::multiArray("encoder_length", {1}, i32));
    }

    static testsupport::ScriptedBody encoderBody(std::shared_ptr<Options> options, int encoderFrames,
                                                 std::shared_ptr<std::atomic<int>> calls = nullptr,
                                                 std::shared_ptr<std::function<void()>> onEncode = nullptr) {
        return [options, encoderFrames, calls, onEncode](const MLFeatureProvider& in, platform::MLState*) {
            if (calls) ++*calls;
            if (onEncode && *onEncode) (*onEncode)();
            const auto& mel = *in.featureValue("mel")->multiArrayValue();
            const int melFrames = static_cast<int>(mel.shape()[2]);
            const int valid = std::min(static_cast<int>(in.featureValue("mel_length")->multiArrayValue()->value(0)), melFrames);
            const bool silenced = options->emptyUnlessFullMel && valid < melFrames;
            auto out = MLMultiArray::make({1, encoderWidth, encoderFrames}, f32);
            for (int f = 0; f < encoderFrames; ++f) {
                float loudest = -100.0f;
                int band = -1;
                for (int b = 0; b < melBands; ++b) {
                    float sum = 0;
                    int n = 0;
                    for (int t = 8 * f; t < std::min(8 * f + 8, valid); ++t, ++n) sum += static_cast<float>(mel.valueAt({0, b, t}));
                    if (n > 0 && sum / static_cast<float>(n) > loudest) {
                        loudest = sum / static_cast<float>(n);
                        band = b;
                    }
                }
                out->setValueAt({0, 0, f}, f);
                out->setValueAt({0, 1, f}, silenced ? -100.0f : loudest);
                out->setValueAt({0, 2, f}, band);
            }
            const int length = std::min(encoderFrames, (valid + 7) / 8);
            return MLFeatureDictionary{{"encoder", out},
                                       {"encoder_length", MLMultiArray::make({1}, i32, {static_cast<double>(length)})}};
        };
    }

    // Writes the set's bundles (by the version's file names) and vocabulary into `folder`.
    void writeTo(const std::filesystem::path& folder, murmel::AsrModelVersion version = murmel::AsrModelVersion::ultra) const {
        std::filesystem::create_directories(folder);
        preprocessor->writeCompiled(folder, "Preprocessor.mlmodelc");
        encoder->writeCompiled(folder, murmel::encoderFile(version));
        decoder->writeCompiled(folder, murmel::decoderFile(version));
        joint->writeCompiled(folder, murmel::jointFile(version));
        std::ofstream(folder / murmel::vocabularyFile(version)) << vocabularyJSON(options_->blank, options_->pieces);
    }

    // Publishes every file of the set (written to a scratch folder) on `hub` under `remote`.
    void publish(testsupport::TestHub& hub, const std::string& remote, const std::filesystem::path& scratch,
                 murmel::AsrModelVersion version = murmel::AsrModelVersion::ultra, const std::string& revision = "main") const {
        writeTo(scratch, version);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            hub.addFile(remote, std::filesystem::relative(entry.path(), scratch).generic_string(), std::move(content),
                        false, revision);
        }
    }

    Options& options() { return *options_; }
    // Loudest mel band -> token; when not empty it replaces the timeline, so a tone of a given pitch
    // decodes to the same token wherever a window places it (long recordings). A token is then never
    // emitted twice in a row.
    std::map<int, int>& bandTokens() { return *bands_; }
    // Called on the decoding thread at every run of the set's encoder (set it while no decode runs).
    std::function<void()>& onEncode() { return *onEncode_; }

    std::unique_ptr<testsupport::ScriptedModel> preprocessor, encoder, decoder, joint;

private:
    // The log-mel front end of the preprocessor: 80 bands, 25 ms windows every 10 ms.
    struct AudioMel {
        murmel::AudioMelSpectrogram spectrogram{16000, melBands, 512, 160, 400, 0.97f, 1, std::pow(2.0f, -24.0f),
                                                murmel::AudioMelSpectrogram::LogFloorMode::additive, false};
    };

    std::shared_ptr<Options> options_;
    std::shared_ptr<std::map<int, int>> bands_ = std::make_shared<std::map<int, int>>();
    std::shared_ptr<std::function<void()>> onEncode_ = std::make_shared<std::function<void()>>();
};

}  // namespace asrtest
