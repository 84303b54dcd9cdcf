// Convolutions in one and two spatial dimensions: Conv (im2col and one matrix product per group, or
// direct loops for depthwise filters, spread over the engine's threads) and ConvTranspose (one product
// per group, then col2im).
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/Sgemm.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <algorithm>

namespace platform::onnxengine {
namespace {

enum class AutoPad { notSet, sameUpper, sameLower, valid };

AutoPad autoPadFrom(const NodeAttributes& attributes) {
    const std::string text = attributes.getString("auto_pad", "NOTSET");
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

    explicit ConvolutionAttributes(const NodeAttributes& attributes)
        : autoPad(autoPadFrom(attributes)),
          dilations(attributes.getInts("dilations")),
          pads(attributes.getInts("pads")),
          strides(attributes.getInts("strides")),
          kernelShape(attributes.getInts("kernel_shape")),
          outputPadding(attributes.getInts("output_padding")),
          outputShape(attributes.getInts("output_shape")),
          group(attributes.getInt("group", 1)) {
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

    Spatial(const Tensor& x, const Tensor& w) {
        requireType(x, ElementType::float32, "the input");
        requireType(w, ElementType::float32, "the weights");
        if (x.shape.rank != 3 && x.shape.rank != 4) {
            throw KernelFailure("only 1-D and 2-D convolutions are supported, got input shape " + x.shape.description());
        }
        if (w.shape.rank != x.shape.rank) {
            throw KernelFailure("weights " + w.shape.description() + " do not fit input " + x.shape.description());
        }
        rank = x.shape.rank - 2;
        for (int d = 0; d < rank; ++d) {
            in[2 - rank + d] = x.shape[2 + d];
            kernel[2 - rank + d] = w.shape[2 + d];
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

void addBias(float* y, const Tensor* bias, std::int64_t filters, std::int64_t plane, std::int64_t batch) {
    if (bias == nullptr) return;
    requireType(*bias, ElementType::float32, "the bias");
    if (bias->count() != filters) throw KernelFailure("the bias must hold " + std::to_string(filters) + " values");
    const float* b = bias->as<const float>();
    for (std::int64_t n = 0; n < batch; ++n) {
        for (std::int64_t m = 0; m < filters; ++m) {
            float* row = y + (n * filters + m) * plane;
            const float value = b[m];
            for (std::int64_t i = 0; i < plane; ++i) row[i] += value;
        }
    }
}

// The output positions o (0 to count - 1) whose input position o * stride + offset lies in [0, size).
void validRange(std::int64_t offset, std::int64_t stride, std::int64_t size, std::int64_t count, std::int64_t& low,
                std::int64_t& high) {
    low = offset >= 0 ? 0 : (-offset + stride - 1) / stride;
    high = size - 1 - offset < 0 ? -1 : (size - 1 - offset) / stride;  // inclusive
    low = std::min(low, count);
    high = std::min(high, count - 1);
}

// Splits an input plane into its `stride` column phases: phase p holds columns p, p + s, p + 2s...
// The common stride of 2 is a deinterleave the compiler vectorises.
QUILLO_VECTOR_CLONES void splitPhases(const Geometry& g, const float* input, float* phased) {
    const std::int64_t stride = g.strideW;
    const std::int64_t width = (g.inW + stride - 1) / stride;
    for (std::int64_t row = 0; row < g.inH; ++row) {
        const float* source = input + row * g.inW;
        if (stride == 2) {
            float* __restrict even = phased + row * width;
            float* __restrict odd = phased + (g.inH + row) * width;
            const std::int64_t pairs = g.inW / 2;
            for (std::int64_t q = 0; q < pairs; ++q) {
                even[q] = source[2 * q];
                odd[q] = source[2 * q + 1];
            }
            if (g.inW % 2 != 0) even[pairs] = source[g.inW - 1];
            continue;
        }
        for (std::int64_t phase = 0; phase < stride; ++phase) {
            float* target = phased + (phase * g.inH + row) * width;
            for (std::int64_t q = 0; q * stride + phase < g.inW; ++q) target[q] = source[q * stride + phase];
        }
    }
}

// output += the convolution of one input plane with one filter. Output row by output row, so the row
// stays in the nearest cache while every tap adds a contiguous, vectorisable pass to it; each element
// still takes its taps in filter order. `plane` is the input plane, or its phases (splitPhases) when
// strideW > 1. With `first`, each row is set to `initial` just before its taps (rather than the whole
// plane in a pass of its own), so it is fetched into the cache once.
QUILLO_VECTOR_CLONES void accumulatePlane(const Geometry& g, const float* plane, const float* filter, float* output, bool first,
                                          float initial) {
    const std::int64_t stride = g.strideW;
    const std::int64_t width = (g.inW + stride - 1) / stride;
    for (std::int64_t oh = 0; oh < g.outH; ++oh) {
        float* __restrict target = output + oh * g.outW;
        if (first) {
            for (std::int64_t ow = 0; ow < g.outW; ++ow) target[ow] = initial;
        }
        for (std::int64_t i = 0; i < g.kH; ++i) {
            const std::int64_t ih = oh * g.strideH + i * g.dilationH - g.padH;
            if (ih < 0 || ih >= g.inH) continue;
            for (std::int64_t j = 0; j < g.kW; ++j) {
                const float tap = filter[i * g.kW + j];
                const std::int64_t offsetW = j * g.dilationW - g.padW;
                std::int64_t low, high;
                validRange(offsetW, stride, g.inW, g.outW, low, high);
                // Column ow * s + offset is column ow + shift of phase p, offset = shift s + p.
                const std::int64_t phase = ((offsetW % stride) + stride) % stride;
                const std::int64_t shift = (offsetW - phase) / stride;
                const float* source = stride == 1 ? plane + ih * g.inW + offsetW : plane + (phase * g.inH + ih) * width + shift;
                for (std::int64_t ow = low; ow <= high; ++ow) target[ow] += tap * source[ow];
            }
        }
    }
}

class ConvOperator final : public Operator {
    // Convolutions that combine at most this many input values per output run as direct loops.
    static constexpr std::int64_t directInputs = 16;

public:
    // "activation" is set by graph fusion (see Fusion.hpp).
    explicit ConvOperator(const NodeAttributes& attributes)
        : attributes_(attributes), activation_(activationNamed(attributes.getString("activation", ""))) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const Tensor& w = context.in(1);
        const Tensor* bias = context.input(2);
        Spatial sizes(x, w);
        Geometry g;
        g.batch = x.shape[0];
        g.channels = x.shape[1];
        g.filters = w.shape[0];
        g.group = attributes_.group;
        if (g.group > Dims::maxElements || g.channels != checkedSize(w.shape[1], g.group) || g.filters % g.group != 0) {
            throw KernelFailure("weights " + w.shape.description() + " do not fit input " + x.shape.description() +
                                " with " + std::to_string(g.group) + " groups");
        }
        for (int d = 0; d < sizes.rank; ++d) {
            const int axis = sizes.axis(d);
            sizes.readSteps(attributes_, d);
            const std::int64_t in = sizes.in[axis];
            const std::int64_t stride = sizes.stride[axis];
            const std::int64_t span = sizes.span(d);
            std::int64_t begin = attributes_.pad(d);
            std::int64_t end = attributes_.pad(d + sizes.rank);
            if (attributes_.autoPad == AutoPad::valid) {
                begin = end = 0;
            } else if (attributes_.autoPad != AutoPad::notSet) {
                const std::int64_t wanted = in == 0 ? 0 : (in - 1) / stride + 1;  // in / stride rounded up
                const std::int64_t reach = wanted == 0 ? span - stride : checkedSum(checkedSize(wanted - 1, stride), span);
                const std::int64_t total = std::max<std::int64_t>(0, reach - in);
                begin = attributes_.autoPad == AutoPad::sameUpper ? total / 2 : total - total / 2;
                end = total - begin;
            }
            if (checkedSum(checkedSum(in, begin), end) < span) throw KernelFailure("the input " + x.shape.description() + " is smaller than the filter");
            sizes.padBegin[axis] = begin;
            sizes.out[axis] = (in + begin + end - span) / stride + 1;
        }
        sizes.fill(g);

        Tensor& y = context.output(0, ElementType::float32, sizes.outputShape(g));
        if (y.count() == 0) return;
        const std::int64_t plane = g.outH * g.outW;
        Epilogue epilogue;
        epilogue.activation = activation_;
        if (bias != nullptr) {
            requireType(*bias, ElementType::float32, "the bias");
            if (bias->count() != g.filters) throw KernelFailure("the bias must hold " + std::to_string(g.filters) + " values");
            epilogue.rowBias = bias->as<const float>();
        }
        if (g.group == g.channels && g.filters == g.channels) {
            depthwise(context, g, x.as<const float>(), w.as<const float>(), epilogue.rowBias, activation_, y.as<float>());
            return;
        }
        const bool pointwise = g.kH == 1 && g.kW == 1;
        if (!pointwise && (g.channels / g.group) * g.kH * g.kW <= directInputs && plane >= 64) {
            direct(context, g, x.as<const float>(), w.as<const float>(), epilogue.rowBias, activation_, y.as<float>());
            return;
        }
        general(context, g, x.as<const float>(), w.as<const float>(), y.as<float>(), epilogue);
    }

private:
    // Bias and activation are applied to each block of the product as it is finished.
    static void general(KernelContext& context, const Geometry& g, const float* x, const float* w, float* y,
                        const Epilogue& epilogue) {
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
        float* columns = pointwise ? nullptr : context.scratch<float>(0, static_cast<std::size_t>(checkedSize(checkedSize(rows, plane), slots)));
        auto product = [&](std::int64_t index, float* own, ThreadPool* inner) {
            const std::int64_t n = index / g.group;
            const std::int64_t group = index % g.group;
            const float* input = x + (n * g.channels + group * channelsPerGroup) * g.inH * g.inW;
            const float* matrix = input;
            if (!pointwise) {
                im2col(g, input, channelsPerGroup, own);
                matrix = own;
            }
            Epilogue after = epilogue;
            if (after.rowBias != nullptr) after.rowBias += group * filtersPerGroup;
            const bool any = after.rowBias != nullptr || after.activation != Activation::none;
            sgemm(false, false, filtersPerGroup, plane, rows, 1.0f, w + group * filtersPerGroup * rows, rows, matrix, plane,
                  0.0f, y + (n * g.filters + group * filtersPerGroup) * plane, plane, inner, any ? &after : nullptr);
        };
        if (!spread) {
            for (std::int64_t index = 0; index < products; ++index) product(index, columns, pool);
            return;
        }
        parallelFor(pool, slots, [&](std::int64_t slot) {
            float* own = pointwise ? nullptr : columns + slot * rows * plane;
            for (std::int64_t index = slot; index < products; index += slots) product(index, own, nullptr);
        });
    }

    static void im2col(const Geometry& g, const float* input, std::int64_t channels, float* columns) {
        const std::int64_t plane = g.outH * g.outW;
        for (std::int64_t c = 0; c < channels; ++c) {
            for (std::int64_t i = 0; i < g.kH; ++i) {
                for (std::int64_t j = 0; j < g.kW; ++j) {
                    float* row = columns + ((c * g.kH + i) * g.kW + j) * plane;
                    const std::int64_t offsetW = j * g.dilationW - g.padW;
                    std::int64_t low, high;
                    validRange(offsetW, g.strideW, g.inW, g.outW, low, high);
                    for (std::int64_t oh = 0; oh < g.outH; ++oh) {
                        float* target = row + oh * g.outW;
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
        const std::int64_t stride = g.strideW;
        const std::int64_t phasedSize = phasedPlane(g);
        float* phasedAll = stride > 1 ? context.scratch<float>(1, static_cast<std::size_t>(checkedSize(phasedSize, pieces))) : nullptr;
        parallelFor(pieces > 1 ? pool : nullptr, pieces, [&](std::int64_t piece) {
            float* phased = stride > 1 ? phasedAll + piece * phasedSize : nullptr;
            for (std::int64_t index = planes * piece / pieces; index < planes * (piece + 1) / pieces; ++index) {
                const std::int64_t c = index % g.channels;
                const float* input = x + index * g.inH * g.inW;
                float* output = y + index * g.outH * g.outW;
                if (stride > 1) splitPhases(g, input, phased);
                accumulatePlane(g, stride > 1 ? phased : input, w + c * g.kH * g.kW, output, true, b != nullptr ? b[c] : 0.0f);
                finish(activation, output, g.outH * g.outW);
            }
        });
    }

    // Few input values per output (a first layer over one channel of features, say): direct loops,
    // filter by filter, rather than a product of tiny inner size after copying the input kH kW times.
    static void direct(KernelContext& context, const Geometry& g, const float* x, const float* w, const float* b,
                       Activation activation, float* y) {
        ThreadPool* pool = context.pool();
        const std::int64_t channelsPerGroup = g.channels / g.group;
        const std::int64_t filtersPerGroup = g.filters / g.group;
        const std::int64_t stride = g.strideW;
        const std::int64_t phasedSize = phasedPlane(g);
        const std::int64_t plane = g.outH * g.outW;
        float* phased = stride > 1 ? context.scratch<float>(1, static_cast<std::size_t>(checkedSize(phasedSize, g.channels))) : nullptr;
        const std::int64_t grain = std::max<std::int64_t>(1, 65536 / std::max<std::int64_t>(plane * channelsPerGroup * g.kH * g.kW, 1));
        for (std::int64_t n = 0; n < g.batch; ++n) {
            const float* input = x + n * g.channels * g.inH * g.inW;
            if (stride > 1) {
                parallelRanges(pool, g.channels, 4, [&](std::int64_t begin, std::int64_t end) {
                    for (std::int64_t c = begin; c < end; ++c) splitPhases(g, input + c * g.inH * g.inW, phased + c * phasedSize);
                });
            }
            parallelRanges(pool, g.filters, grain, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t m = begin; m < end; ++m) {
                    const std::int64_t group = m / filtersPerGroup;
                    float* output = y + (n * g.filters + m) * plane;
                    if (channelsPerGroup == 0) std::fill_n(output, plane, b != nullptr ? b[m] : 0.0f);
                    for (std::int64_t cc = 0; cc < channelsPerGroup; ++cc) {
                        const std::int64_t c = group * channelsPerGroup + cc;
                        const float* source = stride > 1 ? phased + c * phasedSize : input + c * g.inH * g.inW;
                        accumulatePlane(g, source, w + (m * channelsPerGroup + cc) * g.kH * g.kW, output, cc == 0,
                                        b != nullptr ? b[m] : 0.0f);
                    }
                    finish(activation, output, plane);
                }
            });
        }
    }

    // The elements of one input plane split into its column phases (splitPhases).
    static std::int64_t phasedPlane(const Geometry& g) {
        return checkedSize(checkedSize(g.strideW, g.inH), (g.inW - 1) / g.strideW + 1);
    }

    static void finish(Activation activation, float* output, std::int64_t count) {
        if (activation == Activation::none) return;
        Epilogue epilogue;
        epilogue.activation = activation;
        applyEpilogue(epilogue, output, 0, 0, 1, 0, count);
    }

    ConvolutionAttributes attributes_;
    Activation activation_;
};

class ConvTransposeOperator final : public Operator {
public:
    explicit ConvTransposeOperator(const NodeAttributes& attributes) : attributes_(attributes) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const Tensor& w = context.in(1);
        const Tensor* bias = context.input(2);
        Spatial sizes(x, w);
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
                size = wantedShape[wantedShape.size() - sizes.rank + d];
                if (size < 0 || size > Dims::maxElements) throw KernelFailure("output_shape holds a size the engine does not allow");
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
        std::fill_n(output, y.count(), 0.0f);
        if (y.count() == 0) return;

        const std::int64_t channelsPerGroup = g.channels / g.group;
        const std::int64_t filtersPerGroup = g.filters / g.group;
        const std::int64_t rows = filtersPerGroup * g.kH * g.kW;
        const std::int64_t inPlane = g.inH * g.inW;
        const std::int64_t outPlane = g.outH * g.outW;
        float* columns = context.scratch<float>(0, static_cast<std::size_t>(checkedSize(rows, inPlane)));
        const float* px = x.as<const float>();
        const float* pw = w.as<const float>();
        for (std::int64_t n = 0; n < g.batch; ++n) {
            for (std::int64_t group = 0; group < g.group; ++group) {
                sgemm(true, false, rows, inPlane, channelsPerGroup, 1.0f, pw + group * channelsPerGroup * rows, rows,
                      px + (n * g.channels + group * channelsPerGroup) * inPlane, inPlane, 0.0f, columns, inPlane);
                float* target = output + (n * g.filters + group * filtersPerGroup) * outPlane;
                col2im(g, columns, filtersPerGroup, target);
            }
        }
        addBias(output, bias, g.filters, outPlane, g.batch);
    }

private:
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
    table.add("ConvTranspose", factoryOf<ConvTransposeOperator>());
}

}  // namespace platform::onnxengine
