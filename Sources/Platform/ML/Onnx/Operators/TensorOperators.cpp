// Shape handling and data movement. Reshape, Flatten, Squeeze and Unsqueeze only relabel their input
// (views, no copy); the others copy with loops over contiguous runs.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include "Platform/ML/Float16.hpp"

#include <algorithm>
#include <cmath>

namespace platform::onnxengine {
namespace {

// The axes of an attribute (before opset 13) or of the input at `inputIndex` (from then on).
SmallInts axesOf(const KernelContext& context, const std::vector<std::int64_t>& attribute, int inputIndex) {
    // When the tensor input at `inputIndex` is present it is used and the attribute is ignored,
    // even if both are given; otherwise the attribute's values are copied into the fixed-size
    // SmallInts.
    SmallInts axes;
    if (const Tensor* tensor = context.input(inputIndex)) return readInts(*tensor, "axes");
    // SmallInts stores its values in a fixed array, so the attribute's length is checked before
    // std::copy writes into it.
    if (attribute.size() > SmallInts::capacity) throw KernelFailure("too many axes");
    axes.count = static_cast<int>(attribute.size());
    std::copy(attribute.begin(), attribute.end(), axes.values);
    return axes;
}

// Takes the target shape from input 1 when it is present, otherwise from the `shape` attribute. It
// resolves entries of 0 and at most one -1, checks that the element count is unchanged, and
// publishes the output as a view over the input's data.
class ReshapeOperator final : public Operator {
public:
    explicit ReshapeOperator(const NodeAttributes& attributes)
        : allowZero_(attributes.getInt("allowzero", 0) != 0), legacyShape_(attributes.getInts("shape")) {}
    // Returns true because run never allocates: setView labels the input's own data with the new
    // shape.
    bool aliasesInput() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        SmallInts wanted;
        if (const Tensor* shapeInput = context.input(1)) {
            wanted = readInts(*shapeInput, "the shape");
        } else {
            wanted.count = static_cast<int>(legacyShape_.size());
            std::copy(legacyShape_.begin(), legacyShape_.end(), wanted.values);
        }
        // Checked before the loop pushes entries, since a Dims holds at most maxRank dimensions.
        if (wanted.count > Dims::maxRank) throw KernelFailure("tensors of rank above 8 are not supported");
        Dims shape;
        int inferred = -1;
        std::int64_t known = 1;
        for (int axis = 0; axis < wanted.count; ++axis) {
            std::int64_t size = wanted[axis];
            // Without allowzero, a 0 copies the input's size on that axis. For example, x [2,3,4]
            // with shape [0,-1] gives axis 0 the size 2 and infers 24 / 2 = 12, so the result is
            // [2,12]. With allowzero the 0 stays a real size of zero.
            if (size == 0 && !allowZero_) {
                if (axis >= x.shape.rank) throw KernelFailure("shape entry 0 copies a dimension the input lacks");
                size = x.shape[axis];
            }
            if (size == -1) {
                if (inferred >= 0) throw KernelFailure("the shape has more than one -1");
                inferred = axis;
                size = 1;
            } else if (size < 0) {
                throw KernelFailure("the shape has a negative size");
            } else {
                // `known` is the product of every explicit size, the copied ones included, and is
                // used to infer the -1 entry.
                known = checkedSize(known, size);
            }
            shape.push(size);
        }
        const std::int64_t count = x.count();
        if (inferred >= 0) {
            // A zero in `known` (allowzero with a 0 next to a -1) would make the division below
            // meaningless, so it is rejected together with counts that do not divide evenly.
            if (known == 0 || count % known != 0) {
                throw KernelFailure("cannot reshape " + x.shape.description() + " by inferring a dimension");
            }
            shape[inferred] = count / known;
        }
        // This also catches shapes without a -1 that hold a different number of elements, for
        // example [2,3] reshaped to [4,2].
        if (shape.count() != count) {
            throw KernelFailure("cannot reshape " + x.shape.description() + " to " + shape.description());
        }
        context.setView(0, x.type, shape, x.data);
    }

private:
    bool allowZero_;
    std::vector<std::int64_t> legacyShape_;
};

// Views the input as a matrix: the first dimension is the product of the sizes before `axis` and
// the second is the product from `axis` on. Axis 0 gives [1, count] and an axis equal to the rank
// gives [count, 1].
class FlattenOperator final : public Operator {
public:
    explicit FlattenOperator(const NodeAttributes& attributes) : axis_(attributes.getInt("axis", 1)) {}
    bool aliasesInput() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        // A negative axis counts from the end, so -1 on a rank-3 input becomes 2.
        const std::int64_t axis = axis_ < 0 ? axis_ + x.shape.rank : axis_;
        // The message shows the attribute as written, not the normalized value.
        if (axis < 0 || axis > x.shape.rank) throw KernelFailure("axis " + std::to_string(axis_) + " is out of range");
        const int split = static_cast<int>(axis);
        context.setView(0, x.type, Dims{x.shape.product(0, split), x.shape.product(split, x.shape.rank)}, x.data);
    }

private:
    std::int64_t axis_;
};

// Removes axes of size 1, either the listed ones or, when no axes are given, every one of them,
// and publishes the result as a view over the input's data.
class SqueezeOperator final : public Operator {
public:
    explicit SqueezeOperator(const NodeAttributes& attributes) : axes_(attributes.getInts("axes")) {}
    bool aliasesInput() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        // From opset 13 on the axes come from input 1; before that they come from the attribute.
        const SmallInts axes = axesOf(context, axes_, 1);
        // Flags are indexed by the normalized axis, so an axis listed twice, for example as 1 and
        // -2 on rank 3, is simply flagged again rather than rejected.
        bool drop[Dims::maxRank] = {};
        for (int index = 0; index < axes.count; ++index) {
            const int axis = normalizeAxis(axes[index], x.shape.rank);
            // Only an axis of size exactly 1 can be listed; any other size throws before any
            // output is produced.
            if (x.shape[axis] != 1) {
                throw KernelFailure("cannot squeeze axis " + std::to_string(axes[index]) + " of " + x.shape.description());
            }
            drop[axis] = true;
        }
        Dims shape;
        for (int axis = 0; axis < x.shape.rank; ++axis) {
            // With no axes, for example, [1,3,1] becomes [3]; with axes [0] it becomes [3,1].
            const bool removed = axes.count == 0 ? x.shape[axis] == 1 : drop[axis];
            if (!removed) shape.push(x.shape[axis]);
        }
        context.setView(0, x.type, shape, x.data);
    }

private:
    std::vector<std::int64_t> axes_;
};

