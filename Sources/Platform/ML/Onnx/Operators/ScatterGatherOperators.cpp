// Element-wise indexing: GatherElements and GatherND (what boolean masks and advanced indexing export
// to) read, ScatterElements and ScatterND write (optionally reducing with add, mul, max or min) into a
// copy of the data. Every index is checked against its axis.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

#include <algorithm>
#include <cstring>

namespace platform::onnxengine {
namespace {

// Reads and writes tensor elements at positions given by an Int32 or Int64 indices tensor, for the
// GatherElements, GatherND, ScatterElements and ScatterND operators registered at the end. The
// element-wise pair share forEachIndexed, which walks the indices in row-major order and turns
// each one into a flat data offset by swapping the index value in on the chosen axis. The ND pair
// instead read each last-axis tuple as coordinates on the leading data axes and move whole
// trailing slices. Every index passes checkedIndex, so negatives count from the end and any index
// outside its axis throws. The scatters start from a copy of the data and fold in updates with
// combine, in index order.
std::int64_t indexAt(const Tensor& indices, std::int64_t i) {
    return indices.type == ElementType::int64 ? indices.as<const std::int64_t>()[i] : indices.as<const std::int32_t>()[i];
}

// indexAt reads the values as one of these two types, so every operator calls this before reading
// any index.
void requireIndices(const Tensor& indices) {
    if (indices.type != ElementType::int64 && indices.type != ElementType::int32) {
        throw KernelFailure("indices must be Int64 or Int32, got " + std::string(elementTypeName(indices.type)));
    }
}

// An index into an axis of `size`, negative counting from the end; throws outside.
std::int64_t checkedIndex(std::int64_t index, std::int64_t size) {
    // For size 4, -4 maps to 0, -1 to 3, and both 4 and -5 throw.
    if (index < -size || index >= size) {
        throw KernelFailure("index " + std::to_string(index) + " is out of range for axis of size " + std::to_string(size));
    }
    return index < 0 ? index + size : index;
}

// Row-major strides of a shape, in elements.
void stridesOf(const Dims& shape, std::int64_t* strides) {
    // Built from the last axis outward: shape (2, 3, 4) gives strides (12, 4, 1).
    std::int64_t stride = 1;
    for (int axis = shape.rank - 1; axis >= 0; --axis) {
        strides[axis] = stride;
        stride *= shape[axis];
    }
}

// Calls visit(i, offset) for every element i of `indices` with `offset` the position in a tensor of
// `shape` (strides `strides`) that element i addresses along `axis`.
template <class Visit>
void forEachIndexed(const Tensor& indices, const Dims& shape, int axis, Visit visit) {
    std::int64_t strides[Dims::maxRank];
    stridesOf(shape, strides);
    const int rank = indices.shape.rank;
    // position holds the coordinates of element i within the indices' shape, counted like an
    // odometer.
    std::int64_t position[Dims::maxRank] = {};
    const std::int64_t count = indices.count();
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t offset = 0;
        for (int d = 0; d < rank; ++d) {
            // On axis the index value replaces the coordinate, and it is checked against the
            // data's length there. The other coordinates come from the indices' own position,
            // which run has already limited to the data's lengths. For indices (2, 2), data (3, 4)
            // and axis 0, element 1 has position (0, 1); its value 2 gives offset 2 * 4 + 1 = 9.
            if (d == axis) offset += checkedIndex(indexAt(indices, i), shape[d]) * strides[d];
            else offset += position[d] * strides[d];
        }
        visit(i, offset);
        // Advances the last axis fastest, so position always matches element i in row-major order.
        for (int d = rank - 1; d >= 0; --d) {
            if (++position[d] < indices.shape[d]) break;
            position[d] = 0;
        }
    }
}

// Output element i is the data element that forEachIndexed addresses for indices element i, so the
// output takes the indices' shape.
class GatherElementsOperator final : public Operator {
public:
    explicit GatherElementsOperator(const NodeAttributes& attributes) : axis_(attributes.getInt("axis", 0)) {}

