// Matrix products: MatMul with NumPy batch broadcasting and Gemm, with the bias and activation that
// graph fusion may give them.
#include "Platform/ML/Onnx/Fusion.hpp"
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/Sgemm.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <algorithm>
#include <array>
#include <climits>

namespace platform::onnxengine {
namespace {

// The constants of a fused "TanhGelu" activation (Fusion.hpp); unused by the other activations.
std::array<float, 4> activationConstantsOf(const NodeAttributes& attributes, Activation activation) {
    std::array<float, 4> constants{};
    if (activation != Activation::tanhGelu) return constants;
    const std::vector<float> given = attributes.getFloats(tanhGeluConstantsAttribute);
    if (given.size() != constants.size()) throw KernelFailure("the fused GELU needs four constants");
    std::copy(given.begin(), given.end(), constants.begin());
    return constants;
}

// MatMul, optionally with a bias of the output's last size as a third input, an "activation", and its
// second operand read with the last two axes swapped, as graph fusion leaves it (see Fusion.hpp).
class MatMulOperator final : public Operator {
public:
    explicit MatMulOperator(const NodeAttributes& attributes)
        : activation_(activationNamed(attributes.getString("activation", ""))),
          activationConstants_(activationConstantsOf(attributes, activation_)),
          transposedRank_(attributes.getInt(transposedOperandAttribute, 0)) {}
    bool computesInFloat() const override { return true; }

    // Constant matrix weights are packed once for the product kernel, stored transposed too (a
    // transpose of weights that a Constant node or a folded cast makes is fused before it is folded).
    bool adoptConstant(int input, const Tensor& value) override {
        if (input != 1 || value.type != ElementType::float32 || value.shape.rank != 2) return false;
        const bool transposed = transposedRank_ != 0;
        packed_ = PackedMatrix::pack(value.as<const float>(), value.shape[transposed ? 1 : 0], value.shape[transposed ? 0 : 1],
                                     transposed, value.shape[1]);
        return packed_ != nullptr;
    }

    void run(KernelContext& context) const override {
        const Tensor& a = context.in(0);
        const Tensor& b = context.in(1);
        requireType(a, ElementType::float32, "the first operand");
        requireType(b, ElementType::float32, "the second operand");
        if (a.shape.rank == 0 || b.shape.rank == 0) throw KernelFailure("operands must have at least one dimension");
        // The fused transpose named the operand's rank; any other could not have been transposed so.
        const bool transposed = transposedRank_ != 0;
        if (transposed && b.shape.rank != transposedRank_) {
            throw KernelFailure("the second operand, read transposed, must have " + std::to_string(transposedRank_) + " axes, got " +
                                b.shape.description());
        }
        const int ra = a.shape.rank;
        const int rb = b.shape.rank;
        const std::int64_t m = ra == 1 ? 1 : a.shape[ra - 2];
        const std::int64_t k = a.shape[ra - 1];
        const std::int64_t kb = rb == 1 ? b.shape[0] : b.shape[transposed ? rb - 1 : rb - 2];
        const std::int64_t n = rb == 1 ? 1 : b.shape[transposed ? rb - 2 : rb - 1];
        // Rows of the stored operand: k values each (transposed), or n.
        const std::int64_t ldb = transposed ? k : n;
        if (k != kb) {
            throw KernelFailure("shapes " + a.shape.description() + " and " + b.shape.description() + " cannot be multiplied");
        }
        const Dims batchA = Dims::of(a.shape.sizes, std::max(ra - 2, 0));
        const Dims batchB = Dims::of(b.shape.sizes, std::max(rb - 2, 0));
        const Dims batch = broadcastShapes(batchA, batchB);
        Dims shape = batch;
        if (ra > 1) shape.push(m);
        if (rb > 1) shape.push(n);
        Tensor& out = context.output(0, ElementType::float32, shape);
        const float* pa = a.as<const float>();
        const float* pb = b.as<const float>();
        float* pc = out.as<float>();
        if (out.count() == 0) return;
        Epilogue epilogue;
        epilogue.activation = activation_;
        epilogue.activationConstants = activationConstants_.data();
        if (const Tensor* bias = context.input(2)) {
            requireType(*bias, ElementType::float32, "the bias");
            if (bias->count() != n) throw KernelFailure("the bias must hold " + std::to_string(n) + " values");
            epilogue.columnBias = bias->as<const float>();
        }
        const Epilogue* after = epilogue.columnBias != nullptr || activation_ != Activation::none ? &epilogue : nullptr;

        if (packed_ != nullptr) {
            // B is the packed constant (a matrix): one product, the batches of A stacked as rows.
            sgemm(batch.count() * m, 1.0f, pa, k, *packed_, 0.0f, pc, n, context.pool(), after);
            return;
        }
        if (batchB.count() == 1 && batchA == batch) {
            // One product: the batches of A stacked as rows.
            sgemm(false, transposed, batch.count() * m, n, k, 1.0f, pa, k, pb, ldb, 0.0f, pc, n, context.pool(), after);
            return;
        }
        // Many products (attention heads): each one piece of work on one thread.
        // The operand offsets of every product, then the products spread over the threads.
        std::int64_t* pairs = context.scratch<std::int64_t>(0, static_cast<std::size_t>(2 * batch.count()));
        const Dims* shapes[2] = {&batchA, &batchB};
        BroadcastWalk walk(batch, shapes, 2);
        walk.forEachRun([&](std::int64_t o, const std::int64_t* offsets, std::int64_t length, const std::int64_t* strides) {
            for (std::int64_t i = 0; i < length; ++i) {
                pairs[2 * (o + i)] = offsets[0] + i * strides[0];
                pairs[2 * (o + i) + 1] = offsets[1] + i * strides[1];
            }
        });
        ThreadPool* pool = m * n * k * batch.count() >= (std::int64_t(1) << 16) ? context.pool() : nullptr;
        parallelFor(pool, batch.count(), [&](std::int64_t o) {
            const float* ma = pa + pairs[2 * o] * m * k;
            const float* mb = pb + pairs[2 * o + 1] * k * n;
            sgemm(false, transposed, m, n, k, 1.0f, ma, k, mb, ldb, 0.0f, pc + o * m * n, n, nullptr, after);
        });
    }

private:
    Activation activation_;
    std::array<float, 4> activationConstants_;
    std::int64_t transposedRank_;  // the rank of B when it is read with its last two axes swapped, else 0
    std::shared_ptr<const PackedMatrix> packed_;  // B, when it is a constant matrix
};

class GemmOperator final : public Operator {
public:
    explicit GemmOperator(const NodeAttributes& attributes)
        : alpha_(attributes.getFloat("alpha", 1.0f)),
          beta_(attributes.getFloat("beta", 1.0f)),
          transA_(attributes.getInt("transA", 0) != 0),
          transB_(attributes.getInt("transB", 0) != 0),
          activation_(activationNamed(attributes.getString("activation", ""))),
          activationConstants_(activationConstantsOf(attributes, activation_)) {}
    bool computesInFloat() const override { return true; }