// Inserts axes of size 1 at the listed positions of the output and publishes the result as a view
// over the input's data.
class UnsqueezeOperator final : public Operator {
public:
    explicit UnsqueezeOperator(const NodeAttributes& attributes) : axes_(attributes.getInts("axes")) {}
    bool aliasesInput() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const SmallInts axes = axesOf(context, axes_, 1);
        // The output rank is computed first because the axes are positions in the output, not in
        // the input.
        const int rank = x.shape.rank + axes.count;
        if (rank > Dims::maxRank) throw KernelFailure("tensors of rank above 8 are not supported");
        bool inserted[Dims::maxRank] = {};
        for (int index = 0; index < axes.count; ++index) {
            // Normalizing against the output rank makes -1 the new last axis. For example, x [3,4]
            // with axes [0,-1] gives rank 4 with positions 0 and 3 inserted, so the result is
            // [1,3,4,1].
            const int axis = normalizeAxis(axes[index], rank);
            // A repeated axis would make the output rank larger than the number of distinct
            // positions filled, so it is rejected.
            if (inserted[axis]) throw KernelFailure("axis " + std::to_string(axes[index]) + " is repeated");
            inserted[axis] = true;
        }
        Dims shape;
        int source = 0;
        // `source` walks the input's dimensions in order and fills every position that was not
        // inserted.
        for (int axis = 0; axis < rank; ++axis) shape.push(inserted[axis] ? 1 : x.shape[source++]);
        context.setView(0, x.type, shape, x.data);
    }

private:
    std::vector<std::int64_t> axes_;
};

// Permutes axes by copying, not by creating a view. It computes each output axis's stride in the
// input, drops axes of size 1 and merges axes that stay contiguous. It then takes one of two
// paths: a tiled copy when the two innermost merged axes swap memory order, or a gather of output
// rows otherwise.
class TransposeOperator final : public Operator {
public:
    explicit TransposeOperator(const NodeAttributes& attributes) : perm_(attributes.getInts("perm")) {}

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const int rank = x.shape.rank;
        int perm[Dims::maxRank];
        // With no perm the axes are reversed, for example [2,1,0] for rank 3.
        if (perm_.empty()) {
            for (int axis = 0; axis < rank; ++axis) perm[axis] = rank - 1 - axis;
        } else {
            if (static_cast<int>(perm_.size()) != rank) throw KernelFailure("perm must list every axis once");
            bool seen[Dims::maxRank] = {};
            for (int axis = 0; axis < rank; ++axis) {
                // Negative entries are accepted and normalized; the `seen` flags reject an axis
                // listed twice.
                const int source = normalizeAxis(perm_[axis], rank);
                if (seen[source]) throw KernelFailure("perm must list every axis once");
                seen[source] = true;
                perm[axis] = source;
            }
        }
        Dims shape;
        for (int axis = 0; axis < rank; ++axis) shape.push(x.shape[perm[axis]]);
        Tensor& out = context.output(0, x.type, shape);
        // An empty output needs no copy, and returning here avoids the stride loops for zero
        // sizes.
        if (out.count() == 0) return;

        // Input strides in output order, dimensions of size 1 dropped.
        std::int64_t inputStride[Dims::maxRank];
        // These are row-major element strides of the input; for x [2,3,4] they are [12,4,1].
        std::int64_t stride = 1;
        for (int axis = rank - 1; axis >= 0; --axis) {
            inputStride[axis] = stride;
            stride *= x.shape[axis];
        }
        std::int64_t sizes[Dims::maxRank], strides[Dims::maxRank];
        int kept = 0;
        for (int axis = 0; axis < rank; ++axis) {
            // A size-1 output axis never changes the address, so leaving it out costs nothing and
            // lets its neighbours merge.
            if (shape[axis] == 1) continue;
            sizes[kept] = shape[axis];
            strides[kept] = inputStride[perm[axis]];
            // Merge with the previous dimension when the input runs on contiguously.
            if (kept > 0 && strides[kept - 1] == strides[kept] * sizes[kept]) {
                // For example, x [2,3,4] with perm [1,2,0] gives output [3,4,2] with strides
                // [4,1,12]. The first two merge into size 12 with stride 1, leaving sizes [12,2]
                // and strides [1,12], which is a plain 2-D transpose. An identity perm merges into
                // a single stride-1 run.
                sizes[kept - 1] *= sizes[kept];
                strides[kept - 1] = strides[kept];
                continue;
            }
            ++kept;
        }
        // If every output axis has size 1 (a single element), one axis of size 1 is kept so that
        // `kept - 1` is a valid index below.
        if (kept == 0) {
            sizes[0] = 1;
            strides[0] = 1;
            kept = 1;
        }
        dispatchBySize(x.type, [&](auto element) {
            using T = decltype(element);
            const T* source = x.as<const T>();
            T* target = out.as<T>();
            // `inner` is the length of one output row along the last merged axis, and
            // `innerStride` is how far apart its elements sit in the input.
            const std::int64_t inner = sizes[kept - 1];
            const std::int64_t innerStride = strides[kept - 1];
            std::int64_t outer = 1;
            for (int axis = 0; axis + 1 < kept; ++axis) outer *= sizes[axis];
            // The tiled path is taken when the second-last merged axis is contiguous in the input
            // but the last is not. In the [12,2] / [1,12] example, output element (r, c) reads
            // input r + 12c.
            if (kept >= 2 && strides[kept - 2] == 1 && innerStride != 1) {
                // The last two axes swap places (rows of the output run down the input's columns):
                // copied in square tiles, so both sides are read and written a cache line at a time.
                // Bands of 16 output rows of every matrix are spread over the engine's threads.
                const std::int64_t rows = sizes[kept - 2];
                // `matrices` is the number of such rows-by-inner blocks, the product of every
                // merged axis outside the last two.
                std::int64_t matrices = 1;
                for (int axis = 0; axis + 2 < kept; ++axis) matrices *= sizes[axis];
                // Rounds up: 40 rows give 3 bands, and the last band holds 8 rows.
                const std::int64_t bands = (rows + 15) / 16;
                // Pieces per task are chosen so that a task handles about 16384 elements; with
                // inner 64 that is 16384 / 1024 = 16 band pieces.
                const std::int64_t grain = std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(16 * inner, 1));
                // Each piece is one band of one matrix: `piece / bands` selects the matrix and
                // `piece % bands` selects the band.
                parallelRanges(context.pool(), matrices * bands, grain, [&](std::int64_t begin, std::int64_t end) {
                    for (std::int64_t piece = begin; piece < end; ++piece) {
                        // The matrix's first input element, from its index along the outer axes.
                        std::int64_t m = piece / bands, offset = 0;
                        // Decomposes the matrix index over the outer merged axes from the
                        // innermost one outward, adding each axis's input stride.
                        for (int axis = kept - 3; axis >= 0; --axis) {
                            offset += m % sizes[axis] * strides[axis];
                            m /= sizes[axis];
                        }
                        const std::int64_t first = piece % bands * 16;
                        // Caps the band at the matrix's remaining rows; for 40 rows the band
                        // starting at row 32 holds 8.
                        const std::int64_t count = std::min<std::int64_t>(16, rows - first);
                        // The source row `first` starts `first` elements on, because the row axis
                        // has input stride 1. The target is row `first` of this matrix's block of
                        // rows × inner elements.
                        transposeTiles(source + offset + first, target + (piece / bands * rows + first) * inner, count, inner,
                                       innerStride);
                    }
                });
                return;
            }
            // Output rows in ranges over the engine's threads once there are enough elements: one
            // thread alone gathers a few megabytes at a fraction of what the cores together do.
            const std::int64_t grain = std::max<std::int64_t>(1, gatherGrain / std::max<std::int64_t>(inner, 1));
            // The pool is passed only from 2 × gatherGrain = 65536 elements on; below that, a null
            // pool is passed.
            parallelRanges(outer * inner >= 2 * gatherGrain ? context.pool() : nullptr, outer, grain, [&](std::int64_t begin, std::int64_t end) {
                // The input position of output row `begin`, from its index along the outer axes.
                std::int64_t index[Dims::maxRank] = {};
                std::int64_t offset = 0;
                // Converts the range's first row index into per-axis indices over the outer merged
                // axes, last axis first, and the matching input offset.
                for (std::int64_t rest = begin, axis = kept - 2; axis >= 0; --axis) {
                    index[axis] = rest % sizes[axis];
                    offset += index[axis] * strides[axis];
                    rest /= sizes[axis];
                }
                for (std::int64_t o = begin; o < end; ++o) {
                    T* row = target + o * inner;
                    // A stride-1 last axis is a plain run in the input and is copied in one call;
                    // otherwise each element is fetched at its stride.
                    if (innerStride == 1) {
                        std::copy_n(source + offset, inner, row);
                    } else {
                        for (std::int64_t i = 0; i < inner; ++i) row[i] = source[offset + i * innerStride];
                    }
                    // Advances the indices like an odometer: step the last outer axis and, when it
                    // wraps, subtract its whole span from the offset and carry into the next axis
                    // out.
                    for (int axis = kept - 2; axis >= 0; --axis) {
                        offset += strides[axis];
                        if (++index[axis] < sizes[axis]) break;
                        offset -= strides[axis] * sizes[axis];
                        index[axis] = 0;
                    }
                }
            });
        });
    }

