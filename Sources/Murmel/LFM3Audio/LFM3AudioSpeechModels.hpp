#pragma once
// The speech-output half of an LFM3-Audio pack: the depth decoder's two functions and tables, the codec
// decoder's functions for 1, 4 and 25 frames per call, the codebook embedding table and the codec head
// (a linear layer to a 641-bin log-magnitude and phase spectrum, and the synthesis window, from which an
// inverse real DFT basis is derived at load). Immutable once loaded; the large tables stay mapped.
#include "Murmel/LFM3Audio/LFM3AudioModels.hpp"
#include "Murmel/LFM3Audio/LFM3AudioTables.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class MLModel;
}  // namespace platform

namespace murmel {

// The codec head: 512 hidden values → 1282 spectrum values (641 log magnitudes, 641 phases) → 1280
// windowed samples.
struct LFM3AudioCodecHead {
    static constexpr int inputs = 512;
    static constexpr int outputs = 1282;
    static constexpr int frameLength = 1280;
    static constexpr std::int64_t fileValues = 658946;

    std::vector<float> linearWeight;  // 1282 rows × 512, row = output value
    std::vector<float> linearBias;    // 1282
    std::vector<float> basis;         // 1282 rows × 1280: the windowed inverse real DFT, scaled by 1/1280
    std::vector<float> window;        // 1280

    // Reads exactly 658,946 floats ("codec_head.f32.bin") and builds the basis. Throws
    // LFM3AudioError::modelNotFound (the file name) when missing, invalidModel ("<name> is <n> bytes,
    // expected 2635784") for another size.
    explicit LFM3AudioCodecHead(const std::filesystem::path& url);
    LFM3AudioCodecHead() = default;
};

// The depth decoder's sampling settings; the speech runtime uses temperature 1, top-k 128, penalty 1.1,
// window 4096.
struct LFM3AudioSpeechSampling {
    float temperature = 0;  // 0: greedy
    int topK = 0;           // ≤ 0 or ≥ 2017: no cut
    float penalty = 0;      // presence penalty; 1: none
    int window = 0;         // frames the presence history spans
};

struct LFM3AudioSpeechModels {
    static constexpr std::int64_t depthTablesBytes = 49571840;
    static constexpr std::int64_t codebookBytes = 99139584;

    struct Depth {
        enum class Kind { coreML, coreAI };
        Kind kind = Kind::coreML;
        std::shared_ptr<platform::MLModel> depthIn;    // coreML: "depth_in"
        std::shared_ptr<platform::MLModel> depthPass;  // coreML: "depth_pass"
        LFM3AudioBytes tables;                          // coreML: 24205 rows × 1024 halves
        std::filesystem::path bundle;                   // coreAI
    };

    Depth depth;
    std::map<int, std::shared_ptr<platform::MLModel>> codec;  // frames per call: 1, 4, 25
    LFM3AudioBytes codebook;                                   // 24204 rows × 2048 halves
    std::shared_ptr<const LFM3AudioCodecHead> codecHead;

    // Loads the set from the pack folder: "CodecDecoder-fp16" functions f1, f4, f25 (codec units); unless a
    // Core AI depth bundle is given, "DepthDecoder-fp16" functions depth_in and depth_pass (depth units) and
    // the mapped "assets/depth_tables.f16.bin"; the mapped "assets/codebook_embedding.f16.bin"; the codec
    // head. Throws the model lookup's errors, modelNotFound and invalidModel for the tables.
    static LFM3AudioSpeechModels load(const std::filesystem::path& folder,
                                      const std::optional<std::filesystem::path>& coreAIDepth,
                                      const LFM3AudioComputeUnits& computeUnits);
    // Makes LFM3AudioModels load this set when a pack is loaded with speech. Idempotent.
    static void installLoader();
};

}  // namespace murmel
