// InstanceNormalization: each channel of each batch entry normalised over its spatial positions, then
// scaled and shifted per channel.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

#include <cmath>

namespace platform::onnxengine {
namespace {

class InstanceNormalizationOperator final : public Operator {
public:
    explicit InstanceNormalizationOperator(const NodeAttributes& attributes) : epsilon_(attributes.getFloat("epsilon", 1e-5f)) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const Tensor& scale = context.in(1);
        const Tensor& bias = context.in(2);
        requireType(x, ElementType::float32, "the input");
        requireType(scale, ElementType::float32, "the scale");
        requireType(bias, ElementType::float32, "the bias");
        if (x.shape.rank < 2) throw KernelFailure("the input must be [N, C, ...], got " + x.shape.description());
        const std::int64_t batch = x.shape[0];
        const std::int64_t channels = x.shape[1];
        if (scale.count() != channels || bias.count() != channels) {
            throw KernelFailure("scale and bias must hold one value per channel (" + std::to_string(channels) + ")");
        }
        const std::int64_t size = x.shape.product(2, x.shape.rank);
        Tensor& y = context.output(0, ElementType::float32, x.shape);
        if (y.count() == 0) return;
        const float* source = x.as<const float>();
        float* target = y.as<float>();
        for (std::int64_t n = 0; n < batch; ++n) {
            for (std::int64_t c = 0; c < channels; ++c) {
                const float* in = source + (n * channels + c) * size;
                float* out = target + (n * channels + c) * size;
                double sum = 0.0;
                for (std::int64_t i = 0; i < size; ++i) sum += in[i];
                const double mean = sum / static_cast<double>(size);
                double squares = 0.0;
                for (std::int64_t i = 0; i < size; ++i) squares += (in[i] - mean) * (in[i] - mean);
                const double variance = squares / static_cast<double>(size);
                const auto factor = static_cast<float>(scale.as<const float>()[c] / std::sqrt(variance + epsilon_));
                const float shift = bias.as<const float>()[c] - static_cast<float>(mean) * factor;
                for (std::int64_t i = 0; i < size; ++i) out[i] = in[i] * factor + shift;
            }
        }
    }

private:
    float epsilon_;
};

}  // namespace

void addInstanceNormalization(OperatorTable& table) {
    table.add("InstanceNormalization", factoryOf<InstanceNormalizationOperator>());
}

}  // namespace platform::onnxengine
