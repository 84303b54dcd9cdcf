// Resize: nearest, linear and cubic interpolation, each axis resampled in turn (all three modes are
// separable), with the coordinate transformations torch and other exporters use.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::onnxengine {
namespace {

// Resamples a float32 tensor to a shape given by either a scales or a sizes input, one changed
// axis at a time. run works out the target shape and a scale for each axis. For each axis whose
// size or scale differs, it calls resampleAxis, passing the data from the input through two
// alternating scratch buffers into the output. resampleAxis asks taps, once per output position,
// for the input indices and weights that make that position. taps maps the position back through
// originalCoordinate, then rounds it (nearest), splits it between two neighbours (linear) or
// weights four neighbours (cubic).
enum class Mode { nearest, linear, cubic };
// How an output index maps back to a fractional input coordinate; originalCoordinate computes each
// of these.
enum class Coordinates { halfPixel, halfPixelSymmetric, pytorchHalfPixel, alignCorners, asymmetric };
// How a nearest-mode coordinate with a fraction is turned into a whole input index.
enum class Nearest { roundPreferFloor, roundPreferCeil, floor, ceil };

class ResizeOperator final : public Operator {
public:
    // Below opset 11 the defaults become asymmetric coordinates and floor rounding, and run reads
    // scales from input 1 with no sizes input. An unknown mode, coordinate map or rounding, or any
    // keep_aspect_ratio_policy other than stretch, throws here, so run never sees one.
    explicit ResizeOperator(const NodeAttributes& attributes)
        : legacy_(attributes.opset < 11),
          cubicA_(attributes.getFloat("cubic_coeff_a", -0.75f)),
          excludeOutside_(attributes.getInt("exclude_outside", 0) != 0),
          antialias_(attributes.getInt("antialias", 0) != 0),
          axes_(attributes.getInts("axes")) {
        const std::string mode = attributes.getString("mode", "nearest");
        if (mode == "nearest") mode_ = Mode::nearest;
        else if (mode == "linear") mode_ = Mode::linear;
        else if (mode == "cubic") mode_ = Mode::cubic;
        else throw KernelFailure("mode '" + mode + "' is not supported");
        const std::string coordinates = attributes.getString("coordinate_transformation_mode", legacy_ ? "asymmetric" : "half_pixel");
        if (coordinates == "half_pixel") coordinates_ = Coordinates::halfPixel;
        else if (coordinates == "half_pixel_symmetric") coordinates_ = Coordinates::halfPixelSymmetric;
        else if (coordinates == "pytorch_half_pixel") coordinates_ = Coordinates::pytorchHalfPixel;
        else if (coordinates == "align_corners") coordinates_ = Coordinates::alignCorners;
        else if (coordinates == "asymmetric") coordinates_ = Coordinates::asymmetric;
        else throw KernelFailure("coordinate_transformation_mode '" + coordinates + "' is not supported");
        const std::string nearest = attributes.getString("nearest_mode", legacy_ ? "floor" : "round_prefer_floor");
        if (nearest == "round_prefer_floor") nearest_ = Nearest::roundPreferFloor;
        else if (nearest == "round_prefer_ceil") nearest_ = Nearest::roundPreferCeil;
        else if (nearest == "floor") nearest_ = Nearest::floor;
        else if (nearest == "ceil") nearest_ = Nearest::ceil;
        else throw KernelFailure("nearest_mode '" + nearest + "' is not supported");
        const std::string policy = attributes.getString("keep_aspect_ratio_policy", "stretch");
        if (policy != "stretch") throw KernelFailure("keep_aspect_ratio_policy '" + policy + "' is not supported");
    }
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireType(x, ElementType::float32, "the input");
        const int rank = x.shape.rank;
        // The axes that scales or sizes describe.
        int axes[Dims::maxRank];
        // With no axes attribute, scales or sizes give one value per input axis, in order.
        int axisCount = rank;
        if (axes_.empty()) {
            for (int axis = 0; axis < rank; ++axis) axes[axis] = axis;
        } else {
            if (axes_.size() > static_cast<std::size_t>(rank)) throw KernelFailure("axes lists more axes than the input has");
            axisCount = static_cast<int>(axes_.size());
            for (int index = 0; index < axisCount; ++index) axes[index] = normalizeAxis(axes_[index], rank);
        }
        double scales[Dims::maxRank];
        Dims shape = x.shape;
        for (int axis = 0; axis < rank; ++axis) scales[axis] = 1.0;
        // The current form reads scales from input 2 and sizes from input 3; input 1 is not read.
        const Tensor* scaleInput = context.input(legacy_ ? 1 : 2);
        const Tensor* sizeInput = legacy_ ? nullptr : context.input(3);
        // An empty tensor counts as absent, so a node that passes an empty scales alongside real
        // sizes (or the reverse) still resolves to one of them.
        if (scaleInput != nullptr && scaleInput->count() == 0) scaleInput = nullptr;
        if (sizeInput != nullptr && sizeInput->count() == 0) sizeInput = nullptr;
        // Exactly one of the two must remain: both absent and both present are refused alike.
        if ((scaleInput == nullptr) == (sizeInput == nullptr)) throw KernelFailure("needs either scales or sizes");
        if (scaleInput != nullptr) {
            requireType(*scaleInput, ElementType::float32, "scales");
            if (scaleInput->count() != axisCount) throw KernelFailure("scales must hold one value per axis");
            for (int index = 0; index < axisCount; ++index) {
                const double scale = scaleInput->as<const float>()[index];
                if (!(scale > 0.0)) throw KernelFailure("scales must be positive");
                // The new size rounds down: an axis of 5 at scale 1.5 becomes floor(7.5) = 7. The
                // scale itself, not 7 / 5, goes on to the coordinate maps.
                const double size = std::floor(static_cast<double>(x.shape[axes[index]]) * scale);
                scales[axes[index]] = scale;
                shape[axes[index]] = checkedCount(size, 0, "the resized size of axis " + std::to_string(axes[index]));
            }
        } else {
            const SmallInts sizes = readInts(*sizeInput, "sizes");
            if (sizes.count != axisCount) throw KernelFailure("sizes must hold one value per axis");
            for (int index = 0; index < axisCount; ++index) {
                const int axis = axes[index];
                shape[axis] = checkedCount(sizes[index], 0, "the size of axis " + std::to_string(axis) + " in sizes");
                // From sizes, the scale is the ratio of the sizes, e.g. 4 to 10 gives 2.5. An
                // input axis of length zero keeps scale 1 and avoids dividing by zero.
                scales[axis] = x.shape[axis] > 0 ? static_cast<double>(sizes[index]) / static_cast<double>(x.shape[axis]) : 1.0;
            }
        }
        // Antialiasing stretches the linear and cubic filters over more inputs when an axis shrinks; the
        // plain filters would give other values, so such a resize is refused rather than computed without it.
        if (antialias_ && mode_ != Mode::nearest) {
            // Axes not named by axes still hold scale 1 here, so only the listed axes can trigger
            // this.
            for (int axis = 0; axis < rank; ++axis) {
                if (scales[axis] < 1.0) throw KernelFailure("antialiased downscaling (antialias 1 with a scale below 1) is not supported");
            }
        }
        Tensor& out = context.output(0, ElementType::float32, shape);
        // Some output axis has length zero: there is nothing to write.
        if (out.count() == 0) return;

