// Convolutions in one and two spatial dimensions: Conv (im2col and one matrix product per group, or
// direct loops for depthwise filters and filters of few inputs, spread over the engine's threads), the
// fused first-convolution-then-depthwise node, and ConvTranspose (one product per group, then col2im).
#include "Platform/ML/Onnx/Fusion.hpp"
#include "Platform/ML/Onnx/Operators/ChannelScale.hpp"
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/Sgemm.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace platform::onnxengine {
namespace {

enum class AutoPad { notSet, sameUpper, sameLower, valid };

AutoPad autoPadFrom(const NodeAttributes& attributes, const std::string& prefix) {
    const std::string text = attributes.getString(prefix + "auto_pad", "NOTSET");
    if (text == "NOTSET") return AutoPad::notSet;
    if (text == "SAME_UPPER") return AutoPad::sameUpper;
    if (text == "SAME_LOWER") return AutoPad::sameLower;
    if (text == "VALID") return AutoPad::valid;
    throw KernelFailure("unknown auto_pad '" + text + "'");
}

// The spatial geometry of one convolution, with a 1-D convolution seen as 2-D of height 1.
struct Geometry {
    std::int64_t batch = 0, channels = 0, filters = 0, group = 1;
    std::int64_t inH = 1, inW = 1, outH = 1, outW = 1;
    std::int64_t kH = 1, kW = 1, strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    std::int64_t padH = 0, padW = 0;  // at the beginning
};

struct ConvolutionAttributes {
    AutoPad autoPad;
    std::vector<std::int64_t> dilations, pads, strides, kernelShape, outputPadding, outputShape;
    std::int64_t group;

    // The attributes named with `prefix` (a fused node carries a second convolution's that way).
    explicit ConvolutionAttributes(const NodeAttributes& attributes, const std::string& prefix = "")
        : autoPad(autoPadFrom(attributes, prefix)),
          dilations(attributes.getInts(prefix + "dilations")),
          pads(attributes.getInts(prefix + "pads")),
          strides(attributes.getInts(prefix + "strides")),
          kernelShape(attributes.getInts(prefix + "kernel_shape")),
          outputPadding(attributes.getInts(prefix + "output_padding")),
          outputShape(attributes.getInts(prefix + "output_shape")),
          group(attributes.getInt(prefix + "group", 1)) {
        if (group < 1) throw KernelFailure("group must be positive");
        if (kernelShape.size() > 2) throw KernelFailure("only 1-D and 2-D convolutions are supported");
    }

    static std::int64_t at(const std::vector<std::int64_t>& values, std::size_t index, std::int64_t fallback) {
        return index < values.size() ? values[index] : fallback;
    }

    // Pad `index` of the "pads" list (begin pads, then end pads); throws KernelFailure when negative or
    // beyond the engine's bound on sizes.
    std::int64_t pad(std::size_t index) const {
        const std::int64_t value = at(pads, index, 0);
        if (value < 0) throw KernelFailure("pads must not be negative");
        if (value > Dims::maxElements) throw KernelFailure("a pad of " + std::to_string(value) + " is larger than the engine allows");
        return value;
    }
};

// The spatial sizes of input and filter, a 1-D convolution seen as 2-D of height 1; with the strides,
// dilations and paddings that the operator works out, they fill a Geometry.
struct Spatial {
    int rank = 1;
    std::int64_t in[2] = {1, 1}, kernel[2] = {1, 1};
    std::int64_t stride[2] = {1, 1}, dilation[2] = {1, 1}, padBegin[2] = {0, 0}, out[2] = {1, 1};

    Spatial(const Dims& x, const Dims& w) {
        if (x.rank != 3 && x.rank != 4) {
            throw KernelFailure("only 1-D and 2-D convolutions are supported, got input shape " + x.description());
        }
        if (w.rank != x.rank) throw KernelFailure("weights " + w.description() + " do not fit input " + x.description());
        rank = x.rank - 2;
        for (int d = 0; d < rank; ++d) {
            in[2 - rank + d] = x[2 + d];
            kernel[2 - rank + d] = w[2 + d];
        }
    }

    // The index into the 2-D arrays of spatial axis `d` of the operator's attributes.
    int axis(int d) const { return 2 - rank + d; }

    // Reads the stride and dilation of axis `d`; throws KernelFailure unless both are positive.
    void readSteps(const ConvolutionAttributes& attributes, int d) {
        stride[axis(d)] = ConvolutionAttributes::at(attributes.strides, d, 1);
        dilation[axis(d)] = ConvolutionAttributes::at(attributes.dilations, d, 1);
        if (stride[axis(d)] < 1 || dilation[axis(d)] < 1) throw KernelFailure("strides and dilations must be positive");
        if (stride[axis(d)] > Dims::maxElements) throw KernelFailure("a stride of " + std::to_string(stride[axis(d)]) + " is larger than the engine allows");
    }

    // The extent the filter covers along axis `d`, dilation included (checked: attributes are untrusted).
    std::int64_t span(int d) const {
        return checkedSum(checkedSize(kernel[axis(d)] - 1, dilation[axis(d)]), 1);
    }

    void fill(Geometry& g) const {
        g.inH = in[0], g.inW = in[1], g.kH = kernel[0], g.kW = kernel[1];
        g.strideH = stride[0], g.strideW = stride[1], g.dilationH = dilation[0], g.dilationW = dilation[1];
        g.padH = padBegin[0], g.padW = padBegin[1], g.outH = out[0], g.outW = out[1];
    }

    Dims outputShape(const Geometry& g) const {
        Dims shape{g.batch, g.filters};
        if (rank == 2) shape.push(g.outH);
        shape.push(g.outW);
        return shape;
    }
};

// The output positions o (0 to count - 1) whose input position o * stride + offset lies in [0, size).
void validRange(std::int64_t offset, std::int64_t stride, std::int64_t size, std::int64_t count, std::int64_t& low,
                std::int64_t& high) {
    low = offset >= 0 ? 0 : (-offset + stride - 1) / stride;
    high = size - 1 - offset < 0 ? -1 : (size - 1 - offset) / stride;  // inclusive
    low = std::min(low, count);
    high = std::min(high, count - 1);
}

// Output columns that the direct loops keep in registers at a time.
constexpr std::int64_t convolutionBlock = 128;

// The block of a plane's rows: convolutionBlock, or for narrower rows the fewest whole vectors of 16
// that hold one (16, 32 or 64). The padded rows reach as far as the blocks, so narrow planes are not
// padded out to 128 columns (a strided depthwise over rows of 20 columns wrote 130 a row).
constexpr std::int64_t planeRowBlock(std::int64_t columns) {
    return columns <= 16 ? 16 : columns <= 32 ? 32 : columns <= 64 ? 64 : convolutionBlock;
}

// A plane made ready for the direct loops: zero padding around it, and its columns split into the
// horizontal stride's phases (phase p holds padded columns p, p + s, p + 2s ...). Then every filter
// tap reads a contiguous run of one phase row for a whole output row, with no edges to clip.
struct PaddedPlane {
    std::int64_t rows = 0;   // padded rows that the filter reaches
    std::int64_t width = 0;  // columns of one phase row: whole blocks of output and the filter's reach
    std::int64_t phases = 1;

    explicit PaddedPlane(const Geometry& g)
        : rows(checkedSum(checkedSize(std::max<std::int64_t>(g.outH - 1, 0), g.strideH), checkedSize(g.kH - 1, g.dilationH)) + 1),
          width(checkedSum(checkedSize((g.outW + planeRowBlock(g.outW) - 1) / planeRowBlock(g.outW), planeRowBlock(g.outW)),
                           checkedSize(g.kW - 1, g.dilationW) / g.strideW) + 1),
          phases(g.strideW) {}

    std::int64_t size() const { return checkedSize(checkedSize(rows, width), phases); }
};

// Each tap's place in a plane padded as `layout` from a block's first column, in filter order (the
// column's phase plane, then its place in the phase row). Gives the number of taps, g.kH * g.kW; the
// caller sees that they fit in `offsets`.
[[gnu::always_inline]] inline std::int64_t tapOffsets(const Geometry& g, const PaddedPlane& layout, std::int64_t* offsets) {
    const std::int64_t stride = g.strideW;
    const std::int64_t phasePlane = layout.rows * layout.width;
    std::int64_t taps = 0;
    for (std::int64_t i = 0; i < g.kH; ++i) {
        for (std::int64_t j = 0; j < g.kW; ++j) {
            const std::int64_t column = j * g.dilationW;
            offsets[taps++] = i * g.dilationH * layout.width + (column % stride) * phasePlane + column / stride;
        }
    }
    return taps;
}

void padPairsWide(const Geometry& g, const float* input, float* padded);

QUILLO_VECTOR_CLONES void padPhases(const Geometry& g, const float* input, float* padded) {
    const PaddedPlane layout(g);
    const std::int64_t stride = g.strideW;
    if (stride == 2 && vectormath::vectorLevel() == 2) {
        padPairsWide(g, input, padded);
        return;
    }
    for (std::int64_t row = 0; row < layout.rows; ++row) {
        const std::int64_t ih = row - g.padH;
        if (stride == 2 && ih >= 0 && ih < g.inH) {
            // The common stride of 2: a deinterleave of pairs the compiler vectorises. Input column 2q
            // is column q + padW / 2 of phase padW % 2, column 2q + 1 column q + (padW + 1) / 2 of the other.
            const float* source = input + ih * g.inW;
            const std::int64_t evenPhase = g.padW % 2;
            float* evenRow = padded + (evenPhase * layout.rows + row) * layout.width;
            float* oddRow = padded + ((1 - evenPhase) * layout.rows + row) * layout.width;
            const std::int64_t evenShift = g.padW / 2, oddShift = (g.padW + 1) / 2;
            const std::int64_t evens = std::min((g.inW + 1) / 2, std::max<std::int64_t>(layout.width - evenShift, 0));
            const std::int64_t odds = std::min(g.inW / 2, std::max<std::int64_t>(layout.width - oddShift, 0));
            // Zeros only where no input column lands (the rows are written once, not cleared first).
            const std::int64_t evenBegin = std::min(evenShift, layout.width), oddBegin = std::min(oddShift, layout.width);
            std::fill_n(evenRow, evenBegin, 0.0f);
            std::fill(evenRow + evenBegin + std::max<std::int64_t>(evens, 0), evenRow + layout.width, 0.0f);
            std::fill_n(oddRow, oddBegin, 0.0f);
            std::fill(oddRow + oddBegin + std::max<std::int64_t>(odds, 0), oddRow + layout.width, 0.0f);
            if (evens <= 0 && odds <= 0) continue;
            float* __restrict even = evenRow + evenBegin;
            float* __restrict odd = oddRow + oddBegin;
            const std::int64_t both = std::min(evens, odds);
            for (std::int64_t q = 0; q < both; ++q) {
                even[q] = source[2 * q];
                odd[q] = source[2 * q + 1];
            }
            for (std::int64_t q = both; q < evens; ++q) even[q] = source[2 * q];
            for (std::int64_t q = both; q < odds; ++q) odd[q] = source[2 * q + 1];
            continue;
        }
        for (std::int64_t phase = 0; phase < stride; ++phase) {
            float* __restrict target = padded + (phase * layout.rows + row) * layout.width;
            if (ih < 0 || ih >= g.inH) {
                std::fill_n(target, layout.width, 0.0f);
                continue;
            }
            // Column t of this phase is input column t * stride + phase - padW.
            const float* source = input + ih * g.inW;
            const std::int64_t offset = phase - g.padW;
            std::int64_t low, high;
            validRange(offset, stride, g.inW, layout.width, low, high);
            std::fill_n(target, std::min(low, layout.width), 0.0f);
            if (stride == 1) {
                if (low <= high) std::copy(source + low + offset, source + high + offset + 1, target + low);
            } else {
                for (std::int64_t t = low; t <= high; ++t) target[t] = source[t * stride + offset];
            }
            if (high + 1 < layout.width) std::fill(target + std::max(high + 1, low), target + layout.width, 0.0f);
        }
    }
}

// Vectors of Bytes / 4 floats read and written at any address (a template argument would lose the
// alignment attribute, so kernels name these types through the template).
template <int Bytes>
struct LaneVector {
    typedef float type __attribute__((vector_size(Bytes), aligned(4)));
};

// Stores the first `count` of the floats in `values` (whole vectors of `lanes`) at `target`: whole
// vectors as such, the rest one float at a time, so a row's last block writes nothing past the row.
template <int lanes>
[[gnu::always_inline]] inline void storeFirst(float* target, const typename LaneVector<lanes * 4>::type* values, std::int64_t count) {
    using Lanes = typename LaneVector<lanes * 4>::type;
    const std::int64_t whole = count / lanes;
    for (std::int64_t v = 0; v < whole; ++v) *reinterpret_cast<Lanes*>(target + lanes * v) = values[v];
    for (std::int64_t l = whole * lanes; l < count; ++l) target[l] = values[l / lanes][l % lanes];
}

// output = initial + the convolution of one padded plane (padPhases) with one filter. Blocks of
// `vectors` x 16 output columns (at most convolutionBlock) stay in registers through all the taps (the
// padded plane is wide enough for a row's last block, whose columns past the row are computed too);
// each element takes its taps in filter order (the padding adds zeros), whichever block it falls in.
template <int vectors>
[[gnu::always_inline]] inline void convolvePlaneBlocks(const Geometry& g, const float* padded, const float* filter, float* output,
                                                       float initial) {
    using Lanes = LaneVector<64>::type;  // 16 floats, unaligned access
    constexpr std::int64_t width = 16 * vectors;
    static_assert(convolutionBlock % width == 0);
    const PaddedPlane layout(g);
    const std::int64_t stride = g.strideW;
    const std::int64_t phaseStep = g.dilationW % stride;
    const std::int64_t shiftStep = g.dilationW / stride;
    const std::int64_t phasePlane = layout.rows * layout.width;
    for (std::int64_t oh = 0; oh < g.outH; ++oh) {
        float* targetRow = output + oh * g.outW;
        const float* rowBase = padded + oh * g.strideH * layout.width;
        for (std::int64_t ow = 0; ow < g.outW; ow += width) {
            Lanes sums[vectors];
            for (int v = 0; v < vectors; ++v) sums[v] = Lanes{} + initial;
            const float* tap = filter;
            for (std::int64_t i = 0; i < g.kH; ++i) {
                const float* base = rowBase + i * g.dilationH * layout.width + ow;
                std::int64_t phase = 0, shift = 0;  // of column j * dilationW
                for (std::int64_t j = 0; j < g.kW; ++j, ++tap) {
                    const float* source = base + phase * phasePlane + shift;
                    const float weight = *tap;
                    for (int v = 0; v < vectors; ++v) sums[v] += weight * *reinterpret_cast<const Lanes*>(source + 16 * v);
                    phase += phaseStep;
                    shift += shiftStep;
                    if (phase >= stride) {
                        phase -= stride;
                        ++shift;
                    }
                }
            }
            float* target = targetRow + ow;
            const std::int64_t count = std::min(width, g.outW - ow);
            // A row's last block may also write over the start of the rows after it, which are yet to
            // be computed; only the plane's last row must stop at its end.
            if (count == width || (oh * g.outW + ow + width <= g.outH * g.outW)) {
                for (int v = 0; v < vectors; ++v) *reinterpret_cast<Lanes*>(target + 16 * v) = sums[v];
            } else {
                storeFirst<16>(target, sums, count);
            }
        }
    }
}

// Taps that the narrow-row loops look up in a table (more go through the general loop).
constexpr std::int64_t tableTaps = 64;

// Rows of one block each (at most 64 columns), `rows` of them at a time: every tap's weight and
// offset is taken once for all of them, where a row alone spent more instructions finding its taps
// than multiplying. `offsets` holds each tap's place in the padded plane from a row's start. Each
// element's sum is the same as in convolvePlaneBlocks: the initial value, then its taps in order.
template <int vectors, int rows>
[[gnu::always_inline]] inline void convolveRowGroups(const Geometry& g, const PaddedPlane& layout, const float* padded, const float* filter,
                                                     const std::int64_t* offsets, std::int64_t taps, float* output, float initial,
                                                     std::int64_t& oh) {
    using Lanes = LaneVector<64>::type;
    constexpr std::int64_t width = 16 * vectors;
    const std::int64_t rowStep = g.strideH * layout.width;
    for (; oh + rows <= g.outH; oh += rows) {
        const float* rowBase = padded + oh * rowStep;
        Lanes sums[rows][vectors];
        for (int r = 0; r < rows; ++r) {
            for (int v = 0; v < vectors; ++v) sums[r][v] = Lanes{} + initial;
        }
        for (std::int64_t t = 0; t < taps; ++t) {
            const float weight = filter[t];
            const float* source = rowBase + offsets[t];
            for (int r = 0; r < rows; ++r) {
                for (int v = 0; v < vectors; ++v) sums[r][v] += weight * *reinterpret_cast<const Lanes*>(source + r * rowStep + 16 * v);
            }
        }
        // Rows stored in order: a row's block may write past the row over the rows after it, which
        // are stored later; no block may write past the plane's end.
        for (int r = 0; r < rows; ++r) {
            float* target = output + (oh + r) * g.outW;
            if (g.outW == width || (oh + r) * g.outW + width <= g.outH * g.outW) {
                for (int v = 0; v < vectors; ++v) *reinterpret_cast<Lanes*>(target + 16 * v) = sums[r][v];
            } else {
                storeFirst<16>(target, sums[r], g.outW);
            }
        }
    }
}

template <int vectors, int rows>
[[gnu::always_inline]] inline void convolveNarrowRows(const Geometry& g, const float* padded, const float* filter, float* output,
                                                      float initial) {
    const PaddedPlane layout(g);
    std::int64_t offsets[tableTaps];
    const std::int64_t taps = tapOffsets(g, layout, offsets);
    std::int64_t oh = 0;
    convolveRowGroups<vectors, rows>(g, layout, padded, filter, offsets, taps, output, initial, oh);
    convolveRowGroups<vectors, 1>(g, layout, padded, filter, offsets, taps, output, initial, oh);
}

// The first `count` (0 to 16) lanes of a 16-lane vector.
[[gnu::always_inline]] inline __mmask16 firstLanes(std::int64_t count) {
    return count >= 16 ? __mmask16(0xffff) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1);
}

// Zeros over columns [begin, end) of a phase row.
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void zeros(float* target, std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; t += 16) _mm512_mask_storeu_ps(target + t, firstLanes(end - t), _mm512_setzero_ps());
}

