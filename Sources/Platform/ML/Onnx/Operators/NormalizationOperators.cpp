// Normalisations: LayerNormalization over the trailing axes, BatchNormalization with running statistics.
#include "Platform/ML/Onnx/Operators/ChannelScale.hpp"
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <algorithm>
#include <cmath>

namespace platform::onnxengine {
namespace {

// Each row made of the axes from `axis` to the end is brought to zero mean and unit variance, then
// scaled by the scale input and shifted by the optional bias. The optional second and third
// outputs get each row's mean and inverse standard deviation.
class LayerNormalizationOperator final : public Operator {
public:
    explicit LayerNormalizationOperator(const NodeAttributes& attributes)
        : axis_(attributes.getInt("axis", -1)), epsilon_(attributes.getFloat("epsilon", 1e-5f)) {}
    bool computesInFloat() const override { return true; }
    // Three outputs: the result, then the per-row means and inverse standard deviations.
    int outputLimit() const override { return 3; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const Tensor& scale = context.in(1);
        const Tensor* bias = context.input(2);
        requireType(x, ElementType::float32, "the input");
        requireType(scale, ElementType::float32, "the scale");
        const int rank = x.shape.rank;
        const int axis = normalizeAxis(axis_, rank);
        // For x of shape [2, 3, 4] with a resolved axis of 1: outer = 2 rows of size = 12 values
        // each.
        const std::int64_t outer = x.shape.product(0, axis);
        const std::int64_t size = x.shape.product(axis, rank);
        const Dims normalized = Dims::of(x.shape.sizes + axis, rank - axis);
        // Scale and bias use scratch slots 0 and 1, so that a broadcast bias does not overwrite a
        // broadcast scale.
        const float* gamma = spread(context, scale, normalized, size, 0);
        const float* beta = nullptr;
        if (bias != nullptr) {
            requireType(*bias, ElementType::float32, "the bias");
            beta = spread(context, *bias, normalized, size, 1);
        }
        Tensor& y = context.output(0, ElementType::float32, x.shape);
        Dims statisticsShape = x.shape;
        // The statistics keep the leading axes and set the normalised ones to 1, e.g. [2, 1, 1]
        // above, so they hold one value per row, indexed by the row o.
        for (int d = axis; d < rank; ++d) statisticsShape[d] = 1;
        float* means = context.hasOutput(1) ? context.output(1, ElementType::float32, statisticsShape).as<float>() : nullptr;
        float* inverses = context.hasOutput(2) ? context.output(2, ElementType::float32, statisticsShape).as<float>() : nullptr;
        const float* source = x.as<const float>();
        float* target = y.as<float>();
        // Rows are independent: spread over the threads, each row's arithmetic the same on any of them.
        const std::int64_t grain = std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(size, 1));
        parallelRanges(context.pool(), outer, grain, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t o = begin; o < end; ++o) {
            const float* row = source + o * size;
            float* result = target + o * size;
            float mean = 0.0f, variance = 0.0f;
            vectormath::meanAndVariance(row, size, mean, variance);  // NaN for an empty row, as 0 / 0
            // Epsilon keeps a constant row (variance 0) from dividing by zero: the inverse is then
            // 1 / sqrt(1e-5), about 316.
            const float inverse = 1.0f / std::sqrt(variance + epsilon_);
            // The bias test sits outside the loops, so each loop body is a single expression.
            if (beta != nullptr) {
                for (std::int64_t i = 0; i < size; ++i) result[i] = (row[i] - mean) * inverse * gamma[i] + beta[i];
            } else {
                for (std::int64_t i = 0; i < size; ++i) result[i] = (row[i] - mean) * inverse * gamma[i];
            }
            if (means != nullptr) means[o] = mean;
            if (inverses != nullptr) inverses[o] = inverse;
        }
        });
    }

private:
    // The parameter as one value per normalised element, broadcast into scratch memory when needed.
    static const float* spread(KernelContext& context, const Tensor& parameter, const Dims& normalized, std::int64_t size,
                               int slot) {
        // A parameter already holding one value per normalised element is used in place, without
        // copying into scratch.
        if (parameter.count() == size) return parameter.as<const float>();
        Tensor spreadOut{ElementType::float32, normalized, context.scratch<float>(slot, static_cast<std::size_t>(size))};
        broadcastCopy(parameter, spreadOut);
        return spreadOut.as<const float>();
    }

    std::int64_t axis_;
    float epsilon_;
};