private:
    // Elements below which a permutation is gathered on the calling thread alone.
    static constexpr std::int64_t gatherGrain = 32768;
    // Empty means the axes are reversed; otherwise there must be one entry per input axis.
    std::vector<std::int64_t> perm_;
};

// Checks that every input has the first one's type and every size except the one on `axis`, and
// sums those sizes into the output shape. When the output was placed in the largest input's
// memory, it spreads rows in place from the last one back. Otherwise it copies byte ranges of the
// output from every part, over the pool for large results.
class ConcatOperator final : public Operator {
public:
    explicit ConcatOperator(const NodeAttributes& attributes) : axis_(attributes.getInt("axis", 0)) {}

    void run(KernelContext& context) const override {
        const Tensor& first = context.in(0);
        const int rank = first.shape.rank;
        const int axis = normalizeAxis(axis_, rank);
        Dims shape = first.shape;
        // Reset to 0 because the loop below adds the first input's size along with every other
        // input's.
        shape[axis] = 0;
        for (int index = 0; index < context.inputCount(); ++index) {
            const Tensor& part = context.in(index);
            requireSameType(part, first, "all inputs");
            bool fits = part.shape.rank == rank;
            // Every dimension except `axis` must equal the first input's.
            for (int d = 0; fits && d < rank; ++d) fits = d == axis || part.shape[d] == first.shape[d];
            if (!fits) throw KernelFailure("cannot concatenate " + part.shape.description() + " with " + first.shape.description());
            shape[axis] += part.shape[axis];
        }
        // The largest part's memory may hold the result (a zero column put before a matrix of scores):
        // each output row takes the part's row from at or before its own place, so the rows are spread
        // from the last back, each part's row moved before the others are written beside it.
        int largest = 0;
        // Ties keep the earlier input, since only a strictly larger byte size replaces `largest`.
        for (int index = 1; index < context.inputCount(); ++index) {
            if (context.in(index).byteSize() > context.in(largest).byteSize()) largest = index;
        }
        Tensor& out = context.outputOver(largest, first.type, shape);
        const std::size_t element = elementSize(first.type);
        const std::int64_t outer = shape.product(0, axis);
        const std::int64_t inner = shape.product(axis + 1, rank);
        // Bytes of one output row, spanning the concatenated axis and everything after it. For
        // float32 inputs [2,1] and [2,5] on axis 1, inner is 1 and outRow is 6 × 1 × 4 = 24.
        const std::size_t outRow = static_cast<std::size_t>(shape[axis] * inner) * element;
        const int parts = context.inputCount();
        const std::size_t total = out.byteSize();
        if (out.data == context.in(largest).data && total > 0) {
            const Tensor& held = context.in(largest);
            const std::size_t heldRow = static_cast<std::size_t>(held.shape[axis] * inner) * element;
            std::size_t heldAt = 0;  // where the part's row begins in an output row
            // `heldAt` sums the row bytes of the parts before `largest`; in the example above it
            // is 4.
            for (int index = 0; index < largest; ++index) heldAt += static_cast<std::size_t>(context.in(index).shape[axis] * inner) * element;
            auto* target = out.as<unsigned char>();
            // Row o is written at o × outRow or later, which is never before the held part's rows
            // up to o. Going from the last row back therefore never overwrites a held row that is
            // still to be moved. In the example, o = 1 moves bytes 20..40 to 28..48 and writes
            // part 0 at 24..28; o = 0 then moves bytes 0..20 to 4..24, overlapping its source,
            // hence memmove.
            for (std::int64_t o = outer - 1; o >= 0; --o) {
                std::memmove(target + static_cast<std::size_t>(o) * outRow + heldAt, target + static_cast<std::size_t>(o) * heldRow, heldRow);
                std::size_t position = static_cast<std::size_t>(o) * outRow;
                for (int index = 0; index < parts; ++index) {
                    const Tensor& part = context.in(index);
                    const std::size_t row = static_cast<std::size_t>(part.shape[axis] * inner) * element;
                    // The held part is skipped because its row was already moved, and zero-byte
                    // rows are skipped as well.
                    if (index != largest && row > 0) std::memcpy(target + position, part.as<const unsigned char>() + o * row, row);
                    position += row;
                }
            }
            return;
        }
        // Large outputs are copied in ranges of bytes spread over the threads: one thread alone reads
        // and writes a few megabytes at a fraction of what the cores together do.
        const std::int64_t pieces = total < 2 * pooledBytes ? 1 : static_cast<std::int64_t>(total / pooledBytes);
        parallelRanges(pieces > 1 ? context.pool() : nullptr, pieces, 1, [&](std::int64_t first, std::int64_t last) {
            // Pieces map to proportional byte ranges of the output, so ranges meet exactly and
            // together cover [0, total).
            const std::size_t begin = total * static_cast<std::size_t>(first) / static_cast<std::size_t>(pieces);
            const std::size_t end = total * static_cast<std::size_t>(last) / static_cast<std::size_t>(pieces);
            // A zero-byte output row means there is nothing to copy, and the division by outRow
            // below would fail.
            if (outRow == 0) return;
            // Output row o holds each part's row o in turn; copy the pieces of them inside [begin, end).
            for (std::size_t o = begin / outRow; o < static_cast<std::size_t>(outer) && o * outRow < end; ++o) {
                std::size_t position = o * outRow;
                for (int index = 0; index < parts; ++index) {
                    const Tensor& part = context.in(index);
                    const std::size_t row = static_cast<std::size_t>(part.shape[axis] * inner) * element;
                    // Each part's row is clipped to [begin, end), so a row split between two
                    // pieces is written once, half by each.
                    const std::size_t from = std::max(position, begin);
                    const std::size_t to = std::min(position + row, end);
                    if (from < to) {
                        std::memcpy(out.as<unsigned char>() + from, part.as<const unsigned char>() + o * row + (from - position), to - from);
                    }
                    position += row;
                }
            }
        });
    }

