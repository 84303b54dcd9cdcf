// Operators that make or apply positions: NonZero (the coordinates of non-zero elements), OneHot
// (indices to one-hot rows) and Trilu (the upper or lower triangle of the last two axes).
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

#include "Platform/ML/Float16.hpp"

#include <algorithm>

namespace platform::onnxengine {
namespace {

class NonZeroOperator final : public Operator {
public:
    explicit NonZeroOperator(const NodeAttributes&) {}

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const std::int64_t count = x.count();
        const int rank = x.shape.rank;
        std::vector<std::int64_t> found;  // flat positions of the non-zero elements
        dispatchBySize(x.type, [&](auto element) {
            using T = decltype(element);
            const T* source = x.as<const T>();
            for (std::int64_t i = 0; i < count; ++i) {
                bool nonZero = source[i] != 0;
                // Negative zero is zero.
                if (x.type == ElementType::float32) nonZero = x.as<const float>()[i] != 0.0f;
                if (x.type == ElementType::float16) nonZero = (x.as<const std::uint16_t>()[i] & 0x7fffu) != 0;
                if (nonZero) found.push_back(i);
            }
        });
        const auto hits = static_cast<std::int64_t>(found.size());
        // A scalar gives shape [0, hits]: it has no coordinates to list.
        Tensor& out = context.output(0, ElementType::int64, Dims{rank, hits});
        std::int64_t* target = out.as<std::int64_t>();
        for (std::int64_t h = 0; h < hits; ++h) {
            std::int64_t rest = found[h];
            for (int axis = rank - 1; axis >= 0; --axis) {
                target[axis * hits + h] = rest % x.shape[axis];
                rest /= x.shape[axis];
            }
        }
    }
};

class OneHotOperator final : public Operator {
public:
    // The axis defaults to -1, so the new depth axis goes last unless the node says otherwise.
    explicit OneHotOperator(const NodeAttributes& attributes) : axis_(attributes.getInt("axis", -1)) {}

    void run(KernelContext& context) const override {
        const Tensor& indices = context.in(0);
        const Tensor& depthTensor = context.in(1);
        const Tensor& values = context.in(2);
        // The first element is the value written everywhere else and the second is the value
        // written at each index.
        if (values.count() != 2) throw KernelFailure("values must hold two elements, got shape " + values.shape.description());
        // Depth is checked with a lower bound of 1, so the output always has at least one slot
        // along the new axis.
        const std::int64_t depth = checkedCount(readScalar(depthTensor, "depth"), 1, "depth");
        // The output rank is one more than the indices rank. An axis of -1 therefore normalizes to
        // the last position, the one after all index axes.
        const int rank = indices.shape.rank + 1;
        const int axis = normalizeAxis(axis_, rank);
        // The depth axis is inserted at the axis position. For example, indices [2,3] with axis -1
        // give [2,3,depth], and with axis 0 they give [depth,2,3].
        Dims shape;
        for (int d = 0; d < axis; ++d) shape.push(indices.shape[d]);
        shape.push(depth);
        for (int d = axis; d < indices.shape.rank; ++d) shape.push(indices.shape[d]);
        Tensor& out = context.output(0, values.type, shape);
        // Indices split into the axes before the insertion point (outer) and after it (inner).
        // Each output element lives at (o * depth + index) * inner + i.
        const std::int64_t outer = indices.shape.product(0, axis);
        const std::int64_t inner = indices.shape.product(axis, indices.shape.rank);
        dispatchBySize(values.type, [&](auto element) {
            using T = decltype(element);
            const T off = values.as<const T>()[0];
            const T on = values.as<const T>()[1];
            T* target = out.as<T>();
            // Every element starts as off, so the loop only has to write the single on value for
            // each index.
            std::fill_n(target, out.count(), off);
            for (std::int64_t o = 0; o < outer; ++o) {
                for (std::int64_t i = 0; i < inner; ++i) {
                    const std::int64_t flat = o * inner + i;
                    double raw = 0;
                    switch (indices.type) {
                        case ElementType::int64: raw = static_cast<double>(indices.as<const std::int64_t>()[flat]); break;
                        case ElementType::int32: raw = indices.as<const std::int32_t>()[flat]; break;
                        case ElementType::float32: raw = indices.as<const float>()[flat]; break;
                        default: throw KernelFailure("indices must be numeric");
                    }
                    // Float indices are truncated toward zero before the range check.
                    auto index = static_cast<std::int64_t>(raw);
                    // Negative indices count back from depth. With depth 5, -1 becomes 4, while -6
                    // stays negative and is skipped below.
                    if (index < 0) index += depth;
                    if (index < 0 || index >= depth) continue;  // out of range: the row stays off
                    // With inner 3, depth 4, o = 1, index 2 and i = 0, the write lands at (4 + 2)
                    // * 3 + 0 = 18.
                    target[(o * depth + index) * inner + i] = on;
                }
            }
        });
    }

private:
    std::int64_t axis_;
};

class TriluOperator final : public Operator {
public:
    // Any nonzero upper attribute selects the upper triangle, and the default is upper.
    explicit TriluOperator(const NodeAttributes& attributes) : upper_(attributes.getInt("upper", 1) != 0) {}

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        if (x.shape.rank < 2) throw KernelFailure("the input needs at least two axes, got " + x.shape.description());
        std::int64_t k = 0;
        // The optional second input shifts the diagonal, and without it k is 0, the main diagonal.
        // Positive k moves the boundary right, negative k moves it left.
        if (const Tensor* given = context.input(1)) k = static_cast<std::int64_t>(readScalar(*given, "k"));
        Tensor& out = context.output(0, x.type, x.shape);
        const std::int64_t rows = x.shape[x.shape.rank - 2];
        const std::int64_t columns = x.shape[x.shape.rank - 1];
        // All axes before the last two are treated as a batch of independent matrices. Shape
        // [4,3,5] gives 4 matrices of 3 rows and 5 columns.
        const std::int64_t matrices = x.shape.product(0, x.shape.rank - 2);
        dispatchBySize(x.type, [&](auto element) {
            using T = decltype(element);
            const T* source = x.as<const T>();
            T* target = out.as<T>();
            for (std::int64_t m = 0; m < matrices; ++m) {
                for (std::int64_t i = 0; i < rows; ++i) {
                    const std::int64_t base = (m * rows + i) * columns;
                    for (std::int64_t j = 0; j < columns; ++j) {
                        // Kept: j - i >= k for the upper triangle, j - i <= k for the lower.
                        const bool kept = upper_ ? j - i >= k : j - i <= k;
                        // Dropped positions are written as zero rather than left untouched,
                        // because the output buffer is fresh.
                        target[base + j] = kept ? source[base + j] : T(0);
                    }
                }
            }
        });
    }

private:
    bool upper_;
};

}  // namespace

// The three operators are registered under their ONNX names so the table can build them from node
// attributes.
void addIndexingOperators(OperatorTable& table) {
    table.add("NonZero", factoryOf<NonZeroOperator>());
    table.add("OneHot", factoryOf<OneHotOperator>());
    table.add("Trilu", factoryOf<TriluOperator>());
}

}  // namespace platform::onnxengine