        // Resample one axis at a time, from the input through scratch memory into the output.
        Dims current = x.shape;
        const float* source = x.as<const float>();
        // Counts the passes to make, so the last one can write straight into the output instead of
        // scratch memory.
        int pending = 0;
        for (int axis = 0; axis < rank; ++axis) {
            if (shape[axis] != x.shape[axis] || scales[axis] != 1.0) ++pending;
        }
        // No axis changes size or scale, so the output is a plain copy of the input.
        if (pending == 0) {
            std::memcpy(out.data, x.data, x.byteSize());
            return;
        }
        // An empty input has no values to sample, yet this output has elements.
        if (x.count() == 0) throw KernelFailure("cannot resize an empty tensor to a non-empty one");
        int slot = 0;
        for (int axis = 0; axis < rank; ++axis) {
            // An axis kept at the same size is still resampled when its scale is not 1, because
            // the coordinate map depends on the scale.
            if (shape[axis] == x.shape[axis] && scales[axis] == 1.0) continue;
            Dims next = current;
            next[axis] = shape[axis];
            // The scratch slots alternate via slot, so a pass never writes into the buffer it is
            // reading from.
            float* target = --pending == 0 ? out.as<float>() : context.scratch<float>(slot, static_cast<std::size_t>(next.count()));
            resampleAxis(source, current, axis, shape[axis], scales[axis], target);
            source = target;
            current = next;
            slot ^= 1;
        }
    }

private:
    // One contribution to an output value: an index along the resampled axis and the weight its
    // value is multiplied by.
    struct Tap {
        std::int64_t index;
        float weight;
    };

