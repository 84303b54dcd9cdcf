/*
 * Allocates, copies and refreshes the prediction network's carried memory. The constructor checks
 * the layer count and makes two zeroed aligned Float32 arrays. make turns the constructor's
 * failures into an ASR processing error. from builds fresh arrays holding the source's values.
 * update swaps in the arrays a decoder prediction returned.
 */
#include "Murmel/ASR/TDT/TdtDecoderState.hpp"

#include "Murmel/Shared/ANEMemoryUtils.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/CoreMLExtensions.hpp"

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

TdtDecoderState::TdtDecoderState(int decoderLayers) {
    // Checked before any allocation, so 0 or a negative layer count throws without touching
    // memory.
    if (decoderLayers < 1) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    const ANEMemoryUtils::Shape shape{decoderLayers, 1, hiddenSize};
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    resetData(*hiddenState, 0);
    resetData(*cellState, 0);
}

TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& failure) {
        // The state is made at the start of a dictation: failing that one call is enough, the process
        // and its other recognisers go on.
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + failure.what());
    }
}

TdtDecoderState TdtDecoderState::from(const TdtDecoderState& source) {
    // Starts from the private empty state and fills each field it needs below; predictorOutput
    // stays null.
    TdtDecoderState copy;
    auto duplicate = [](const MLMultiArray& array) {
        auto fresh = MLMultiArray::make(array.shape(), MLMultiArrayDataType::float32);
        copyData(*fresh, array);
        return fresh;
    };
    copy.hiddenState = duplicate(*source.hiddenState);
    copy.cellState = duplicate(*source.cellState);
    // With lastToken copied but no saved output, a decode from the copy feeds lastToken to the
    // prediction network before its first joint call.
    copy.lastToken = source.lastToken;
    copy.timeJump = source.timeJump;
    return copy;
}

void TdtDecoderState::update(const platform::MLFeatureProvider& decoderOutput) {
    if (auto value = decoderOutput.featureValue("h_out"); value && value->multiArrayValue()) {
        hiddenState = value->multiArrayValue();
    }
    if (auto value = decoderOutput.featureValue("c_out"); value && value->multiArrayValue()) {
        cellState = value->multiArrayValue();
    }
}

}  // namespace murmel