// padPhases for a horizontal stride of 2 with 16-lane vectors: each run of 32 input columns is read
// once and split into its even and odd columns, which go to the two phase rows through masked stores,
// so a row's last columns (a run cut short by the row's end: masked loads, which touch nothing past
// it) and the zeros on either side take a vector or two each. The loops took those ends a few lanes
// and a library call at a time, most of their time on rows of a few hundred columns. The same values
// in the same places.
__attribute__((target("arch=x86-64-v4"))) void padPairsWide(const Geometry& g, const float* input, float* padded) {
    const PaddedPlane layout(g);
    const __m512i evenLanes = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i oddLanes = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const std::int64_t evenPhase = g.padW % 2;
    const std::int64_t evenShift = g.padW / 2, oddShift = (g.padW + 1) / 2;
    const std::int64_t evenBegin = std::min(evenShift, layout.width), oddBegin = std::min(oddShift, layout.width);
    const std::int64_t evens = std::max<std::int64_t>(0, std::min((g.inW + 1) / 2, layout.width - evenBegin));
    const std::int64_t odds = std::max<std::int64_t>(0, std::min(g.inW / 2, layout.width - oddBegin));
    for (std::int64_t row = 0; row < layout.rows; ++row) {
        float* evenRow = padded + (evenPhase * layout.rows + row) * layout.width;
        float* oddRow = padded + ((1 - evenPhase) * layout.rows + row) * layout.width;
        const std::int64_t ih = row - g.padH;
        if (ih < 0 || ih >= g.inH) {
            zeros(evenRow, 0, layout.width);
            zeros(oddRow, 0, layout.width);
            continue;
        }
        // Input column 2q is column q + padW / 2 of phase padW % 2, column 2q + 1 column
        // q + (padW + 1) / 2 of the other.
        const float* source = input + ih * g.inW;
        zeros(evenRow, 0, evenBegin);
        zeros(oddRow, 0, oddBegin);
        const std::int64_t pairs = std::max(evens, odds);
        for (std::int64_t q = 0; q < pairs; q += 16) {
            const std::int64_t columns = std::min<std::int64_t>(32, g.inW - 2 * q);
            __m512 low, high;
            if (columns == 32) {
                low = _mm512_loadu_ps(source + 2 * q);
                high = _mm512_loadu_ps(source + 2 * q + 16);
            } else {
                low = _mm512_maskz_loadu_ps(firstLanes(columns), source + 2 * q);
                high = _mm512_maskz_loadu_ps(firstLanes(columns - 16), source + 2 * q + 16);
            }
            _mm512_mask_storeu_ps(evenRow + evenBegin + q, firstLanes(evens - q), _mm512_permutex2var_ps(low, evenLanes, high));
            _mm512_mask_storeu_ps(oddRow + oddBegin + q, firstLanes(odds - q), _mm512_permutex2var_ps(low, oddLanes, high));
        }
        zeros(evenRow, evenBegin + evens, layout.width);
        zeros(oddRow, oddBegin + odds, layout.width);
    }
}

// convolveRowGroups with 16-lane intrinsics: the sums stay in registers to the store, and each row
// is stored through masks, exactly its own columns (the plain build's whole vectors, which reach over
// the next row, made the compiler keep the sums on the stack to store the last row lane by lane).
// Each element's sum is the same: the initial value, then its taps in order.
template <int vectors, int rows>
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void convolveRowGroupsWide(
    const Geometry& g, const PaddedPlane& layout, const float* padded, const float* filter, const std::int64_t* offsets,
    std::int64_t taps, float* output, float initial, std::int64_t& oh) {
    const std::int64_t rowStep = g.strideH * layout.width;
    __mmask16 masks[vectors];
#pragma GCC unroll 4
    for (int v = 0; v < vectors; ++v) masks[v] = firstLanes(g.outW - 16 * v);
    for (; oh + rows <= g.outH; oh += rows) {
        const float* rowBase = padded + oh * rowStep;
        __m512 sums[rows][vectors];
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r) {
#pragma GCC unroll 4
            for (int v = 0; v < vectors; ++v) sums[r][v] = _mm512_set1_ps(initial);
        }
        for (std::int64_t t = 0; t < taps; ++t) {
            const __m512 weight = _mm512_set1_ps(filter[t]);
            const float* source = rowBase + offsets[t];
#pragma GCC unroll 4
            for (int r = 0; r < rows; ++r) {
#pragma GCC unroll 4
                for (int v = 0; v < vectors; ++v) {
                    sums[r][v] = _mm512_fmadd_ps(weight, _mm512_loadu_ps(source + r * rowStep + 16 * v), sums[r][v]);
                }
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r) {
            float* target = output + (oh + r) * g.outW;
#pragma GCC unroll 4
            for (int v = 0; v < vectors; ++v) _mm512_mask_storeu_ps(target + 16 * v, masks[v], sums[r][v]);
        }
    }
}

template <int vectors, int rows>
__attribute__((target("arch=x86-64-v4"))) void convolveNarrowRowsWide(const Geometry& g, const float* padded, const float* filter,
                                                                        float* output, float initial) {
    const PaddedPlane layout(g);
    std::int64_t offsets[tableTaps];
    const std::int64_t taps = tapOffsets(g, layout, offsets);
    std::int64_t oh = 0;
    convolveRowGroupsWide<vectors, rows>(g, layout, padded, filter, offsets, taps, output, initial, oh);
    convolveRowGroupsWide<vectors, 1>(g, layout, padded, filter, offsets, taps, output, initial, oh);
}

// A depthwise plane of horizontal stride 2 whose output rows fit one 16-lane vector, read straight
// from the input rather than from planes made by padPhases (which cost as much as the taps, over an
// input of 5 MB for the second strided convolution of a subsampling). Each tap's vector of columns
// 2o + j * dilationW - padW is picked out of the input row's first 32 columns, loaded with columns past
// the row as zeros, and lanes left of the row zeroed; rows above or below the input are zeros. So each
// element's sum is the one convolvePlane makes: the initial value, then every tap in filter order,
// the padding's included as products with zero.
bool stridedRowsFit(const Geometry& g) {
    return g.strideW == 2 && g.outW <= 16 && g.kH * g.kW <= tableTaps && g.padW <= 32 &&
           2 * (g.outW - 1) + (g.kW - 1) * g.dilationW - g.padW <= 31;
}

// Input row ih's first 32 columns (zeros past the row, or for a row above or below the input).
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void loadInputRow(const Geometry& g, const float* input,
                                                                                          std::int64_t ih, __mmask16 low,
                                                                                          __mmask16 high, __m512& a, __m512& b) {
    if (ih < 0 || ih >= g.inH) {
        a = b = _mm512_setzero_ps();
        return;
    }
    const float* row = input + ih * g.inW;
    a = _mm512_maskz_loadu_ps(low, row);
    b = _mm512_maskz_loadu_ps(high, row + 16);
}

__attribute__((target("arch=x86-64-v4"))) void convolveStridedRowsWide(const Geometry& g, const float* input, const float* filter,
                                                                         float* output, float initial) {
    constexpr int rows = 4;
    __m512i pick[tableTaps];  // per column tap j: the input column of each output lane (mod 32)
    __mmask16 inside[tableTaps];  // and the lanes whose column is not left of the row
    for (std::int64_t j = 0; j < g.kW; ++j) {
        const std::int64_t first = j * g.dilationW - g.padW;  // lane 0's column
        pick[j] = _mm512_and_si512(_mm512_add_epi32(_mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30),
                                                    _mm512_set1_epi32(static_cast<int>(first))),
                                   _mm512_set1_epi32(31));
        inside[j] = static_cast<__mmask16>(~firstLanes((-first + 1) / 2) & 0xffff);
    }
    const __mmask16 low = firstLanes(g.inW), high = firstLanes(g.inW - 16);
    const __mmask16 stored = firstLanes(g.outW);
    std::int64_t oh = 0;
    for (; oh + rows <= g.outH; oh += rows) {
        __m512 sums[rows];
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r) sums[r] = _mm512_set1_ps(initial);
        const float* tap = filter;
        for (std::int64_t i = 0; i < g.kH; ++i) {
            __m512 a[rows], b[rows];
#pragma GCC unroll 4
            for (int r = 0; r < rows; ++r) loadInputRow(g, input, (oh + r) * g.strideH + i * g.dilationH - g.padH, low, high, a[r], b[r]);
            for (std::int64_t j = 0; j < g.kW; ++j, ++tap) {
                const __m512 weight = _mm512_set1_ps(*tap);
#pragma GCC unroll 4
                for (int r = 0; r < rows; ++r) {
                    sums[r] = _mm512_fmadd_ps(weight, _mm512_maskz_permutex2var_ps(inside[j], a[r], pick[j], b[r]), sums[r]);
                }
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r) _mm512_mask_storeu_ps(output + (oh + r) * g.outW, stored, sums[r]);
    }
    for (; oh < g.outH; ++oh) {
        __m512 sum = _mm512_set1_ps(initial);
        const float* tap = filter;
        for (std::int64_t i = 0; i < g.kH; ++i) {
            __m512 a, b;
            loadInputRow(g, input, oh * g.strideH + i * g.dilationH - g.padH, low, high, a, b);
            for (std::int64_t j = 0; j < g.kW; ++j, ++tap) {
                sum = _mm512_fmadd_ps(_mm512_set1_ps(*tap), _mm512_maskz_permutex2var_ps(inside[j], a, pick[j], b), sum);
            }
        }
        _mm512_mask_storeu_ps(output + oh * g.outW, stored, sum);
    }
}

// convolvePlaneBlocks with 16-lane intrinsics: a row's last block goes out through masks (storeFirst's
// lane-by-lane copy made the compiler keep every block's sums on the stack, and copy them there).
// The sums are the same: the initial value, then the taps in filter order.
template <int vectors>
__attribute__((target("arch=x86-64-v4"))) void convolvePlaneBlocksWide(const Geometry& g, const float* padded, const float* filter,
                                                                         float* output, float initial) {
    constexpr std::int64_t width = 16 * vectors;
    static_assert(convolutionBlock % width == 0);
    const PaddedPlane layout(g);
    const std::int64_t stride = g.strideW;
    const std::int64_t phaseStep = g.dilationW % stride;
    const std::int64_t shiftStep = g.dilationW / stride;
    const std::int64_t phasePlane = layout.rows * layout.width;
    for (std::int64_t oh = 0; oh < g.outH; ++oh) {
        float* targetRow = output + oh * g.outW;
        const float* rowBase = padded + oh * g.strideH * layout.width;
        for (std::int64_t ow = 0; ow < g.outW; ow += width) {
            __m512 sums[vectors];
#pragma GCC unroll 8
            for (int v = 0; v < vectors; ++v) sums[v] = _mm512_set1_ps(initial);
            const float* tap = filter;
            for (std::int64_t i = 0; i < g.kH; ++i) {
                const float* base = rowBase + i * g.dilationH * layout.width + ow;
                std::int64_t phase = 0, shift = 0;  // of column j * dilationW
                for (std::int64_t j = 0; j < g.kW; ++j, ++tap) {
                    const float* source = base + phase * phasePlane + shift;
                    const __m512 weight = _mm512_set1_ps(*tap);
#pragma GCC unroll 8
                    for (int v = 0; v < vectors; ++v) sums[v] = _mm512_fmadd_ps(weight, _mm512_loadu_ps(source + 16 * v), sums[v]);
                    phase += phaseStep;
                    shift += shiftStep;
                    if (phase >= stride) {
                        phase -= stride;
                        ++shift;
                    }
                }
            }
            float* target = targetRow + ow;
            const std::int64_t count = std::min(width, g.outW - ow);
            if (count == width) {
#pragma GCC unroll 8
                for (int v = 0; v < vectors; ++v) _mm512_storeu_ps(target + 16 * v, sums[v]);
            } else {
#pragma GCC unroll 8
                for (int v = 0; v < vectors; ++v) _mm512_mask_storeu_ps(target + 16 * v, firstLanes(count - 16 * v), sums[v]);
            }
        }
    }
}

// Rows narrower than a block go in the fewest vectors that hold them (the strided depthwise
// convolutions of a subsampling have rows of 20 and 10 columns: blocks of 128 did 4 and 8 times the
// multiply-adds), several rows at a time.
QUILLO_VECTOR_CLONES void convolvePlane(const Geometry& g, const float* padded, const float* filter, float* output, float initial) {
    static_assert(convolutionBlock == 128);
    if (g.kH * g.kW <= tableTaps && vectormath::vectorLevel() == 2) {
        switch (planeRowBlock(g.outW)) {
            case 16: convolveNarrowRowsWide<1, 4>(g, padded, filter, output, initial); return;
            case 32: convolveNarrowRowsWide<2, 4>(g, padded, filter, output, initial); return;
            case 64: convolveNarrowRowsWide<4, 2>(g, padded, filter, output, initial); return;
            default: break;
        }
    }
    if (g.kH * g.kW <= tableTaps) {
        switch (planeRowBlock(g.outW)) {
            case 16: convolveNarrowRows<1, 4>(g, padded, filter, output, initial); return;
            case 32: convolveNarrowRows<2, 4>(g, padded, filter, output, initial); return;
            case 64: convolveNarrowRows<4, 2>(g, padded, filter, output, initial); return;
            default: break;
        }
    }
    if (vectormath::vectorLevel() == 2) {
        switch (planeRowBlock(g.outW)) {
            case 16: convolvePlaneBlocksWide<1>(g, padded, filter, output, initial); break;
            case 32: convolvePlaneBlocksWide<2>(g, padded, filter, output, initial); break;
            case 64: convolvePlaneBlocksWide<4>(g, padded, filter, output, initial); break;
            default: convolvePlaneBlocksWide<8>(g, padded, filter, output, initial); break;
        }
        return;
    }
    switch (planeRowBlock(g.outW)) {
        case 16: convolvePlaneBlocks<1>(g, padded, filter, output, initial); break;
        case 32: convolvePlaneBlocks<2>(g, padded, filter, output, initial); break;
        case 64: convolvePlaneBlocks<4>(g, padded, filter, output, initial); break;
        default: convolvePlaneBlocks<8>(g, padded, filter, output, initial); break;
    }
}