    // Returns where output index o falls on the input axis, possibly below 0 or above inSize - 1.
    // With half pixel, in 4, out 8 and scale 2, o = 0 gives 0.5 / 2 - 0.5 = -0.25 and o = 3 gives
    // 1.25. With align corners, in 4 and out 7, o = 2 gives 2 * 3 / 6 = 1.
    double originalCoordinate(std::int64_t o, std::int64_t inSize, std::int64_t outSize, double scale) const {
        switch (coordinates_) {
            case Coordinates::halfPixel: return (static_cast<double>(o) + 0.5) / scale - 0.5;
            case Coordinates::halfPixelSymmetric: {
                // Corrects for the output size differing from inSize * scale after rounding down.
                // With in 5, scale 1.5 and out 7, adjustment is 7 / 7.5 and the offset is 2.5 * (1
                // - 0.933), about 0.167.
                const double adjustment = static_cast<double>(outSize) / (scale * static_cast<double>(inSize));
                const double center = static_cast<double>(inSize) / 2.0;
                const double offset = center * (1.0 - adjustment);
                return offset + (static_cast<double>(o) + 0.5) / scale - 0.5;
            }
            // A single output element maps to coordinate 0 rather than the half-pixel position.
            case Coordinates::pytorchHalfPixel: return outSize > 1 ? (static_cast<double>(o) + 0.5) / scale - 0.5 : 0.0;
            case Coordinates::alignCorners:
                return outSize == 1 ? 0.0 : static_cast<double>(o) * static_cast<double>(inSize - 1) / static_cast<double>(outSize - 1);
            case Coordinates::asymmetric: return static_cast<double>(o) / scale;
        }
        return 0.0;
    }

