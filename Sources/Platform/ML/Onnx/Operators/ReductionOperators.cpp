// Reductions over any set of axes (ReduceMean, ReduceSum, ReduceMax, ReduceMin, ReduceProd, ReduceL2),
// ArgMax, ArgMin, Softmax and LogSoftmax.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace platform::onnxengine {
namespace {

// Implements the reduction operators, ArgMax/ArgMin and Softmax/LogSoftmax on the engine's kernel
// interface, and registers them by name in an operator table. ReduceOperator works out which axes
// to reduce and the output shape in run. reduce then fills the output with the operation's
// identity and folds every input value into its output slot through accumulate, using reduceRow or
// vectormath::sumOf for contiguous float sums. Mean and L2 are finished in a last pass by a
// division or a square root. ArgMaxOperator scans each column along one axis for the index of its
// extreme value. SoftmaxOperator normalises along an axis, either with the vector row kernel or
// with a max-subtract, exponentiate and normalise loop; only addReductionOperators is visible
// outside the file.
enum class Reduction { mean, sum, max, min, prod, l2 };

// Reductions of fewer values than this run on the calling thread: handing them out costs more.
constexpr std::int64_t pooledValues = 32768;

class ReduceOperator final : public Operator {
public:
    // keepdims defaults to on and noop_with_empty_axes to off; the axes attribute is kept only as
    // a fallback for when no axes input is connected.
    ReduceOperator(const NodeAttributes& attributes, Reduction kind)
        : kind_(kind),
          axes_(attributes.getInts("axes")),
          keepDims_(attributes.getInt("keepdims", 1) != 0),
          noopWithEmptyAxes_(attributes.getInt("noop_with_empty_axes", 0) != 0) {}
    bool computesInFloat() const override { return true; }

