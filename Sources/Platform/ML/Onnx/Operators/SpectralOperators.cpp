// Spectral operators of vocoders and codecs: DFT (forward or inverse, along any signal axis, padded or
// cut to a length, optionally one-sided), STFT (frames of a signal, windowed, transformed), the
// windows they use (HannWindow, HammingWindow, BlackmanWindow) and Col2Im, the overlap-add that puts
// frames back together into a signal (an inverse STFT as exporters write it). Signals are real
// ([..., 1]) or complex ([..., 2]); results are complex. The transforms are the platform's FFT (radix 2,
// or Bluestein's transform for other lengths), one per signal, spread over the engine's threads.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

#include "Platform/DSP/ComplexFFT.hpp"
#include "Platform/ML/Float16.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::onnxengine {
namespace {

// Signals below this many values in all stay on the calling thread.
constexpr std::int64_t spectralGrain = 16384;

// A scalar integer input (a length or a step) that must be at least `least`.
std::int64_t positiveScalar(const Tensor& tensor, const char* what, std::int64_t least) {
    const SmallInts values = readInts(tensor, what);
    if (values.count != 1) throw KernelFailure(std::string(what) + " must hold one value, got shape " + tensor.shape.description());
    if (values[0] < least) {
        throw KernelFailure(std::string(what) + " must be at least " + std::to_string(least) + ", got " + std::to_string(values[0]));
    }
    return values[0];
}

// The components of a signal tensor's last axis: 1 (real) or 2 (complex).
std::int64_t componentsOf(const Tensor& signal, const char* what) {
    const std::int64_t components = signal.shape.rank == 0 ? 0 : signal.shape[signal.shape.rank - 1];
    if (signal.shape.rank < 2 || (components != 1 && components != 2)) {
        throw KernelFailure(std::string(what) + " must end in an axis of 1 (real) or 2 (complex) values, got " +
                            signal.shape.description());
    }
    return components;
}

// Transforms one signal of `length` values, held in re/im (split: arrays of its own, which the
// transform overwrites) or as (real, imaginary) pairs where the caller has room for them (an output's
// row), in memory of the run's: the arrays and the transform's tables count against what it may hold.
struct SignalTransform {
    // The bytes a transform of `length` takes (a multiple of 64).
    static std::size_t bytes(std::int64_t length, bool split) {
        return (split ? 2 * arrayBytes(length) : 0) + dsp::ComplexFFT::memoryBytes(static_cast<std::size_t>(length));
    }
    // `memory`: bytes(length, split) bytes at a 64-byte boundary.
    SignalTransform(std::int64_t length, bool split, unsigned char* memory)
        : re(split ? reinterpret_cast<float*>(memory) : nullptr), im(split ? reinterpret_cast<float*>(memory + arrayBytes(length)) : nullptr),
          fft(static_cast<std::size_t>(length), memory + (split ? 2 * arrayBytes(length) : 0)) {}
    float* re;
    float* im;
    dsp::ComplexFFT fft;