    // The input positions and weights that make output position `o`.
    int taps(std::int64_t o, std::int64_t inSize, std::int64_t outSize, double scale, Tap* result) const {
        const double position = originalCoordinate(o, inSize, outSize, scale);
        auto clampIndex = [inSize](std::int64_t i) { return std::clamp<std::int64_t>(i, 0, inSize - 1); };
        if (mode_ == Mode::nearest) {
            double rounded = 0.0;
            switch (nearest_) {
                case Nearest::roundPreferFloor:
                    // An exact half rounds down here, while std::round rounds it away from zero:
                    // 1.5 gives 1 here and 2 for roundPreferCeil.
                    rounded = position == std::floor(position) + 0.5 ? std::floor(position) : std::round(position);
                    break;
                case Nearest::roundPreferCeil: rounded = std::round(position); break;
                case Nearest::floor: rounded = std::floor(position); break;
                case Nearest::ceil: rounded = std::ceil(position); break;
            }
            // Positions outside the axis take the nearest edge element.
            const double bounded = std::clamp(rounded, 0.0, static_cast<double>(inSize - 1));
            result[0] = {static_cast<std::int64_t>(bounded), 1.0f};
            return 1;
        }
        if (mode_ == Mode::linear) {
            // The position is clamped before splitting, so edges repeat their value. 1.25 gives
            // index 1 with weight 0.75 and index 2 with weight 0.25. At inSize - 1 the ratio is 0,
            // and clampIndex keeps the second tap in range with weight 0.
            const double bounded = std::clamp(position, 0.0, static_cast<double>(inSize - 1));
            const double base = std::floor(bounded);
            const double ratio = bounded - base;
            const auto index = static_cast<std::int64_t>(base);
            result[0] = {index, static_cast<float>(1.0 - ratio)};
            result[1] = {clampIndex(index + 1), static_cast<float>(ratio)};
            return 2;
        }
        // Cubic uses the four inputs base - 1 .. base + 2, and distances holds each one's distance
        // from the position.
        const double base = std::floor(position);
        const double r = position - base;
        const double a = cubicA_;
        const double distances[4] = {r + 1.0, r, 1.0 - r, 2.0 - r};
        double weights[4];
        for (int k = 0; k < 4; ++k) {
            const double t = distances[k];
            // Cubic convolution weights with coefficient a: one polynomial for distances up to 1,
            // another for 1 to 2. At r = 0 the distances 1, 0, 1, 2 give weights 0, 1, 0, 0, so
            // whole positions copy their input exactly.
            weights[k] = t <= 1.0 ? ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0 : ((a * t - 5.0 * a) * t + 8.0 * a) * t - 4.0 * a;
        }
        double total = 0.0;
        for (int k = 0; k < 4; ++k) {
            const auto index = static_cast<std::int64_t>(base) - 1 + k;
            // With exclude_outside, taps beyond the axis get weight 0, and the remaining weights
            // are later divided by their sum so they add to 1.
            if (excludeOutside_ && (index < 0 || index >= inSize)) weights[k] = 0.0;
            total += weights[k];
        }
        for (int k = 0; k < 4; ++k) {
            const auto index = static_cast<std::int64_t>(base) - 1 + k;
            const double weight = excludeOutside_ && total != 0.0 ? weights[k] / total : weights[k];
            // Taps beyond the axis read the edge element, unless their weight was zeroed above.
            result[k] = {clampIndex(index), static_cast<float>(weight)};
        }
        return 4;
    }

    // Views the tensor as outer blocks of inSize rows, each inner elements wide. The tap plan
    // depends only on the output index, so it is built once and reused for every outer block.
    void resampleAxis(const float* source, const Dims& shape, int axis, std::int64_t outSize, double scale, float* target) const {
        const std::int64_t inSize = shape[axis];
        const std::int64_t outer = shape.product(0, axis);
        const std::int64_t inner = shape.product(axis + 1, shape.rank);
        // Four slots per output position, the most any mode fills; counts records how many are
        // used.
        std::vector<Tap> plan(static_cast<std::size_t>(outSize) * 4);
        std::vector<int> counts(static_cast<std::size_t>(outSize));
        for (std::int64_t o = 0; o < outSize; ++o) counts[o] = taps(o, inSize, outSize, scale, &plan[o * 4]);
        for (std::int64_t b = 0; b < outer; ++b) {
            const float* in = source + b * inSize * inner;
            float* out = target + b * outSize * inner;
            for (std::int64_t o = 0; o < outSize; ++o) {
                float* row = out + o * inner;
                // The row is cleared because the taps add into it.
                std::fill_n(row, inner, 0.0f);
                for (int k = 0; k < counts[o]; ++k) {
                    const Tap tap = plan[o * 4 + k];
                    const float* from = in + tap.index * inner;
                    for (std::int64_t i = 0; i < inner; ++i) row[i] += tap.weight * from[i];
                }
            }
        }
    }

    // Set below opset 11; it changes attribute defaults and which inputs run reads.
    bool legacy_;
    float cubicA_;
    bool excludeOutside_;
    bool antialias_;
    // Empty means scales or sizes cover every axis.
    std::vector<std::int64_t> axes_;
    Mode mode_ = Mode::nearest;
    Coordinates coordinates_ = Coordinates::halfPixel;
    Nearest nearest_ = Nearest::roundPreferFloor;
};

}  // namespace

// Makes a ResizeOperator for each node of type Resize.
void addResizeOperator(OperatorTable& table) { table.add("Resize", factoryOf<ResizeOperator>()); }

}  // namespace platform::onnxengine