// Several filters over the same padded planes at once (a convolution with few inputs per output):
// each input vector is loaded once for all of them, where one filter at a time loads it per filter,
// and a Relu after the convolution is applied in registers before the store. Every output is its
// initial value plus its taps in filter order, channel by channel, exactly as convolvePlane sums them.
struct FilterGroup {
    const float* padded;          // the first channel's plane (padPhases)
    std::int64_t paddedSize;      // from one channel's plane to the next
    std::int64_t channels;
    const float* filters;         // the first filter's taps, channel by channel
    std::int64_t filterSize;      // from one filter's taps to the next
    float* output;                // the first filter's output plane
    std::int64_t plane;           // from one output plane to the next
    const float* initial;         // per filter (null: zeros)
    bool relu;
    // When set, the outputs go instead straight into the planes that padPhases would make of them for
    // a following convolution of horizontal stride 2 (`next`), one every `phasedSize` floats, whose
    // padding the caller has zeroed: the copy through a plain plane is left out.
    float* phased = nullptr;
    std::int64_t phasedSize = 0;
    const Geometry* next = nullptr;
    // When set (with relu), the outputs go instead through a 2 x 2 max pooling of stride 2 into planes
    // of pooledH x pooledW, one every pooledPlane floats: each block's columns in pairs, an even row's
    // pairs stored and the odd row's taken against them.
    float* pooled = nullptr;
    std::int64_t pooledH = 0, pooledW = 0, pooledPlane = 0;
};

// Where columns ow .. ow + count - 1 (ow even) of row oh of a plane go in the padded plane of `next`
// (horizontal stride 2), as padPhases puts them: the columns of one parity in the row of one phase.
// Worked out once per block of columns for all the filters of a group (per filter it took more
// instructions than the block's arithmetic).
struct PhaseTarget {
    std::int64_t even = 0, odd = 0;    // offsets of the first even and odd column in a padded plane
    std::int64_t evens = 0, odds = 0;  // how many of each land inside the plane's rows
    bool skip = false;                 // the row lies below the filter's reach

    [[gnu::always_inline]] PhaseTarget(const Geometry& next, const PaddedPlane& layout, std::int64_t count, std::int64_t oh,
                                       std::int64_t ow) {
        const std::int64_t row = oh + next.padH;
        skip = row >= layout.rows;
        if (skip) return;
        const std::int64_t evenPhase = next.padW % 2;
        const std::int64_t evenStart = ow / 2 + next.padW / 2;
        const std::int64_t oddStart = ow / 2 + (next.padW + 1) / 2;
        even = (evenPhase * layout.rows + row) * layout.width + evenStart;
        odd = ((1 - evenPhase) * layout.rows + row) * layout.width + oddStart;
        evens = std::min((count + 1) / 2, std::max<std::int64_t>(layout.width - evenStart, 0));
        odds = std::min(count / 2, std::max<std::int64_t>(layout.width - oddStart, 0));
    }
};

// The even-numbered (Odd false) or odd-numbered lanes of a followed by those of b.
template <bool Odd, class Lanes, std::size_t... I>
[[gnu::always_inline]] inline Lanes alternateLanes(Lanes a, Lanes b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, (2 * I + (Odd ? 1 : 0))...);
}

// The first `count` (at most `size`, which is `lanes` or half of it) floats of `values` at `target`: a
// whole vector as one store, a part lane by lane from the register, so nothing past them is written.
template <int lanes, class Lanes>
[[gnu::always_inline]] inline void storeLanes(float* target, Lanes values, std::int64_t count, int size) {
    if (size == lanes && count >= lanes) {
        *reinterpret_cast<typename LaneVector<lanes * 4>::type*>(target) = values;  // Lanes may have lost aligned(4)
        return;
    }
    const std::int64_t stored = std::min<std::int64_t>(count, size);
    for (int l = 0; l < lanes; ++l) {
        if (l < stored) target[l] = values[l];
    }
}

// One filter's block of columns (V vectors of Bytes / 4 floats) stored at `target` into the padded
// plane at `padded`, split into even and odd columns in registers: each pair of vectors gives a vector
// of each, a last vector alone (V odd) half a vector. A block that reaches past the row (a row of 40
// columns in a block of 48 or 64) stores its whole vectors as such and only the rest lane by lane.
template <int Bytes, int V>
[[gnu::always_inline]] inline void storePhases(const PhaseTarget& target, const typename LaneVector<Bytes>::type* sums,
                                               float* padded) {
    constexpr int lanes = Bytes / 4;
    float* __restrict even = padded + target.even;
    float* __restrict odd = padded + target.odd;
    for (int v = 0; v < V; v += 2) {
        const auto second = v + 1 < V ? sums[v + 1] : sums[v];
        const std::int64_t at = v / 2 * lanes;
        const int size = v + 1 < V ? lanes : lanes / 2;
        storeLanes<lanes>(even + at, alternateLanes<false>(sums[v], second, std::make_index_sequence<lanes>()), target.evens - at, size);
        storeLanes<lanes>(odd + at, alternateLanes<true>(sums[v], second, std::make_index_sequence<lanes>()), target.odds - at, size);
    }
}

template <int Bytes, int F, int V>
[[gnu::always_inline]] inline void convolveFilterGroup(const Geometry& g, const FilterGroup& group) {
    using Lanes = typename LaneVector<Bytes>::type;
    constexpr int lanes = Bytes / 4;
    constexpr int width = V * lanes;  // no wider than planeRowBlock(g.outW), so no block reads past the padded row
    const PaddedPlane layout(g);
    const std::int64_t stride = g.strideW;
    const std::int64_t phaseStep = g.dilationW % stride;
    const std::int64_t shiftStep = g.dilationW / stride;
    const std::int64_t phasePlane = layout.rows * layout.width;
    const std::int64_t taps = g.kH * g.kW;
    const PaddedPlane nextLayout = group.next != nullptr ? PaddedPlane(*group.next) : PaddedPlane(g);
    for (std::int64_t oh = 0; oh < g.outH; ++oh) {
        const float* rowBase = group.padded + oh * g.strideH * layout.width;
        for (std::int64_t ow = 0; ow < g.outW; ow += width) {
            Lanes sums[F][V];
            for (int f = 0; f < F; ++f) {
                const float start = group.initial != nullptr ? group.initial[f] : 0.0f;
                for (int v = 0; v < V; ++v) sums[f][v] = Lanes{} + start;
            }
            for (std::int64_t c = 0; c < group.channels; ++c) {
                const float* channelBase = rowBase + c * group.paddedSize + ow;
                const float* tap = group.filters + c * taps;
                for (std::int64_t i = 0; i < g.kH; ++i) {
                    const float* base = channelBase + i * g.dilationH * layout.width;
                    std::int64_t phase = 0, shift = 0;  // of column j * dilationW
                    for (std::int64_t j = 0; j < g.kW; ++j, ++tap) {
                        const float* source = base + phase * phasePlane + shift;
                        Lanes x[V];
                        for (int v = 0; v < V; ++v) x[v] = *reinterpret_cast<const Lanes*>(source + lanes * v);
                        for (int f = 0; f < F; ++f) {
                            const float weight = tap[f * group.filterSize];
                            for (int v = 0; v < V; ++v) sums[f][v] += weight * x[v];
                        }
                        phase += phaseStep;
                        shift += shiftStep;
                        if (phase >= stride) {
                            phase -= stride;
                            ++shift;
                        }
                    }
                }
            }
            const std::int64_t count = std::min<std::int64_t>(width, g.outW - ow);
            if (group.relu) {
                for (int f = 0; f < F; ++f) {
                    for (int v = 0; v < V; ++v) sums[f][v] = sums[f][v] > Lanes{} ? sums[f][v] : Lanes{};  // NaN to 0, as reluArray
                }
            }
            if (group.phased != nullptr) {
                const PhaseTarget target(*group.next, nextLayout, count, oh, ow);
                if (target.skip) continue;
                for (int f = 0; f < F; ++f) storePhases<Bytes, V>(target, sums[f], group.phased + f * group.phasedSize);
                continue;
            }
            for (int f = 0; f < F; ++f) {
                float* target = group.output + f * group.plane + oh * g.outW + ow;
                if (count == width || (oh * g.outW + ow + width <= g.outH * g.outW)) {  // as in convolvePlane
                    for (int v = 0; v < V; ++v) *reinterpret_cast<Lanes*>(target + lanes * v) = sums[f][v];
                } else {
                    storeFirst<lanes>(target, sums[f], count);
                }
            }
        }
    }
}

template <int Bytes, int V>
[[gnu::always_inline]] inline void convolveFiltersOf(const Geometry& g, const FilterGroup& group, int filters) {
    switch (filters) {
        case 6: convolveFilterGroup<Bytes, 6, V>(g, group); break;
        case 5: convolveFilterGroup<Bytes, 5, V>(g, group); break;
        case 4: convolveFilterGroup<Bytes, 4, V>(g, group); break;
        case 3: convolveFilterGroup<Bytes, 3, V>(g, group); break;
        case 2: convolveFilterGroup<Bytes, 2, V>(g, group); break;
        default: convolveFilterGroup<Bytes, 1, V>(g, group); break;
    }
}

// Filters computed together; each build keeps its sums in registers: 6 filters x 64 (or 48) columns
// in twenty-four (eighteen) 16-lane registers, 6 x 16 columns in twelve 8-lane ones, 6 x 8 in
// four-lane pairs.
constexpr int filterGroupSize = 6;

// convolveFilterGroup with 16-lane vectors, written so that the F x V sums stay in registers from the
// first tap to the store: every index into them is known when compiling, the Relu is taken in
// registers, and the block's ragged end goes out through masked stores (a lane-by-lane store of a
// vector made the compiler keep all the sums on the stack, which cost as much as the taps on rows of
// 40 columns). The store masks are worked out once per block for all the filters. Each output is
// the same sum as there: its initial value, then its taps in filter order, channel by channel.
template <int F, int V>
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void convolveFilterGroupWide(const Geometry& g,
                                                                                                      const FilterGroup& group) {
    constexpr int width = V * 16;  // no wider than planeRowBlock(g.outW), so no block reads past the padded row
    constexpr int pairs = (V + 1) / 2;
    const PaddedPlane layout(g);
    const std::int64_t taps = g.kH * g.kW;
    const PaddedPlane nextLayout = group.next != nullptr ? PaddedPlane(*group.next) : PaddedPlane(g);
    std::int64_t offsets[tableTaps];  // from a channel's padded plane
    tapOffsets(g, layout, offsets);
    const __m512i evenLanes = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i oddLanes = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    // Broadcast at each block's start from memory: six vectors of them held across the taps pushed an
    // input vector out to the stack.
    float initial[F];
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) initial[f] = group.initial != nullptr ? group.initial[f] : 0.0f;
    for (std::int64_t oh = 0; oh < g.outH; ++oh) {
        const float* rowBase = group.padded + oh * g.strideH * layout.width;
        for (std::int64_t ow = 0; ow < g.outW; ow += width) {
            __m512 sums[F][V];
#pragma GCC unroll 8
            for (int f = 0; f < F; ++f) {
#pragma GCC unroll 4
                for (int v = 0; v < V; ++v) sums[f][v] = _mm512_set1_ps(initial[f]);
            }
            for (std::int64_t c = 0; c < group.channels; ++c) {
                const float* channelBase = rowBase + c * group.paddedSize + ow;
                const float* tap = group.filters + c * taps;
                for (std::int64_t t = 0; t < taps; ++t) {
                    const float* source = channelBase + offsets[t];
                    __m512 x[V];
#pragma GCC unroll 4
                    for (int v = 0; v < V; ++v) x[v] = _mm512_loadu_ps(source + 16 * v);
#pragma GCC unroll 8
                    for (int f = 0; f < F; ++f) {
                        const __m512 weight = _mm512_set1_ps(tap[t + f * group.filterSize]);
#pragma GCC unroll 4
                        for (int v = 0; v < V; ++v) sums[f][v] = _mm512_fmadd_ps(weight, x[v], sums[f][v]);
                    }
                }
            }
            if (group.relu) {
                // max(s, 0) gives its second operand for a NaN: 0, as reluArray does. (The zero-masked
                // form with every lane set is the same instruction; the plain one's undefined pass-through
                // vector draws a false "may be used uninitialized" from GCC 12.)
                const __m512 zero = _mm512_setzero_ps();
#pragma GCC unroll 8
                for (int f = 0; f < F; ++f) {
#pragma GCC unroll 4
                    for (int v = 0; v < V; ++v) sums[f][v] = _mm512_maskz_max_ps(__mmask16(0xffff), sums[f][v], zero);
                }
            }
            const std::int64_t count = std::min<std::int64_t>(width, g.outW - ow);
            if (group.pooled != nullptr) {
                // After the Relu no sum is NaN or -0, so the larger of two is the same whichever comes
                // first. Columns past the last whole pair, and a last row without a partner, drop out.
                const std::int64_t row = oh / 2;
                if (row >= group.pooledH) continue;
                __mmask16 pooledMask[pairs];
#pragma GCC unroll 4
                for (int p = 0; p < pairs; ++p) {
                    const std::int64_t size = 2 * p + 1 < V ? 16 : 8;
                    pooledMask[p] = firstLanes(std::min(group.pooledW - (ow / 2 + 16 * p), size));
                }
                const bool second = oh % 2 == 1;
                // The zero-masked max with every lane set is the plain one (whose undefined pass-through
                // vector draws a false "may be used uninitialized" from GCC 12).
                const __mmask16 all = 0xffff;
#pragma GCC unroll 8
                for (int f = 0; f < F; ++f) {
                    float* target = group.pooled + f * group.pooledPlane + row * group.pooledW + ow / 2;
#pragma GCC unroll 4
                    for (int p = 0; p < pairs; ++p) {
                        const __m512 first = sums[f][2 * p];
                        const __m512 next = 2 * p + 1 < V ? sums[f][2 * p + 1] : first;
                        __m512 larger = _mm512_maskz_max_ps(all, _mm512_permutex2var_ps(first, evenLanes, next),
                                                            _mm512_permutex2var_ps(first, oddLanes, next));
                        if (second) larger = _mm512_maskz_max_ps(all, larger, _mm512_maskz_loadu_ps(pooledMask[p], target + 16 * p));
                        _mm512_mask_storeu_ps(target + 16 * p, pooledMask[p], larger);
                    }
                }
                continue;
            }
            if (group.phased != nullptr) {
                // As storePhases: each pair of vectors gives a vector of even and one of odd columns,
                // a last vector alone half of each.
                const PhaseTarget target(*group.next, nextLayout, count, oh, ow);
                if (target.skip) continue;
                __mmask16 evenMask[pairs], oddMask[pairs];
#pragma GCC unroll 4
                for (int p = 0; p < pairs; ++p) {
                    const std::int64_t size = 2 * p + 1 < V ? 16 : 8;
                    evenMask[p] = firstLanes(std::min(target.evens - 16 * p, size));
                    oddMask[p] = firstLanes(std::min(target.odds - 16 * p, size));
                }
#pragma GCC unroll 8
                for (int f = 0; f < F; ++f) {
                    float* even = group.phased + f * group.phasedSize + target.even;
                    float* odd = group.phased + f * group.phasedSize + target.odd;
#pragma GCC unroll 4
                    for (int p = 0; p < pairs; ++p) {
                        const __m512 first = sums[f][2 * p];
                        const __m512 second = 2 * p + 1 < V ? sums[f][2 * p + 1] : first;
                        _mm512_mask_storeu_ps(even + 16 * p, evenMask[p], _mm512_permutex2var_ps(first, evenLanes, second));
                        _mm512_mask_storeu_ps(odd + 16 * p, oddMask[p], _mm512_permutex2var_ps(first, oddLanes, second));
                    }
                }
                continue;
            }
            __mmask16 masks[V];
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) masks[v] = firstLanes(count - 16 * v);
#pragma GCC unroll 8
            for (int f = 0; f < F; ++f) {
                float* target = group.output + f * group.plane + oh * g.outW + ow;
#pragma GCC unroll 4
                for (int v = 0; v < V; ++v) _mm512_mask_storeu_ps(target + 16 * v, masks[v], sums[f][v]);
            }
        }
    }
}