    // Any input may receive the output in place; run decides which one by choosing the largest.
    bool mayComputeOver(int) const override { return true; }

    // Bytes below which a concatenation is copied on the calling thread alone.
    static constexpr std::size_t pooledBytes = std::size_t(256) << 10;

private:
    std::int64_t axis_;
};

// Cuts the input along `axis` into one piece per output. The sizes come from input 1, the `split`
// attribute or equal division, in that order of preference. The pieces are copied row by row over
// the outer dimensions, skipping outputs that are not requested.
class SplitOperator final : public Operator {
public:
    explicit SplitOperator(const NodeAttributes& attributes)
        : axis_(attributes.getInt("axis", 0)), split_(attributes.getInts("split")), numOutputs_(attributes.getInt("num_outputs", 0)) {}
    // The sizes and the target pointers live in arrays of SmallInts::capacity entries, which
    // limits the number of outputs.
    int outputLimit() const override { return SmallInts::capacity; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const int axis = normalizeAxis(axis_, x.shape.rank);
        const int parts = context.outputCount();
        const std::int64_t total = x.shape[axis];
        SmallInts sizes;  // one per output
        if (const Tensor* split = context.input(1)) {
            sizes = readInts(*split, "split");
        } else if (!split_.empty()) {
            if (split_.size() > SmallInts::capacity) throw KernelFailure("too many split sizes");
            sizes.count = static_cast<int>(split_.size());
            std::copy(split_.begin(), split_.end(), sizes.values);
        } else {
            // Equal parts; with num_outputs the last part may be smaller.
            const std::int64_t count = numOutputs_ > 0 ? numOutputs_ : parts;
            if (count > SmallInts::capacity) throw KernelFailure("too many outputs");
            // With num_outputs the size rounds up and the last parts take what is left. For
            // example, total 10 into 3 gives [4,4,2], and total 5 into 4 gives [2,2,1,0], where
            // the max with 0 stops a negative size. Without it the division must be exact.
            const std::int64_t each = numOutputs_ > 0 ? (total + count - 1) / count : total / count;
            if (numOutputs_ <= 0 && total % count != 0) {
                throw KernelFailure("axis of size " + std::to_string(total) + " does not split into " + std::to_string(count) + " equal parts");
            }
            sizes.count = static_cast<int>(count);
            for (std::int64_t index = 0; index < count; ++index) sizes.values[index] = std::max<std::int64_t>(0, std::min(each, total - index * each));
        }
        std::int64_t sum = 0;
        for (int index = 0; index < sizes.count; ++index) {
            if (sizes[index] < 0) throw KernelFailure("split sizes must not be negative");
            sum += sizes[index];
        }
        // The number of sizes must equal the number of outputs and their sum must equal the axis
        // size, whichever source the sizes came from.
        if (sizes.count != parts || sum != total) {
            throw KernelFailure("split sizes do not fit axis of size " + std::to_string(total) + " into " + std::to_string(parts) + " outputs");
        }
        const std::size_t element = elementSize(x.type);
        const std::int64_t outer = x.shape.product(0, axis);
        const std::int64_t inner = x.shape.product(axis + 1, x.shape.rank);
        // Bytes in one input row over the split axis and the axes after it; each output receives a
        // contiguous chunk of every such row.
        const std::size_t inRow = static_cast<std::size_t>(total * inner) * element;
        unsigned char* targets[SmallInts::capacity] = {};
        for (int index = 0; index < parts; ++index) {
            Dims shape = x.shape;
            shape[axis] = sizes[index];
            // Outputs that are not requested keep a null target and are skipped by the copy.
            if (context.hasOutput(index)) targets[index] = context.output(index, x.type, shape).as<unsigned char>();
        }
        // Large inputs are copied in ranges of rows spread over the threads, as Concat copies: one
        // thread alone moves a megabyte (the three parts of a layer's query, key and value
        // projection) at a fraction of what the cores together do.
        const std::size_t bytes = x.byteSize();
        // Rows per task are chosen so that a task moves about pooledBytes (256 KiB) of input, with
        // at least one row.
        const std::int64_t rowsPerPiece = static_cast<std::int64_t>(std::max<std::size_t>(1, ConcatOperator::pooledBytes / std::max<std::size_t>(inRow, 1)));
        // The pool is passed from 512 KiB of input on, the same threshold Concat uses.
        ThreadPool* pool = bytes >= 2 * ConcatOperator::pooledBytes ? context.pool() : nullptr;
        parallelRanges(pool, outer, rowsPerPiece, [&](std::int64_t begin, std::int64_t end) {
            // `position` is the part's byte offset inside an input row, advanced by every part,
            // requested or not, so that later parts stay aligned.
            std::size_t position = 0;
            for (int index = 0; index < parts; ++index) {
                const std::size_t row = static_cast<std::size_t>(sizes[index] * inner) * element;
                if (targets[index] != nullptr) {
                    const auto* source = x.as<const unsigned char>() + position;
                    // Row o of the part sits at o × row in its output and at o × inRow + position
                    // in the input.
                    for (std::int64_t o = begin; o < end; ++o) std::memcpy(targets[index] + o * row, source + o * inRow, row);
                }
                position += row;
            }
        });
    }

private:
    std::int64_t axis_;
    std::vector<std::int64_t> split_;
    std::int64_t numOutputs_;
};

