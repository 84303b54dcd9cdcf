#pragma once
// The tiny Chatterbox Nano set of Tests/Fixtures/chatterbox_nano/tiny_chatterbox_nano.py (two-layer T3
// prefill and stateful decode graphs with the engine's feature names and window sizes, flow and vocoder
// graphs of both capacities, the tables, the default voice, a voice of 497 prompt tokens under voices/ and
// the three tokenizer files) and the script's NumPy reference.
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoModels.hpp"
#include "Murmel/TTS/TinyOnnxSet.hpp"
#include "Support/SileroVadPackage.hpp"

namespace tinynano {

namespace fs = std::filesystem;

inline constexpr const char* repository = "Tidewell/chatterbox-nano-coreml";

// The sizes of the tiny graphs: rows of 32, two layers of 4 heads of 8 values, a text table of 283 rows.
inline murmel::ChatterboxNanoModelDimensions dimensions() {
    murmel::ChatterboxNanoModelDimensions d;
    d.hiddenSize = 32;
    d.layerCount = 2;
    d.kvHeads = 4;
    d.headDim = 8;
    d.textEmbRows = 283;
    return d;
}

inline fs::path script() { return testsupport::SileroVadPackage::fixturesFolder() / "chatterbox_nano" / "tiny_chatterbox_nano.py"; }

inline std::optional<fs::path> generated(std::string& whyNot) { return tinyonnx::generated(script(), whyNot); }
using tinyonnx::repositoryFiles;
using tinyonnx::writeRepository;
inline void serveRepository(const fs::path& graphs, testsupport::TestHub& hub) { tinyonnx::serveRepository(graphs, hub, repository); }
// See the script for the request's and the result's keys.
inline std::optional<nlohmann::json> reference(const fs::path& graphs, const fs::path& scratch, const nlohmann::json& request) {
    return tinyonnx::reference(script(), graphs, scratch, request);
}

}  // namespace tinynano