    // Resolves the axes, marks each reduced axis, builds the output shape and counts the values
    // folded into each output element, then runs the typed reduction.
    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const int rank = x.shape.rank;
        SmallInts axes;
        // An axes tensor on input 1 takes precedence over the attribute.
        if (const Tensor* given = context.input(1)) {
            axes = readInts(*given, "axes");
        } else {
            // SmallInts holds a fixed number of values, so a longer attribute list is rejected
            // instead of overflowing.
            if (axes_.size() > SmallInts::capacity) throw KernelFailure("too many axes");
            axes.count = static_cast<int>(axes_.size());
            std::copy(axes_.begin(), axes_.end(), axes.values);
        }
        bool reduced[Dims::maxRank] = {};
        // With no axes, either the input is copied unchanged or, by default, every axis is
        // reduced.
        if (axes.count == 0) {
            if (noopWithEmptyAxes_) {
                Tensor& out = context.output(0, x.type, x.shape);
                std::memcpy(out.data, x.data, x.byteSize());
                return;
            }
            for (int axis = 0; axis < rank; ++axis) reduced[axis] = true;
        }
        // Negative axes are normalised against the rank; a repeated axis just sets the same flag
        // again.
        for (int index = 0; index < axes.count; ++index) reduced[normalizeAxis(axes[index], rank)] = true;
        Dims shape;
        // For shape [2,3,4] with axes {1}: reducedCount is 3, and the output shape is [2,1,4] with
        // keepdims or [2,4] without.
        std::int64_t reducedCount = 1;
        for (int axis = 0; axis < rank; ++axis) {
            if (reduced[axis]) {
                reducedCount *= x.shape[axis];
                if (keepDims_) shape.push(1);
            } else {
                shape.push(x.shape[axis]);
            }
        }
        // Sum, product and L2 of no values give their identity (0, 1 and sqrt(0) = 0), while mean,
        // max and min have no defined result.
        const bool emptyAllowed = kind_ == Reduction::sum || kind_ == Reduction::prod || kind_ == Reduction::l2;
        if (reducedCount == 0 && !emptyAllowed) throw KernelFailure("cannot reduce an empty set of values");
        Tensor& out = context.output(0, x.type, shape);
        dispatchNumeric(x.type, "the input", [&](auto element) {
            using T = decltype(element);
            reduce<T>(x, reduced, out.as<T>(), out.count(), reducedCount, context.pool());
        });
    }

private:
    template <class T>
    void reduce(const Tensor& x, const bool* reduced, T* out, std::int64_t outCount, std::int64_t reducedCount,
                ThreadPool* pool) const {
        // The starting value of each output slot: the lowest value for max, the highest for min, 1
        // for product and 0 for the sums.
        const T identity = kind_ == Reduction::max ? std::numeric_limits<T>::lowest()
                           : kind_ == Reduction::min ? std::numeric_limits<T>::max()
                           : kind_ == Reduction::prod ? T(1)
                                                      : T(0);
        std::fill_n(out, outCount, identity);
        const std::int64_t total = x.count();
        // An empty input leaves every output at the identity.
        if (total == 0) return;
        // Dimensions of size 1 dropped, neighbours of the same kind merged.
        std::int64_t sizes[Dims::maxRank];
        bool kinds[Dims::maxRank];
        int rank = 0;
        // The shape is simplified before the walk. For example, [2,1,3,4] with axes 2 and 3
        // reduced becomes sizes [2,12] with kinds [kept, reduced].
        for (int axis = 0; axis < x.shape.rank; ++axis) {
            if (x.shape[axis] == 1) continue;
            if (rank > 0 && kinds[rank - 1] == reduced[axis]) {
                sizes[rank - 1] *= x.shape[axis];
                continue;
            }
            sizes[rank] = x.shape[axis];
            kinds[rank] = reduced[axis];
            ++rank;
        }
        const T* source = x.as<const T>();
        // Every dimension was 1, so there is exactly one input value and one output value.
        if (rank == 0) {
            accumulate(out[0], source[0]);
        } else if (kinds[rank - 1] && rank <= 2) {
            // Whole rows reduced, each to one value (statistics over time, a norm per row): the rows
            // spread over the threads, each reduced alone, so the thread count does not change a bit.
            const std::int64_t inner = sizes[rank - 1];
            // Merged neighbours always differ in kind, so here the shape is either one reduced run
            // or a kept run followed by a reduced one, and row o writes only out[o].
            const std::int64_t rows = total / inner;
            // Small inputs get no pool and run on the calling thread. Each range writes disjoint
            // outputs, so the threads need no locking.
            parallelRanges(total >= pooledValues ? pool : nullptr, rows, 1, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t o = begin; o < end; ++o) out[o] = reduceRow(source + o * inner, inner, out[o]);
            });
        } else {
            // Output strides count output elements. A reduced axis gets stride 0, so all of its
            // positions land on the same output slot. For sizes [4,5] with kinds [reduced, kept]:
            // outStride is [0,1].
            std::int64_t outStride[Dims::maxRank];
            std::int64_t stride = 1;
            for (int axis = rank - 1; axis >= 0; --axis) {
                outStride[axis] = kinds[axis] ? 0 : stride;
                if (!kinds[axis]) stride *= sizes[axis];
            }
            const std::int64_t inner = sizes[rank - 1];
            const bool innerReduced = kinds[rank - 1];
            const std::int64_t outer = total / inner;
            // Float sums along the innermost axis in vector lanes (one running sum waited on each
            // addition: rows of a few hundred took ten times as long).
            const bool vectorSum = std::is_same_v<T, float> &&
                                   (kind_ == Reduction::sum || kind_ == Reduction::mean || kind_ == Reduction::l2);
            // An odometer over every axis except the innermost, which each row handles in one
            // pass. offset is the output position of the current row's first value.
            std::int64_t index[Dims::maxRank] = {};
            std::int64_t offset = 0;
            for (std::int64_t o = 0; o < outer; ++o) {
                const T* row = source + o * inner;
                if (innerReduced) {
                    // The running value is kept in a local and written back once per row.
                    T value = out[offset];
                    if constexpr (std::is_same_v<T, float>) {
                        if (vectorSum) {
                            // The last argument is true only for L2, whose scalar path adds
                            // squares instead of values.
                            value += vectormath::sumOf(row, inner, kind_ == Reduction::l2);
                        } else {
                            for (std::int64_t i = 0; i < inner; ++i) accumulate(value, row[i]);
                        }
                    } else {
                        for (std::int64_t i = 0; i < inner; ++i) accumulate(value, row[i]);
                    }
                    out[offset] = value;
                } else {
                    T* target = out + offset;
                    // When the innermost axis is kept, the row folds element-wise into a
                    // contiguous block of outputs.
                    for (std::int64_t i = 0; i < inner; ++i) accumulate(target[i], row[i]);
                }
                // Advances the odometer from the second-innermost axis. On wrap-around it undoes
                // that axis's whole span and carries into the next one. With sizes [4,5], kinds
                // [reduced, kept]: each of the four rows keeps offset 0, so all fold into
                // out[0..4].
                for (int axis = rank - 2; axis >= 0; --axis) {
                    offset += outStride[axis];
                    if (++index[axis] < sizes[axis]) break;
                    offset -= outStride[axis] * sizes[axis];
                    index[axis] = 0;
                }
            }
        }
        // Runs after all accumulation. reducedCount is nonzero here because empty means were
        // rejected in run. For integer types the division truncates.
        if (kind_ == Reduction::mean) {
            for (std::int64_t i = 0; i < outCount; ++i) out[i] = static_cast<T>(out[i] / static_cast<T>(reducedCount));
        }
        if (kind_ == Reduction::l2) {
            // The root is taken in double and cast back to the element type.
            for (std::int64_t i = 0; i < outCount; ++i) out[i] = static_cast<T>(std::sqrt(static_cast<double>(out[i])));
        }
    }

    // `value` reduced with the `count` values of `row`.
    template <class T>
    T reduceRow(const T* row, std::int64_t count, T value) const {
        // Float sums, means and L2 go through the vector kernel; every other case folds value by
        // value.
        if constexpr (std::is_same_v<T, float>) {
            if (kind_ == Reduction::sum || kind_ == Reduction::mean || kind_ == Reduction::l2) {
                return value + vectormath::sumOf(row, count, kind_ == Reduction::l2);
            }
        }
        for (std::int64_t i = 0; i < count; ++i) accumulate(value, row[i]);
        return value;
    }

    template <class T>
    void accumulate(T& target, T value) const {
        switch (kind_) {
            // value != value holds only for NaN, so a NaN replaces the target. After that, no
            // comparison with the NaN target succeeds, so NaN propagates.
            case Reduction::max: target = value > target || value != value ? value : target; break;
            case Reduction::min: target = value < target || value != value ? value : target; break;
            // The cast brings small integer types back from their promoted arithmetic type.
            case Reduction::prod: target = static_cast<T>(target * value); break;
            // L2 gathers squares here; the square root is taken once at the end of reduce.
            case Reduction::l2: target = static_cast<T>(target + value * value); break;
            // Mean accumulates a plain sum; reduce divides by the count afterwards.
            case Reduction::mean:
            case Reduction::sum: target = static_cast<T>(target + value); break;
        }
    }

    Reduction kind_;
    std::vector<std::int64_t> axes_;
    bool keepDims_;
    bool noopWithEmptyAxes_;
};

