#pragma once
// The tiny NeuTTS set of Tests/Fixtures/neutts/tiny_neutts.py (two-layer language-model prefill and
// stateful decode graphs with the engine's feature names and window sizes, a codec graph, tokenizer.json
// and the four speaker references) and the script's NumPy reference.
#include "Murmel/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Murmel/TTS/TinyOnnxSet.hpp"
#include "Support/SileroVadPackage.hpp"

namespace tinyneutts {

namespace fs = std::filesystem;

inline constexpr const char* repository = "Tidewell/neutts-2e-coreml";

// The sizes of the tiny graphs: two layers of 2 heads of 8 values; the window and context as shipped.
inline murmel::NeuTtsModelShape shape() {
    murmel::NeuTtsModelShape s;
    s.layerCount = 2;
    s.kvHeads = 2;
    s.headDim = 8;
    return s;
}

inline fs::path script() { return testsupport::SileroVadPackage::fixturesFolder() / "neutts" / "tiny_neutts.py"; }

inline std::optional<fs::path> generated(std::string& whyNot) { return tinyonnx::generated(script(), whyNot); }
inline void serveRepository(const fs::path& graphs, testsupport::TestHub& hub) { tinyonnx::serveRepository(graphs, hub, repository); }
// See the script for the request's and the result's keys.
inline std::optional<nlohmann::json> reference(const fs::path& graphs, const fs::path& scratch, const nlohmann::json& request) {
    return tinyonnx::reference(script(), graphs, scratch, request);
}

}  // namespace tinyneutts
