#pragma once
// Runs the streaming audio encoder: one compiled function per rows-per-call size T, each with its inputs
// and two alternating sets of output backings made once, and the recurrent state (convolution cache and
// attention key and value caches) carried from call to call. Output rows are 2048 half-precision values.
#include "Murmel/LFM3Audio/LFM3AudioEncoderPlanner.hpp"
#include "Murmel/LFM3Audio/LFM3AudioInputs.hpp"

#include "Platform/ML/MLPredictionOptions.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class MLModel;
}  // namespace platform

namespace murmel {

class LFM3AudioCoreMLEncoder {
public:
    static constexpr int rowWidth = 2048;

    // Builds the runner over `models` (rows per call to compiled function). Throws
    // LFM3AudioError::modelNotFound ("AudioEncoder functions") for an empty map, invalidModel for a
    // function whose tensors do not have the shapes its T asks for (validate()), and the array
    // factories' errors.
    explicit LFM3AudioCoreMLEncoder(const std::map<int, std::shared_ptr<platform::MLModel>>& models);

    // Checks that `model` has the inputs and outputs of an encoder function for `tokensPerCall` rows:
    // "mel" 128 × (8T + 8), "m1" 4T + 4, "m2" 2T + 2, "mask" T × (T + 31) values, state inputs "conv", "k",
    // "v" with outputs "conv_out", "k_out", "v_out" of the same shapes, and "emb" of at least T × 2048
    // values. Throws LFM3AudioError::invalidModel naming the function and the tensor.
    static void validate(const platform::MLModel& model, int tokensPerCall);

    // Zeroes the carried state; the next call starts a new stream.
    void resetState();
    // Runs `calls` with the function for `tokensPerCall` rows, appending each call's first outputRows rows
    // to `rows`. Throws modelNotFound ("AudioEncoder function n<T>"), processingFailed ("encoder input size
    // <n> != <m>") and the runtime's prediction errors; rows appended before a failure stay.
    void run(const std::vector<LFM3AudioEncoderCall>& calls, int tokensPerCall, std::vector<std::uint16_t>& rows);
    // The rows of a whole piece of mel frames: ceil(frames / 8) rows, from a reset state, with the
    // smallest batch function that covers the piece in one call (the largest when none does).
    std::vector<std::uint16_t> encode(const LFM3AudioMelBuffer& mel);

private:
    struct Function {
        std::shared_ptr<platform::MLModel> model;
        std::map<std::string, std::shared_ptr<platform::MLMultiArray>> inputs;
        std::array<std::map<std::string, std::shared_ptr<platform::MLMultiArray>>, 2> outputs;
        std::array<std::unique_ptr<LFM3AudioInputs>, 2> providers;
        std::array<platform::MLPredictionOptions, 2> options;
    };

    static void copy(const std::vector<float>& values, platform::MLMultiArray& array);

    std::map<int, Function> functions_;
    std::shared_ptr<platform::MLMultiArray> zeroConv_, zeroK_, zeroV_;
    std::shared_ptr<platform::MLMultiArray> conv_, k_, v_;
    int flip_ = 0;
};

}  // namespace murmel