class ArgMaxOperator final : public Operator {
public:
    // A single class serves both operators: minimum selects ArgMin. The axis defaults to 0, and
    // ties go to the first index unless select_last_index is set.
    ArgMaxOperator(const NodeAttributes& attributes, bool minimum)
        : minimum_(minimum),
          axis_(attributes.getInt("axis", 0)),
          keepDims_(attributes.getInt("keepdims", 1) != 0),
          selectLast_(attributes.getInt("select_last_index", 0) != 0) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const int axis = normalizeAxis(axis_, x.shape.rank);
        const std::int64_t size = x.shape[axis];
        // An empty axis has no index to return, so it fails instead of writing 0.
        if (size == 0) throw KernelFailure(minimum_ ? "cannot take the minimum of an empty axis" : "cannot take the maximum of an empty axis");
        Dims shape;
        for (int d = 0; d < x.shape.rank; ++d) {
            if (d != axis) shape.push(x.shape[d]);
            else if (keepDims_) shape.push(1);
        }
        Tensor& out = context.output(0, ElementType::int64, shape);
        // The input is seen as [outer, size, inner]. Element (o,k,i) sits at o*size*inner +
        // k*inner + i. For shape [2,3,4] with axis 1: outer 2, size 3, inner 4.
        const std::int64_t outer = x.shape.product(0, axis);
        const std::int64_t inner = x.shape.product(axis + 1, x.shape.rank);
        dispatchNumeric(x.type, "the input", [&](auto element) {
            using T = decltype(element);
            const T* source = x.as<const T>();
            std::int64_t* target = out.as<std::int64_t>();
            for (std::int64_t o = 0; o < outer; ++o) {
                for (std::int64_t i = 0; i < inner; ++i) {
                    const T* column = source + o * size * inner + i;
                    std::int64_t best = 0;
                    for (std::int64_t k = 1; k < size; ++k) {
                        const T value = column[k * inner];
                        const T current = column[best * inner];
                        const bool better = minimum_ ? value < current : value > current;
                        // Only a strictly better value moves best, unless select_last_index also
                        // accepts equal ones. For the values [3,7,7], ArgMax gives 1, or 2 with
                        // select_last_index.
                        if (better || (selectLast_ && value == current)) best = k;
                    }
                    target[o * inner + i] = best;
                }
            }
        });
    }