    void run(KernelContext& context) const override {
        const Tensor& data = context.in(0);
        const Tensor& indices = context.in(1);
        requireIndices(indices);
        const int rank = data.shape.rank;
        const int axis = normalizeAxis(axis_, rank);
        // Equal ranks and no larger extents on the other axes keep every non-indexed coordinate
        // inside the data.
        if (indices.shape.rank != rank) throw KernelFailure("indices must have the data's rank");
        for (int d = 0; d < rank; ++d) {
            if (d != axis && indices.shape[d] > data.shape[d]) {
                throw KernelFailure("indices " + indices.shape.description() + " exceed data " + data.shape.description());
            }
        }
        Tensor& out = context.output(0, data.type, indices.shape);
        dispatchBySize(data.type, [&](auto element) {
            using T = decltype(element);
            const T* source = data.as<const T>();
            T* target = out.as<T>();
            forEachIndexed(indices, data.shape, axis, [&](std::int64_t i, std::int64_t offset) { target[i] = source[offset]; });
        });
    }

private:
    std::int64_t axis_;
};

// GatherND: slices of the data addressed by the index tuples of the indices' last axis, within each of
// the leading `batch_dims` axes that data and indices share.
class GatherNDOperator final : public Operator {
public:
    explicit GatherNDOperator(const NodeAttributes& attributes) : batchAxes_(attributes.getInt("batch_dims", 0)) {
        if (batchAxes_ < 0) throw KernelFailure("batch_dims must not be negative");
    }

