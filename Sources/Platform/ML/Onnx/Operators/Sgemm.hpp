#pragma once
// Row-major single-precision matrix product over OpenBLAS: C = alpha * op(A) * op(B) + beta * C, with
// op(A) of M x K and op(B) of K x N. Keeps the BLAS header out of the kernels' headers.
#include <cstdint>

namespace platform::onnxengine {

// Throws KernelFailure when a size exceeds what BLAS takes (2^31 - 1).
void sgemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
           std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc);

}  // namespace platform::onnxengine