    void run(bool inverse) {
        if (inverse) fft.inverse(re, im, re, im);
        else fft.forward(re, im, re, im);
    }
    void runOnPairs(float* values, bool inverse) {
        if (inverse) fft.inverseInterleaved(values);
        else fft.forwardInterleaved(values);
    }

private:
    static std::size_t arrayBytes(std::int64_t length) { return (static_cast<std::size_t>(length) * sizeof(float) + 63) / 64 * 64; }
};

// Runs body(transform, begin, end) over [0, count) signals cut into ranges as parallelRanges cuts them,
// each range with a transform of `length` of its own, all in one block of the run's scratch memory.
template <class F>
void transformRanges(KernelContext& context, std::int64_t count, std::int64_t length, bool split, F&& body) {
    ThreadPool* pool = context.pool();
    const std::int64_t grain = std::max<std::int64_t>(1, spectralGrain / length);
    const std::int64_t pieces = pool == nullptr ? 1 : std::max<std::int64_t>(1, std::min<std::int64_t>(pool->size(), count / grain));
    const std::size_t each = SignalTransform::bytes(length, split);
    unsigned char* memory = context.scratch<unsigned char>(0, each * static_cast<std::size_t>(pieces));
    parallelFor(pieces > 1 ? pool : nullptr, pieces, [&](std::int64_t piece) {
        SignalTransform transform(length, split, memory + each * static_cast<std::size_t>(piece));
        body(transform, count * piece / pieces, count * (piece + 1) / pieces);
    });
}

class DftOperator final : public Operator {
public:
    explicit DftOperator(const NodeAttributes& attributes)
        : axisInput_(attributes.opset >= 20), axis_(attributes.getInt("axis", 1)),
          inverse_(attributes.getInt("inverse", 0) != 0), onesided_(attributes.getInt("onesided", 0) != 0) {
        if (inverse_ && onesided_) throw KernelFailure("an inverse transform cannot be one-sided");
    }
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireType(x, ElementType::float32, "the input");
        const std::int64_t components = componentsOf(x, "the input");
        if (onesided_ && components == 2) throw KernelFailure("a complex signal has no one-sided transform");
        const int rank = x.shape.rank;
        std::int64_t axisValue = axis_;
        if (axisInput_) {
            axisValue = -2;
            if (const Tensor* axis = context.input(2); axis != nullptr) {
                const SmallInts values = readInts(*axis, "axis");
                if (values.count != 1) throw KernelFailure("axis must hold one value");
                axisValue = values[0];
            }
        }
        // The axis is one of the signal's, never the components'.
        const int axis = normalizeAxis(axisValue, rank);
        if (axis == rank - 1) throw KernelFailure("the transform's axis cannot be the components' axis");
        const std::int64_t size = x.shape[axis];
        std::int64_t length = size;
        if (const Tensor* given = context.input(1); given != nullptr) length = positiveScalar(*given, "dft_length", 1);
        const std::int64_t bins = onesided_ ? length / 2 + 1 : length;
        Dims shape = x.shape;
        shape[axis] = bins;
        shape[rank - 1] = 2;
        Tensor& y = context.output(0, ElementType::float32, shape);
        if (y.count() == 0) return;
        // Each signal: its values along the axis, `inner` apart; `outer` blocks of them.
        const std::int64_t inner = x.shape.product(axis + 1, rank - 1);
        const std::int64_t outer = x.shape.product(0, axis);
        const std::int64_t signals = outer * inner;
        const std::int64_t used = std::min(size, length);
        const float* source = x.as<const float>();
        float* target = y.as<float>();
        const bool inverse = inverse_;
        const float scale = inverse ? 1.0f / static_cast<float>(length) : 1.0f;
        // A whole spectrum whose values lie together (the signal's axis last but the components') is
        // computed in its row of the output, which holds the signal's values as pairs: no arrays beside.
        const bool inRow = inner == 1 && bins == length;
        transformRanges(context, signals, length, !inRow, [&](SignalTransform& transform, std::int64_t begin, std::int64_t end) {
            for (std::int64_t signal = begin; signal < end; ++signal) {
                const std::int64_t o = signal / inner, i = signal % inner;
                const float* in = source + (o * size * inner + i) * components;
                if (inRow) {
                    float* row = target + o * bins * 2;
                    for (std::int64_t n = 0; n < length; ++n) {
                        const bool inside = n < used;
                        row[2 * n] = inside ? in[n * components] : 0.0f;
                        row[2 * n + 1] = inside && components == 2 ? in[n * components + 1] : 0.0f;
                    }
                    transform.runOnPairs(row, inverse);
                    if (inverse) {
                        for (std::int64_t k = 0; k < 2 * bins; ++k) row[k] *= scale;
                    }
                    continue;
                }
                for (std::int64_t n = 0; n < length; ++n) {
                    const bool inside = n < used;
                    transform.re[n] = inside ? in[n * inner * components] : 0.0f;
                    transform.im[n] = inside && components == 2 ? in[n * inner * components + 1] : 0.0f;
                }
                transform.run(inverse);
                float* out = target + (o * bins * inner + i) * 2;
                for (std::int64_t k = 0; k < bins; ++k) {
                    out[k * inner * 2] = transform.re[k] * scale;
                    out[k * inner * 2 + 1] = transform.im[k] * scale;
                }
            }
        });
    }

private:
    bool axisInput_;  // opset 20 gives the axis as an input (default -2), earlier ones as an attribute
    std::int64_t axis_;
    bool inverse_;
    bool onesided_;
};