    void run(KernelContext& context) const override {
        const Tensor& data = context.in(0);
        const Tensor& indices = context.in(1);
        requireIndices(indices);
        const int batchAxes = static_cast<int>(batchAxes_);
        // At least one axis must follow the batch axes in both tensors, and indices needs its last
        // axis to hold the tuples.
        if (indices.shape.rank < 1 || batchAxes >= indices.shape.rank || batchAxes >= data.shape.rank) {
            throw KernelFailure("batch_dims " + std::to_string(batchAxes) + " must be less than the ranks of data " +
                                data.shape.description() + " and indices " + indices.shape.description());
        }
        // The tuple length: how many data axes after the batch axes each tuple addresses.
        const std::int64_t depth = indices.shape[indices.shape.rank - 1];
        if (depth < 1 || depth > data.shape.rank - batchAxes) {
            throw KernelFailure("an index tuple of " + std::to_string(depth) + " cannot address data " + data.shape.description() +
                                " past " + std::to_string(batchAxes) + " batch axes");
        }
        Dims shape;
        for (int d = 0; d < batchAxes; ++d) {
            if (indices.shape[d] != data.shape[d]) {
                throw KernelFailure("the batch axes of indices " + indices.shape.description() + " and data " + data.shape.description() +
                                    " differ");
            }
        }
        // Output shape is the indices' shape without its last axis, then the data axes left
        // unaddressed. Data (2, 3, 4), indices (2, 1, 1) and one batch axis give (2, 1, 4), each
        // output a slice of 4.
        for (int d = 0; d + 1 < indices.shape.rank; ++d) shape.push(indices.shape[d]);
        for (int d = batchAxes + static_cast<int>(depth); d < data.shape.rank; ++d) shape.push(data.shape[d]);
        Tensor& out = context.output(0, data.type, shape);
        // Returning here skips reading any index when nothing would be copied.
        if (out.count() == 0) return;
        std::int64_t strides[Dims::maxRank];
        stridesOf(data.shape, strides);
        // batches counts batch positions, and batchStride is the data elements in each one.
        const std::int64_t batches = data.shape.product(0, batchAxes);
        const std::int64_t batchStride = data.shape.product(batchAxes, data.shape.rank);
        // tuples is the number of index tuples per batch, and slice is the elements each tuple
        // copies.
        const std::int64_t tuples = indices.shape.product(batchAxes, indices.shape.rank - 1);
        const std::int64_t slice = data.shape.product(batchAxes + static_cast<int>(depth), data.shape.rank);
        const std::size_t bytes = static_cast<std::size_t>(slice) * elementSize(data.type);
        const auto* source = static_cast<const char*>(data.data);
        auto* target = static_cast<char*>(out.data);
        for (std::int64_t b = 0; b < batches; ++b) {
            for (std::int64_t t = 0; t < tuples; ++t) {
                // entry numbers the tuples in row-major order over the indices' leading axes, so
                // entry * depth is where its values start and entry * bytes is where its slice
                // goes.
                const std::int64_t entry = b * tuples + t;
                std::int64_t offset = b * batchStride;
                for (int d = 0; d < depth; ++d) {
                    const int axis = batchAxes + d;
                    offset += checkedIndex(indexAt(indices, entry * depth + d), data.shape[axis]) * strides[axis];
                }
                // The slice is contiguous because the addressed axes come just before it, so it is
                // copied as raw bytes whatever the element type.
                std::memcpy(target + static_cast<std::size_t>(entry) * bytes, source + static_cast<std::size_t>(offset) * elementSize(data.type),
                            bytes);
            }
        }
    }

private:
    std::int64_t batchAxes_;
};

enum class ScatterReduction { none, add, mul, max, min };

// An unknown reduction name throws when the node is built.
ScatterReduction reductionOf(const NodeAttributes& attributes) {
    const std::string name = attributes.getString("reduction", "none");
    if (name == "none") return ScatterReduction::none;
    if (name == "add") return ScatterReduction::add;
    if (name == "mul") return ScatterReduction::mul;
    if (name == "max") return ScatterReduction::max;
    if (name == "min") return ScatterReduction::min;
    throw KernelFailure("reduction '" + name + "' is not supported");
}

template <class T>
void combine(T& target, T value, ScatterReduction reduction) {
    switch (reduction) {
        case ScatterReduction::none: target = value; break;
        case ScatterReduction::add: target = static_cast<T>(target + value); break;
        case ScatterReduction::mul: target = static_cast<T>(target * value); break;
        // A NaN in the updates never replaces the target under max or min, since comparisons with
        // NaN are false.
        case ScatterReduction::max: target = value > target ? value : target; break;
        case ScatterReduction::min: target = value < target ? value : target; break;
    }
}

// Calls f(T{}) with the element type's C++ type, Bool as a byte (only plain writes for it).
template <class F>
void dispatchScatter(ElementType type, ScatterReduction reduction, F f) {
    // Float16 and Bool only allow plain writes, so any reduction on them is refused before the
    // data is touched.
    if (type == ElementType::float16 || type == ElementType::boolean) {
        if (reduction != ScatterReduction::none) throw KernelFailure("a reduction needs Float32, Int64 or Int32 data");
        dispatchBySize(type, f);
        return;
    }
    dispatchNumeric(type, "the data", f);
}

class ScatterElementsOperator final : public Operator {
public:
    explicit ScatterElementsOperator(const NodeAttributes& attributes)
        : axis_(attributes.getInt("axis", 0)), reduction_(reductionOf(attributes)) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& data = context.in(0);
        const Tensor& indices = context.in(1);
        const Tensor& updates = context.in(2);
        requireIndices(indices);
        requireSameType(data, updates, "data and updates");
        const int rank = data.shape.rank;
        const int axis = normalizeAxis(axis_, rank);
        // Update i goes to the position indices element i addresses, so the two tensors must match
        // element for element.
        if (indices.shape != updates.shape) throw KernelFailure("indices and updates must have one shape");
        if (indices.shape.rank != rank) throw KernelFailure("indices must have the data's rank");
        for (int d = 0; d < rank; ++d) {
            if (d != axis && indices.shape[d] > data.shape[d]) {
                throw KernelFailure("indices " + indices.shape.description() + " exceed data " + data.shape.description());
            }
        }
        Tensor& out = context.output(0, data.type, data.shape);
        // Elements that no index addresses keep the data's values.
        if (out.count() > 0) std::memcpy(out.data, data.data, data.byteSize());
        dispatchScatter(data.type, reduction_, [&](auto element) {
            using T = decltype(element);
            const T* source = updates.as<const T>();
            T* target = out.as<T>();
            forEachIndexed(indices, data.shape, axis, [&](std::int64_t i, std::int64_t offset) {
                // Updates are applied in row-major order. For a repeated position, reduction none
                // keeps the last one, and the reductions fold them all in that order.
                combine(target[offset], source[i], reduction_);
            });
        });
    }

private:
    std::int64_t axis_;
    ScatterReduction reduction_;
};