template <int V>
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline void convolveFiltersWideOf(const Geometry& g,
                                                                                                   const FilterGroup& group, int filters) {
    if (g.kH * g.kW > tableTaps) {  // more taps than the offset table holds (the direct loops take at most 16)
        convolveFiltersOf<64, V>(g, group, filters);
        return;
    }
    switch (filters) {
        case 6: convolveFilterGroupWide<6, V>(g, group); break;
        case 5: convolveFilterGroupWide<5, V>(g, group); break;
        case 4: convolveFilterGroupWide<4, V>(g, group); break;
        case 3: convolveFilterGroupWide<3, V>(g, group); break;
        case 2: convolveFilterGroupWide<2, V>(g, group); break;
        default: convolveFilterGroupWide<1, V>(g, group); break;
    }
}

__attribute__((target("arch=x86-64-v4"))) void convolveFiltersWide(const Geometry& g, const FilterGroup& group, int filters) {
    // Rows of at most 48 columns in as few vectors as hold them (rows of 40, a spectrogram of 80 bands
    // after a stride of 2: blocks of 48 do 3/4 of the multiply-adds of blocks of 64). Each column's
    // sum is the same in any of them.
    if (g.outW <= 16) convolveFiltersWideOf<1>(g, group, filters);
    else if (g.outW <= 32) convolveFiltersWideOf<2>(g, group, filters);
    else if (g.outW <= 48) convolveFiltersWideOf<3>(g, group, filters);
    else convolveFiltersWideOf<4>(g, group, filters);
}
__attribute__((target("arch=x86-64-v3"))) void convolveFiltersNarrow(const Geometry& g, const FilterGroup& group, int filters) {
    convolveFiltersOf<32, 2>(g, group, filters);
}
void convolveFiltersPlain(const Geometry& g, const FilterGroup& group, int filters) {
    convolveFiltersOf<16, 2>(g, group, filters);
}

// `filters` (at most filterGroupSize) filters of `group`, with the widest vectors the processor has.
void convolveFilters(const Geometry& g, const FilterGroup& group, int filters) {
    const int level = vectormath::vectorLevel();
    if (level == 2) convolveFiltersWide(g, group, filters);
    else if (level == 1) convolveFiltersNarrow(g, group, filters);
    else convolveFiltersPlain(g, group, filters);
}

// A small 2-D convolution of stride 1 with its input channels last: the input padded as rows of
// positions, each a run of `channels` values; the weights as a row of `filterStride` (the filters
// rounded up to whole vectors, zeros beyond) per tap and channel. Output position p's filters are its
// bias plus, tap by tap (row-major) and channel by channel, the input value times the weights' row:
// blocks of positions x filters stay in registers through every tap, each input value broadcast once
// to all the block's filters. The sums of an element follow that order whichever block it falls in.
struct ChannelsLast {
    const float* padded;       // [paddedRows][rowWidth][channels]
    std::int64_t rowWidth;     // positions of a padded row, with room for a last block's extra positions
    std::int64_t channels;
    const float* weights;      // banks of [kH][kW][channels][bankFilters], one after the other
    std::int64_t bankFilters;  // filters of a bank, whole vectors (a fused pair's banks are two)
    std::int64_t filterStride;
    const float* bias;         // [filterStride], zeros beyond the filters
    std::int64_t kH, kW, outH, outW;
    float* output;             // [outH][outW][filterStride]
    std::int64_t filterBegin = 0, filterEnd = 0;  // the filters to compute (whole bands of 32 within a bank)
};

// The most positions of a block; with two vectors of filters, 24 sums, the weights and the broadcast
// value fill the 32 registers. A row is cut into blocks as even as they can be (a row of 20 in two of
// 10, not 12 and 8 computed as 12).
constexpr std::int64_t channelsLastPositions = 12;

std::int64_t channelsLastBlockPositions(std::int64_t outW) {
    const std::int64_t blocks = (outW + channelsLastPositions - 1) / channelsLastPositions;
    return std::max<std::int64_t>(4, (outW + blocks - 1) / blocks);
}

template <int V, std::int64_t P>
[[gnu::always_inline]] inline void channelsLastBlock(const ChannelsLast& job, std::int64_t oh, std::int64_t ow, std::int64_t filter,
                                                     std::int64_t count) {
    using Lanes = LaneVector<64>::type;
    Lanes sums[P][V];
    for (int v = 0; v < V; ++v) {
        const Lanes bias = *reinterpret_cast<const Lanes*>(job.bias + filter + 16 * v);
        for (std::int64_t p = 0; p < P; ++p) sums[p][v] = bias;
    }
    const std::int64_t c = job.channels;
    const std::int64_t bank = filter / job.bankFilters;
    for (std::int64_t i = 0; i < job.kH; ++i) {
        for (std::int64_t j = 0; j < job.kW; ++j) {
            const float* row = job.padded + ((oh + i) * job.rowWidth + ow + j) * c;
            const float* taps = job.weights + bank * job.kH * job.kW * c * job.bankFilters + (i * job.kW + j) * c * job.bankFilters +
                                (filter - bank * job.bankFilters);
            for (std::int64_t k = 0; k < c; ++k) {
                Lanes w[V];
                for (int v = 0; v < V; ++v) w[v] = *reinterpret_cast<const Lanes*>(taps + k * job.bankFilters + 16 * v);
                for (std::int64_t p = 0; p < P; ++p) {
                    const float x = row[p * c + k];
                    for (int v = 0; v < V; ++v) sums[p][v] += x * w[v];
                }
            }
        }
    }
    float* target = job.output + (oh * job.outW + ow) * job.filterStride + filter;
    for (std::int64_t p = 0; p < count; ++p) {
        for (int v = 0; v < V; ++v) *reinterpret_cast<Lanes*>(target + p * job.filterStride + 16 * v) = sums[p][v];
    }
}

// Each band of filters (32, or a bank's last 16) over all the rows before the next band, so that a
// band's weights (32 filters over 32 channels and 9 taps: 37 KB, contiguous) stay in the core's first
// cache while the rows stream past; a fused pair's 64 filters at each position in turn, their weights
// interleaved, did not fit and were read again from the second cache on every pass.
template <std::int64_t P>
[[gnu::always_inline]] inline void channelsLastRows(const ChannelsLast& job, std::int64_t rowBegin, std::int64_t rowEnd) {
    for (std::int64_t bank = 0; bank < job.filterStride; bank += job.bankFilters) {
        const std::int64_t bankEnd = std::min(bank + job.bankFilters, job.filterEnd);
        std::int64_t filter = std::max(bank, job.filterBegin);
        for (; filter + 32 <= bankEnd; filter += 32) {
            for (std::int64_t oh = rowBegin; oh < rowEnd; ++oh) {
                for (std::int64_t ow = 0; ow < job.outW; ow += P) channelsLastBlock<2, P>(job, oh, ow, filter, std::min(P, job.outW - ow));
            }
        }
        if (filter < bankEnd) {
            for (std::int64_t oh = rowBegin; oh < rowEnd; ++oh) {
                for (std::int64_t ow = 0; ow < job.outW; ow += P) channelsLastBlock<1, P>(job, oh, ow, filter, std::min(P, job.outW - ow));
            }
        }
    }
}

// Output rows [rowBegin, rowEnd) of `job`.
QUILLO_VECTOR_CLONES void convolveChannelsLast(const ChannelsLast& job, std::int64_t rowBegin, std::int64_t rowEnd) {
    switch (channelsLastBlockPositions(job.outW)) {
        case 4: channelsLastRows<4>(job, rowBegin, rowEnd); break;
        case 5: channelsLastRows<5>(job, rowBegin, rowEnd); break;
        case 6: channelsLastRows<6>(job, rowBegin, rowEnd); break;
        case 7: channelsLastRows<7>(job, rowBegin, rowEnd); break;
        case 8: channelsLastRows<8>(job, rowBegin, rowEnd); break;
        case 9: channelsLastRows<9>(job, rowBegin, rowEnd); break;
        case 10: channelsLastRows<10>(job, rowBegin, rowEnd); break;
        case 11: channelsLastRows<11>(job, rowBegin, rowEnd); break;
        default: channelsLastRows<12>(job, rowBegin, rowEnd); break;
    }
}

// The geometry of a convolution of an input of shape `x` with weights of shape `w` under `attributes`,
// and the output's shape; throws KernelFailure when they do not fit.
Geometry convolutionGeometry(const ConvolutionAttributes& attributes, const Dims& x, const Dims& w, Dims& outputShape) {
    Spatial sizes(x, w);
    Geometry g;
    g.batch = x[0];
    g.channels = x[1];
    g.filters = w[0];
    g.group = attributes.group;
    if (g.group > Dims::maxElements || g.channels != checkedSize(w[1], g.group) || g.filters % g.group != 0) {
        throw KernelFailure("weights " + w.description() + " do not fit input " + x.description() +
                            " with " + std::to_string(g.group) + " groups");
    }
    for (int d = 0; d < sizes.rank; ++d) {
        const int axis = sizes.axis(d);
        sizes.readSteps(attributes, d);
        const std::int64_t in = sizes.in[axis];
        const std::int64_t stride = sizes.stride[axis];
        const std::int64_t span = sizes.span(d);
        std::int64_t begin = attributes.pad(d);
        std::int64_t end = attributes.pad(d + sizes.rank);
        if (attributes.autoPad == AutoPad::valid) {
            begin = end = 0;
        } else if (attributes.autoPad != AutoPad::notSet) {
            const std::int64_t wanted = in == 0 ? 0 : (in - 1) / stride + 1;  // in / stride rounded up
            const std::int64_t reach = wanted == 0 ? span - stride : checkedSum(checkedSize(wanted - 1, stride), span);
            const std::int64_t total = std::max<std::int64_t>(0, reach - in);
            begin = attributes.autoPad == AutoPad::sameUpper ? total / 2 : total - total / 2;
            end = total - begin;
        }
        if (checkedSum(checkedSum(in, begin), end) < span) throw KernelFailure("the input " + x.description() + " is smaller than the filter");
        sizes.padBegin[axis] = begin;
        sizes.out[axis] = (in + begin + end - span) / stride + 1;
    }
    sizes.fill(g);

    outputShape = sizes.outputShape(g);
    return g;
}

void finish(Activation activation, float* output, std::int64_t count) {
    if (activation == Activation::none) return;
    Epilogue epilogue;
    epilogue.activation = activation;
    applyEpilogue(epilogue, output, 0, 0, 1, 0, count);
}

// v > best ? v : best lane by lane (the zero-masked form with every lane set: the same instruction,
// without the plain form's undefined pass-through, which draws a false warning from GCC 12).
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline __m512 greaterOf(__m512 v, __m512 best) {
    return _mm512_maskz_max_ps(__mmask16(0xffff), v, best);
}

// The larger of the two banks' sums at output (h, w) for filters f .. f + 15 of a channels-last
// product whose positions hold `half` filters of the first bank, then `half` of the second, as Max
// takes it: NaN when either is, else the second when it is greater, else the first.
[[gnu::always_inline]] __attribute__((target("arch=x86-64-v4"))) inline __m512 pairMaxAt(const float* product, std::int64_t outW,
                                                                                         std::int64_t half, std::int64_t h,
                                                                                         std::int64_t w, std::int64_t f) {
    const float* at = product + (h * outW + w) * 2 * half + f;
    const __m512 a = _mm512_loadu_ps(at), b = _mm512_loadu_ps(at + half);
    const __mmask16 unordered = _mm512_cmp_ps_mask(a, b, _CMP_UNORD_Q);
    return _mm512_mask_mov_ps(greaterOf(b, a), unordered, _mm512_set1_ps(std::numeric_limits<float>::quiet_NaN()));
}

// Rows [rowBegin, rowEnd) of the merged result (`rows` x `columns`), channels-last (`half` values a
// position): the two banks' larger, or (pooled) the larger of each 2 x 2 window of those, taken as
// MaxPool takes it: the window's first value, then each later one (row by row) that is greater. The
// positions row by row, or (turned) column by column. With the wide vector unit only, as the
// channels-last kernel.
__attribute__((target("arch=x86-64-v4"))) void mergePairRows(const float* product, std::int64_t outW, std::int64_t half, bool pooled,
                                                               bool turned, std::int64_t rowBegin, std::int64_t rowEnd, std::int64_t rows,
                                                               std::int64_t columns, float* merged) {
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        for (std::int64_t q = 0; q < columns; ++q) {
            float* target = merged + (turned ? q * rows + r : r * columns + q) * half;
            for (std::int64_t f = 0; f < half; f += 16) {
                __m512 best;
                if (!pooled) {
                    best = pairMaxAt(product, outW, half, r, q, f);
                } else {
                    best = pairMaxAt(product, outW, half, 2 * r, 2 * q, f);
                    best = greaterOf(pairMaxAt(product, outW, half, 2 * r, 2 * q + 1, f), best);
                    best = greaterOf(pairMaxAt(product, outW, half, 2 * r + 1, 2 * q, f), best);
                    best = greaterOf(pairMaxAt(product, outW, half, 2 * r + 1, 2 * q + 1, f), best);
                }
                _mm512_storeu_ps(target + f, best);
            }
        }
    }
}

// pairMaxAt for one value.
float pairMax(float a, float b) { return a != a || b != b ? std::numeric_limits<float>::quiet_NaN() : (b > a ? b : a); }

// The merged result of two banks' planes a and b (`planes` of height x width) into y, plane by plane:
// mergePairRows's values, for planes made apart; `turned`, each plane with its rows and columns swapped.
void mergePairPlanes(const float* a, const float* b, float* y, std::int64_t planes, std::int64_t height, std::int64_t width, bool pooled,
                     bool turned) {
    const std::int64_t plane = height * width;
    if (!pooled) {
        for (std::int64_t p = 0; p < planes; ++p) {
            for (std::int64_t h = 0; h < height; ++h) {
                for (std::int64_t w = 0; w < width; ++w) {
                    const std::int64_t index = p * plane + h * width + w;
                    y[turned ? p * plane + w * height + h : index] = pairMax(a[index], b[index]);
                }
            }
        }
        return;
    }
    const std::int64_t rows = height / 2, columns = width / 2;
    for (std::int64_t p = 0; p < planes; ++p) {
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t q = 0; q < columns; ++q) {
                const std::int64_t first = p * plane + 2 * r * width + 2 * q;
                float best = pairMax(a[first], b[first]);
                for (std::int64_t offset : {std::int64_t(1), width, width + 1}) {
                    const float next = pairMax(a[first + offset], b[first + offset]);
                    best = next > best ? next : best;
                }
                y[turned ? (p * columns + q) * rows + r : (p * rows + r) * columns + q] = best;
            }
        }
    }
}