class StftOperator final : public Operator {
public:
    explicit StftOperator(const NodeAttributes& attributes) : onesided_(attributes.getInt("onesided", 1) != 0) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& signal = context.in(0);
        requireType(signal, ElementType::float32, "the signal");
        const std::int64_t components = componentsOf(signal, "the signal");
        if (signal.shape.rank != 3) throw KernelFailure("the signal must be [batch, length, 1 or 2], got " + signal.shape.description());
        const std::int64_t step = positiveScalar(context.in(1), "frame_step", 1);
        const Tensor* window = context.input(2);
        const Tensor* frameLengthInput = context.input(3);
        std::int64_t frameLength = 0;
        if (window != nullptr) {
            requireType(*window, ElementType::float32, "the window");
            if (window->shape.rank != 1) throw KernelFailure("the window must have one axis, got " + window->shape.description());
            frameLength = window->shape[0];
        }
        if (frameLengthInput != nullptr) {
            const std::int64_t given = positiveScalar(*frameLengthInput, "frame_length", 1);
            if (window != nullptr && given != frameLength) {
                throw KernelFailure("frame_length " + std::to_string(given) + " differs from the window's length " +
                                    std::to_string(frameLength));
            }
            frameLength = given;
        }
        if (frameLength < 1) throw KernelFailure("needs a window or a frame_length of at least 1");
        if (onesided_ && components == 2) throw KernelFailure("a complex signal has no one-sided transform");
        const std::int64_t batch = signal.shape[0];
        const std::int64_t length = signal.shape[1];
        if (length < frameLength) {
            throw KernelFailure("the signal (" + std::to_string(length) + " values) is shorter than a frame (" +
                                std::to_string(frameLength) + ")");
        }
        const std::int64_t frames = (length - frameLength) / step + 1;
        const std::int64_t bins = onesided_ ? frameLength / 2 + 1 : frameLength;
        Tensor& y = context.output(0, ElementType::float32, Dims{batch, frames, bins, 2});
        if (y.count() == 0) return;
        const float* source = signal.as<const float>();
        const float* weights = window != nullptr ? window->as<const float>() : nullptr;
        float* target = y.as<float>();
        transformRanges(context, batch * frames, frameLength, true, [&](SignalTransform& transform, std::int64_t begin, std::int64_t end) {
            for (std::int64_t index = begin; index < end; ++index) {
                const std::int64_t b = index / frames, frame = index % frames;
                const float* in = source + (b * length + frame * step) * components;
                for (std::int64_t n = 0; n < frameLength; ++n) {
                    const float weight = weights != nullptr ? weights[n] : 1.0f;
                    transform.re[n] = in[n * components] * weight;
                    transform.im[n] = components == 2 ? in[n * components + 1] * weight : 0.0f;
                }
                transform.run(false);
                float* out = target + index * bins * 2;
                for (std::int64_t k = 0; k < bins; ++k) {
                    out[2 * k] = transform.re[k];
                    out[2 * k + 1] = transform.im[k];
                }
            }
        });
    }

private:
    bool onesided_;
};

enum class WindowKind { hann, hamming, blackman };

