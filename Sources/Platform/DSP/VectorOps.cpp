/*
 * Provides vector helpers: elementwise loops written plainly, a sum delegated to vectormath sumOf,
 * and matrix products passed to CBLAS sgemv and sgemm. The BLAS calls use alpha 1 and beta 0, so
 * out is overwritten rather than accumulated.
 */
#include "Platform/DSP/VectorOps.hpp"

#include "Platform/ML/Onnx/Operators/VectorMath.hpp"

#include <cblas.h>

namespace platform::dsp {

void multiply(const float* a, const float* b, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = a[i] * b[i];
}

void sumOfSquares(const float* a, const float* b, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = a[i] * a[i] + b[i] * b[i];
}

void multiplyScalarAdd(const float* a, float scalar, const float* b, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = a[i] * scalar + b[i];
}

float dot(const float* a, const float* b, std::size_t count) {
    float sum = 0.0f;
    // Accumulates in index order, unlike sum.
    for (std::size_t i = 0; i < count; ++i) sum += a[i] * b[i];
    return sum;
}

float sum(const float* values, std::size_t count) {
    // A count of 0 returns 0 without calling sumOf.
    return count == 0 ? 0.0f : onnxengine::vectormath::sumOf(values, static_cast<std::int64_t>(count));
}

void matrixVectorMultiply(const float* matrix, std::size_t rows, std::size_t columns, const float* vector,
                          float* out) {
    if (rows == 0) return;
    // With no columns, each output is an empty sum, 0. This also keeps a leading dimension of 0
    // away from BLAS, which requires at least 1.
    if (columns == 0) {
        for (std::size_t r = 0; r < rows; ++r) out[r] = 0.0f;
        return;
    }
    // Each dimension is cast to blasint, so it must fit in that type.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(rows), static_cast<blasint>(columns), 1.0f, matrix,
                static_cast<blasint>(columns), vector, 1, 0.0f, out, 1);
}

void matrixMultiply(const float* a, const float* b, float* out, std::size_t m, std::size_t n, std::size_t k) {
    if (m == 0 || n == 0) return;
    // With k = 0, every entry of the product is an empty sum, 0.
    if (k == 0) {
        for (std::size_t i = 0; i < m * n; ++i) out[i] = 0.0f;
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m), static_cast<blasint>(n),
                static_cast<blasint>(k), 1.0f, a, static_cast<blasint>(k), b, static_cast<blasint>(n), 0.0f, out,
                static_cast<blasint>(n));
}

}  // namespace platform::dsp