class ConvOperator final : public Operator {
    static constexpr std::int64_t directInputs = directConvolutionInputs;
    struct ChannelScales;

public:
    // "activation" is set by graph fusion (see Fusion.hpp), and so are a folded batch normalisation's
    // parameters (inputs 3 to 6: scale, bias, mean, variance) with its "normalization_epsilon".
    explicit ConvOperator(const NodeAttributes& attributes)
        : attributes_(attributes),
          activation_(activationNamed(attributes.getString("activation", ""))),
          normalized_(attributes.node.fused && attributes.has("normalization_epsilon")),
          epsilon_(attributes.getFloat("normalization_epsilon", 1e-5f)),
          pooled_(attributes.node.fused && attributes.getInt("max_pool_2x2", 0) != 0),
          paired_(attributes.node.opType == convPairMaxType),
          turned_(paired_ && attributes.node.fused && attributes.getInt(pairTransposedAttribute, 0) != 0) {}
    bool computesInFloat() const override { return true; }

    // Constant weights of an ungrouped convolution that always goes through a matrix product (a filter
    // wider than one tap, over more inputs than the direct loops take) are packed once, transposed, for
    // the packed product kernel, with the output positions as the product's rows. The product of the
    // plain weights by the copied input, cut into pieces of filters, packed that input again for every
    // piece.
    // Small weights are multiplied in one or two pieces, where turning the input and the result
    // around costs more than the packing saves (measured: 64 filters over 192 inputs lost a quarter,
    // 512 over 400 gained a seventh).
    static constexpr std::int64_t packedWeightsAtLeast = std::int64_t(1) << 16;
    bool adoptConstant(int input, const Tensor& value) override {
        if (paired_) return adoptPairedBank(input, value);
        if (input != 1 || value.type != ElementType::float32 || value.shape.rank < 3 || attributes_.group != 1) return false;
        const std::int64_t filters = value.shape[0];
        if (filters < 2) return false;
        const std::int64_t taps = value.shape.product(2, value.shape.rank);
        const std::int64_t rows = value.shape.product(1, value.shape.rank);
        if (taps == 1 || rows <= directInputs) return false;
        if (filters * rows < packedWeightsAtLeast) {
            // 1-D filters are kept channels-last for short rows only; their plain weights stay for long ones.
            if (value.shape.rank == 3) {
                shortRowsOnly_ = adoptChannelsLast(value);
                return false;
            }
            return adoptChannelsLast(value);
        }
        // 1-D filters: each filter's taps reordered tap-major (tap j of every channel together), so
        // that an output position's inputs are runs of the time-major input (one run when undilated).
        const bool timeMajor = value.shape.rank == 3;
        if (timeMajor) {
            const std::int64_t channels = value.shape[1];
            std::vector<float> reordered(static_cast<std::size_t>(filters * rows));
            const float* w = value.as<const float>();
            for (std::int64_t m = 0; m < filters; ++m) {
                for (std::int64_t c = 0; c < channels; ++c) {
                    for (std::int64_t j = 0; j < taps; ++j) reordered[(m * taps + j) * channels + c] = w[(m * channels + c) * taps + j];
                }
            }
            packed_ = PackedMatrix::pack(reordered.data(), rows, filters, true, rows);
        } else {
            packed_ = PackedMatrix::pack(value.as<const float>(), rows, filters, true, rows);
        }
        timeMajor_ = timeMajor && packed_ != nullptr;
        return packed_ != nullptr;
    }

    void run(KernelContext& context) const override {
        if (paired_) {
            runPaired(context);
            return;
        }
        const Tensor& x = context.in(0);
        const Tensor& w = context.in(1);
        const Tensor* bias = context.input(2);
        requireType(x, ElementType::float32, "the input");
        requireType(w, ElementType::float32, "the weights");
        Dims outputShape;
        const Geometry g = convolutionGeometry(attributes_, x.shape, w.shape, outputShape);
        if (pooled_) {
            // Fused with a 2 x 2 max pooling of stride 2 (see Fusion.hpp): the output is the pooled one.
            if (outputShape.rank != 4 || activation_ != Activation::relu) throw KernelFailure("only a 2-D convolution with Relu is pooled");
            outputShape[2] = g.outH / 2;
            outputShape[3] = g.outW / 2;
        }
        Tensor& y = context.output(0, ElementType::float32, outputShape);
        if (y.count() == 0) return;
        Epilogue epilogue;
        epilogue.activation = activation_;
        if (bias != nullptr) {
            requireType(*bias, ElementType::float32, "the bias");
            if (bias->count() != g.filters) throw KernelFailure("the bias must hold " + std::to_string(g.filters) + " values");
            epilogue.rowBias = bias->as<const float>();
        }
        const ChannelScales scales = normalization(context, g.filters);
        if (!pooled_) {
            convolve(context, g, x, w, epilogue, scales, y.as<float>());
            return;
        }
        if (directPath(g) && g.channels / g.group > 0 && vectormath::vectorLevel() == 2 && g.kH * g.kW <= tableTaps &&
            scales.factor == nullptr) {
            // Pooled from the registers that hold each block of rows.
            direct(context, g, x.as<const float>(), w.as<const float>(), epilogue.rowBias, activation_, nullptr, y.as<float>());
            return;
        }
        const std::int64_t planes = g.batch * g.filters;
        float* full = context.scratch<float>(4, static_cast<std::size_t>(checkedSize(planes, g.outH * g.outW)));
        convolve(context, g, x, w, epilogue, scales, full);
        maxPoolHalving(full, y.as<float>(), planes, g.outH, g.outW);
    }

private:
    // The fused Max of two convolutions (see Fusion.hpp): inputs X, W, B of the first and W, B of the
    // second, both with this node's attributes. With both banks kept channels-last, they run over the
    // input together (filters of the first, then of the second, at each position) and are merged as the
    // product turns back into planes; otherwise each is computed as a Conv alone computes it, then
    // merged. Either way each sum is the one its own Conv makes.
    void runPaired(KernelContext& context) const {
        const Tensor& x = context.in(0);
        const Tensor& first = context.in(1);
        const Tensor& second = context.in(3);
        requireType(x, ElementType::float32, "the input");
        requireType(first, ElementType::float32, "the weights");
        requireType(second, ElementType::float32, "the second weights");
        if (first.shape != second.shape) throw KernelFailure("the two convolutions' weights differ in shape");
        Dims outputShape;
        const Geometry g = convolutionGeometry(attributes_, x.shape, first.shape, outputShape);
        if (outputShape.rank != 4) throw KernelFailure("only 2-D convolutions are paired");
        if (pooled_) {
            outputShape[2] = g.outH / 2;
            outputShape[3] = g.outW / 2;
        }
        if (turned_) std::swap(outputShape[2], outputShape[3]);
        const float* biases[2] = {pairedBias(context, 2, g.filters), pairedBias(context, 4, g.filters)};
        Tensor& y = context.output(0, ElementType::float32, outputShape);
        if (y.count() == 0) return;
        if (adoptedBanks_ == 2) {
            channelsLastPair(context, g, x.as<const float>(), biases, y.as<float>());
            return;
        }
        if (adoptedBanks_ != 0) throw KernelFailure("only one of the two filter banks was kept");
        const std::size_t size = static_cast<std::size_t>(checkedSize(g.batch * g.filters, g.outH * g.outW));
        float* planes[2] = {context.scratch<float>(3, size), context.scratch<float>(4, size)};
        const Tensor* weights[2] = {&first, &second};
        for (int bank = 0; bank < 2; ++bank) {
            Epilogue epilogue;
            epilogue.rowBias = biases[bank];
            convolve(context, g, x, *weights[bank], epilogue, ChannelScales{}, planes[bank]);
        }
        mergePairPlanes(planes[0], planes[1], y.as<float>(), g.batch * g.filters, g.outH, g.outW, pooled_, turned_);
    }

    static const float* pairedBias(KernelContext& context, int index, std::int64_t filters) {
        const Tensor* bias = context.input(index);
        if (bias == nullptr) return nullptr;
        requireType(*bias, ElementType::float32, "the bias");
        if (bias->count() != filters) throw KernelFailure("the bias must hold " + std::to_string(filters) + " values");
        return bias->as<const float>();
    }

    bool unitSteps() const {
        for (const auto& list : {attributes_.strides, attributes_.dilations}) {
            if (std::any_of(list.begin(), list.end(), [](std::int64_t step) { return step != 1; })) return false;
        }
        return true;
    }

    // A bank of a paired node kept channels-last as adoptChannelsLast keeps one (its filters rounded up
    // to whole vectors), the second after the first. The first bank is offered first; the second is
    // kept only when the first was, with the same shape.
    bool adoptPairedBank(int input, const Tensor& value) {
        if ((input != 1 && input != 3) || value.type != ElementType::float32 || value.shape.rank != 4 || vectormath::vectorLevel() != 2 ||
            attributes_.group != 1 || !unitSteps()) {
            return false;
        }
        const std::int64_t filters = value.shape[0], channels = value.shape[1], kH = value.shape[2], kW = value.shape[3];
        if (filters < 2 || kH * kW < 2 || channels * kH * kW <= directInputs || filters * channels * kH * kW >= packedWeightsAtLeast) return false;
        const std::int64_t half = (filters + 15) / 16 * 16;
        if (input == 1) {
            if (adoptedBanks_ != 0) return false;
            channelsLastWeights_.assign(static_cast<std::size_t>(kH * kW * channels * 2 * half), 0.0f);
            bankShape_ = value.shape;
        } else if (adoptedBanks_ != 1 || value.shape != bankShape_) {
            return false;
        }
        layChannelsLast(value.as<const float>(), filters, channels, kH * kW, half,
                        channelsLastWeights_.data() + (input == 1 ? 0 : kH * kW * channels * half));
        ++adoptedBanks_;
        return true;
    }

    bool directPath(const Geometry& g) const {
        const bool pointwise = g.kH == 1 && g.kW == 1;
        return channelsLastWeights_.empty() && packed_ == nullptr && !(g.group == g.channels && g.filters == g.channels) && !pointwise &&
               (g.channels / g.group) * g.kH * g.kW <= directInputs && g.outH * g.outW >= 64;
    }

    // The convolution's whole output into y, by whichever kernel suits its shape.
    void convolve(KernelContext& context, const Geometry& g, const Tensor& x, const Tensor& w, const Epilogue& epilogue,
                  const ChannelScales& scales, float* y) const {
        const std::int64_t plane = g.outH * g.outW;
        if (!channelsLastWeights_.empty() && (!shortRowsOnly_ || g.outW <= channelsLastShortRow)) {
            channelsLast(context, g, x.as<const float>(), epilogue.rowBias, y);
            for (std::int64_t n = 0; n < g.batch; ++n) finish(activation_, y + n * g.filters * plane, g.filters * plane);
            scalePlanes(context.pool(), scales, y, 0, g.batch * g.filters, g.filters, plane);
            return;
        }
        if (packed_ != nullptr) {
            byPositions(context, g, x.as<const float>(), epilogue.rowBias, scales, y);
            return;
        }
        if (g.group == g.channels && g.filters == g.channels) {
            depthwise(context, g, x.as<const float>(), w.as<const float>(), epilogue.rowBias, activation_, y);
            scalePlanes(context.pool(), scales, y, 0, g.batch * g.filters, g.filters, plane);
            return;
        }
        if (directPath(g)) {
            direct(context, g, x.as<const float>(), w.as<const float>(), epilogue.rowBias, activation_, y, nullptr);
            scalePlanes(context.pool(), scales, y, 0, g.batch * g.filters, g.filters, plane);
            return;
        }
        general(context, g, x.as<const float>(), w.as<const float>(), y, epilogue, scales);
    }

    // Each plane's 2 x 2 windows at stride 2 (a last odd row or column left out) into `pooled`. The
    // values are past a Relu, never NaN or -0, so the order of the comparisons does not show.
    static void maxPoolHalving(const float* full, float* pooled, std::int64_t planes, std::int64_t height, std::int64_t width) {
        const std::int64_t rows = height / 2;
        const std::int64_t columns = width / 2;
        for (std::int64_t p = 0; p < planes; ++p) {
            const float* source = full + p * height * width;
            float* target = pooled + p * rows * columns;
            for (std::int64_t r = 0; r < rows; ++r) {
                const float* top = source + 2 * r * width;
                const float* bottom = top + width;
                for (std::int64_t c = 0; c < columns; ++c) {
                    target[r * columns + c] = std::max(std::max(top[2 * c], top[2 * c + 1]), std::max(bottom[2 * c], bottom[2 * c + 1]));
                }
            }
        }
    }

    // A folded batch normalisation as a factor and a shift per filter (none: null).
    struct ChannelScales {
        const float* factor = nullptr;
        const float* shift = nullptr;
    };

    ChannelScales normalization(KernelContext& context, std::int64_t filters) const {
        if (!normalized_) return {};
        const char* names[4] = {"scale", "B", "mean", "var"};
        const float* parameters[4];
        for (int index = 0; index < 4; ++index) {
            const Tensor& parameter = context.in(index + 3);
            requireType(parameter, ElementType::float32, names[index]);
            if (parameter.count() != filters) {
                throw KernelFailure(std::string(names[index]) + " must hold " + std::to_string(filters) + " values");
            }
            parameters[index] = parameter.as<const float>();
        }
        float* factor = context.scratch<float>(5, static_cast<std::size_t>(2 * filters));
        batchNormalizationFactors(parameters[0], parameters[1], parameters[2], parameters[3], epsilon_, filters, factor, factor + filters);
        return {factor, factor + filters};
    }

    // Planes [first, last) of y (plane p belongs to filter p % filters) scaled and shifted in place.
    static void scaleRange(const ChannelScales& scales, float* y, std::int64_t first, std::int64_t last, std::int64_t filters,
                           std::int64_t plane) {
        for (std::int64_t index = first; index < last; ++index) {
            const std::int64_t m = index % filters;
            scaleAndShift(y + index * plane, y + index * plane, plane, scales.factor[m], scales.shift[m]);
        }
    }

    static void scalePlanes(ThreadPool* pool, const ChannelScales& scales, float* y, std::int64_t first, std::int64_t last,
                            std::int64_t filters, std::int64_t plane) {
        if (scales.factor == nullptr) return;
        const std::int64_t grain = std::max<std::int64_t>(1, 32768 / std::max<std::int64_t>(plane, 1));
        parallelRanges((last - first) * plane >= 65536 ? pool : nullptr, last - first, grain, [&](std::int64_t begin, std::int64_t end) {
            scaleRange(scales, y, first + begin, first + end, filters, plane);
        });
    }

