// InstanceNormalization: each channel of each batch entry normalised over its spatial positions, then
// scaled and shifted per channel. GroupNormalization: the channels of each batch entry cut into groups,
// each group normalised over its channels and positions together, then scaled and shifted per group
// (opset 18-20) or per channel (opset 21, which changed the operator to match the frameworks).
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <algorithm>
#include <cmath>

namespace platform::onnxengine {
namespace {

// The input, scale and bias of a normalisation over channels, checked: Float32, the input [N, C, ...].
struct ChannelNormalizationInputs {
    // References into the context's input tensors, so a value of this struct is only usable while
    // those tensors live.
    const Tensor& x;
    const Tensor& scale;
    const Tensor& bias;
    // The first two dimensions of x. The counts of scale and bias are left to each operator,
    // because instance and group normalisation expect different counts.
    std::int64_t batch;
    std::int64_t channels;
};

// All three element types are checked before the rank, so a wrong type is reported first; an input
// of rank 0 or 1 throws.
ChannelNormalizationInputs channelNormalizationInputs(const KernelContext& context) {
    const Tensor& x = context.in(0);
    const Tensor& scale = context.in(1);
    const Tensor& bias = context.in(2);
    requireType(x, ElementType::float32, "the input");
    requireType(scale, ElementType::float32, "the scale");
    requireType(bias, ElementType::float32, "the bias");
    if (x.shape.rank < 2) throw KernelFailure("the input must be [N, C, ...], got " + x.shape.description());
    return {x, scale, bias, x.shape[0], x.shape[1]};
}

// Each (batch entry, channel) block is reduced in double and written as in * factor + shift. Here
// factor = scale / sqrt(variance + epsilon) and shift = bias - mean * factor, which together equal
// (in - mean) * factor + bias.
class InstanceNormalizationOperator final : public Operator {
public:
    // epsilon is 1e-5 when the node does not set it.
    explicit InstanceNormalizationOperator(const NodeAttributes& attributes) : epsilon_(attributes.getFloat("epsilon", 1e-5f)) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const auto [x, scale, bias, batch, channels] = channelNormalizationInputs(context);
        if (scale.count() != channels || bias.count() != channels) {
            throw KernelFailure("scale and bias must hold one value per channel (" + std::to_string(channels) + ")");
        }
        // The number of positions per channel. For [2, 3, 4, 4] it is 16, and block (n, c) starts
        // at (n * 3 + c) * 16.
        const std::int64_t size = x.shape.product(2, x.shape.rank);
        Tensor& y = context.output(0, ElementType::float32, x.shape);
        // Returning on an empty output means no mean is ever divided by a zero size.
        if (y.count() == 0) return;
        const float* source = x.as<const float>();
        float* target = y.as<float>();
        for (std::int64_t n = 0; n < batch; ++n) {
            for (std::int64_t c = 0; c < channels; ++c) {
                const float* in = source + (n * channels + c) * size;
                float* out = target + (n * channels + c) * size;
                // Two passes, the mean first and then squared deviations from it, both summed in
                // double, so the variance never comes from subtracting two large, nearly equal
                // sums.
                double sum = 0.0;
                for (std::int64_t i = 0; i < size; ++i) sum += in[i];
                const double mean = sum / static_cast<double>(size);
                double squares = 0.0;
                for (std::int64_t i = 0; i < size; ++i) squares += (in[i] - mean) * (in[i] - mean);
                const double variance = squares / static_cast<double>(size);
                // Example: values 1 and 3 give mean 2 and variance 1. With scale 2 and a tiny
                // epsilon the factor is about 2 and the shift is bias - 4, so 1 maps to about bias
                // - 2 and 3 to about bias + 2.
                const auto factor = static_cast<float>(scale.as<const float>()[c] / std::sqrt(variance + epsilon_));
                const float shift = bias.as<const float>()[c] - static_cast<float>(mean) * factor;
                for (std::int64_t i = 0; i < size; ++i) out[i] = in[i] * factor + shift;
            }
        }
    }

private:
    float epsilon_;
};

class GroupNormalizationOperator final : public Operator {
public:
    // num_groups is read with a default of 0, but the body throws when it is absent or below 1, so
    // groups_ is at least 1 in any operator that gets built. From opset 21 on, scale and bias hold
    // one value per channel.
    explicit GroupNormalizationOperator(const NodeAttributes& attributes)
        : epsilon_(attributes.getFloat("epsilon", 1e-5f)), groups_(attributes.getInt("num_groups", 0)),
          perChannel_(attributes.opset >= 21) {
        if (!attributes.has("num_groups")) throw KernelFailure("the attribute num_groups is required");
        if (groups_ < 1) throw KernelFailure("num_groups must be at least 1, got " + std::to_string(groups_));
        // Only Float32 statistics are kept (stash_type 1), which Float16 inputs widened get anyway.
        const std::int64_t stash = attributes.getInt("stash_type", 1);
        if (stash != 1) throw KernelFailure("stash_type " + std::to_string(stash) + " is not supported (only 1, Float32)");
    }
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const auto [x, scale, bias, batch, channels] = channelNormalizationInputs(context);
        // Example: 6 channels cut into 3 groups is accepted; 6 channels into 4 groups throws.
        if (channels % groups_ != 0) {
            throw KernelFailure(std::to_string(channels) + " channels cannot be cut into " + std::to_string(groups_) + " groups");
        }
        // The expected count of scale and bias values: channels from opset 21 on, groups before.
        const std::int64_t parameters = perChannel_ ? channels : groups_;
        if (scale.count() != parameters || bias.count() != parameters) {
            throw KernelFailure(std::string("scale and bias must hold one value per ") + (perChannel_ ? "channel" : "group") + " (" +
                                std::to_string(parameters) + "), got " + std::to_string(scale.count()) + " and " +
                                std::to_string(bias.count()));
        }
        const std::int64_t size = x.shape.product(2, x.shape.rank);
        // Example: 6 channels in 3 groups with 10 positions each gives perGroup 2 and groupSize
        // 20.
        const std::int64_t perGroup = channels / groups_;
        Tensor& y = context.output(0, ElementType::float32, x.shape);
        if (y.count() == 0) return;
        const float* gamma = scale.as<const float>();
        const float* beta = bias.as<const float>();
        // Pointers, not the bound names: clang 14 refuses a lambda that captures a structured binding.
        const float* source = x.as<const float>();
        float* target = y.as<float>();
        // Because x is laid out [N, C, ...], the channels of one group sit next to each other.
        // Group g of batch entry n is therefore the contiguous block at (n * groups + g) *
        // groupSize.
        const std::int64_t groupSize = perGroup * size;
        // Groups are independent, each computed the same way on whichever thread takes it.
        const std::int64_t grain = std::max<std::int64_t>(1, 16384 / groupSize);
        parallelRanges(context.pool(), batch * groups_, grain, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t entry = begin; entry < end; ++entry) {
                // entry runs over n * groups + g, so the remainder recovers g.
                const std::int64_t group = entry % groups_;
                const float* in = source + entry * groupSize;
                float* out = target + entry * groupSize;
                double sum = 0.0;
                for (std::int64_t i = 0; i < groupSize; ++i) sum += in[i];
                const double mean = sum / static_cast<double>(groupSize);
                double squares = 0.0;
                for (std::int64_t i = 0; i < groupSize; ++i) squares += (in[i] - mean) * (in[i] - mean);
                // The inverse standard deviation, shared by every channel of the group.
                const double inverse = 1.0 / std::sqrt(squares / static_cast<double>(groupSize) + epsilon_);
                for (std::int64_t c = 0; c < perGroup; ++c) {
                    // Example with perGroup 2 and group 1: per channel, its channels use
                    // parameters 2 and 3; per group, both use parameter 1.
                    const std::int64_t parameter = perChannel_ ? group * perGroup + c : group;
                    const auto factor = static_cast<float>(gamma[parameter] * inverse);
                    // Equivalent to out = (in - mean) * factor + beta, folded so the inner loop is
                    // one multiply and one add.
                    const float shift = beta[parameter] - static_cast<float>(mean) * factor;
                    for (std::int64_t i = 0; i < size; ++i) out[c * size + i] = in[c * size + i] * factor + shift;
                }
            }
        });
    }

private:
    float epsilon_;
    std::int64_t groups_;
    bool perChannel_;
};

}  // namespace

// Registers both operators under their operator names, one factory each.
void addInstanceAndGroupNormalization(OperatorTable& table) {
    table.add("InstanceNormalization", factoryOf<InstanceNormalizationOperator>());
    table.add("GroupNormalization", factoryOf<GroupNormalizationOperator>());
}

}  // namespace platform::onnxengine
