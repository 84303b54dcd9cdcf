#pragma once
// Row-major single-precision matrix product: C = alpha * op(A) * op(B) + beta * C, with op(A) of M x K
// and op(B) of K x N. Keeps the kernel library's header out of the kernels' headers. Large products are
// cut by columns of C (or rows, for tall C) into pieces that depend on the shape alone and spread over
// the engine's threads, so results do not depend on the thread count. Products by constant weights
// packed at load (PackedMatrix) use a kernel whose results do not depend on the pieces at all.
#include <cstdint>
#include <memory>
#include <string>

namespace platform::onnxengine {

class ThreadPool;

enum class Activation { none, relu, swish, tanhGelu };

// What happens to each block of C as soon as the product has written it, while it is still in cache:
// a bias per row and/or per column added, then an activation. The same arithmetic as separate passes.
struct Epilogue {
    const float* rowBias = nullptr;     // rowBias[i] added to row i of C
    const float* columnBias = nullptr;  // columnBias[j] added to column j of C
    Activation activation = Activation::none;
    // tanhGelu's four constants (vectormath::tanhGeluSteps).
    const float* activationConstants = nullptr;
};

// The activation named by a fused node's "activation" attribute ("", "Relu", "Swish" or "TanhGelu").
Activation activationNamed(const std::string& name);

// Throws KernelFailure when a size exceeds 2^31 - 1.
void sgemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
           std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc,
           ThreadPool* pool = nullptr, const Epilogue* epilogue = nullptr);

// A constant right-hand operand (a layer's weights, K x N) rearranged once, when the model loads, into
// the layout the product kernel reads: column panels of K x panel values, one after the other, so that
// no product packs it again. Immutable once made; any number of threads may multiply by it at once.
class PackedMatrix {
public:
    // B (k x n, or n x k stored when `transposed`, row stride ldb) packed, or null when packing gains
    // nothing on this processor (its kernels do not read a packed layout), the matrix is empty, or its
    // padding to whole panels would make it more than a quarter larger.
    static std::shared_ptr<const PackedMatrix> pack(const float* b, std::int64_t k, std::int64_t n, bool transposed,
                                                    std::int64_t ldb);
    ~PackedMatrix();
    PackedMatrix(const PackedMatrix&) = delete;
    PackedMatrix& operator=(const PackedMatrix&) = delete;

    std::int64_t rows() const { return k_; }
    std::int64_t columns() const { return n_; }

private:
    PackedMatrix() = default;
    friend void sgemm(std::int64_t, float, const float*, std::int64_t, const PackedMatrix&, float, float*, std::int64_t,
                      ThreadPool*, const Epilogue*);
    std::int64_t k_ = 0;
    std::int64_t n_ = 0;
    std::int64_t panel_ = 0;        // columns per panel
    std::int64_t panelStride_ = 0;  // floats from one panel to the next (K rounded up, times panel)
    int layout_ = 0;                // the library's name of the layout
    std::shared_ptr<void> data_;
};

// C = alpha * A B + beta * C with B packed, A (m x B.rows(), row stride lda) untransposed. Each element
// of C is computed the same way whatever the pool's size.
void sgemm(std::int64_t m, float alpha, const float* a, std::int64_t lda, const PackedMatrix& b, float beta, float* c,
           std::int64_t ldc, ThreadPool* pool = nullptr, const Epilogue* epilogue = nullptr);

// Has the matrix library make its general product kernels, once per process: its first product of
// any shape otherwise spends about 50 ms making them, which fell to a model's first call (a keyword
// net's first call took 55 ms against 0.5 ms later). Called when a model loads; cheap after the first.
void prepareProductKernels();

// Applies `epilogue` to the rows x columns block of C at `c` (row stride ldc) whose first row and
// column are rowBegin and columnBegin of the whole.
void applyEpilogue(const Epilogue& epilogue, float* c, std::int64_t ldc, std::int64_t rowBegin, std::int64_t rows,
                   std::int64_t columnBegin, std::int64_t columns);

}  // namespace platform::onnxengine