// w[n] = sum of a_j cos(2 pi j n / N'), N' the size (periodic) or the size less one (symmetric).
class WindowOperator final : public Operator {
public:
    WindowOperator(const NodeAttributes& attributes, WindowKind kind) : kind_(kind), periodic_(attributes.getInt("periodic", 1) != 0) {
        const auto code = static_cast<std::int32_t>(attributes.getInt("output_datatype", 1));
        const auto type = elementTypeFromOnnx(code);
        if (!type || (*type != ElementType::float32 && *type != ElementType::float16)) {
            throw KernelFailure("windows of type " + onnxTypeCodeName(code) + " are not supported (Float32 or Float16)");
        }
        type_ = *type;
    }

    void run(KernelContext& context) const override {
        const std::int64_t size = positiveScalar(context.in(0), "size", 0);
        const Dims shape{size};
        Tensor& y = context.output(0, type_, shape);
        double coefficients[3] = {0.5, -0.5, 0.0};
        if (kind_ == WindowKind::hamming) {
            coefficients[0] = 25.0 / 46.0;
            coefficients[1] = -(1.0 - 25.0 / 46.0);
        } else if (kind_ == WindowKind::blackman) {
            coefficients[0] = 0.42;
            coefficients[1] = -0.5;
            coefficients[2] = 0.08;
        }
        const double period = static_cast<double>(periodic_ ? size : size - 1);
        constexpr double twoPi = 6.283185307179586476925286766559;
        for (std::int64_t n = 0; n < size; ++n) {
            // A symmetric window of one value has no period: it is that one value, 1.
            const double angle = period > 0 ? twoPi * static_cast<double>(n) / period : 0.0;
            const double value = period > 0 ? coefficients[0] + coefficients[1] * std::cos(angle) + coefficients[2] * std::cos(2 * angle)
                                             : 1.0;
            if (type_ == ElementType::float32) y.as<float>()[n] = static_cast<float>(value);
            else y.as<std::uint16_t>()[n] = Float16::fromFloat(static_cast<float>(value));
        }
    }

private:
    WindowKind kind_;
    bool periodic_;
    ElementType type_ = ElementType::float32;
};

OperatorFactory windowFactory(WindowKind kind) {
    return [kind](const NodeAttributes& attributes) -> std::unique_ptr<Operator> {
        return std::make_unique<WindowOperator>(attributes, kind);
    };
}

