#include "Platform/ML/Onnx/Operators/Sgemm.hpp"

#include "Platform/ML/Onnx/KernelFailure.hpp"

#include <cblas.h>

#include <climits>

namespace platform::onnxengine {

void sgemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
           std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
    if (m <= 0 || n <= 0) return;
    for (std::int64_t size : {m, n, k, lda, ldb, ldc}) {
        if (size > INT_MAX) throw KernelFailure("a matrix dimension of " + std::to_string(size) + " is too large");
    }
    if (k <= 0) {
        for (std::int64_t row = 0; row < m; ++row) {
            for (std::int64_t column = 0; column < n; ++column) {
                float& value = c[row * ldc + column];
                value = beta == 0.0f ? 0.0f : value * beta;  // beta 0 ignores what C held, NaN included
            }
        }
        return;
    }
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), alpha, a, static_cast<int>(lda), b,
                static_cast<int>(ldb), beta, c, static_cast<int>(ldc));
}

}  // namespace platform::onnxengine