// Resolves starts, ends, axes and steps per axis into a first index, a step and an element count.
// The result is a view when it is one contiguous run covering at least half the input; otherwise
// it is copied, into the input's memory when every step is forward.
class SliceOperator final : public Operator {
public:
    explicit SliceOperator(const NodeAttributes& attributes)
        : starts_(attributes.getInts("starts")), ends_(attributes.getInts("ends")), axes_(attributes.getInts("axes")) {}
    bool mayViewInput() const override { return true; }
    bool mayComputeOver(int input) const override { return input == 0; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const int rank = x.shape.rank;
        SmallInts starts, ends, axes, steps;
        // With inputs, starts and ends are required and axes and steps optional. The attribute
        // form has no steps, so they default to 1 below.
        if (context.inputCount() > 1) {
            starts = readInts(context.in(1), "starts");
            ends = readInts(context.in(2), "ends");
            if (const Tensor* given = context.input(3)) axes = readInts(*given, "axes");
            if (const Tensor* given = context.input(4)) steps = readInts(*given, "steps");
        } else {
            auto fill = [](SmallInts& target, const std::vector<std::int64_t>& values) {
                if (values.size() > SmallInts::capacity) throw KernelFailure("too many slice entries");
                target.count = static_cast<int>(values.size());
                std::copy(values.begin(), values.end(), target.values);
            };
            fill(starts, starts_);
            fill(ends, ends_);
            fill(axes, axes_);
        }
        if (ends.count != starts.count) throw KernelFailure("starts and ends must have the same length");
        // Without axes the entries apply to axes 0, 1, … in order.
        if (axes.count == 0) {
            axes.count = starts.count;
            for (int index = 0; index < axes.count; ++index) axes.values[index] = index;
        }
        if (steps.count == 0) {
            steps.count = starts.count;
            for (int index = 0; index < steps.count; ++index) steps.values[index] = 1;
        }
        if (axes.count != starts.count || steps.count != starts.count) {
            throw KernelFailure("starts, ends, axes and steps must have the same length");
        }
        std::int64_t begin[Dims::maxRank], step[Dims::maxRank];
        Dims shape = x.shape;
        // Axes not listed keep their whole range with step 1.
        for (int axis = 0; axis < rank; ++axis) {
            begin[axis] = 0;
            step[axis] = 1;
        }
        bool seen[Dims::maxRank] = {};
        for (int index = 0; index < starts.count; ++index) {
            const int axis = normalizeAxis(axes[index], rank);
            if (seen[axis]) throw KernelFailure("axis " + std::to_string(axes[index]) + " is repeated");
            seen[axis] = true;
            const std::int64_t size = x.shape[axis];
            const std::int64_t stride = steps[index];
            if (stride == 0) throw KernelFailure("steps must not be 0");
            std::int64_t start = starts[index];
            std::int64_t end = ends[index];
            // A negative start counts from the end and may still be negative; the clamps below
            // bring it into range.
            if (start < 0) start += size;
            // Adding `size` to an end near the minimum would overflow, so such ends become -1,
            // which for a negative step means before index 0.
            if (end < 0 && end > std::numeric_limits<std::int64_t>::min() + size) end += size;
            else if (end < 0) end = -1;
            // Counted without forming start + stride, which overflows for steps near the integer limits.
            std::int64_t count;
            if (stride > 0) {
                start = std::clamp<std::int64_t>(start, 0, size);
                end = std::clamp<std::int64_t>(end, 0, size);
                // For example, size 10, start 1, end 8 and step 3 give (8 − 1 − 1) / 3 + 1 = 3
                // elements: 1, 4 and 7.
                count = end > start ? (end - start - 1) / stride + 1 : 0;
            } else if (size == 0) {
                start = 0;
                count = 0;
            } else {
                start = std::clamp<std::int64_t>(start, 0, size - 1);
                end = std::clamp<std::int64_t>(end, -1, size - 1);
                // Start clamps to the last index and end to -1. For example, size 5, start -1 (4),
                // a minimum end (-1) and step -2 give (4 + 1 − 1) / 2 + 1 = 3 elements: 4, 2 and
                // 0. Capping the step's magnitude at `size` keeps its negation from overflowing.
                count = start > end ? (start - end - 1) / -std::max(stride, -size) + 1 : 0;
            }
            begin[axis] = start;
            // A step longer than the axis takes one element; keep it within the axis so offsets stay small.
            step[axis] = count <= 1 ? 1 : stride;
            shape[axis] = count;
        }
        std::int64_t inputStride[Dims::maxRank];
        std::int64_t stride = 1;
        for (int axis = rank - 1; axis >= 0; --axis) {
            inputStride[axis] = stride;
            stride *= x.shape[axis];
        }
        std::int64_t base = 0;
        // `base` is the element offset of the first selected element.
        for (int axis = 0; axis < rank; ++axis) base += begin[axis] * inputStride[axis];
        // A slice that is one run of the input's memory and most of it (a row of a batch, all but the
        // first rows) is a view: no copy, and the input's memory is kept while the slice is read. A
        // smaller one is copied, so that it does not keep a much larger input alive.
        if (shape.count() > 0 && 2 * shape.count() >= x.count() && contiguous(x.shape, shape, step)) {
            context.setView(0, x.type, shape, x.as<unsigned char>() + base * static_cast<std::int64_t>(elementSize(x.type)));
            return;
        }
        // With every step forward, each element comes from at or after its own place in the input, so
        // the slice can be compacted into the input's memory when nothing else reads it: in order, each
        // element written once the elements before it are.
        bool forward = true;
        for (int axis = 0; axis < rank; ++axis) forward = forward && step[axis] > 0;
        // A reversed axis would read elements that sit after the one being written, so only
        // all-forward slices may be placed over the input.
        Tensor& out = forward ? context.outputOver(0, x.type, shape) : context.output(0, x.type, shape);
        if (out.count() == 0) return;
        dispatchBySize(x.type, [&](auto element) {
            using T = decltype(element);
            const T* source = x.as<const T>();
            T* target = out.as<T>();
            // A rank-0 input has one element and nothing to slice.
            if (rank == 0) {
                target[0] = source[0];
                return;
            }
            const std::int64_t inner = shape[rank - 1];
            // The element distance between neighbours in an output row; 1 means a plain run.
            const std::int64_t innerStep = step[rank - 1] * inputStride[rank - 1];
            const std::int64_t outer = out.count() / inner;
            std::int64_t index[Dims::maxRank] = {};
            std::int64_t offset = base;
            for (std::int64_t o = 0; o < outer; ++o) {
                T* row = target + o * inner;
                if (innerStep == 1) {
                    // memmove rather than copy, because the output may lie in the same memory as
                    // the input.
                    std::memmove(row, source + offset, static_cast<std::size_t>(inner) * sizeof(T));
                } else {
                    for (std::int64_t i = 0; i < inner; ++i) row[i] = source[offset + i * innerStep];
                }
                // Same odometer as in Transpose, with each axis moving step × stride elements and
                // rewinding its whole span on wrap.
                for (int axis = rank - 2; axis >= 0; --axis) {
                    offset += step[axis] * inputStride[axis];
                    if (++index[axis] < shape[axis]) break;
                    offset -= step[axis] * inputStride[axis] * shape[axis];
                    index[axis] = 0;
                }
            }
        });
    }

private:
    // Whether the elements `shape` takes from `input` with these steps lie next to one another in the
    // input's order: past the first axis of more than one element, every axis is whole, and no axis
    // of more than one element steps over any.
    static bool contiguous(const Dims& input, const Dims& shape, const std::int64_t* step) {
        // Leading size-1 axes are skipped, then the first larger axis must step 1. For example,
        // input [4,6], shape [3,6] and steps [1,1] pass, while shape [4,4] fails at axis 1.
        int axis = 0;
        while (axis < shape.rank && shape[axis] == 1) ++axis;
        if (axis < shape.rank && step[axis] != 1) return false;
        for (++axis; axis < shape.rank; ++axis) {
            if (shape[axis] != input[axis] || (shape[axis] > 1 && step[axis] != 1)) return false;
        }
        return true;
    }