// Col2Im: input [N, C * prod(block), L], one column of L per block element (channel-major), summed into
// an image [N, C, image...] at position l * stride - pad_begin + b * dilation along each spatial axis;
// what falls outside the image is dropped. L must be the number of block positions the image, its pads,
// the strides and dilations give.
class Col2ImOperator final : public Operator {
public:
    explicit Col2ImOperator(const NodeAttributes& attributes)
        : dilations_(attributes.getInts("dilations")), pads_(attributes.getInts("pads")), strides_(attributes.getInts("strides")) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireFloat(x, "the input");
        const SmallInts image = readInts(context.in(1), "image_shape");
        const SmallInts block = readInts(context.in(2), "block_shape");
        const int spatial = image.count;
        if (spatial < 1 || block.count != spatial || spatial + 2 > Dims::maxRank) {
            throw KernelFailure("image_shape and block_shape must name the same 1 to " + std::to_string(Dims::maxRank - 2) +
                                " spatial axes, got " + std::to_string(image.count) + " and " + std::to_string(block.count));
        }
        if (x.shape.rank != 3) throw KernelFailure("the input must be [N, C * block size, L], got " + x.shape.description());
        const auto listOf = [spatial](const std::vector<std::int64_t>& given, std::size_t perAxis, std::int64_t fallback,
                                      const char* what) {
            if (!given.empty() && given.size() != perAxis * static_cast<std::size_t>(spatial)) {
                throw KernelFailure(std::string(what) + " must hold " + std::to_string(perAxis * static_cast<std::size_t>(spatial)) +
                                    " values, got " + std::to_string(given.size()));
            }
            return given.empty() ? std::vector<std::int64_t>(perAxis * static_cast<std::size_t>(spatial), fallback) : given;
        };
        const auto dilations = listOf(dilations_, 1, 1, "dilations");
        const auto strides = listOf(strides_, 1, 1, "strides");
        const auto pads = listOf(pads_, 2, 0, "pads");
        std::int64_t blockSize = 1;
        std::int64_t positions = 1;
        std::int64_t counts[Dims::maxRank] = {};
        for (int d = 0; d < spatial; ++d) {
            if (image[d] < 1 || block[d] < 1 || dilations[d] < 1 || strides[d] < 1 || pads[d] < 0 || pads[d + spatial] < 0) {
                throw KernelFailure("image_shape, block_shape, dilations and strides must be positive and pads not negative");
            }
            const std::int64_t reach = checkedSum(checkedSize(dilations[d], block[d] - 1), 1);
            const std::int64_t padded = checkedSum(checkedSum(image[d], pads[d]), pads[d + spatial]);
            counts[d] = padded < reach ? 0 : (padded - reach) / strides[d] + 1;
            blockSize = checkedSize(blockSize, block[d]);
            positions = checkedSize(positions, counts[d]);
        }
        const std::int64_t rows = x.shape[1];
        if (blockSize == 0 || rows % blockSize != 0 || x.shape[2] != positions) {
            throw KernelFailure("the input " + x.shape.description() + " does not hold columns of " + std::to_string(blockSize) +
                                " block values at the " + std::to_string(positions) + " block positions of the image");
        }
        const std::int64_t channels = rows / blockSize;
        Dims shape{x.shape[0], channels};
        for (int d = 0; d < spatial; ++d) shape.push(image[d]);
        Tensor& y = context.output(0, ElementType::float32, shape);
        const std::int64_t imageSize = shape.product(2, shape.rank);
        float* target = y.as<float>();
        std::fill(target, target + shape.count(), 0.0f);
        const float* source = x.as<const float>();
        // Walks block element b and block position l as odometers over the spatial axes.
        std::int64_t b[Dims::maxRank] = {};
        for (std::int64_t element = 0; element < blockSize; ++element) {
            std::int64_t l[Dims::maxRank] = {};
            for (std::int64_t position = 0; position < positions; ++position) {
                std::int64_t offset = 0;
                bool inside = true;
                for (int d = 0; d < spatial && inside; ++d) {
                    const std::int64_t at = l[d] * strides[d] - pads[d] + b[d] * dilations[d];
                    inside = at >= 0 && at < image[d];
                    offset = offset * image[d] + at;
                }
                if (inside) {
                    for (std::int64_t n = 0; n < x.shape[0]; ++n) {
                        for (std::int64_t c = 0; c < channels; ++c) {
                            target[(n * channels + c) * imageSize + offset] +=
                                source[(n * rows + c * blockSize + element) * positions + position];
                        }
                    }
                }
                for (int d = spatial - 1; d >= 0 && ++l[d] == counts[d]; --d) l[d] = 0;
            }
            for (int d = spatial - 1; d >= 0 && ++b[d] == block[d]; --d) b[d] = 0;
        }
    }

private:
    std::vector<std::int64_t> dilations_;
    std::vector<std::int64_t> pads_;
    std::vector<std::int64_t> strides_;
};

}  // namespace

void addSpectralOperators(OperatorTable& table) {
    table.add("DFT", factoryOf<DftOperator>());
    table.add("STFT", factoryOf<StftOperator>());
    table.add("HannWindow", windowFactory(WindowKind::hann));
    table.add("HammingWindow", windowFactory(WindowKind::hamming));
    table.add("BlackmanWindow", windowFactory(WindowKind::blackman));
    table.add("Col2Im", factoryOf<Col2ImOperator>());
}

}  // namespace platform::onnxengine
