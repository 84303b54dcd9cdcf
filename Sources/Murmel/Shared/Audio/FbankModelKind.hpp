#pragma once
// The model kind "fbank": a compiled model folder ("SenseVoicePreprocessor.mlmodelc",
// "ParaformerPreprocessor.mlmodelc") whose model is the filter-bank front end itself, so the
// recognisers' preprocessors need no network weights here. Input "waveform" [1, N] (Float32), output
// "features" [1, T, melBins × lfrM] (Float32). The manifest's parameters are a JSON object whose
// members override the front end's defaults (FbankFrontEndConfig):
//
//   {"sampleRate": 16000, "frameLength": 400, "frameShift": 160, "fftLength": 512, "melBins": 80,
//    "lowFrequency": 20, "highFrequency": 0, "preemphasis": 0.97, "removeDcOffset": true,
//    "window": "hamming", "lfrM": 7, "lfrN": 6, "cmvn": "am.mvn"}
//
// "cmvn" names the statistics file in the folder (FbankCmvn); without it the features are not
// normalised.
#include "Murmel/Shared/Audio/FbankFrontEnd.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace platform {
struct MLModelKindContext;
class MLModelImplementation;
}  // namespace platform

namespace murmel {

class FbankModelKind {
public:
    static constexpr const char* kindName = "fbank";

    // Registers the kind with the model runtime; later calls do nothing.
    static void registerKind();

    // The kind's factory. Throws platform::MLModelError (parameters) naming the folder and what is
    // wrong: malformed parameters, a setting out of range, an unreadable or malformed CMVN file, or
    // one whose width does not match the features.
    static std::unique_ptr<platform::MLModelImplementation> load(const platform::MLModelKindContext& context);

    // Writes a compiled folder of this kind: the manifest with `config` as parameters and, with
    // `cmvn`, its statistics as "am.mvn". Returns `folder`. Throws platform::MLModelError (io) when
    // the files cannot be written and std::invalid_argument for a configuration validate() refuses.
    static std::filesystem::path writeCompiledFolder(const std::filesystem::path& folder, const FbankFrontEndConfig& config,
                                                     const std::optional<FbankCmvn>& cmvn);
};

}  // namespace murmel