    // Constant weights are packed once for the product kernel (A untransposed: its product reads A as
    // rows).
    bool adoptConstant(int input, const Tensor& value) override {
        if (input != 1 || transA_ || value.type != ElementType::float32 || value.shape.rank != 2) return false;
        const std::int64_t k = transB_ ? value.shape[1] : value.shape[0];
        const std::int64_t n = transB_ ? value.shape[0] : value.shape[1];
        packed_ = PackedMatrix::pack(value.as<const float>(), k, n, transB_, value.shape[1]);
        return packed_ != nullptr;
    }

    void run(KernelContext& context) const override {
        const Tensor& a = context.in(0);
        const Tensor& b = context.in(1);
        const Tensor* c = context.input(2);
        requireType(a, ElementType::float32, "A");
        requireType(b, ElementType::float32, "B");
        if (a.shape.rank != 2 || b.shape.rank != 2) throw KernelFailure("A and B must be matrices");
        const std::int64_t m = transA_ ? a.shape[1] : a.shape[0];
        const std::int64_t k = transA_ ? a.shape[0] : a.shape[1];
        const std::int64_t kb = transB_ ? b.shape[1] : b.shape[0];
        const std::int64_t n = transB_ ? b.shape[0] : b.shape[1];
        if (k != kb) {
            throw KernelFailure("shapes " + a.shape.description() + " and " + b.shape.description() + " cannot be multiplied");
        }
        Tensor& out = context.output(0, ElementType::float32, Dims{m, n});
        float* y = out.as<float>();
        float beta = 0.0f;
        if (c != nullptr && beta_ != 0.0f) {
            requireType(*c, ElementType::float32, "C");
            broadcastCopy(*c, out);
            beta = beta_;
        }
        Epilogue epilogue;
        epilogue.activation = activation_;
        epilogue.activationConstants = activationConstants_.data();
        if (packed_ != nullptr) {
            sgemm(m, alpha_, a.as<const float>(), a.shape[1], *packed_, beta, y, n, context.pool(),
                  activation_ != Activation::none ? &epilogue : nullptr);
            return;
        }
        sgemm(transA_, transB_, m, n, k, alpha_, a.as<const float>(), a.shape[1], b.as<const float>(), b.shape[1], beta, y, n,
              context.pool(), activation_ != Activation::none ? &epilogue : nullptr);
    }

private:
    float alpha_;
    float beta_;
    bool transA_;
    bool transB_;
    Activation activation_;
    std::array<float, 4> activationConstants_;
    std::shared_ptr<const PackedMatrix> packed_;  // B, when it is a constant
};

}  // namespace

void addMatrixOperators(OperatorTable& table) {
    table.add("MatMul", factoryOf<MatMulOperator>());
    table.add("Gemm", factoryOf<GemmOperator>());
}

}  // namespace platform::onnxengine
