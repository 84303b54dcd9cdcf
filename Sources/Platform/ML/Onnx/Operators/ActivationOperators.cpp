// Activations with a parameter or a shape of their own: LeakyRelu, PRelu (a slope per channel,
// broadcast), Elu, Softplus, Mish (x tanh(softplus(x)), in flow-matching decoders) and Gelu (exact or
// with the tanh approximation).
#include "Platform/ML/Onnx/Fusion.hpp"
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"

#include <cmath>

namespace platform::onnxengine {
namespace {

// fusedTanhGelu: GELU's nine nodes as graph fusion joins them when no product comes before (Fusion.hpp).
enum class PointwiseActivation { leakyRelu, elu, softplus, mish, gelu, geluTanh, fusedTanhGelu };

class ActivationOperator final : public Operator {
public:
    ActivationOperator(const NodeAttributes& attributes, PointwiseActivation kind) : kind_(kind) {
        if (kind == PointwiseActivation::leakyRelu) alpha_ = attributes.getFloat("alpha", 0.01f);
        if (kind == PointwiseActivation::elu) alpha_ = attributes.getFloat("alpha", 1.0f);
        if (kind == PointwiseActivation::gelu) {
            const std::string approximate = attributes.getString("approximate", "none");
            if (approximate == "tanh") kind_ = PointwiseActivation::geluTanh;
            else if (approximate != "none") throw KernelFailure("approximate '" + approximate + "' is not supported");
        }
        if (kind == PointwiseActivation::fusedTanhGelu) {
            const std::vector<float> given = attributes.getFloats(tanhGeluConstantsAttribute);
            if (given.size() != 4) throw KernelFailure("the fused GELU needs four constants");
            std::copy(given.begin(), given.end(), constants_);
        }
    }
    bool computesInFloat() const override { return true; }
    bool mayWriteOver(int input) const override { return input == 0; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireType(x, ElementType::float32, "the input");
        Tensor& out = context.output(0, ElementType::float32, x.shape);
        // Spread over the threads like the other elementwise operators: a vocoder's LeakyRelu over a
        // convolution's 3 MB result, read on one thread from the four cores that wrote it, took three
        // times as long at four threads as at one.
        const float* input = x.as<const float>();
        float* output = out.as<float>();
        parallelRanges(context.pool(), x.count(), activationGrain, [&](std::int64_t begin, std::int64_t end) {
            runFloat(input + begin, output + begin, end - begin);
        });
    }

private:
    // Elementwise work below this many elements stays on one thread.
    static constexpr std::int64_t activationGrain = 32768;

    void runFloat(const float* source, float* target, std::int64_t count) const {
        const float alpha = alpha_;
        switch (kind_) {
            case PointwiseActivation::leakyRelu:
                for (std::int64_t i = 0; i < count; ++i) target[i] = source[i] >= 0.0f ? source[i] : alpha * source[i];
                break;
            case PointwiseActivation::elu:
                for (std::int64_t i = 0; i < count; ++i) target[i] = source[i] >= 0.0f ? source[i] : alpha * std::expm1(source[i]);
                break;
            case PointwiseActivation::softplus:
                // log(1 + e^x) without overflow for large x and without losing small values for very negative x.
                for (std::int64_t i = 0; i < count; ++i) {
                    const float v = source[i];
                    target[i] = (v > 0.0f ? v : 0.0f) + std::log1p(std::exp(-std::fabs(v)));
                }
                break;
            case PointwiseActivation::mish:
                for (std::int64_t i = 0; i < count; ++i) {
                    const float v = source[i];
                    target[i] = v * std::tanh((v > 0.0f ? v : 0.0f) + std::log1p(std::exp(-std::fabs(v))));
                }
                break;
            case PointwiseActivation::gelu: {
                const float inverseRoot2 = 0.70710678118654752f;
                for (std::int64_t i = 0; i < count; ++i) target[i] = 0.5f * source[i] * (1.0f + std::erf(source[i] * inverseRoot2));
                break;
            }
            case PointwiseActivation::geluTanh: {
                const float root2OverPi = 0.79788456080286536f;
                for (std::int64_t i = 0; i < count; ++i) {
                    const float v = source[i];
                    target[i] = 0.5f * v * (1.0f + std::tanh(root2OverPi * (v + 0.044715f * v * v * v)));
                }
                break;
            }
            case PointwiseActivation::fusedTanhGelu: vectormath::tanhGeluSteps(source, target, count, constants_); break;
        }
    }

    PointwiseActivation kind_;
    float alpha_ = 0.0f;
    float constants_[4] = {};  // fusedTanhGelu's
};

// PRelu: x where x >= 0, slope * x elsewhere, the slope broadcast to x's shape.
class PReluOperator final : public Operator {
public:
    explicit PReluOperator(const NodeAttributes&) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const Tensor& slope = context.in(1);
        requireType(x, ElementType::float32, "the input");
        requireType(slope, ElementType::float32, "the slope");
        const Dims shape = broadcastShapes(x.shape, slope.shape);
        if (shape != x.shape) {
            throw KernelFailure("slope " + slope.shape.description() + " does not broadcast to input " + x.shape.description());
        }
        Tensor& out = context.output(0, ElementType::float32, shape);
        if (out.count() == 0) return;
        broadcastBinary<float, float, float>(x, slope, out, [](float v, float s) { return v >= 0.0f ? v : s * v; });
    }
};

OperatorFactory activation(PointwiseActivation kind) {
    return [kind](const NodeAttributes& attributes) -> std::unique_ptr<Operator> {
        return std::make_unique<ActivationOperator>(attributes, kind);
    };
}

}  // namespace

void addActivationOperators(OperatorTable& table) {
    table.add("LeakyRelu", activation(PointwiseActivation::leakyRelu));
    table.add("Elu", activation(PointwiseActivation::elu));
    table.add("Softplus", activation(PointwiseActivation::softplus));
    table.add("Mish", activation(PointwiseActivation::mish));
    table.add("Gelu", activation(PointwiseActivation::gelu));
    table.add("PRelu", factoryOf<PReluOperator>());
    table.add(tanhGeluType, activation(PointwiseActivation::fusedTanhGelu));
}

}  // namespace platform::onnxengine
