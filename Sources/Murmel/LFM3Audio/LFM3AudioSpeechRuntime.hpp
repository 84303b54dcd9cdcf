#pragma once
// What speech synthesis keeps for the lifetime of a manager: the depth decoder, the codebook embedding,
// the codec worker, the presence history and the noise scratch, with the sampling settings; and the
// voice, result and external depth-model types of the synthesis.
#include "Murmel/LFM3Audio/LFM3AudioCodec.hpp"
#include "Murmel/LFM3Audio/LFM3AudioDepthDecoder.hpp"
#include "Murmel/LFM3Audio/LFM3AudioSpeechModels.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

enum class LFM3AudioVoice { female, male };

// "female", "male".
std::string rawValue(LFM3AudioVoice voice);
// The voice whose raw value is `rawValue`; nothing for any other text.
std::optional<LFM3AudioVoice> lfm3AudioVoice(const std::string& rawValue);
// Both voices, female first.
const std::vector<LFM3AudioVoice>& allLFM3AudioVoices();

struct LFM3AudioSynthesis {
    std::vector<float> samples;                // 24 kHz mono
    int sampleRate = 24000;
    int frames = 0;                            // audio frames generated, end-of-audio frames not counted
    bool finished = false;                     // the model ended the utterance (not a limit)
    double processingTime = 0;                 // seconds from obtaining the lock to the end
    std::optional<double> firstAudioLatency;   // seconds to the first decoded samples

    double duration() const { return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0; }
    double rtfx() const { return processingTime > 0 ? duration() / processingTime : 0; }
};

// A depth decoder of another runtime: the twelve codes of one frame from the hidden row (2048 halves),
// the frame's draw and the presence mask (24204 halves). Calls come one at a time.
class LFM3AudioDepthModel {
public:
    virtual ~LFM3AudioDepthModel() = default;
    virtual std::vector<std::int32_t> frame(const std::vector<std::uint16_t>& hidden, const LFM3AudioDepthFrame& frame,
                                            const std::vector<std::uint16_t>& mask) = 0;
};

class LFM3AudioSpeechRuntime {
public:
    // Throws the depth decoder's and codec worker's construction errors, and LFM3AudioError::invalidModel
    // ("no depth decoder loaded") when there is neither a Core ML depth decoder nor `coreAIDepth`.
    LFM3AudioSpeechRuntime(const LFM3AudioSpeechModels& models, std::shared_ptr<LFM3AudioDepthModel> coreAIDepth);

    LFM3AudioSpeechModels models;
    LFM3AudioSpeechSampling sampling{1.0f, 128, 1.1f, 4096};
    std::unique_ptr<LFM3AudioDepthDecoder> coreMLDepth;
    std::shared_ptr<LFM3AudioDepthModel> coreAIDepth;
    LFM3AudioCodebookEmbedding codebook;
    std::shared_ptr<LFM3AudioCodecWorker> codecWorker;
    LFM3AudioPresenceHistory history;
    std::vector<float> uniforms;
};

}  // namespace murmel
