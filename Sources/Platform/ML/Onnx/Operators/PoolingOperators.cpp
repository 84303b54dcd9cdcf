// Pooling over 1 to 3 spatial axes of an [N, C, ...] input: MaxPool (with its optional indices),
// AveragePool, and GlobalAveragePool. Windows follow the convolution rules: pads, strides, dilations,
// auto_pad and ceil_mode (a window that would start in the end padding is dropped).
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::onnxengine {
namespace {

constexpr int maxSpatial = 3;

struct PoolAttributes {
    std::string autoPad;
    std::vector<std::int64_t> kernel, strides, pads, dilations;
    bool ceilMode = false;
    bool countIncludePad = false;
    std::int64_t storageOrder = 0;

    explicit PoolAttributes(const NodeAttributes& attributes)
        : autoPad(attributes.getString("auto_pad", "NOTSET")),
          kernel(attributes.getInts("kernel_shape")),
          strides(attributes.getInts("strides")),
          pads(attributes.getInts("pads")),
          dilations(attributes.getInts("dilations")),
          ceilMode(attributes.getInt("ceil_mode", 0) != 0),
          countIncludePad(attributes.getInt("count_include_pad", 0) != 0),
          storageOrder(attributes.getInt("storage_order", 0)) {
        if (autoPad != "NOTSET" && autoPad != "VALID" && autoPad != "SAME_UPPER" && autoPad != "SAME_LOWER") {
            throw KernelFailure("auto_pad '" + autoPad + "' is not supported");
        }
        if (kernel.empty() || kernel.size() > maxSpatial) throw KernelFailure("kernel_shape must list 1 to 3 sizes");
        for (auto size : kernel) {
            if (size < 1) throw KernelFailure("kernel sizes must be positive");
        }
        if (storageOrder != 0) throw KernelFailure("only row-major storage_order is supported");
    }
};

// The windows of one pooling: sizes along each spatial axis.
struct Windows {
    int rank = 0;
    std::int64_t in[maxSpatial] = {1, 1, 1}, out[maxSpatial] = {1, 1, 1}, kernel[maxSpatial] = {1, 1, 1};
    std::int64_t stride[maxSpatial] = {1, 1, 1}, dilation[maxSpatial] = {1, 1, 1};
    std::int64_t padBegin[maxSpatial] = {0, 0, 0}, padEnd[maxSpatial] = {0, 0, 0};

    Windows(const Tensor& x, const PoolAttributes& attributes) {
        rank = static_cast<int>(attributes.kernel.size());
        if (x.shape.rank != rank + 2) {
            throw KernelFailure("input " + x.shape.description() + " does not fit a kernel of " + std::to_string(rank) + " axes");
        }
        auto at = [](const std::vector<std::int64_t>& values, std::size_t index, std::int64_t fallback) {
            return values.empty() ? fallback : values.at(index);
        };
        if ((!attributes.strides.empty() && attributes.strides.size() != static_cast<std::size_t>(rank)) ||
            (!attributes.dilations.empty() && attributes.dilations.size() != static_cast<std::size_t>(rank)) ||
            (!attributes.pads.empty() && attributes.pads.size() != static_cast<std::size_t>(2 * rank))) {
            throw KernelFailure("strides, dilations and pads must list one value per spatial axis");
        }
        for (int d = 0; d < rank; ++d) {
            in[d] = x.shape[d + 2];
            kernel[d] = attributes.kernel[d];
            stride[d] = at(attributes.strides, d, 1);
            dilation[d] = at(attributes.dilations, d, 1);
            if (stride[d] < 1 || dilation[d] < 1) throw KernelFailure("strides and dilations must be positive");
            if (kernel[d] > Dims::maxElements || dilation[d] > Dims::maxElements / kernel[d]) {
                throw KernelFailure("the kernel is larger than the engine allows");
            }
            const std::int64_t span = (kernel[d] - 1) * dilation[d] + 1;
            if (attributes.autoPad == "SAME_UPPER" || attributes.autoPad == "SAME_LOWER") {
                out[d] = (in[d] + stride[d] - 1) / stride[d];
                const std::int64_t total = std::max<std::int64_t>(0, (out[d] - 1) * stride[d] + span - in[d]);
                padBegin[d] = attributes.autoPad == "SAME_UPPER" ? total / 2 : total - total / 2;
                padEnd[d] = total - padBegin[d];
                continue;
            }
            if (attributes.autoPad == "NOTSET") {
                padBegin[d] = at(attributes.pads, d, 0);
                padEnd[d] = at(attributes.pads, d + rank, 0);
                if (padBegin[d] < 0 || padEnd[d] < 0 || padBegin[d] >= span || padEnd[d] >= span) {
                    throw KernelFailure("pads must be at least 0 and smaller than the kernel's span");
                }
            }
            const std::int64_t room = in[d] + padBegin[d] + padEnd[d] - span;
            if (room < 0) throw KernelFailure("the kernel is larger than the padded input");
            out[d] = room / stride[d] + 1;
            if (attributes.ceilMode && room % stride[d] != 0) {
                ++out[d];
                // The last window must start inside the input or the begin padding.
                if ((out[d] - 1) * stride[d] >= in[d] + padBegin[d]) --out[d];
            }
        }
    }

    Dims outputShape(const Dims& input) const {
        Dims shape;
        shape.push(input[0]);
        shape.push(input[1]);
        for (int d = 0; d < rank; ++d) shape.push(out[d]);
        return shape;
    }

    // Calls visit(outputOffset, first[], last[]) for each output position of one plane, with first and
    // last the window's first position and its end (exclusive) in padded coordinates.
    template <class Visit>
    void forEachWindow(Visit visit) const {
        std::int64_t position[maxSpatial] = {0, 0, 0};
        std::int64_t total = 1;
        for (int d = 0; d < rank; ++d) total *= out[d];
        for (std::int64_t o = 0; o < total; ++o) {
            std::int64_t start[maxSpatial];
            for (int d = 0; d < rank; ++d) start[d] = position[d] * stride[d] - padBegin[d];
            visit(o, start);
            for (int d = rank - 1; d >= 0; --d) {
                if (++position[d] < out[d]) break;
                position[d] = 0;
            }
        }
    }
};

// The output positions [low, high) along axis `d` whose windows lie wholly inside the input.
void poolInteriorRange(const Windows& w, int d, std::int64_t& low, std::int64_t& high) {
    low = std::min(w.out[d], (w.padBegin[d] + w.stride[d] - 1) / w.stride[d]);
    const std::int64_t lastStart = w.in[d] - 1 + w.padBegin[d] - (w.kernel[d] - 1) * w.dilation[d];
    high = lastStart < 0 ? 0 : std::min(w.out[d], lastStart / w.stride[d] + 1);
    high = std::max(high, low);
}

// Interior windows of one plane: target[oh * outW + o] for output rows oh in [rowBegin, rowEnd) and
// `count` outputs o a row, windows wholly inside the input whose first tap of output (oh, 0) is at
// plane + oh * rowStep + firstOffset and whose tap (i, j) lies i * tapRow + j * dilation further. The
// taps are taken in the general loop's order (row by row), the first one as it is and each later one
// when it is greater, so the result is the general loop's (NaN included: a NaN first tap stays, a later
// one is passed over); `v > t ? v : t` compiles to the vector maximum, which does just that.
// A row goes in chunks of 16 outputs, the last one moved back to end with the row (its outputs taken
// twice are the same), so short rows (20 outputs of a 2 x 2 pooling over 40 bands) are whole vectors
// rather than a vector and a scalar tail.
using PoolLanes = float __attribute__((vector_size(64), aligned(4)));

// Sixteen taps of outputs o .. o + 15, `at` pointing at output o's: consecutive floats for stride 1;
// every other float for stride 2, read as two vectors that end at the last one used (nothing past it).
template <std::int64_t Stride>
[[gnu::always_inline]] inline PoolLanes poolTaps(const float* at) {
    if constexpr (Stride == 1) {
        return *reinterpret_cast<const PoolLanes*>(at);
    } else {
        const PoolLanes low = *reinterpret_cast<const PoolLanes*>(at);
        const PoolLanes high = *reinterpret_cast<const PoolLanes*>(at + 15);
        return __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14, 17, 19, 21, 23, 25, 27, 29, 31);
    }
}

template <std::int64_t Stride>
[[gnu::always_inline]] inline void maxPoolRow(const float* first, std::int64_t kernelRows, std::int64_t tapRow,
                                              std::int64_t kernelColumns, std::int64_t stride, std::int64_t dilation,
                                              std::int64_t count, float* out) {
    constexpr std::int64_t lanes = 16;
    if (Stride == 0 || count < lanes) {
        for (std::int64_t o = 0; o < count; ++o) out[o] = first[o * stride];
        for (std::int64_t i = 0; i < kernelRows; ++i) {
            for (std::int64_t j = i == 0 ? 1 : 0; j < kernelColumns; ++j) {
                const float* tap = first + i * tapRow + j * dilation;
                for (std::int64_t o = 0; o < count; ++o) out[o] = tap[o * stride] > out[o] ? tap[o * stride] : out[o];
            }
        }
        return;
    }
    if constexpr (Stride > 0) {
        for (std::int64_t start = 0; start < count; start += lanes) {
            const std::int64_t o0 = std::min(start, count - lanes);
            const float* base = first + o0 * Stride;
            PoolLanes best = poolTaps<Stride>(base);
            for (std::int64_t i = 0; i < kernelRows; ++i) {
                for (std::int64_t j = i == 0 ? 1 : 0; j < kernelColumns; ++j) {
                    const PoolLanes value = poolTaps<Stride>(base + i * tapRow + j * dilation);
                    best = value > best ? value : best;
                }
            }
            *reinterpret_cast<PoolLanes*>(out + o0) = best;
        }
    }
}

// maxPoolInteriorRows with 16-lane intrinsics for strides 1 and 2: a row's last outputs go through
// masked loads and stores, so rows of fewer than 16 outputs (10 a row after a second 2 x 2 pooling over
// 40 bands) are vectors too, and nothing past a window's last tap is read. For stride 2 the two
// vectors of a row of taps hold the even and the odd columns alike: with undilated windows two columns
// wide (the common 2 x 2 pooling) one pair of loads gives both taps of the row. _mm512_max_ps(v, best)
// is v > best ? v : best, lane by lane: the same comparisons in the same order, so the same bits.
// _mm512_max_ps in its zero-masked form with every lane set: the same instruction, without the plain
// form's undefined pass-through vector, which draws a false "may be used uninitialized" from GCC 12.
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline __m512 poolMax(__m512 value, __m512 best) {
    return _mm512_maskz_max_ps(__mmask16(0xffff), value, best);
}

template <std::int64_t Stride, bool Pairs>
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void maxPoolRowWide(
    const float* first, std::int64_t kernelRows, std::int64_t tapRow, std::int64_t kernelColumns, std::int64_t dilation,
    std::int64_t count, float* out) {
    const __m512i evenLanes = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i oddLanes = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    for (std::int64_t o = 0; o < count; o += 16) {
        const std::int64_t n = std::min<std::int64_t>(16, count - o);
        const __mmask16 mask = static_cast<__mmask16>((1u << n) - 1u);
        const float* base = first + o * Stride;
        if constexpr (Stride == 1) {
            __m512 best = _mm512_maskz_loadu_ps(mask, base);
            for (std::int64_t i = 0; i < kernelRows; ++i) {
                for (std::int64_t j = i == 0 ? 1 : 0; j < kernelColumns; ++j) {
                    best = poolMax(_mm512_maskz_loadu_ps(mask, base + i * tapRow + j * dilation), best);
                }
            }
            _mm512_mask_storeu_ps(out + o, mask, best);
        } else {
            // Floats 0 .. 2n - 2 of a tap's run (2n - 1 with the odd column of a pair).
            const std::int64_t used = Pairs ? 2 * n : 2 * n - 1;
            const __mmask16 low = static_cast<__mmask16>(used >= 16 ? 0xffffu : (1u << used) - 1u);
            const __mmask16 high = static_cast<__mmask16>(used <= 16 ? 0u : (1u << (used - 16)) - 1u);
            __m512 best = _mm512_setzero_ps();
            if constexpr (Pairs) {
                for (std::int64_t i = 0; i < kernelRows; ++i) {
                    const float* at = base + i * tapRow;
                    const __m512 a = _mm512_maskz_loadu_ps(low, at), b = _mm512_maskz_loadu_ps(high, at + 16);
                    const __m512 even = _mm512_permutex2var_ps(a, evenLanes, b), odd = _mm512_permutex2var_ps(a, oddLanes, b);
                    best = i == 0 ? poolMax(odd, even) : poolMax(odd, poolMax(even, best));
                }
            } else {
                for (std::int64_t i = 0; i < kernelRows; ++i) {
                    for (std::int64_t j = 0; j < kernelColumns; ++j) {
                        const float* at = base + i * tapRow + j * dilation;
                        const __m512 value = _mm512_permutex2var_ps(_mm512_maskz_loadu_ps(low, at), evenLanes,
                                                                    _mm512_maskz_loadu_ps(high, at + 16));
                        best = i == 0 && j == 0 ? value : poolMax(value, best);
                    }
                }
            }
            _mm512_mask_storeu_ps(out + o, mask, best);
        }
    }
}

__attribute__((target("arch=x86-64-v4"))) void maxPoolInteriorRowsWide(
    const float* plane, std::int64_t rowBegin, std::int64_t rowEnd, std::int64_t rowStep, std::int64_t firstOffset,
    std::int64_t kernelRows, std::int64_t tapRow, std::int64_t kernelColumns, std::int64_t stride, std::int64_t dilation,
    std::int64_t count, float* target, std::int64_t outW) {
    const bool pairs = stride == 2 && kernelColumns == 2 && dilation == 1;
    for (std::int64_t oh = rowBegin; oh < rowEnd; ++oh) {
        const float* first = plane + oh * rowStep + firstOffset;
        float* out = target + oh * outW;
        if (stride == 1) maxPoolRowWide<1, false>(first, kernelRows, tapRow, kernelColumns, dilation, count, out);
        else if (pairs) maxPoolRowWide<2, true>(first, kernelRows, tapRow, kernelColumns, dilation, count, out);
        else maxPoolRowWide<2, false>(first, kernelRows, tapRow, kernelColumns, dilation, count, out);
    }
}

QUILLO_VECTOR_CLONES void maxPoolInteriorRows(const float* plane, std::int64_t rowBegin, std::int64_t rowEnd, std::int64_t rowStep,
                                              std::int64_t firstOffset, std::int64_t kernelRows, std::int64_t tapRow,
                                              std::int64_t kernelColumns, std::int64_t stride, std::int64_t dilation,
                                              std::int64_t count, float* target, std::int64_t outW) {
    for (std::int64_t oh = rowBegin; oh < rowEnd; ++oh) {
        const float* first = plane + oh * rowStep + firstOffset;
        float* out = target + oh * outW;
        if (stride == 1) maxPoolRow<1>(first, kernelRows, tapRow, kernelColumns, stride, dilation, count, out);
        else if (stride == 2) maxPoolRow<2>(first, kernelRows, tapRow, kernelColumns, stride, dilation, count, out);
        else maxPoolRow<0>(first, kernelRows, tapRow, kernelColumns, stride, dilation, count, out);
    }
}

class MaxPoolOperator final : public Operator {
public:
    explicit MaxPoolOperator(const NodeAttributes& attributes) : attributes_(attributes) {}
    bool computesInFloat() const override { return true; }
    int outputLimit() const override { return 2; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireType(x, ElementType::float32, "the input");
        const Windows w(x, attributes_);
        const Dims shape = w.outputShape(x.shape);
        Tensor& y = context.output(0, ElementType::float32, shape);
        std::int64_t* indices = context.hasOutput(1) ? context.output(1, ElementType::int64, shape).as<std::int64_t>() : nullptr;
        if (y.count() == 0) return;
        const std::int64_t planes = x.shape[0] * x.shape[1];
        const std::int64_t inPlane = x.shape.product(2, x.shape.rank);
        const std::int64_t outPlane = shape.product(2, shape.rank);
        const float* source = x.as<const float>();
        float* target = y.as<float>();
        std::int64_t windowSize = 1;
        for (int d = 0; d < w.rank; ++d) windowSize *= w.kernel[d];
        // Each plane is computed alone, the same way whatever the pieces: spread over the threads when
        // there is enough work (a keyword net's small pools are faster on one).
        const std::int64_t grain = std::max<std::int64_t>(1, poolGrain / std::max<std::int64_t>(1, outPlane * windowSize));
        parallelRanges(context.pool(), planes, grain, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t p = begin; p < end; ++p) {
                if (indices == nullptr && w.rank <= 2) {
                    interiorPlane(w, source + p * inPlane, target + p * outPlane);
                } else {
                    generalPlane(w, source + p * inPlane, p, inPlane, target + p * outPlane, indices == nullptr ? nullptr : indices + p * outPlane);
                }
            }
        });
    }