    // Bias and activation are applied to each block of the product as it is finished; a folded
    // normalisation to each product's rows once it is whole (spread: by the thread that made them).
    static void general(KernelContext& context, const Geometry& g, const float* x, const float* w, float* y,
                        const Epilogue& epilogue, const ChannelScales& scales) {
        const std::int64_t channelsPerGroup = g.channels / g.group;
        const std::int64_t filtersPerGroup = g.filters / g.group;
        const std::int64_t rows = channelsPerGroup * g.kH * g.kW;
        const std::int64_t plane = g.outH * g.outW;
        const bool pointwise = g.kH == 1 && g.kW == 1 && g.strideH == 1 && g.strideW == 1 && g.padH == 0 && g.padW == 0;
        const std::int64_t products = g.batch * g.group;
        // Several products (groups, batch entries) each run whole on one thread with columns of their
        // own; a single product is split inside the matrix product instead.
        ThreadPool* pool = context.pool();
        const bool spread = products > 1 && pool != nullptr && pool->size() > 1;
        const std::int64_t slots = spread ? std::min<std::int64_t>(products, pool->size()) : 1;
        // A single product only (the choice must not follow the threads: a chunk's sums may differ in
        // the last bit from the whole product's).
        const bool chunked = products == 1 && !pointwise && g.outH == 1 && rows * plane > chunkValues;
        // A large 2-D image goes in bands of whole output rows, each copied and multiplied in turn: the
        // copy of the whole image (a conv subsampling of ten minutes of features: 690 MB for a 77 MB
        // output) would be most of what the run holds. Cut by the shape alone, as the long 1-D input.
        const bool banded = products == 1 && !pointwise && g.outH > 1 && rows * plane > bandValues;
        if (banded) {
            const std::int64_t bandRows = std::clamp<std::int64_t>(bandValues / std::max<std::int64_t>(1, rows * g.outW), 1, g.outH);
            float* band = context.scratch<float>(0, static_cast<std::size_t>(checkedSize(rows, bandRows * g.outW)));
            const bool any = epilogue.rowBias != nullptr || epilogue.activation != Activation::none;
            for (std::int64_t firstRow = 0; firstRow < g.outH; firstRow += bandRows) {
                const std::int64_t lastRow = std::min(g.outH, firstRow + bandRows);
                const std::int64_t count = (lastRow - firstRow) * g.outW;
                spreadIm2col(pool, g, x, g.channels, band, firstRow, lastRow);
                sgemm(false, false, g.filters, count, rows, 1.0f, w, rows, band, count, 0.0f, y + firstRow * g.outW, plane, pool,
                      any ? &epilogue : nullptr);
            }
            scalePlanes(pool, scales, y, 0, g.filters, g.filters, plane);
            return;
        }
        float* columns = pointwise || chunked ? nullptr
                                              : context.scratch<float>(0, static_cast<std::size_t>(checkedSize(checkedSize(rows, plane), slots)));
        auto product = [&](std::int64_t index, float* own, ThreadPool* inner) {
            const std::int64_t n = index / g.group;
            const std::int64_t group = index % g.group;
            const float* input = x + (n * g.channels + group * channelsPerGroup) * g.inH * g.inW;
            const float* matrix = input;
            if (!pointwise) {
                spreadIm2col(inner, g, input, channelsPerGroup, own);
                matrix = own;
            }
            Epilogue after = epilogue;
            if (after.rowBias != nullptr) after.rowBias += group * filtersPerGroup;
            const bool any = after.rowBias != nullptr || after.activation != Activation::none;
            sgemm(false, false, filtersPerGroup, plane, rows, 1.0f, w + group * filtersPerGroup * rows, rows, matrix, plane,
                  0.0f, y + (n * g.filters + group * filtersPerGroup) * plane, plane, inner, any ? &after : nullptr);
            const std::int64_t first = n * g.filters + group * filtersPerGroup;
            scalePlanes(inner, scales, y, first, first + filtersPerGroup, g.filters, plane);
        };
        if (chunked) {
            // A long 1-D input (a vocoder's last stage: 352 rows x 24,064 samples, 34 MB of columns)
            // goes in pieces of positions whose columns stay in the cache of the core that copies them
            // and multiplies them at once, all the pieces in one pass over the threads. Cut by the shape
            // alone (a piece's sums may differ in the last bit from a wider product's). Copied and
            // multiplied in chunks of a pass each, the chunk's product cut in five pieces for four
            // threads, a vocoder's residual stacks reached half of four threads' speed.
            const std::int64_t width = std::min(plane, std::max<std::int64_t>(256, pieceValues / rows / 256 * 256));
            const std::int64_t pieces = (plane + width - 1) / width;
            const bool any = epilogue.rowBias != nullptr || epilogue.activation != Activation::none;
            for (std::int64_t n = 0; n < g.batch; ++n) {
                const float* input = x + n * g.channels * g.inW;
                float* output = y + n * g.filters * plane;
                parallelFor(pool, pieces, [&](std::int64_t piece) {
                    const std::int64_t first = piece * width;
                    const std::int64_t count = std::min(width, plane - first);
                    thread_local Buffer columnsOfPiece;  // the thread's own, kept for its next pieces
                    auto* own = static_cast<float*>(columnsOfPiece.reserve(static_cast<std::size_t>(rows * count) * sizeof(float)));
                    im2colColumns(g, input, g.channels, first, count, own);
                    sgemm(false, false, g.filters, count, rows, 1.0f, w, rows, own, count, 0.0f, output + first, plane, nullptr,
                          any ? &epilogue : nullptr);
                });
                scalePlanes(pool, scales, y, n * g.filters, (n + 1) * g.filters, g.filters, plane);
            }
            return;
        }
        if (!spread) {
            for (std::int64_t index = 0; index < products; ++index) product(index, columns, pool);
            return;
        }
        parallelFor(pool, slots, [&](std::int64_t slot) {
            float* own = pointwise ? nullptr : columns + slot * rows * plane;
            for (std::int64_t index = slot; index < products; index += slots) product(index, own, nullptr);
        });
    }

    // With the packed weights (group 1): the input copied as for the plain product (a row per filter
    // tap, a column per output position) and turned into a row per position, the product of those rows
    // by the weights (positions x filters, the bias added and the activation applied to each finished
    // block), then turned into the output's filters x positions, a folded normalisation applied to
    // each band of filters as it lands.
    void byPositions(KernelContext& context, const Geometry& g, const float* x, const float* bias, const ChannelScales& scales,
                     float* y) const {
        if (timeMajor_) {
            byTimes(context, g, x, bias, scales, y);
            return;
        }
        const std::int64_t rows = g.channels * g.kH * g.kW;
        const std::int64_t plane = g.outH * g.outW;
        ThreadPool* pool = context.pool();
        // Whole output rows at a time, as many as keep the copied input and the product within
        // bandValues each: the whole image at once held three copies of it (a conv subsampling of ten
        // minutes of features took 2.8 GB of scratch beside a 150 MB output). Each position's sums are
        // the product's alone, whatever the positions beside it, so the output is the same.
        const std::int64_t perRow = std::max<std::int64_t>(1, std::max(rows, g.filters) * g.outW);
        const std::int64_t bandRows = std::clamp<std::int64_t>(bandValues / perRow, 1, std::max<std::int64_t>(g.outH, 1));
        const std::int64_t most = bandRows * g.outW;
        float* columns = context.scratch<float>(0, static_cast<std::size_t>(checkedSize(rows, most)));
        float* inputs = context.scratch<float>(2, static_cast<std::size_t>(checkedSize(most, rows)));
        float* product = context.scratch<float>(3, static_cast<std::size_t>(checkedSize(most, g.filters)));
        const Epilogue after{nullptr, bias, activation_};
        for (std::int64_t n = 0; n < g.batch; ++n) {
            float* output = y + n * g.filters * plane;
            for (std::int64_t firstRow = 0; firstRow < g.outH; firstRow += bandRows) {
                const std::int64_t lastRow = std::min(g.outH, firstRow + bandRows);
                const std::int64_t count = (lastRow - firstRow) * g.outW;
                const std::int64_t offset = firstRow * g.outW;
                spreadIm2col(pool, g, x + n * g.channels * g.inH * g.inW, g.channels, columns, firstRow, lastRow);
                parallelRanges(pool, (count + band - 1) / band, 8, [&](std::int64_t begin, std::int64_t end) {
                    const std::int64_t first = begin * band;
                    const std::int64_t last = std::min(count, end * band);
                    transposeTiles(columns + first, inputs + first * rows, last - first, rows, count);
                });
                sgemm(count, 1.0f, inputs, rows, *packed_, 0.0f, product, g.filters, pool, &after);
                // Back to a plane per filter, spread over the threads by positions (bands of filters left
                // a layer of 128 filters in one piece), a folded normalisation applied to each piece as it
                // lands, element by element as before.
                parallelRanges(pool, (count + band - 1) / band, transposeGrain(g.filters), [&](std::int64_t begin, std::int64_t end) {
                    const std::int64_t first = begin * band;
                    const std::int64_t last = std::min(count, end * band);
                    transposeTiles(product + first * g.filters, output + offset + first, g.filters, last - first, g.filters, plane);
                    scaleColumns(scales, output, plane, g.filters, offset + first, offset + last);
                });
            }
        }
    }

    // Values the copied input of a band of output rows holds at most, and its product (32 MB each).
    static constexpr std::int64_t bandValues = std::int64_t(8) << 20;

    // A folded normalisation applied to positions [first, last) of every filter's plane.
    static void scaleColumns(const ChannelScales& scales, float* output, std::int64_t plane, std::int64_t filters,
                             std::int64_t first, std::int64_t last) {
        if (scales.factor == nullptr) return;
        for (std::int64_t m = 0; m < filters; ++m) {
            float* row = output + m * plane + first;
            scaleAndShift(row, row, last - first, scales.factor[m], scales.shift[m]);
        }
    }

    // byPositions for 1-D filters with tap-major weights: the input turned once into a row of channels
    // per time, padded with zero rows; position p's inputs are then the kW rows p * stride + j *
    // dilation, one run of rows when undilated (a residual stack's dilated filters went through the
    // copy and the transposes of the general layout, 1.3-1.6 times as long as the undilated ones).
    // Each piece of positions then copies its own inputs, multiplies them and turns its result into
    // the output's planes, on one thread, while they are in that core's cache. Copied, multiplied and
    // turned around in chunks, one pass over the threads each, the stages of a vocoder reached half of
    // four threads' speed: a chunk of 640 positions made five pieces of 128 for four threads (two
    // rounds, the second with one thread busy), each chunk waited for its slowest piece twice, and
    // the copies went out to the shared cache between the passes. Each row of the product is the same
    // whatever the rows around it, so the pieces may follow the pool.
    void byTimes(KernelContext& context, const Geometry& g, const float* x, const float* bias, const ChannelScales& scales,
                 float* y) const {
        const std::int64_t rows = g.channels * g.kH * g.kW;
        const std::int64_t plane = g.outH * g.outW;
        ThreadPool* pool = context.pool();
        const Epilogue after{nullptr, bias, activation_};
        const std::int64_t span = (g.kW - 1) * g.dilationW + 1;
        const std::int64_t positions = positionsPerPiece(plane, pool == nullptr ? 1 : pool->size());
        std::int64_t pieces = (plane + positions - 1) / positions;
        // A last piece of a few positions joins the one before it: a product of at most four rows
        // runs the few-row kernels, whose sums may differ in the last bit from the same rows in a
        // larger piece, and pieces follow the pool (450 positions on three threads ended in a piece
        // of two).
        if (pieces > 1 && plane - (pieces - 1) * positions <= 8) --pieces;
        // The input turned time-major a band of whole pieces at a time, as many as keep the turned
        // input within bandValues: turned whole, a long input (an upsampler's last stage, 256 channels
        // of 512,000 samples) was held twice. The pieces and their products are the same.
        const std::int64_t bandPieces =
            std::clamp<std::int64_t>((bandValues / std::max<std::int64_t>(g.channels, 1) - span) / (positions * g.strideW), 1, pieces);
        // A band's times: its positions (the last piece up to 8 more), the filter's span beyond the last.
        const std::int64_t bandTimes = (bandPieces * positions + 8) * g.strideW + span;
        float* times = context.scratch<float>(1, static_cast<std::size_t>(checkedSize(bandTimes, g.channels)));
        for (std::int64_t n = 0; n < g.batch; ++n) {
            const float* input = x + n * g.channels * g.inW;
            float* output = y + n * g.filters * plane;
            for (std::int64_t firstPiece = 0; firstPiece < pieces; firstPiece += bandPieces) {
                const std::int64_t lastPiece = std::min(pieces, firstPiece + bandPieces);
                const std::int64_t firstPosition = firstPiece * positions;
                const std::int64_t lastPosition = lastPiece == pieces ? plane : lastPiece * positions;
                // Times [start, start + length) of the padded input, the part inside the input turned
                // (spread over the threads by times: a vocoder's 128 channels x 6,016 samples took a
                // millisecond on one thread while the product took three on four), the rest zero.
                const std::int64_t start = firstPosition * g.strideW;
                const std::int64_t length = (lastPosition - 1) * g.strideW + span - start;
                const std::int64_t inside = std::max<std::int64_t>(start, g.padW);
                const std::int64_t insideEnd = std::min<std::int64_t>(start + length, g.padW + g.inW);
                if (insideEnd <= inside) {
                    std::fill_n(times, length * g.channels, 0.0f);
                } else {
                    std::fill_n(times, (inside - start) * g.channels, 0.0f);
                    std::fill(times + (insideEnd - start) * g.channels, times + length * g.channels, 0.0f);
                    const std::int64_t count = insideEnd - inside;
                    const float* from = input + (inside - g.padW);
                    float* to = times + (inside - start) * g.channels;
                    parallelRanges(pool, (count + band - 1) / band, transposeGrain(g.channels), [&](std::int64_t begin, std::int64_t end) {
                        const std::int64_t first = begin * band;
                        const std::int64_t last = std::min(count, end * band);
                        transposeTiles(from + first, to + first * g.channels, last - first, g.channels, g.inW);
                    });
                }
                parallelFor(pool, lastPiece - firstPiece, [&](std::int64_t index) {
                    const std::int64_t piece = firstPiece + index;
                    const std::int64_t first = piece * positions;
                    const std::int64_t count = piece == pieces - 1 ? plane - first : positions;
                    // Memory of the thread's own, kept for its next pieces.
                    thread_local Buffer inputsOfPiece;
                    thread_local Buffer productOfPiece;
                    auto* inputs = static_cast<float*>(inputsOfPiece.reserve(static_cast<std::size_t>(count * rows) * sizeof(float)));
                    auto* product = static_cast<float*>(productOfPiece.reserve(static_cast<std::size_t>(count * g.filters) * sizeof(float)));
                    for (std::int64_t p = 0; p < count; ++p) {
                        const float* source = times + ((first + p) * g.strideW - start) * g.channels;
                        if (g.dilationW == 1) {
                            std::copy_n(source, rows, inputs + p * rows);
                            continue;
                        }
                        for (std::int64_t j = 0; j < g.kW; ++j) {
                            std::copy_n(source + j * g.dilationW * g.channels, g.channels, inputs + p * rows + j * g.channels);
                        }
                    }
                    sgemm(count, 1.0f, inputs, rows, *packed_, 0.0f, product, g.filters, nullptr, &after);
                    transposeTiles(product, output + first, g.filters, count, g.filters, plane);
                    scaleColumns(scales, output, plane, g.filters, first, first + count);
                });
            }
        }
    }

    // Rows of a transposed result per piece: one tile.
    static constexpr std::int64_t band = 16;

    // Positions per piece of byTimes: blocks of the product kernel's 128 rows, or of 64 or 32 where
    // blocks of 128 would leave threads idle for much of a round (752 positions in six blocks of 128
    // kept two of four threads idle for half the time).
    static std::int64_t positionsPerPiece(std::int64_t plane, std::int64_t threads) {
        std::int64_t positions = 128;
        for (; positions > 32; positions /= 2) {
            const std::int64_t pieces = (plane + positions - 1) / positions;
            const std::int64_t rounds = (pieces + threads - 1) / threads;
            if (pieces * 10 >= rounds * threads * 9) break;
        }
        return positions;
    }

    // Small 2-D filters of stride and dilation 1 over many channels (a keyword net's 3 x 3 filters over
    // 32 channels) with the wide vector unit: the weights reordered once, tap by tap and channel by
    // channel, each channel's filters a row padded to whole vectors. im2col and the library's product
    // (which copied that again) took 2.4 times as long as the peer's direct kernel on such shapes.
    bool adoptChannelsLast(const Tensor& value) {
        if ((value.shape.rank != 4 && value.shape.rank != 3) || vectormath::vectorLevel() != 2 || !unitSteps()) return false;
        const bool flat = value.shape.rank == 3;
        const std::int64_t filters = value.shape[0], channels = value.shape[1], kH = flat ? 1 : value.shape[2], kW = value.shape[flat ? 2 : 3];
        const std::int64_t stride = (filters + 15) / 16 * 16;
        channelsLastWeights_.assign(static_cast<std::size_t>(kH * kW * channels * stride), 0.0f);
        layChannelsLast(value.as<const float>(), filters, channels, kH * kW, stride, channelsLastWeights_.data());
        return true;
    }

