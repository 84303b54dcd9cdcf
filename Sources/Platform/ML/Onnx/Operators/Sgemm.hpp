#pragma once
// Row-major single-precision matrix product: C = alpha * op(A) * op(B) + beta * C, with op(A) of M x K
// and op(B) of K x N. Keeps the kernel library's header out of the kernels' headers. Large products are
// cut by columns of C (or rows, for tall C) into pieces that depend on the shape alone and spread over
// the engine's threads, so results do not depend on the thread count.
#include <cstdint>

namespace platform::onnxengine {

class ThreadPool;

// Throws KernelFailure when a size exceeds 2^31 - 1.
void sgemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
           std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc,
           ThreadPool* pool = nullptr);

}  // namespace platform::onnxengine
