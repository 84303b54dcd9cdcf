#pragma once
// Row-major single-precision matrix product: C = alpha * op(A) * op(B) + beta * C, with op(A) of M x K
// and op(B) of K x N. Keeps the kernel library's header out of the kernels' headers. Large products are
// cut by columns of C (or rows, for tall C) into pieces that depend on the shape alone and spread over
// the engine's threads, so results do not depend on the thread count.
#include <cstdint>
#include <string>

namespace platform::onnxengine {

class ThreadPool;

enum class Activation { none, relu, swish };

// What happens to each block of C as soon as the product has written it, while it is still in cache:
// a bias per row and/or per column added, then an activation. The same arithmetic as separate passes.
struct Epilogue {
    const float* rowBias = nullptr;     // rowBias[i] added to row i of C
    const float* columnBias = nullptr;  // columnBias[j] added to column j of C
    Activation activation = Activation::none;
};

// The activation named by a fused node's "activation" attribute ("", "Relu" or "Swish").
Activation activationNamed(const std::string& name);

// Throws KernelFailure when a size exceeds 2^31 - 1.
void sgemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
           std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc,
           ThreadPool* pool = nullptr, const Epilogue* epilogue = nullptr);

// Applies `epilogue` to the rows x columns block of C at `c` (row stride ldc) whose first row and
// column are rowBegin and columnBegin of the whole.
void applyEpilogue(const Epilogue& epilogue, float* c, std::int64_t ldc, std::int64_t rowBegin, std::int64_t rows,
                   std::int64_t columnBegin, std::int64_t columns);

}  // namespace platform::onnxengine