    // Filters w [filters][channels][taps] laid out as [taps][channels][stride] at `into` (the filters of
    // each tap and channel side by side, the rest of each row left as it is).
    static void layChannelsLast(const float* w, std::int64_t filters, std::int64_t channels, std::int64_t taps, std::int64_t stride,
                                float* into) {
        for (std::int64_t m = 0; m < filters; ++m) {
            for (std::int64_t c = 0; c < channels; ++c) {
                for (std::int64_t t = 0; t < taps; ++t) into[(t * channels + c) * stride + m] = w[(m * channels + c) * taps + t];
            }
        }
    }

    // A channels-last result ([plane][stride], the first `filters` of each row used) back to a plane per
    // filter at `output`, in bands of 16 filters over the threads.
    static void planesFromChannelsLast(ThreadPool* pool, const float* product, float* output, std::int64_t filters, std::int64_t plane,
                                       std::int64_t stride) {
        constexpr std::int64_t band = 16;
        parallelRanges(pool, (filters + band - 1) / band, 8, [&](std::int64_t begin, std::int64_t end) {
            const std::int64_t first = begin * band;
            const std::int64_t last = std::min(filters, end * band);
            transposeTiles(product + first, output + first * plane, last - first, plane, stride);
        });
    }

    void channelsLast(KernelContext& context, const Geometry& g, const float* x, const float* bias, float* y) const {
        const std::int64_t stride = (g.filters + 15) / 16 * 16;
        const std::int64_t plane = g.outH * g.outW;
        float* biases = context.scratch<float>(2, static_cast<std::size_t>(stride));
        std::fill_n(biases, stride, 0.0f);
        if (bias != nullptr) std::copy_n(bias, g.filters, biases);
        channelsLastProducts(context, g, x, stride, biases, [&](std::int64_t n, const float* product) {
            planesFromChannelsLast(context.pool(), product, y + n * g.filters * plane, g.filters, plane, stride);
        });
    }

    // Both banks of a paired node at once (`stride` = both banks' rounded filters), each position's two
    // sums merged (and pooled) channels-last, then turned into planes (of the positions column by
    // column when the result is written turned).
    void channelsLastPair(KernelContext& context, const Geometry& g, const float* x, const float* const* bias, float* y) const {
        const std::int64_t half = (g.filters + 15) / 16 * 16;
        const std::int64_t stride = 2 * half;
        float* biases = context.scratch<float>(2, static_cast<std::size_t>(stride));
        std::fill_n(biases, stride, 0.0f);
        for (int bank = 0; bank < 2; ++bank) {
            if (bias[bank] != nullptr) std::copy_n(bias[bank], g.filters, biases + bank * half);
        }
        const std::int64_t rows = pooled_ ? g.outH / 2 : g.outH;
        const std::int64_t columns = pooled_ ? g.outW / 2 : g.outW;
        const std::int64_t plane = rows * columns;
        float* merged = context.scratch<float>(3, static_cast<std::size_t>(checkedSize(plane, half)));
        ThreadPool* pool = context.pool();
        const std::int64_t rowWork = columns * half * (pooled_ ? 4 : 1);
        channelsLastProducts(context, g, x, stride, biases, [&](std::int64_t n, const float* product) {
            parallelRanges(pool, rows, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, rowWork)), [&](std::int64_t begin, std::int64_t end) {
                mergePairRows(product, g.outW, half, pooled_, turned_, begin, end, rows, columns, merged);
            });
            planesFromChannelsLast(pool, merged, y + n * g.filters * plane, g.filters, plane, half);
        });
    }

    // For each batch entry n, the input padded channels-last and the kernel's product, [outH][outW][stride]
    // with `biases` (stride values) as every sum's start, handed to done(n, product).
    template <class Done>
    void channelsLastProducts(KernelContext& context, const Geometry& g, const float* x, std::int64_t stride, const float* biases,
                              Done&& done) const {
        const std::int64_t plane = g.outH * g.outW;
        // A row of the padded input holds the positions a row's last block reads, beyond the padding.
        const std::int64_t positions = channelsLastBlockPositions(g.outW);
        const std::int64_t blocks = (g.outW + positions - 1) / positions;
        const std::int64_t rowWidth = std::max(g.padW + g.inW, blocks * positions + g.kW - 1);
        const std::int64_t rows = std::max(g.padH + g.inH, g.outH + g.kH - 1);
        float* padded = context.scratch<float>(0, static_cast<std::size_t>(checkedSize(checkedSize(rows, rowWidth), g.channels)));
        float* product = context.scratch<float>(1, static_cast<std::size_t>(checkedSize(plane, stride)));
        ThreadPool* pool = context.pool();
        // A paired node's weights are two banks of half the stride each.
        const std::int64_t bankFilters = paired_ ? stride / 2 : stride;
        ChannelsLast job{padded, rowWidth, g.channels, channelsLastWeights_.data(), bankFilters, stride, biases, g.kH, g.kW, g.outH,
                         g.outW, product};
        job.filterEnd = stride;
        const std::int64_t rowWork = g.outW * stride * g.channels * g.kH * g.kW;
        for (std::int64_t n = 0; n < g.batch; ++n) {
            const float* input = x + n * g.channels * g.inH * g.inW;
            // The input turned channels-last, row by row, inside its zero padding.
            parallelRanges(pool, rows, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, rowWidth * g.channels)),
                           [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t r = begin; r < end; ++r) {
                    float* target = padded + r * rowWidth * g.channels;
                    const std::int64_t h = r - g.padH;
                    if (h < 0 || h >= g.inH) {
                        std::fill_n(target, rowWidth * g.channels, 0.0f);
                        continue;
                    }
                    std::fill_n(target, g.padW * g.channels, 0.0f);
                    transposeTiles(input + h * g.inW, target + g.padW * g.channels, g.inW, g.channels, g.inH * g.inW);
                    std::fill(target + (g.padW + g.inW) * g.channels, target + rowWidth * g.channels, 0.0f);
                }
            });
            if (g.outH == 1 && !paired_) {
                // A 1-D convolution's single row: spread by bands of 32 filters instead.
                parallelRanges(pool, (stride + 31) / 32, 1, [&](std::int64_t begin, std::int64_t end) {
                    ChannelsLast piece = job;
                    piece.filterBegin = begin * 32;
                    piece.filterEnd = std::min(stride, end * 32);
                    convolveChannelsLast(piece, 0, 1);
                });
            } else {
                parallelRanges(pool, g.outH, std::max<std::int64_t>(1, (std::int64_t(1) << 17) / std::max<std::int64_t>(1, rowWork)),
                               [&](std::int64_t begin, std::int64_t end) { convolveChannelsLast(job, begin, end); });
            }
            done(n, static_cast<const float*>(product));
        }
    }

    // Bands of 16 rows (a tile) a piece of a transpose of rows of `width` values should hold: about
    // 64 K values.
    static std::int64_t transposeGrain(std::int64_t width) { return std::max<std::int64_t>(1, 4096 / std::max<std::int64_t>(1, width)); }

    // im2col spread over the threads by channels (each channel's rows of the columns are its own).
    // im2col of output rows [firstRow, lastRow) (all rows by default), channels spread over the threads.
    static void spreadIm2col(ThreadPool* pool, const Geometry& g, const float* input, std::int64_t channels, float* columns,
                             std::int64_t firstRow = 0, std::int64_t lastRow = -1) {
        if (lastRow < 0) lastRow = g.outH;
        const std::int64_t perChannel = g.kH * g.kW * (lastRow - firstRow) * g.outW;
        parallelRanges(pool, channels, std::max<std::int64_t>(1, 65536 / std::max<std::int64_t>(1, perChannel)),
                       [&](std::int64_t begin, std::int64_t end) {
            im2col(g, input + begin * g.inH * g.inW, end - begin, columns + begin * perChannel, firstRow, lastRow);
        });
    }

    // Values of the copied input a chunk of a long 1-D convolution holds (4 MB).
    static constexpr std::int64_t chunkValues = std::int64_t(1) << 20;
    // Columns per piece of a long 1-D convolution through the general product: about half a core's
    // cache.
    static constexpr std::int64_t pieceValues = std::int64_t(1) << 17;

    // im2col of a 1-D convolution for output positions [first, first + width), rows of `width`.
    static void im2colColumns(const Geometry& g, const float* input, std::int64_t channels, std::int64_t first, std::int64_t width,
                              float* columns) {
        for (std::int64_t c = 0; c < channels; ++c) {
            for (std::int64_t j = 0; j < g.kW; ++j) {
                float* target = columns + (c * g.kW + j) * width;  // output position first + t at t
                const std::int64_t offsetW = j * g.dilationW - g.padW;
                std::int64_t low, high;  // output positions whose input lies inside
                validRange(offsetW, g.strideW, g.inW, g.outW, low, high);
                low = std::max(low, first) - first;
                high = std::min(high, first + width - 1) - first;
                if (low > high) {
                    std::fill_n(target, width, 0.0f);
                    continue;
                }
                // Input of output position first + t: (first + t) * stride + offsetW.
                const float* source = input + c * g.inW + first * g.strideW + offsetW;
                std::fill_n(target, low, 0.0f);
                if (g.strideW == 1) {
                    std::copy(source + low, source + high + 1, target + low);
                } else {
                    for (std::int64_t t = low; t <= high; ++t) target[t] = source[t * g.strideW];
                }
                std::fill(target + high + 1, target + width, 0.0f);
            }
        }
    }

    // The input copied as a row per filter tap (channel, i, j), a column per output position of output
    // rows [firstRow, lastRow) (all rows by default).
    static void im2col(const Geometry& g, const float* input, std::int64_t channels, float* columns, std::int64_t firstRow = 0,
                       std::int64_t lastRow = -1) {
        if (lastRow < 0) lastRow = g.outH;
        const std::int64_t plane = (lastRow - firstRow) * g.outW;
        for (std::int64_t c = 0; c < channels; ++c) {
            for (std::int64_t i = 0; i < g.kH; ++i) {
                for (std::int64_t j = 0; j < g.kW; ++j) {
                    float* row = columns + ((c * g.kH + i) * g.kW + j) * plane;
                    const std::int64_t offsetW = j * g.dilationW - g.padW;
                    std::int64_t low, high;
                    validRange(offsetW, g.strideW, g.inW, g.outW, low, high);
                    for (std::int64_t oh = firstRow; oh < lastRow; ++oh) {
                        float* target = row + (oh - firstRow) * g.outW;
                        const std::int64_t ih = oh * g.strideH + i * g.dilationH - g.padH;
                        if (ih < 0 || ih >= g.inH || low > high) {
                            std::fill_n(target, g.outW, 0.0f);
                            continue;
                        }
                        const float* source = input + (c * g.inH + ih) * g.inW + offsetW;
                        std::fill_n(target, low, 0.0f);
                        if (g.strideW == 1) {
                            std::copy(source + low, source + high + 1, target + low);
                        } else {
                            for (std::int64_t ow = low; ow <= high; ++ow) target[ow] = source[ow * g.strideW];
                        }
                        std::fill(target + high + 1, target + g.outW, 0.0f);
                    }
                }
            }
        }
    }

    // One filter per channel: each output plane from its own input plane, planes spread over the
    // threads, each filter tap a vectorisable pass over an output row. With a horizontal stride s > 1 each input plane is first split into its s phases (every
    // s-th column), so that every tap is a contiguous, vectorisable pass; the sums are the same.
    static void depthwise(KernelContext& context, const Geometry& g, const float* x, const float* w, const float* b,
                          Activation activation, float* y) {
        ThreadPool* pool = context.pool();
        const std::int64_t planes = g.batch * g.channels;
        const std::int64_t work = planes * g.outH * g.outW * g.kH * g.kW;
        const std::int64_t pieces = work < (std::int64_t(1) << 16) || pool == nullptr ? 1 : std::min<std::int64_t>(planes, pool->size());
        const bool straight = vectormath::vectorLevel() == 2 && stridedRowsFit(g);
        const std::int64_t paddedSize = straight ? 0 : PaddedPlane(g).size();
        float* paddedAll = straight ? nullptr : context.scratch<float>(1, static_cast<std::size_t>(checkedSize(paddedSize, pieces)));
        parallelFor(pieces > 1 ? pool : nullptr, pieces, [&](std::int64_t piece) {
            float* padded = paddedAll + piece * paddedSize;
            for (std::int64_t index = planes * piece / pieces; index < planes * (piece + 1) / pieces; ++index) {
                const std::int64_t c = index % g.channels;
                const float* input = x + index * g.inH * g.inW;
                float* output = y + index * g.outH * g.outW;
                if (straight) {
                    convolveStridedRowsWide(g, input, w + c * g.kH * g.kW, output, b != nullptr ? b[c] : 0.0f);
                } else {
                    padPhases(g, input, padded);
                    convolvePlane(g, padded, w + c * g.kH * g.kW, output, b != nullptr ? b[c] : 0.0f);
                }
                finish(activation, output, g.outH * g.outW);
            }
        });
    }

    // Few input values per output (a first layer over one channel of features, say): direct loops,
    // filter by filter, rather than a product of tiny inner size after copying the input kH kW times.
    // Into y, or (y null) through a 2 x 2 max pooling of stride 2 into `pooled` (Relu only).
    static void direct(KernelContext& context, const Geometry& g, const float* x, const float* w, const float* b,
                       Activation activation, float* y, float* pooled) {
        ThreadPool* pool = context.pool();
        const std::int64_t channelsPerGroup = g.channels / g.group;
        const std::int64_t filtersPerGroup = g.filters / g.group;
        const std::int64_t paddedSize = PaddedPlane(g).size();
        const std::int64_t plane = g.outH * g.outW;
        float* padded = context.scratch<float>(1, static_cast<std::size_t>(checkedSize(paddedSize, g.channels)));
        const std::int64_t grain = std::max<std::int64_t>(1, 65536 / std::max<std::int64_t>(plane * channelsPerGroup * g.kH * g.kW, 1));
        for (std::int64_t n = 0; n < g.batch; ++n) {
            const float* input = x + n * g.channels * g.inH * g.inW;
            parallelRanges(pool, g.channels, 4, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t c = begin; c < end; ++c) padPhases(g, input + c * g.inH * g.inW, padded + c * paddedSize);
            });
            parallelRanges(pool, g.filters, grain, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t m = begin; m < end;) {
                    const std::int64_t group = m / filtersPerGroup;
                    // Filters of one group together, which read the same planes.
                    const int count = static_cast<int>(std::min({std::int64_t(filterGroupSize), end - m, (group + 1) * filtersPerGroup - m}));
                    float* output = y != nullptr ? y + (n * g.filters + m) * plane : nullptr;
                    if (channelsPerGroup == 0) {
                        for (int f = 0; f < count; ++f) std::fill_n(output + f * plane, plane, b != nullptr ? b[m + f] : 0.0f);
                        finish(activation, output, plane * count);
                    } else {
                        FilterGroup filters{padded + group * channelsPerGroup * paddedSize, paddedSize, channelsPerGroup,
                                            w + m * channelsPerGroup * g.kH * g.kW, channelsPerGroup * g.kH * g.kW, output, plane,
                                            b != nullptr ? b + m : nullptr, activation == Activation::relu};
                        if (pooled != nullptr) {
                            filters.pooledH = g.outH / 2;
                            filters.pooledW = g.outW / 2;
                            filters.pooledPlane = filters.pooledH * filters.pooledW;
                            filters.pooled = pooled + (n * g.filters + m) * filters.pooledPlane;
                        }
                        convolveFilters(g, filters, count);
                        if (activation != Activation::relu) finish(activation, output, plane * count);
                    }
                    m += count;
                }
            });
        }
    }

    ConvolutionAttributes attributes_;
    Activation activation_;
    bool normalized_;  // a batch normalisation folded after the activation
    float epsilon_;
    bool pooled_;  // fused with a 2 x 2 max pooling of stride 2
    bool paired_;  // the fused Max of two convolutions (runPaired)
    bool turned_;  // a paired node's result written with its last two axes swapped
    bool shortRowsOnly_ = false;  // channelsLastWeights_ hold 1-D filters, taken for short rows only
    // The longest row of a 1-D convolution that goes channels-last (a keyword net's 24 frames over 320
    // inputs: the general product spent more on packing its weights and the copied input each call
    // than on multiplying); longer rows (a vocoder's thousands of samples) keep the product, which
    // spreads its pieces over the threads.
    static constexpr std::int64_t channelsLastShortRow = 64;
    int adoptedBanks_ = 0;  // a paired node's banks kept in channelsLastWeights_
    Dims bankShape_;        // and the first one's shape
    std::shared_ptr<const PackedMatrix> packed_;  // the weights transposed, when constant and packed
    bool timeMajor_ = false;                      // packed_ holds 1-D taps tap-major
    std::vector<float> channelsLastWeights_;      // for channelsLast: [kH][kW][channels][filters rounded up to 16]
};

