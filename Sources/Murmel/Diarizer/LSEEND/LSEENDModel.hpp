#pragma once
// A loaded LS-EEND model: one stateful compiled model whose configuration (LSEENDMetadata) sits in its
// creator metadata under "config". One prediction consumes one chunk of an LSEENDInput, writes the
// chunk's probabilities into the input's output array and the new recurrent memory back into the
// input's state arrays, and returns the probabilities of the chunk's non-warm-up frames. Predictions
// are serialised by the model's own lock, so one model may serve several streams.
#include "Murmel/Diarizer/LSEEND/LSEENDInput.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace murmel {

class LSEENDModel {
public:
    // Loads the compiled model folder. Throws the runtime's load errors unchanged and
    // LSEENDError::initializationFailed for metadata without a "config" text ("No `config` found in
    // model metadata") or with a configuration LSEENDMetadata::decode refuses.
    LSEENDModel(const std::filesystem::path& modelURL, platform::MLComputeUnits computeUnits);
    LSEENDModel(const LSEENDModel&) = delete;
    LSEENDModel& operator=(const LSEENDModel&) = delete;

    const LSEENDMetadata& metadata() const noexcept { return metadata_; }
    const std::shared_ptr<platform::MLModel>& model() const noexcept { return model_; }

    // Runs one chunk: (chunkSize − warmupFrames) × maxSpeakers probabilities, frame-major; empty when no
    // frame is left after the warm-up (the state still advances). Throws the model's errors unchanged (the
    // state arrays then keep their values) and LSEENDError::inferenceFailed for a probability output
    // whose innermost stride is not 1.
    std::vector<float> predict(LSEENDInput& input) const;

    // The variant at the step size from `cacheDirectory` (default: the library's models folder) /
    // "ls-eend/<variant>" / sub-path / step / name.mlmodelc, downloading that folder from the hub when
    // its "coremldata.bin" is missing. A cached folder that fails to load (a download cut short) is
    // deleted, downloaded and loaded once more. Throws the hub's DownloadError and the load errors above;
    // LSEENDError::initializationFailed when the download left no model at the location.
    static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuOnly, ProgressHandler progressHandler = {});

private:
    std::shared_ptr<platform::MLModel> model_;
    LSEENDMetadata metadata_;
    mutable std::mutex lock_;
};

}  // namespace murmel