// Inference-only BatchNormalization over an [N, C, ...] input. The stored statistics are folded
// into a factor and a shift per channel, so each value costs one multiply and one add.
class BatchNormalizationOperator final : public Operator {
public:
    explicit BatchNormalizationOperator(const NodeAttributes& attributes) : epsilon_(attributes.getFloat("epsilon", 1e-5f)) {
        // Training mode is rejected when the node is built, not when it runs.
        if (attributes.getInt("training_mode", 0) != 0) throw KernelFailure("training mode is not supported");
    }
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireType(x, ElementType::float32, "the input");
        if (x.shape.rank < 2) throw KernelFailure("the input needs a channel axis");
        const std::int64_t channels = x.shape[1];
        const char* names[4] = {"scale", "B", "mean", "var"};
        const float* parameters[4];
        for (int index = 0; index < 4; ++index) {
            const Tensor& parameter = context.in(index + 1);
            requireType(parameter, ElementType::float32, names[index]);
            // Each parameter needs exactly C values, whatever its shape.
            if (parameter.count() != channels) {
                throw KernelFailure(std::string(names[index]) + " must hold " + std::to_string(channels) + " values");
            }
            parameters[index] = parameter.as<const float>();
        }
        Tensor& y = context.output(0, ElementType::float32, x.shape);
        const std::int64_t batch = x.shape[0];
        const std::int64_t plane = x.shape.product(2, x.shape.rank);
        const float* source = x.as<const float>();
        float* target = y.as<float>();
        // One scratch block of 2C floats holds the C factors followed by the C shifts.
        float* factors = context.scratch<float>(0, static_cast<std::size_t>(2 * channels));
        float* shifts = factors + channels;
        batchNormalizationFactors(parameters[0], parameters[1], parameters[2], parameters[3], epsilon_, channels, factors, shifts);
        // Planes spread over the threads when there are enough values to pay for handing them out.
        const std::int64_t planes = batch * channels;
        // Planes per piece aim at about 32768 values: planes of 1024 values go 32 to a piece. The
        // pool is used only from 65536 input values.
        const std::int64_t grain = std::max<std::int64_t>(1, pooledValues / std::max<std::int64_t>(plane, 1));
        parallelRanges(x.count() >= 2 * pooledValues ? context.pool() : nullptr, planes, grain, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t index = begin; index < end; ++index) {
                // Planes are laid out batch-major, so index = n * C + c. With C = 3, index 7 is
                // batch 2, channel 1.
                const std::int64_t c = index % channels;
                scaleAndShift(source + index * plane, target + index * plane, plane, factors[c], shifts[c]);
            }
        });
    }

private:
    // Values below which the normalisation runs on the calling thread alone.
    static constexpr std::int64_t pooledValues = 32768;
    float epsilon_;
};

}  // namespace

// scale * (x - mean) / sqrt(var + eps) + bias rewritten as x * factor + shift. For example, scale
// 2, variance 4, mean 1 and bias 0.5 give a factor of about 1 and a shift of about -0.5.
void batchNormalizationFactors(const float* scale, const float* bias, const float* mean, const float* variance, float epsilon,
                               std::int64_t channels, float* factor, float* shift) {
    for (std::int64_t c = 0; c < channels; ++c) {
        factor[c] = scale[c] / std::sqrt(variance[c] + epsilon);
        shift[c] = bias[c] - mean[c] * factor[c];
    }
}

// `in` may equal `out`, as in an in-place normalisation.
QUILLO_VECTOR_CLONES void scaleAndShift(const float* in, float* out, std::int64_t count, float factor, float shift) {
    if (in == out) {
        // In place: its own loop, so that no overlap check sends it to the one-lane fallback.
        for (std::int64_t i = 0; i < count; ++i) out[i] = out[i] * factor + shift;
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) out[i] = in[i] * factor + shift;
}

// Registers both operators under their operator-type names.
void addNormalizationOperators(OperatorTable& table) {
    table.add("LayerNormalization", factoryOf<LayerNormalizationOperator>());
    table.add("BatchNormalization", factoryOf<BatchNormalizationOperator>());
}

}  // namespace platform::onnxengine