private:
    bool minimum_;
    std::int64_t axis_;
    bool keepDims_;
    bool selectLast_;
};

class SoftmaxOperator final : public Operator {
public:
    // Before opset 13 the axis defaults to 1 and the legacy flattened layout is used; from 13 on
    // the axis defaults to -1.
    SoftmaxOperator(const NodeAttributes& attributes, bool logarithmic)
        : legacy_(attributes.opset < 13), axis_(attributes.getInt("axis", attributes.opset < 13 ? 1 : -1)), logarithmic_(logarithmic) {}
    bool computesInFloat() const override { return true; }
    // A softmax reads its row's values before it writes them; the logarithm's reads them again after.
    bool mayWriteOver(int input) const override { return input == 0 && !logarithmic_; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireType(x, ElementType::float32, "the input");
        Tensor& out = context.output(0, ElementType::float32, x.shape);
        // The output is allocated even when empty, so later nodes still see a tensor of the right
        // shape.
        if (x.count() == 0) return;
        const int rank = x.shape.rank;
        // A scalar is normalised as rank 1, so axis 0 or -1 is accepted and the value is treated
        // as a row of one.
        const int axis = normalizeAxis(axis_, std::max(rank, 1));
        std::int64_t outer, size, inner;
        // For shape [2,3,4] with axis 1: the legacy view gives outer 2, size 12, inner 1, while
        // the newer view gives outer 2, size 3, inner 4.
        if (legacy_) {  // the input seen as a matrix split at the axis, one softmax per row
            outer = x.shape.product(0, axis);
            size = x.shape.product(axis, rank);
            inner = 1;
        } else {
            outer = x.shape.product(0, axis);
            size = rank == 0 ? 1 : x.shape[axis];
            inner = x.shape.product(axis + 1, rank);
        }
        const float* source = x.as<const float>();
        float* target = out.as<float>();
        // The vector kernel needs contiguous rows and produces plain softmax only, so LogSoftmax
        // and strided axes take the loop below.
        if (inner == 1 && !logarithmic_) {
            // Rows along the last axis, each in one vector kernel; rows spread over the engine's threads.
            parallelRanges(size * outer >= 32768 ? context.pool() : nullptr, outer, 1, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t o = begin; o < end; ++o) vectormath::softmaxRow(source + o * size, target + o * size, size);
            });
            return;
        }
        for (std::int64_t o = 0; o < outer; ++o) {
            for (std::int64_t i = 0; i < inner; ++i) {
                const float* in = source + o * size * inner + i;
                float* result = target + o * size * inner + i;
                // Subtracting the maximum keeps every exponent at or below zero, so exp cannot
                // overflow. For finite input the sum is at least 1, from the maximum's own term.
                float maximum = -std::numeric_limits<float>::infinity();
                for (std::int64_t k = 0; k < size; ++k) maximum = std::max(maximum, in[k * inner]);
                float sum = 0.0f;
                for (std::int64_t k = 0; k < size; ++k) {
                    const float e = std::exp(in[k * inner] - maximum);
                    // Within this loop each index is read before it is written, so a shared buffer
                    // still holds the right data.
                    result[k * inner] = e;
                    sum += e;
                }
                if (logarithmic_) {
                    const float logSum = std::log(sum);
                    // The result is computed as x - max - log(sum) from the input itself, not as
                    // the log of the normalised ratio. For inputs [1,2], max 2 and sum 1+e^-1, the
                    // second entry is -log(1.3679), about -0.313.
                    for (std::int64_t k = 0; k < size; ++k) result[k * inner] = in[k * inner] - maximum - logSum;
                } else {
                    // One division per row; each entry is then scaled by the reciprocal.
                    const float scale = 1.0f / sum;
                    for (std::int64_t k = 0; k < size; ++k) result[k * inner] *= scale;
                }
            }
        }
    }

