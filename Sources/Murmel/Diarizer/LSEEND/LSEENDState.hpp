#pragma once
// The recurrent memory of an LS-EEND model between calls: retention key/value memories and scales of
// the encoder and the attractor decoder, the encoder's convolution cache and the convolution window.
// The model reads the six arrays as inputs and writes its updated memory straight back into them. All
// zeros is the start of a stream. Arrays are 64-byte aligned, innermost dimension padded to 16.
#include "Murmel/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <array>
#include <memory>
#include <vector>

namespace murmel {

struct LSEENDState {
    std::shared_ptr<platform::MLMultiArray> encRetKv;      // [encNLayers, 1, nHeads, headDim, headDim]
    std::shared_ptr<platform::MLMultiArray> encRetScale;   // [encNLayers, 1]
    std::shared_ptr<platform::MLMultiArray> encConvCache;  // [encNLayers, 1, convKernelSize, nUnits]
    std::shared_ptr<platform::MLMultiArray> cnnWindow;     // [1, nUnits, 2 × convDelay]
    std::shared_ptr<platform::MLMultiArray> decRetKv;      // [decNLayers, maxNspks, nHeads, headDim, headDim]
    std::shared_ptr<platform::MLMultiArray> decRetScale;   // [decNLayers, 1]

    // Input and output feature names of the six arrays, in field order.
    static constexpr std::array<const char*, 6> inputNames = {"enc_kv", "enc_scale", "enc_conv_cache",
                                                              "cnn_window", "dec_kv", "dec_scale"};
    static constexpr std::array<const char*, 6> outputNames = {"enc_kv_new", "enc_scale_new", "enc_conv_cache_new",
                                                               "cnn_window_new", "dec_kv_new", "dec_scale_new"};

    // Zero arrays of the metadata's shapes. Throws the allocator's errors.
    explicit LSEENDState(const LSEENDMetadata& metadata);
    LSEENDState(std::shared_ptr<platform::MLMultiArray> encRetKv, std::shared_ptr<platform::MLMultiArray> encRetScale,
                std::shared_ptr<platform::MLMultiArray> encConvCache, std::shared_ptr<platform::MLMultiArray> cnnWindow,
                std::shared_ptr<platform::MLMultiArray> decRetKv, std::shared_ptr<platform::MLMultiArray> decRetScale);

    // The six arrays in field order.
    std::array<std::shared_ptr<platform::MLMultiArray>, 6> arrays() const;
    // Zeros into every array, without reallocating.
    void reset();
    // A deep copy into new arrays. Throws the allocator's errors.
    LSEENDState copy() const;
    // This state's values into `other`'s arrays (same shapes), without allocating.
    void copy(const LSEENDState& other) const;
    // Every value of the six arrays, in field order, row-major (for tests and comparisons).
    std::vector<float> values() const;
};

}  // namespace murmel