    // Attribute forms of the slice entries, used only when the node has a single input.
    std::vector<std::int64_t> starts_, ends_, axes_;
};

// Picks entries along `axis` by integer indices and copies each selected slice, everything after
// the axis, for every combination of the axes before it.
class GatherOperator final : public Operator {
public:
    explicit GatherOperator(const NodeAttributes& attributes) : axis_(attributes.getInt("axis", 0)) {}

    void run(KernelContext& context) const override {
        const Tensor& data = context.in(0);
        const Tensor& indices = context.in(1);
        if (indices.type != ElementType::int64 && indices.type != ElementType::int32) {
            throw KernelFailure("indices must be Int64 or Int32, got " + std::string(elementTypeName(indices.type)));
        }
        const int axis = normalizeAxis(axis_, data.shape.rank);
        Dims shape;
        // For example, data [5,4], indices [2,3] and axis 0 give the shape [2,3,4].
        for (int d = 0; d < axis; ++d) shape.push(data.shape[d]);
        for (int d = 0; d < indices.shape.rank; ++d) shape.push(indices.shape[d]);
        for (int d = axis + 1; d < data.shape.rank; ++d) shape.push(data.shape[d]);
        Tensor& out = context.output(0, data.type, shape);
        const std::int64_t size = data.shape[axis];
        const std::int64_t outer = data.shape.product(0, axis);
        const std::int64_t inner = data.shape.product(axis + 1, data.shape.rank);
        const std::int64_t count = indices.count();
        // A row is one selected slice: every element after the axis.
        const std::size_t row = static_cast<std::size_t>(inner) * elementSize(data.type);
        const auto* source = data.as<const unsigned char>();
        auto* target = out.as<unsigned char>();
        for (std::int64_t i = 0; i < count; ++i) {
            std::int64_t index = indices.type == ElementType::int64 ? indices.as<const std::int64_t>()[i]
                                                                    : indices.as<const std::int32_t>()[i];
            // Indices from -size to size − 1 are accepted; negative ones count from the end.
            if (index < -size || index >= size) {
                throw KernelFailure("index " + std::to_string(index) + " is out of range for axis of size " + std::to_string(size));
            }
            if (index < 0) index += size;
            for (std::int64_t o = 0; o < outer; ++o) {
                // The output is laid out as [outer][count][inner] and the input as
                // [outer][size][inner]; each index is read and checked once and then copied for
                // every outer position.
                std::memcpy(target + (o * count + i) * row, source + (o * size + index) * row, row);
            }
        }
    }

private:
    std::int64_t axis_;
};

// Adds `before` and `after` elements per axis, or removes them when negative, in constant, reflect
// or edge mode. It works one output row along the last axis at a time, mapping each output index
// back to its source index.
class PadOperator final : public Operator {
public:
    explicit PadOperator(const NodeAttributes& attributes)
        : mode_(attributes.getString("mode", "constant")), pads_(attributes.getInts("pads")), value_(attributes.getFloat("value", 0.0f)) {
        // Any other mode is rejected when the node is built, so run only sees these three.
        if (mode_ != "constant" && mode_ != "reflect" && mode_ != "edge") throw KernelFailure("pad mode '" + mode_ + "' is not supported");
    }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const int rank = x.shape.rank;
        SmallInts given;
        if (const Tensor* pads = context.input(1)) {
            given = readInts(*pads, "pads");
        } else {
            if (pads_.size() > SmallInts::capacity) throw KernelFailure("too many pads");
            given.count = static_cast<int>(pads_.size());
            std::copy(pads_.begin(), pads_.end(), given.values);
        }
        std::int64_t before[Dims::maxRank] = {}, after[Dims::maxRank] = {};
        // With axes, pads lists every `before` and then every `after` for those axes only;
        // unlisted axes stay 0. For example, axes [1] with pads [2,3] sets before[1] = 2 and
        // after[1] = 3.
        if (const Tensor* axesInput = context.input(3)) {
            const SmallInts axes = readInts(*axesInput, "axes");
            if (given.count != 2 * axes.count) throw KernelFailure("pads must hold two values per axis");
            for (int index = 0; index < axes.count; ++index) {
                const int axis = normalizeAxis(axes[index], rank);
                before[axis] = given[index];
                after[axis] = given[index + axes.count];
            }
        } else {
            // Without axes the layout is [b0, b1, …, a0, a1, …], one pair per input axis.
            if (given.count != 2 * rank) throw KernelFailure("pads must hold two values per axis");
            for (int axis = 0; axis < rank; ++axis) {
                before[axis] = given[axis];
                after[axis] = given[axis + rank];
            }
        }
        Dims shape = x.shape;
        for (int axis = 0; axis < rank; ++axis) {
            std::int64_t padded = 0;
            // The sum is checked for overflow and against Dims::maxElements before it is stored.
            if (__builtin_add_overflow(x.shape[axis], before[axis], &padded) ||
                __builtin_add_overflow(padded, after[axis], &padded) || padded > Dims::maxElements) {
                throw KernelFailure("pads of " + std::to_string(before[axis]) + " and " + std::to_string(after[axis]) +
                                    " make axis " + std::to_string(axis) + " larger than the engine allows");
            }
            shape[axis] = padded;
            // A negative result means the negative pads cut away more than the axis holds.
            if (shape[axis] < 0) throw KernelFailure("the pads remove more than the input holds");
            // Reflect and edge read real elements, which an empty axis does not have; constant
            // mode may still pad an empty axis.
            if (mode_ != "constant" && x.shape[axis] == 0 && shape[axis] > 0) {
                throw KernelFailure("an empty axis cannot be padded in mode '" + mode_ + "'");
            }
        }
        Tensor& out = context.output(0, x.type, shape);
        if (out.count() == 0) return;
        // The float `value` attribute is the default, replaced by input 2 when that input holds an
        // element.
        double fill = value_;
        if (const Tensor* constant = context.input(2); constant != nullptr && constant->count() > 0) {
            fill = readScalar(*constant, "constant_value");
        }
        dispatchBySize(x.type, [&](auto element) {
            using T = decltype(element);
            // Converted once to the element type's bit pattern, then written by every fill.
            T padding = typedValue<T>(x.type, fill);
            pad(x, out, before, padding);
        });
    }

