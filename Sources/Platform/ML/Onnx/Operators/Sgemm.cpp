#include "Platform/ML/Onnx/Operators/Sgemm.hpp"

#include "Platform/ML/Onnx/KernelFailure.hpp"

#include <cblas.h>

#include <climits>

namespace platform::onnxengine {

namespace {

constexpr std::int64_t narrowColumns = 4;

void gemvProduct(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
                 const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
    if (beta == 0.0f) {  // whatever C held (NaN included) is not read
        for (std::int64_t row = 0; row < m; ++row) {
            for (std::int64_t column = 0; column < n; ++column) c[row * ldc + column] = 0.0f;
        }
    }
    const int im = static_cast<int>(m), in = static_cast<int>(n), ik = static_cast<int>(k);
    if (m == 1) {
        // c (1 x n) = a (1 x k) op(B): op(B)^T a, with a's elements lda apart when A is transposed.
        const int strideA = transposeA ? static_cast<int>(lda) : 1;
        if (transposeB) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, in, ik, alpha, b, static_cast<int>(ldb), a, strideA, beta, c, 1);
        } else {
            cblas_sgemv(CblasRowMajor, CblasTrans, ik, in, alpha, b, static_cast<int>(ldb), a, strideA, beta, c, 1);
        }
        return;
    }
    for (std::int64_t column = 0; column < n; ++column) {
        // Column j of C = op(A) times column j of op(B).
        const float* x = transposeB ? b + column * ldb : b + column;
        const int strideX = transposeB ? 1 : static_cast<int>(ldb);
        if (transposeA) {
            cblas_sgemv(CblasRowMajor, CblasTrans, ik, im, alpha, a, static_cast<int>(lda), x, strideX, beta, c + column,
                        static_cast<int>(ldc));
        } else {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, im, ik, alpha, a, static_cast<int>(lda), x, strideX, beta, c + column,
                        static_cast<int>(ldc));
        }
    }
}

}  // namespace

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
    if (m == 1 || n <= narrowColumns) {
        // A product with a single row or a few columns is a few matrix-vector products: a full matrix
        // product would first copy (pack) the large operand, which costs more than the arithmetic.
        gemvProduct(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        return;
    }
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), alpha, a, static_cast<int>(lda), b,
                static_cast<int>(ldb), beta, c, static_cast<int>(ldc));
}

}  // namespace platform::onnxengine
