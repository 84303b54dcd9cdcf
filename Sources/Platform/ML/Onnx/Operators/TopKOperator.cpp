// TopK: the k largest (or smallest) elements along an axis with their indices, sorted, equal values in
// the order of their indices.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace platform::onnxengine {
namespace {

// Kernel for TopK. For each one-dimensional slice along the axis, it sorts only the first k
// entries of an index array by a strict order, then copies those k values and their positions into
// two outputs. Both outputs take the input's shape with the axis cut to k.
class TopKOperator final : public Operator {
public:
    // Before opset 10, k comes from an attribute, with -1 when it is absent. Later opsets take k
    // from input 1, which replaces it when present; with neither, -1 fails the range check below.
    explicit TopKOperator(const NodeAttributes& attributes)
        : axis_(attributes.getInt("axis", -1)),
          largest_(attributes.getInt("largest", 1) != 0),
          legacyK_(attributes.opset < 10 ? attributes.getInt("k", -1) : -1) {}
    bool computesInFloat() const override { return true; }
    int outputLimit() const override { return 2; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const int axis = normalizeAxis(axis_, x.shape.rank);
        std::int64_t k = legacyK_;
        if (const Tensor* given = context.input(1)) {
            const SmallInts values = readInts(*given, "k");
            if (values.count != 1) throw KernelFailure("k must hold one value");
            k = values[0];
        }
        const std::int64_t size = x.shape[axis];
        // k equal to the axis size asks for a full sort; k = 0 is accepted and leaves empty
        // outputs, returned early below.
        if (k < 0 || k > size) {
            throw KernelFailure("k = " + std::to_string(k) + " does not fit an axis of size " + std::to_string(size));
        }
        Dims shape = x.shape;
        shape[axis] = k;
        Tensor& values = context.output(0, x.type, shape);
        Tensor& indices = context.output(1, ElementType::int64, shape);
        if (values.count() == 0) return;
        // Element (o, a, i) lives at (o * size + a) * inner + i. For shape [2, 5, 3] on axis 1:
        // outer 2, inner 3, and each column starts at o * 15 + i with stride 3.
        const std::int64_t outer = x.shape.product(0, axis);
        const std::int64_t inner = x.shape.product(axis + 1, x.shape.rank);
        // Shared by every column and reset by iota before each sort.
        std::vector<std::int64_t> order(static_cast<std::size_t>(size));
        dispatchNumeric(x.type, "the input", [&](auto element) {
            using T = decltype(element);
            const T* source = x.as<const T>();
            T* targetValues = values.as<T>();
            std::int64_t* targetIndices = indices.as<std::int64_t>();
            for (std::int64_t o = 0; o < outer; ++o) {
                for (std::int64_t i = 0; i < inner; ++i) {
                    const T* column = source + o * size * inner + i;
                    auto isNan = [](T v) {
                        if constexpr (std::is_floating_point_v<T>) return std::isnan(v);
                        else return false;
                    };
                    // NaN counts as the largest value, so the order stays strict.
                    auto before = [&](std::int64_t a, std::int64_t b) {
                        const T va = column[a * inner];
                        const T vb = column[b * inner];
                        if (isNan(va) || isNan(vb)) {
                            if (isNan(va) && isNan(vb)) return a < b;
                            return largest_ ? isNan(va) : isNan(vb);
                        }
                        if (va != vb) return largest_ ? va > vb : va < vb;
                        // std::partial_sort is not stable, so this tie-break on position is what
                        // keeps equal values in index order.
                        return a < b;
                    };
                    std::iota(order.begin(), order.end(), std::int64_t{0});
                    std::partial_sort(order.begin(), order.begin() + k, order.end(), before);
                    for (std::int64_t j = 0; j < k; ++j) {
                        // The same layout as the source, with k in place of size as the axis
                        // extent.
                        const std::int64_t at = (o * k + j) * inner + i;
                        targetValues[at] = column[order[j] * inner];
                        // A position along the axis, not a flat offset.
                        targetIndices[at] = order[j];
                    }
                }
            }
        });
    }

private:
    std::int64_t axis_;
    bool largest_;
    std::int64_t legacyK_;
};

}  // namespace

// Registers the kernel under the name "TopK".
void addTopKOperator(OperatorTable& table) { table.add("TopK", factoryOf<TopKOperator>()); }

}  // namespace platform::onnxengine