class ScatterNDOperator final : public Operator {
public:
    explicit ScatterNDOperator(const NodeAttributes& attributes) : reduction_(reductionOf(attributes)) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& data = context.in(0);
        const Tensor& indices = context.in(1);
        const Tensor& updates = context.in(2);
        requireIndices(indices);
        requireSameType(data, updates, "data and updates");
        // The last axis holds the tuples, so indices needs at least one axis.
        if (indices.shape.rank < 1) throw KernelFailure("indices must have at least one axis");
        const int depth = static_cast<int>(indices.shape[indices.shape.rank - 1]);
        // A tuple may address every data axis, leaving slices of one element.
        if (indices.shape[indices.shape.rank - 1] > data.shape.rank) throw KernelFailure("indices address more axes than the data has");
        // updates: indices' shape without its last axis, then data's axes after the addressed ones.
        Dims expected;
        for (int d = 0; d + 1 < indices.shape.rank; ++d) expected.push(indices.shape[d]);
        // Data (4, 5, 6) with indices (3, 2) expects updates (3, 6): three tuples, each writing a
        // slice of 6.
        for (int d = depth; d < data.shape.rank; ++d) expected.push(data.shape[d]);
        if (updates.shape != expected) {
            throw KernelFailure("updates " + updates.shape.description() + " do not fit, expected " + expected.description());
        }
        Tensor& out = context.output(0, data.type, data.shape);
        if (out.count() > 0) std::memcpy(out.data, data.data, data.byteSize());
        std::int64_t strides[Dims::maxRank];
        stridesOf(data.shape, strides);
        // slice is the elements under one addressed position, and entries is the number of tuples.
        const std::int64_t slice = data.shape.product(depth, data.shape.rank);
        const std::int64_t entries = indices.shape.product(0, indices.shape.rank - 1);
        dispatchScatter(data.type, reduction_, [&](auto element) {
            using T = decltype(element);
            const T* source = updates.as<const T>();
            T* target = out.as<T>();
            for (std::int64_t e = 0; e < entries; ++e) {
                std::int64_t offset = 0;
                // Each tuple value is checked against its own data axis, and the sum gives the
                // offset where the slice starts.
                for (int d = 0; d < depth; ++d) offset += checkedIndex(indexAt(indices, e * depth + d), data.shape[d]) * strides[d];
                // The addressed axes are the leading ones, so each slice is contiguous in the
                // output and is combined element by element with its updates.
                for (std::int64_t i = 0; i < slice; ++i) combine(target[offset + i], source[e * slice + i], reduction_);
            }
        });
    }

private:
    ScatterReduction reduction_;
};

}  // namespace

// Makes each of the four operators for nodes of its type name.
void addScatterGatherOperators(OperatorTable& table) {
    table.add("GatherElements", factoryOf<GatherElementsOperator>());
    table.add("GatherND", factoryOf<GatherNDOperator>());
    table.add("ScatterElements", factoryOf<ScatterElementsOperator>());
    table.add("ScatterND", factoryOf<ScatterNDOperator>());
}

}  // namespace platform::onnxengine