private:
    template <class T>
    static T typedValue(ElementType type, double value) {
        // Eight zeroed bytes hold the largest listed type; a type without a case leaves them zero.
        unsigned char bytes[8] = {};
        auto put = [&](auto typed) { std::memcpy(bytes, &typed, sizeof typed); };
        switch (type) {
            case ElementType::float32: put(static_cast<float>(value)); break;
            case ElementType::float16: put(Float16::fromFloat(static_cast<float>(value))); break;
            case ElementType::int64: put(static_cast<std::int64_t>(value)); break;
            case ElementType::int32: put(static_cast<std::int32_t>(value)); break;
            case ElementType::boolean: put(static_cast<std::uint8_t>(value != 0)); break;
        }
        T bits;
        std::memcpy(&bits, bytes, sizeof bits);
        return bits;
    }

    // The source index of output index `o` along an axis of `size` with `before` added in front; -1 when
    // it falls into constant padding.
    std::int64_t sourceIndex(std::int64_t o, std::int64_t before, std::int64_t size) const {
        // In reflect mode, size 4 gives period 6: index -1 becomes 5 and then 6 − 5 = 1, and index
        // 4 becomes 6 − 4 = 2. Edge mode clamps to 0 or size − 1.
        std::int64_t i = o - before;
        if (i >= 0 && i < size) return i;
        if (mode_ == "constant") return -1;
        if (mode_ == "edge") return i < 0 ? 0 : size - 1;
        // One element reflects onto itself, and the period of 0 would divide by zero.
        if (size == 1) return 0;
        const std::int64_t period = 2 * (size - 1);  // reflect: mirror without repeating the edge
        i %= period;
        if (i < 0) i += period;
        return i < size ? i : period - i;
    }

    template <class T>
    void pad(const Tensor& x, Tensor& out, const std::int64_t* before, T padding) const {
        const int rank = x.shape.rank;
        const T* source = x.as<const T>();
        T* target = out.as<T>();
        if (rank == 0) {
            target[0] = source[0];
            return;
        }
        // Rows run along the last axis; `outer` counts the output rows.
        const std::int64_t inner = out.shape[rank - 1];
        const std::int64_t inInner = x.shape[rank - 1];
        const std::int64_t outer = out.count() / inner;
        std::int64_t index[Dims::maxRank] = {};
        for (std::int64_t o = 0; o < outer; ++o) {
            T* row = target + o * inner;
            // The input row this output row reads, or none for constant padding.
            std::int64_t offset = 0;
            bool inside = true;
            for (int axis = 0; axis + 1 < rank; ++axis) {
                // Each leading output index is mapped to its input index, and any that falls into
                // constant padding makes the whole row padding.
                const std::int64_t i = sourceIndex(index[axis], before[axis], x.shape[axis]);
                if (i < 0) inside = false;
                // `offset` is the input row number, built row-major from the mapped indices.
                offset = offset * x.shape[axis] + (i < 0 ? 0 : i);
            }
            if (!inside || inInner == 0) {
                std::fill_n(row, inner, padding);
            } else {
                const T* input = source + offset * inInner;
                const std::int64_t shift = before[rank - 1];
                // Output columns [low, high) copy input columns directly. For example, 3 input
                // columns with 2 added in front and 2 behind give 7 output columns: 0..1 are
                // padded, 2..4 copy input 0..2 and 5..6 are padded. A front pad of -1 gives low 0
                // and high 2, copying input columns 1..2.
                const std::int64_t low = std::clamp<std::int64_t>(shift, 0, inner);
                const std::int64_t high = std::clamp<std::int64_t>(shift + inInner, 0, inner);
                for (std::int64_t i = 0; i < low; ++i) {
                    const std::int64_t s = sourceIndex(i, shift, inInner);
                    row[i] = s < 0 ? padding : input[s];
                }
                if (high > low) std::copy(input + (low - shift), input + (high - shift), row + low);
                for (std::int64_t i = std::max(high, low); i < inner; ++i) {
                    const std::int64_t s = sourceIndex(i, shift, inInner);
                    row[i] = s < 0 ? padding : input[s];
                }
            }
            // Advances the output's leading-axis indices like an odometer.
            for (int axis = rank - 2; axis >= 0; --axis) {
                if (++index[axis] < out.shape[axis]) break;
                index[axis] = 0;
            }
        }
    }

    std::string mode_;
    std::vector<std::int64_t> pads_;
    float value_;
};

// The shape given by an integer tensor of dimensions.
Dims shapeFromTensor(const Tensor& tensor, const char* what) {
    // Rank and sign are checked before any entry is pushed into the Dims.
    const SmallInts values = readInts(tensor, what);
    if (values.count > Dims::maxRank) throw KernelFailure("tensors of rank above 8 are not supported");
    Dims shape;
    for (int index = 0; index < values.count; ++index) {
        if (values[index] < 0) throw KernelFailure(std::string(what) + " has a negative dimension");
        shape.push(values[index]);
    }
    return shape;
}

// Copies the input by broadcasting into the shape that broadcastShapes forms from the input's
// shape and the shape tensor in input 1, with the work split by parallelSlices.
class ExpandOperator final : public Operator {
public:
    explicit ExpandOperator(const NodeAttributes&) {}
    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const Dims shape = broadcastShapes(x.shape, shapeFromTensor(context.in(1), "the shape"));
        Tensor& out = context.output(0, x.type, shape);
        if (out.count() == 0) return;
        parallelSlices(context.pool(), pooledValues, out, [](const Tensor& source, Tensor& target) { broadcastCopy(source, target); }, x);
    }

private:
    // Values below which the copy runs on the calling thread alone.
    static constexpr std::int64_t pooledValues = 32768;
};

