// The Boolean operators Or and Xor, with broadcasting. Length masks exported from torch combine
// comparisons with them (a frame index against a length).
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

namespace platform::onnxengine {
namespace {

enum class Logic { logicalOr, logicalXor };

class LogicOperator final : public Operator {
public:
    LogicOperator(const NodeAttributes&, Logic kind) : kind_(kind) {}

    void run(KernelContext& context) const override {
        const Tensor& a = context.in(0);
        const Tensor& b = context.in(1);
        requireType(a, ElementType::boolean, "the first operand");
        requireType(b, ElementType::boolean, "the second operand");
        // The output takes the broadcast shape, so [3, 1] and [4] give [3, 4]. An empty output
        // returns before any element is read.
        Tensor& out = context.output(0, ElementType::boolean, broadcastShapes(a.shape, b.shape));
        if (out.count() == 0) return;
        using U = std::uint8_t;
        if (kind_ == Logic::logicalOr) {
            // Bool elements are single bytes, so with operands of 0 and 1, x | y and x ^ y also
            // stay 0 or 1.
            broadcastBinary<U, U, U>(a, b, out, [](U x, U y) { return U(x | y); });
        } else {
            broadcastBinary<U, U, U>(a, b, out, [](U x, U y) { return U(x ^ y); });
        }
    }

private:
    Logic kind_;
};

// Each node gets its own operator, holding the kind captured by value. The node's attributes are
// passed on, but LogicOperator ignores them.
template <class Op, class Kind>
OperatorFactory logicFactory(Kind kind) {
    return [kind](const NodeAttributes& attributes) -> std::unique_ptr<Operator> { return std::make_unique<Op>(attributes, kind); };
}

}  // namespace

// Both names map to the one LogicOperator class, told apart only by the Logic value given to it.
void addLogicOperators(OperatorTable& table) {
    table.add("Or", logicFactory<LogicOperator>(Logic::logicalOr));
    table.add("Xor", logicFactory<LogicOperator>(Logic::logicalXor));
}

}  // namespace platform::onnxengine
