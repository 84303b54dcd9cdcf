// CumSum: running sums along an axis, inclusive or exclusive, forward or reversed.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

namespace platform::onnxengine {
namespace {

// Computes running sums of the first input along the axis given by the one-value second input,
// writing the same type and shape. run views the tensor as [outer, size, inner] around the axis
// and keeps one sum per line. For x = [1, 2, 3], the result is [1, 3, 6] plain, [0, 1, 3]
// exclusive, [6, 5, 3] reversed and [5, 3, 0] with both flags.
class CumSumOperator final : public Operator {
public:
    explicit CumSumOperator(const NodeAttributes& attributes)
        : exclusive_(attributes.getInt("exclusive", 0) != 0), reverse_(attributes.getInt("reverse", 0) != 0) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        const Tensor& axisTensor = context.in(1);
        const SmallInts axisValues = readInts(axisTensor, "axis");
        if (axisValues.count != 1) throw KernelFailure("axis must hold one value");
        const int axis = normalizeAxis(axisValues[0], x.shape.rank);
        Tensor& out = context.output(0, x.type, x.shape);
        if (out.count() == 0) return;
        const std::int64_t size = x.shape[axis];
        // Shape [2, 3, 4] with axis 1 gives outer 2, size 3 and inner 4, so element (o, s, i) sits
        // at o·12 + s·4 + i.
        const std::int64_t outer = x.shape.product(0, axis);
        const std::int64_t inner = x.shape.product(axis + 1, x.shape.rank);
        dispatchNumeric(x.type, "the input", [&](auto element) {
            using T = decltype(element);
            const T* source = x.as<const T>();
            T* target = out.as<T>();
            for (std::int64_t o = 0; o < outer; ++o) {
                const T* in = source + o * size * inner;
                T* result = target + o * size * inner;
                for (std::int64_t i = 0; i < inner; ++i) {
                    T sum = 0;
                    for (std::int64_t step = 0; step < size; ++step) {
                        // Reverse visits the axis from its last position to its first, so each sum
                        // gathers from the end.
                        const std::int64_t at = (reverse_ ? size - 1 - step : step) * inner + i;
                        // Exclusive stores the sum before adding, so the first position visited
                        // gets 0.
                        if (exclusive_) {
                            result[at] = sum;
                            sum = static_cast<T>(sum + in[at]);
                        } else {
                            sum = static_cast<T>(sum + in[at]);
                            result[at] = sum;
                        }
                    }
                }
            }
        });
    }

private:
    bool exclusive_;
    bool reverse_;
};

}  // namespace

void addCumSumOperator(OperatorTable& table) { table.add("CumSum", factoryOf<CumSumOperator>()); }

}  // namespace platform::onnxengine