private:
    // Comparisons below which a pooling runs on the calling thread alone.
    static constexpr std::int64_t poolGrain = 1 << 16;

    // Output `o` of one plane, window by window, skipping taps in the padding (the windows at the
    // edges, and every window of a pooling with indices or over three axes).
    static void window(const Windows& w, const float* plane, std::int64_t planeIndex, std::int64_t inPlane, const std::int64_t* start,
                       float& best, std::int64_t* index) {
        std::int64_t inStride[maxSpatial] = {1, 1, 1};
        for (int d = w.rank - 2; d >= 0; --d) inStride[d] = inStride[d + 1] * w.in[d + 1];
        best = -std::numeric_limits<float>::infinity();
        std::int64_t bestIndex = -1;
        std::int64_t k[maxSpatial] = {0, 0, 0};
        const std::int64_t windowSize = w.kernel[0] * w.kernel[1] * w.kernel[2];  // unused axes hold 1
        for (std::int64_t i = 0; i < windowSize; ++i) {
            bool inside = true;
            std::int64_t offset = 0;
            for (int d = 0; d < w.rank; ++d) {
                const std::int64_t at = start[d] + k[d] * w.dilation[d];
                if (at < 0 || at >= w.in[d]) inside = false;
                offset += at * inStride[d];
            }
            if (inside && (plane[offset] > best || bestIndex < 0)) {
                best = plane[offset];
                bestIndex = offset;
            }
            for (int d = w.rank - 1; d >= 0; --d) {
                if (++k[d] < w.kernel[d]) break;
                k[d] = 0;
            }
        }
        if (index != nullptr) *index = bestIndex < 0 ? -1 : planeIndex * inPlane + bestIndex;
    }

    static void generalPlane(const Windows& w, const float* plane, std::int64_t planeIndex, std::int64_t inPlane, float* target,
                             std::int64_t* indices) {
        w.forEachWindow([&](std::int64_t o, const std::int64_t* start) {
            window(w, plane, planeIndex, inPlane, start, target[o], indices == nullptr ? nullptr : indices + o);
        });
    }

    // One plane of a pooling over one or two axes: the windows wholly inside the input by
    // maxPoolInteriorRows, those reaching into the padding one by one.
    static void interiorPlane(const Windows& w, const float* plane, float* target) {
        // A 1-D pooling is a 2-D one of a single row.
        const bool flat = w.rank == 1;
        const std::int64_t outH = flat ? 1 : w.out[0], outW = w.out[w.rank - 1];
        const std::int64_t inW = w.in[w.rank - 1];
        const std::int64_t kH = flat ? 1 : w.kernel[0], kW = w.kernel[w.rank - 1];
        const std::int64_t strideH = flat ? 1 : w.stride[0], strideW = w.stride[w.rank - 1];
        const std::int64_t dilationH = flat ? 1 : w.dilation[0], dilationW = w.dilation[w.rank - 1];
        const std::int64_t padH = flat ? 0 : w.padBegin[0], padW = w.padBegin[w.rank - 1];
        std::int64_t rowLow = 0, rowHigh = 1, low, high;
        if (!flat) poolInteriorRange(w, 0, rowLow, rowHigh);
        poolInteriorRange(w, w.rank - 1, low, high);
        if (high > low && rowHigh > rowLow && (strideW == 1 || strideW == 2) && vectormath::vectorLevel() == 2) {
            maxPoolInteriorRowsWide(plane, rowLow, rowHigh, strideH * inW, low * strideW - padW - padH * inW, kH, dilationH * inW, kW,
                                    strideW, dilationW, high - low, target + low, outW);
        } else if (high > low && rowHigh > rowLow) {
            maxPoolInteriorRows(plane, rowLow, rowHigh, strideH * inW, low * strideW - padW - padH * inW, kH, dilationH * inW, kW,
                                strideW, dilationW, high - low, target + low, outW);
        }
        for (std::int64_t oh = 0; oh < outH; ++oh) {
            const bool rowInside = oh >= rowLow && oh < rowHigh && high > low;
            for (std::int64_t ow = 0; ow < outW; ++ow) {
                if (rowInside && ow == low) {
                    ow = high - 1;
                    continue;
                }
                const std::int64_t start[maxSpatial] = {flat ? ow * strideW - padW : oh * strideH - padH, ow * strideW - padW, 0};
                window(w, plane, 0, 0, start, target[oh * outW + ow], nullptr);
            }
        }
    }

    PoolAttributes attributes_;
};

