#pragma once
// The prediction network's memory carried between the decode calls of one stream. The arrays and the
// saved output are shared references: copying a state shares them, and every decoder run writes the new
// hidden and cell state into these very arrays. Only TdtDecoderState::from makes an independent copy.
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <memory>
#include <optional>

namespace murmel {

struct TdtDecoderState {
    static constexpr int hiddenSize = 640;  // the prediction network's width

    std::shared_ptr<platform::MLMultiArray> hiddenState;      // Float32 [layers, 1, 640], "h_in" / "h_out"
    std::shared_ptr<platform::MLMultiArray> cellState;        // Float32 [layers, 1, 640], "c_in" / "c_out"
    std::optional<int> lastToken;                             // the last non-blank token fed; none before any
    std::shared_ptr<platform::MLMultiArray> predictorOutput;  // saved "decoder" output for lastToken; null when none
    std::optional<int> timeJump;                              // where the next window starts, relative to this one's end

    // A fresh state: zeroed aligned arrays of [decoderLayers, 1, 640]. Throws ANEMemoryError:
    // invalidShape for fewer than 1 layer, allocationFailed when memory cannot be had.
    explicit TdtDecoderState(int decoderLayers);

    // The same; an allocation failure is thrown as ASRError processingFailed with the message
    // "Failed to allocate decoder state: " + the failure's description.
    static TdtDecoderState make(int decoderLayers);

    // An independent copy: new Float32 arrays with the source's shapes and values, lastToken and
    // timeJump copied, no saved output. Throws the array allocation's failure.
    static TdtDecoderState from(const TdtDecoderState& source);

    // After a decoder prediction: hiddenState becomes the "h_out" multi-array and cellState the "c_out"
    // one; a feature that is missing or not a multi-array leaves its array.
    void update(const platform::MLFeatureProvider& decoderOutput);

private:
    TdtDecoderState() = default;
};

}  // namespace murmel
