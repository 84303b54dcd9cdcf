/*
 * Reads the codec head's float file and precomputes its synthesis basis. Loads a pack's speech
 * set: three codec functions, the depth decoder (Core ML functions and tables, or only a Core AI
 * bundle path), the mapped codebook, and the codec head, shared and immutable.
 */
#include "Murmel/LFM3Audio/LFM3AudioSpeechModels.hpp"

#include "Murmel/ModelNames.hpp"

#include <cmath>

namespace murmel {

LFM3AudioCodecHead::LFM3AudioCodecHead(const std::filesystem::path& url) {
    const auto values = LFM3AudioTables::float32(url, fileValues);
    // The file holds 512 × 1282 = 656,384 weights, then 1282 biases, then the remaining 1280
    // window values.
    const auto weightEnd = values.begin() + inputs * outputs;
    linearWeight.assign(values.begin(), weightEnd);
    linearBias.assign(weightEnd, weightEnd + outputs);
    window.assign(weightEnd + outputs, values.end());

    basis.assign(static_cast<std::size_t>(outputs) * frameLength, 0.0f);
    constexpr double twoPi = 6.283185307179586;
    constexpr int bins = frameLength / 2 + 1;  // 641
    for (int k = 0; k < bins; ++k) {
        const bool edge = k == 0 || k == frameLength / 2;
        for (int n = 0; n < frameLength; ++n) {
            // Reducing k·n modulo 1280 keeps the angle within one turn. Bins 1…639 are doubled
            // because each stands for itself and its mirror bin, while DC and Nyquist are not.
            // Their sine rows (641 and 1281) are never written and stay zero.
            const double angle = twoPi * static_cast<double>((static_cast<std::int64_t>(k) * n) % frameLength) / frameLength;
            const double scale = static_cast<double>(window[n]) / frameLength;
            basis[static_cast<std::size_t>(k) * frameLength + n] = static_cast<float>(std::cos(angle) * (edge ? 1.0 : 2.0) * scale);
            if (!edge) {
                basis[static_cast<std::size_t>(bins + k) * frameLength + n] = static_cast<float>(std::sin(angle) * (scale * -2.0));
            }
        }
    }
}

LFM3AudioSpeechModels LFM3AudioSpeechModels::load(const std::filesystem::path& folder,
                                                  const std::optional<std::filesystem::path>& coreAIDepth,
                                                  const LFM3AudioComputeUnits& units) {
    namespace Names = ModelNames::LFM3Audio;
    LFM3AudioSpeechModels set;
    for (const int frames : {1, 4, 25}) {
        set.codec[frames] = LFM3AudioModels::loadModel(Names::codec, folder, "f" + std::to_string(frames), units.codec);
    }
    // When a Core AI bundle is given, the Core ML depth models and the depth tables are left
    // empty.
    if (!coreAIDepth) {
        set.depth.kind = Depth::Kind::coreML;
        set.depth.depthIn = LFM3AudioModels::loadModel(Names::depthDecoder, folder, "depth_in", units.depthDecoder);
        set.depth.depthPass = LFM3AudioModels::loadModel(Names::depthDecoder, folder, "depth_pass", units.depthDecoder);
        set.depth.tables = LFM3AudioTables::mapped(folder / Names::depthTablesFile, depthTablesBytes);
    } else {
        set.depth.kind = Depth::Kind::coreAI;
        set.depth.bundle = *coreAIDepth;
    }
    set.codebook = LFM3AudioTables::mapped(folder / Names::codebookFile, codebookBytes);
    set.codecHead = std::make_shared<const LFM3AudioCodecHead>(folder / Names::codecHeadFile);
    return set;
}

void LFM3AudioSpeechModels::installLoader() {
    LFM3AudioModels::setSpeechLoader([](const std::filesystem::path& folder, const LFM3AudioComputeUnits& units) {
        // The installed loader never passes a Core AI bundle, so packs loaded through it always
        // get the Core ML depth decoder.
        return std::make_shared<const LFM3AudioSpeechModels>(load(folder, std::nullopt, units));
    });
}

}  // namespace murmel