class AveragePoolOperator final : public Operator {
public:
    explicit AveragePoolOperator(const NodeAttributes& attributes) : attributes_(attributes) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireType(x, ElementType::float32, "the input");
        const Windows w(x, attributes_);
        const Dims shape = w.outputShape(x.shape);
        Tensor& y = context.output(0, ElementType::float32, shape);
        if (y.count() == 0) return;
        const std::int64_t planes = x.shape[0] * x.shape[1];
        const std::int64_t inPlane = x.shape.product(2, x.shape.rank);
        const std::int64_t outPlane = shape.product(2, shape.rank);
        const float* source = x.as<const float>();
        float* target = y.as<float>();
        std::int64_t inStride[maxSpatial] = {1, 1, 1};
        for (int d = w.rank - 2; d >= 0; --d) inStride[d] = inStride[d + 1] * w.in[d + 1];
        std::int64_t windowSize = 1;
        for (int d = 0; d < w.rank; ++d) windowSize *= w.kernel[d];
        const bool includePad = attributes_.countIncludePad;
        for (std::int64_t p = 0; p < planes; ++p) {
            const float* plane = source + p * inPlane;
            w.forEachWindow([&](std::int64_t o, const std::int64_t* start) {
                double sum = 0.0;
                std::int64_t counted = 0;
                std::int64_t k[maxSpatial] = {0, 0, 0};
                for (std::int64_t i = 0; i < windowSize; ++i) {
                    bool inside = true;
                    bool inPadding = true;  // inside the input or its explicit padding
                    std::int64_t offset = 0;
                    for (int d = 0; d < w.rank; ++d) {
                        const std::int64_t at = start[d] + k[d] * w.dilation[d];
                        if (at < 0 || at >= w.in[d]) inside = false;
                        if (at < -w.padBegin[d] || at >= w.in[d] + w.padEnd[d]) inPadding = false;
                        offset += at * inStride[d];
                    }
                    if (inside) sum += plane[offset];
                    if (includePad ? inPadding : inside) ++counted;
                    for (int d = w.rank - 1; d >= 0; --d) {
                        if (++k[d] < w.kernel[d]) break;
                        k[d] = 0;
                    }
                }
                target[p * outPlane + o] = counted > 0 ? static_cast<float>(sum / static_cast<double>(counted)) : 0.0f;
            });
        }
    }