private:
    bool legacy_;
    std::int64_t axis_;
    bool logarithmic_;
};

}  // namespace

// Maps each operator name to a factory that builds its kernel from the node's attributes.
void addReductionOperators(OperatorTable& table) {
    // Produces a factory that captures the reduction kind, so the six reduce names share one
    // class.
    auto reduce = [](Reduction kind) {
        return [kind](const NodeAttributes& attributes) -> std::unique_ptr<Operator> {
            return std::make_unique<ReduceOperator>(attributes, kind);
        };
    };
    table.add("ReduceMean", reduce(Reduction::mean));
    table.add("ReduceSum", reduce(Reduction::sum));
    table.add("ReduceMax", reduce(Reduction::max));
    table.add("ReduceMin", reduce(Reduction::min));
    table.add("ReduceProd", reduce(Reduction::prod));
    table.add("ReduceL2", reduce(Reduction::l2));
    // ArgMax and ArgMin differ only in the minimum flag passed to the shared class.
    table.add("ArgMax", [](const NodeAttributes& attributes) -> std::unique_ptr<Operator> {
        return std::make_unique<ArgMaxOperator>(attributes, false);
    });
    table.add("ArgMin", [](const NodeAttributes& attributes) -> std::unique_ptr<Operator> {
        return std::make_unique<ArgMaxOperator>(attributes, true);
    });
    // Softmax and LogSoftmax share one class. The logarithmic flag also decides whether the output
    // may reuse the input's buffer.
    table.add("Softmax", [](const NodeAttributes& attributes) -> std::unique_ptr<Operator> {
        return std::make_unique<SoftmaxOperator>(attributes, false);
    });
    table.add("LogSoftmax", [](const NodeAttributes& attributes) -> std::unique_ptr<Operator> {
        return std::make_unique<SoftmaxOperator>(attributes, true);
    });
}

}  // namespace platform::onnxengine