// Repeats the input `repeats[axis]` times along each axis, copying the input's last-axis row once
// per repeat into each output row.
class TileOperator final : public Operator {
public:
    explicit TileOperator(const NodeAttributes&) {}
    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const SmallInts repeats = readInts(context.in(1), "repeats");
        const int rank = x.shape.rank;
        if (repeats.count != rank) throw KernelFailure("repeats must hold one value per axis");
        Dims shape = x.shape;
        for (int axis = 0; axis < rank; ++axis) {
            if (repeats[axis] < 0) throw KernelFailure("repeats must not be negative");
            // The output size on each axis is the input size times the repeat count.
            shape[axis] = checkedSize(shape[axis], repeats[axis]);
        }
        Tensor& out = context.output(0, x.type, shape);
        // Returning here also keeps `inner` nonzero for the division below.
        if (out.count() == 0) return;
        dispatchBySize(x.type, [&](auto element) {
            using T = decltype(element);
            const T* source = x.as<const T>();
            T* target = out.as<T>();
            if (rank == 0) {
                target[0] = source[0];
                return;
            }
            const std::int64_t inner = shape[rank - 1];
            const std::int64_t inInner = x.shape[rank - 1];
            const std::int64_t outer = out.count() / inner;
            std::int64_t index[Dims::maxRank] = {};
            for (std::int64_t o = 0; o < outer; ++o) {
                std::int64_t offset = 0;
                // The output index modulo the input size selects the input row. For example, x
                // [2,3] with repeats [2,2] gives [4,6]; output row 3 reads input row 1 and writes
                // it twice.
                for (int axis = 0; axis + 1 < rank; ++axis) offset = offset * x.shape[axis] + index[axis] % x.shape[axis];
                const T* input = source + offset * inInner;
                T* row = target + o * inner;
                for (std::int64_t r = 0; r < repeats[rank - 1]; ++r) std::copy_n(input, inInner, row + r * inInner);
                for (int axis = rank - 2; axis >= 0; --axis) {
                    if (++index[axis] < shape[axis]) break;
                    index[axis] = 0;
                }
            }
        });
    }
};

// Writes the input's dimensions from `start` up to, but not including, `end` into an int64 vector.
class ShapeOperator final : public Operator {
public:
    explicit ShapeOperator(const NodeAttributes& attributes)
        : start_(attributes.getInt("start", 0)), end_(attributes.has("end") ? attributes.getInt("end", 0) : Dims::maxRank + 1) {}
    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const int rank = x.shape.rank;
        auto clampAxis = [rank](std::int64_t axis) {
            // Negative positions count from the end and are then clamped to [0, rank]; for rank 4,
            // start -3 and end -1 give dimensions 1 and 2.
            if (axis < 0) axis += rank;
            return std::clamp<std::int64_t>(axis, 0, rank);
        };
        const std::int64_t begin = clampAxis(start_);
        // The max turns an end before the start into an empty result instead of a negative length.
        const std::int64_t end = std::max(begin, clampAxis(end_));
        Tensor& out = context.output(0, ElementType::int64, Dims{end - begin});
        for (std::int64_t axis = begin; axis < end; ++axis) out.as<std::int64_t>()[axis - begin] = x.shape[static_cast<int>(axis)];
    }

private:
    std::int64_t start_;
    std::int64_t end_;
};

class SizeOperator final : public Operator {
public:
    explicit SizeOperator(const NodeAttributes&) {}
    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        // The element count goes into a rank-0 int64 tensor.
        context.output(0, ElementType::int64, Dims{}).as<std::int64_t>()[0] = x.count();
    }
};

class ConstantOfShapeOperator final : public Operator {
public:
    // The `value` attribute must hold exactly one element; without it a one-element float32 tensor
    // from OwnedTensor::make is used.
    explicit ConstantOfShapeOperator(const NodeAttributes& attributes) {
        if (const OwnedTensor* value = attributes.getTensor("value")) {
            if (value->tensor.count() != 1) throw KernelFailure("value must hold one element");
            value_ = *value;
        } else {
            value_ = OwnedTensor::make(ElementType::float32, Dims{1});
        }
    }
    void run(KernelContext& context) const override {
        const Dims shape = shapeFromTensor(context.in(0), "the shape");
        const Tensor& value = value_.tensor;
        // The output takes the type of the stored value, not the type of the shape input.
        Tensor& out = context.output(0, value.type, shape);
        dispatchBySize(value.type, [&](auto element) {
            using T = decltype(element);
            std::fill_n(out.as<T>(), out.count(), value.as<const T>()[0]);
        });
    }

private:
    OwnedTensor value_;
};

// Produces start, start + delta, … while short of limit, with the count computed in double
// precision.
class RangeOperator final : public Operator {
public:
    explicit RangeOperator(const NodeAttributes&) {}
    void run(KernelContext& context) const override {
        const Tensor& start = context.in(0);
        const Tensor& limit = context.in(1);
        const Tensor& delta = context.in(2);
        // All three inputs must share one type, since each is read as the same T.
        requireSameType(start, limit, "start, limit and delta");
        requireSameType(start, delta, "start, limit and delta");
        dispatchNumeric(start.type, "start", [&](auto element) {
            using T = decltype(element);
            const T first = start.as<const T>()[0];
            const T last = limit.as<const T>()[0];
            const T step = delta.as<const T>()[0];
            if (step == 0) throw KernelFailure("delta must not be 0");
            // For example, start 1, limit 10 and delta 3 give ceil(3) = 3 values (1, 4, 7), and
            // start 5, limit 0 and delta -2 give ceil(2.5) = 3 values (5, 3, 1).
            const double steps = std::ceil((static_cast<double>(last) - static_cast<double>(first)) / static_cast<double>(step));
            // Ranges of more than 1e9 values are refused.
            if (steps > 1e9) throw KernelFailure("the range is too long");
            // A range whose count is zero or negative yields an empty output.
            const std::int64_t count = steps > 0 ? static_cast<std::int64_t>(steps) : 0;
            Tensor& out = context.output(0, start.type, Dims{count});
            T* target = out.as<T>();
            // Each value is computed from `first` and `i` directly, so errors do not build up from
            // repeated addition.
            for (std::int64_t i = 0; i < count; ++i) target[i] = static_cast<T>(first + static_cast<T>(i) * step);
        });
    }
};

}  // namespace

// Registers each operator class under its ONNX operator name through factoryOf.
void addTensorOperators(OperatorTable& table) {
    table.add("Reshape", factoryOf<ReshapeOperator>());
    table.add("Flatten", factoryOf<FlattenOperator>());
    table.add("Squeeze", factoryOf<SqueezeOperator>());
    table.add("Unsqueeze", factoryOf<UnsqueezeOperator>());
    table.add("Transpose", factoryOf<TransposeOperator>());
    table.add("Concat", factoryOf<ConcatOperator>());
    table.add("Split", factoryOf<SplitOperator>());
    table.add("Slice", factoryOf<SliceOperator>());
    table.add("Gather", factoryOf<GatherOperator>());
    table.add("Pad", factoryOf<PadOperator>());
    table.add("Expand", factoryOf<ExpandOperator>());
    table.add("Tile", factoryOf<TileOperator>());
    table.add("Shape", factoryOf<ShapeOperator>());
    table.add("Size", factoryOf<SizeOperator>());
    table.add("ConstantOfShape", factoryOf<ConstantOfShapeOperator>());
    table.add("Range", factoryOf<RangeOperator>());
}

}  // namespace platform::onnxengine