// A convolution with few inputs per output followed by a depthwise convolution of its result, as graph
// fusion leaves them (see Fusion.hpp): inputs X, W, B of the first and W, B of the second, whose
// attributes carry the prefix "depthwise_". The first one's output plane of each channel is made in a
// buffer that stays in cache and taken at once through the depthwise filter of that channel, so the
// intermediate tensor (often the largest of a speech encoder: every filter over the whole spectrogram)
// never goes to memory. Each plane is computed as the two convolutions compute it alone.
class ConvThenDepthwiseOperator final : public Operator {
public:
    explicit ConvThenDepthwiseOperator(const NodeAttributes& attributes)
        : first_(attributes),
          firstActivation_(activationNamed(attributes.getString("activation", ""))),
          second_(attributes, "depthwise_"),
          secondActivation_(activationNamed(attributes.getString("depthwise_activation", ""))) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const Tensor& w = context.in(1);
        const Tensor* bias = context.input(2);
        const Tensor& w2 = context.in(3);
        const Tensor* bias2 = context.input(4);
        requireType(x, ElementType::float32, "the input");
        requireType(w, ElementType::float32, "the weights");
        requireType(w2, ElementType::float32, "the depthwise weights");
        Dims middleShape, outputShape;
        const Geometry g = convolutionGeometry(first_, x.shape, w.shape, middleShape);
        const Geometry g2 = convolutionGeometry(second_, middleShape, w2.shape, outputShape);
        if (g2.group != g2.channels || g2.filters != g2.channels) throw KernelFailure("the second convolution is not depthwise");
        const float* b = biasValues(bias, g.filters);
        const float* b2 = biasValues(bias2, g2.filters);
        Tensor& y = context.output(0, ElementType::float32, outputShape);
        if (y.count() == 0) return;

        ThreadPool* pool = context.pool();
        const std::int64_t channelsPerGroup = g.channels / g.group;
        const std::int64_t filtersPerGroup = g.filters / g.group;
        const std::int64_t middlePlane = g.outH * g.outW;
        const std::int64_t plane = g2.outH * g2.outW;
        const std::int64_t paddedSize = PaddedPlane(g).size();
        const std::int64_t paddedSize2 = PaddedPlane(g2).size();
        const std::int64_t planes = g.batch * g.filters;
        const std::int64_t pieces = pool == nullptr ? 1 : std::min<std::int64_t>(planes, pool->size());
        // Filters taken together by the first convolution: six share each input load best on one
        // thread; with several threads, three, whose planes stay in the core's own cache with the input
        // (the subsampling's node at four threads 1.5-1.8 -> 0.7-0.75 ms; on one thread three took
        // 2.2 ms against six's 2.1). The pieces' planes stay as far apart as six filters' (packed for
        // three they measured twice as slow again, for a reason not found). Each plane is computed
        // the same way whichever filters it is taken with.
        const std::int64_t groupSize = pieces > 1 ? 3 : filterGroupSize;
        // With a horizontal stride of 2 after a first convolution that goes through the filter groups,
        // the first one writes its planes straight into the depthwise's padded layout (the split into
        // even and odd columns done in registers), one padded plane per filter of a group; otherwise
        // each plane is written plainly and then padded and split.
        const bool phased = g2.strideW == 2 && channelsPerGroup > 0 &&
                            (firstActivation_ == Activation::none || firstActivation_ == Activation::relu);
        const std::int64_t perPiece = phased ? checkedSize(paddedSize2, filterGroupSize)
                                             : checkedSum(checkedSize(middlePlane, filterGroupSize), paddedSize2);
        float* padded = context.scratch<float>(1, static_cast<std::size_t>(checkedSize(paddedSize, g.channels)));
        float* own = context.scratch<float>(2, static_cast<std::size_t>(checkedSize(perPiece, pieces)));
        for (std::int64_t n = 0; n < g.batch; ++n) {
            const float* input = x.as<const float>() + n * g.channels * g.inH * g.inW;
            parallelRanges(pool, g.channels, 4, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t c = begin; c < end; ++c) padPhases(g, input + c * g.inH * g.inW, padded + c * paddedSize);
            });
            parallelFor(pieces > 1 ? pool : nullptr, pieces, [&](std::int64_t piece) {
                float* middle = own + piece * perPiece;
                float* middlePadded = middle + filterGroupSize * middlePlane;
                // Every filter writes the same places of its padded plane, so the padding stays zero.
                if (phased) std::fill_n(middle, paddedSize2 * groupSize, 0.0f);
                const std::int64_t end = g.filters * (piece + 1) / pieces;
                for (std::int64_t m = g.filters * piece / pieces; m < end;) {
                    const std::int64_t group = m / filtersPerGroup;
                    // The first convolution for a few filters of one group at once, then each of
                    // their planes through its depthwise filter while it is still in cache.
                    const int count = static_cast<int>(std::min({groupSize, end - m, (group + 1) * filtersPerGroup - m}));
                    if (channelsPerGroup == 0) {
                        for (int f = 0; f < count; ++f) std::fill_n(middle + f * middlePlane, middlePlane, b != nullptr ? b[m + f] : 0.0f);
                        finish(firstActivation_, middle, middlePlane * count);
                    } else {
                        FilterGroup filters{padded + group * channelsPerGroup * paddedSize, paddedSize, channelsPerGroup,
                                            w.as<const float>() + m * channelsPerGroup * g.kH * g.kW, channelsPerGroup * g.kH * g.kW,
                                            middle, middlePlane, b != nullptr ? b + m : nullptr, firstActivation_ == Activation::relu};
                        if (phased) {
                            filters.phased = middle;
                            filters.phasedSize = paddedSize2;
                            filters.next = &g2;
                            convolveFilters(g, filters, count);
                            for (int f = 0; f < count; ++f) {
                                float* output = y.as<float>() + (n * g2.channels + m + f) * plane;
                                convolvePlane(g2, middle + f * paddedSize2, w2.as<const float>() + (m + f) * g2.kH * g2.kW, output,
                                              b2 != nullptr ? b2[m + f] : 0.0f);
                                finish(secondActivation_, output, plane);
                            }
                            m += count;
                            continue;
                        }
                        convolveFilters(g, filters, count);
                        if (firstActivation_ != Activation::relu) finish(firstActivation_, middle, middlePlane * count);
                    }
                    for (int f = 0; f < count; ++f) {
                        padPhases(g2, middle + f * middlePlane, middlePadded);
                        float* output = y.as<float>() + (n * g2.channels + m + f) * plane;
                        convolvePlane(g2, middlePadded, w2.as<const float>() + (m + f) * g2.kH * g2.kW, output,
                                      b2 != nullptr ? b2[m + f] : 0.0f);
                        finish(secondActivation_, output, plane);
                    }
                    m += count;
                }
            });
        }
    }

private:
    static const float* biasValues(const Tensor* bias, std::int64_t filters) {
        if (bias == nullptr) return nullptr;
        requireType(*bias, ElementType::float32, "the bias");
        if (bias->count() != filters) throw KernelFailure("the bias must hold " + std::to_string(filters) + " values");
        return bias->as<const float>();
    }

    ConvolutionAttributes first_;
    Activation firstActivation_;
    ConvolutionAttributes second_;
    Activation secondActivation_;
};

class ConvTransposeOperator final : public Operator {
public:
    explicit ConvTransposeOperator(const NodeAttributes& attributes) : attributes_(attributes) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const Tensor& w = context.in(1);
        const Tensor* bias = context.input(2);
        requireType(x, ElementType::float32, "the input");
        requireType(w, ElementType::float32, "the weights");
        Spatial sizes(x.shape, w.shape);
        Geometry g;
        g.batch = x.shape[0];
        g.channels = x.shape[1];
        g.group = attributes_.group;
        if (g.group > Dims::maxElements) throw KernelFailure("group is larger than the engine allows");
        g.filters = checkedSize(w.shape[1], g.group);
        if (w.shape[0] != g.channels || g.channels % g.group != 0) {
            throw KernelFailure("weights " + w.shape.description() + " do not fit input " + x.shape.description() +
                                " with " + std::to_string(g.group) + " groups");
        }
        const auto& wantedShape = attributes_.outputShape;
        if (!wantedShape.empty() && wantedShape.size() < static_cast<std::size_t>(sizes.rank)) {
            throw KernelFailure("output_shape must give every spatial size");
        }
        for (int d = 0; d < sizes.rank; ++d) {
            const int axis = sizes.axis(d);
            sizes.readSteps(attributes_, d);
            const std::int64_t extra = ConvolutionAttributes::at(attributes_.outputPadding, d, 0);
            if (extra < 0) throw KernelFailure("output_padding must not be negative");
            const std::int64_t span = sizes.span(d);
            // An input of size 0 gives an output of the padding and filter alone, as the formula has it.
            const std::int64_t full = checkedSum(checkedSum(checkedSize(sizes.stride[axis], std::max<std::int64_t>(sizes.in[axis] - 1, 0)), extra), span) -
                                      (sizes.in[axis] == 0 ? sizes.stride[axis] : 0);
            std::int64_t begin = attributes_.pad(d);
            std::int64_t end = attributes_.pad(d + sizes.rank);
            std::int64_t size = -1;
            if (!wantedShape.empty()) {
                size = checkedCount(wantedShape[wantedShape.size() - sizes.rank + d], 0,
                                    "output_shape's size of spatial axis " + std::to_string(d));
            } else if (attributes_.autoPad == AutoPad::sameUpper || attributes_.autoPad == AutoPad::sameLower) {
                size = checkedSize(sizes.in[axis], sizes.stride[axis]);
            } else if (attributes_.autoPad == AutoPad::valid) {
                begin = end = 0;
            }
            if (size >= 0) {
                const std::int64_t total = full - size;
                begin = attributes_.autoPad == AutoPad::sameUpper ? total / 2 : total - total / 2;
                end = total - begin;
            }
            sizes.padBegin[axis] = begin;
            sizes.out[axis] = full - begin - end;  // each term within the bound on sizes: no overflow
            if (sizes.out[axis] < 0) throw KernelFailure("the padding leaves no output");
        }
        sizes.fill(g);

        Tensor& y = context.output(0, ElementType::float32, sizes.outputShape(g));
        float* output = y.as<float>();
        if (y.count() == 0) return;
        const float* biasValues = nullptr;
        if (bias != nullptr) {
            requireType(*bias, ElementType::float32, "the bias");
            if (bias->count() != g.filters) throw KernelFailure("the bias must hold " + std::to_string(g.filters) + " values");
            biasValues = bias->as<const float>();
        }

        const std::int64_t channelsPerGroup = g.channels / g.group;
        const std::int64_t filtersPerGroup = g.filters / g.group;
        const std::int64_t rows = filtersPerGroup * g.kH * g.kW;
        const std::int64_t inPlane = g.inH * g.inW;
        const std::int64_t outPlane = g.outH * g.outW;
        float* columns = context.scratch<float>(0, static_cast<std::size_t>(checkedSize(rows, inPlane)));
        const float* px = x.as<const float>();
        const float* pw = w.as<const float>();
        ThreadPool* pool = context.pool();
        // Each filter's output rows are zeroed, summed and given their bias by one piece, in the same
        // order whatever the pieces, so they may be spread over the threads (a vocoder's upsampling
        // stages spend as long here as in the product; zeroing and the bias on the calling thread
        // alone went over a 3 MB output twice).
        const std::int64_t grain = std::max<std::int64_t>(1, col2imGrain / std::max<std::int64_t>(1, g.kH * g.kW * inPlane));
        for (std::int64_t n = 0; n < g.batch; ++n) {
            for (std::int64_t group = 0; group < g.group; ++group) {
                sgemm(true, false, rows, inPlane, channelsPerGroup, 1.0f, pw + group * channelsPerGroup * rows, rows,
                      px + (n * g.channels + group * channelsPerGroup) * inPlane, inPlane, 0.0f, columns, inPlane, pool);
                float* target = output + (n * g.filters + group * filtersPerGroup) * outPlane;
                const float* groupBias = biasValues == nullptr ? nullptr : biasValues + group * filtersPerGroup;
                parallelRanges(pool, filtersPerGroup, grain, [&](std::int64_t begin, std::int64_t end) {
                    float* planes = target + begin * outPlane;
                    std::fill_n(planes, (end - begin) * outPlane, 0.0f);
                    col2im(g, columns + begin * g.kH * g.kW * inPlane, end - begin, planes);
                    if (groupBias == nullptr) return;
                    for (std::int64_t m = begin; m < end; ++m) {
                        float* row = target + m * outPlane;
                        const float value = groupBias[m];
                        for (std::int64_t i = 0; i < outPlane; ++i) row[i] += value;
                    }
                });
            }
        }
    }

private:
    // Values added back below which col2im runs on the calling thread alone.
    static constexpr std::int64_t col2imGrain = 1 << 16;

    static void col2im(const Geometry& g, const float* columns, std::int64_t filters, float* output) {
        const std::int64_t inPlane = g.inH * g.inW;
        for (std::int64_t m = 0; m < filters; ++m) {
            for (std::int64_t i = 0; i < g.kH; ++i) {
                for (std::int64_t j = 0; j < g.kW; ++j) {
                    const float* row = columns + ((m * g.kH + i) * g.kW + j) * inPlane;
                    const std::int64_t offsetW = j * g.dilationW - g.padW;
                    std::int64_t low, high;
                    validRange(offsetW, g.strideW, g.outW, g.inW, low, high);
                    for (std::int64_t h = 0; h < g.inH; ++h) {
                        const std::int64_t oh = h * g.strideH + i * g.dilationH - g.padH;
                        if (oh < 0 || oh >= g.outH) continue;
                        float* target = output + (m * g.outH + oh) * g.outW + offsetW;
                        const float* source = row + h * g.inW;
                        for (std::int64_t iw = low; iw <= high; ++iw) target[iw * g.strideW] += source[iw];
                    }
                }
            }
        }
    }

    ConvolutionAttributes attributes_;
};

}  // namespace

void addConvolutionOperators(OperatorTable& table) {
    table.add("Conv", factoryOf<ConvOperator>());
    table.add(convThenDepthwiseType, factoryOf<ConvThenDepthwiseOperator>());
    table.add(convPairMaxType, factoryOf<ConvOperator>());
    table.add("ConvTranspose", factoryOf<ConvTransposeOperator>());
}

}  // namespace platform::onnxengine