private:
    PoolAttributes attributes_;
};

// The mean over every spatial position of each channel, keeping the spatial axes as 1.
class GlobalAveragePoolOperator final : public Operator {
public:
    explicit GlobalAveragePoolOperator(const NodeAttributes&) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireType(x, ElementType::float32, "the input");
        if (x.shape.rank < 2) throw KernelFailure("the input must be [N, C, ...], got " + x.shape.description());
        Dims shape;
        shape.push(x.shape[0]);
        shape.push(x.shape[1]);
        for (int d = 2; d < x.shape.rank; ++d) shape.push(1);
        const std::int64_t planes = x.shape[0] * x.shape[1];
        const std::int64_t size = x.shape.product(2, x.shape.rank);
        if (size == 0 && planes > 0) throw KernelFailure("cannot average an empty plane");
        Tensor& y = context.output(0, ElementType::float32, shape);
        const float* source = x.as<const float>();
        float* target = y.as<float>();
        for (std::int64_t p = 0; p < planes; ++p) {
            double sum = 0.0;
            for (std::int64_t i = 0; i < size; ++i) sum += source[p * size + i];
            target[p] = static_cast<float>(sum / static_cast<double>(size));
        }
    }
};

}  // namespace

void addPoolingOperators(OperatorTable& table) {
    table.add("MaxPool", factoryOf<MaxPoolOperator>());
    table.add("AveragePool", factoryOf<AveragePoolOperator>());
    table.add("GlobalAveragePool", factoryOf<GlobalAveragePoolOperator>());
}

}  // namespace platform::onnxengine
