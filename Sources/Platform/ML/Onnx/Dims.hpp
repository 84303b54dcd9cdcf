#pragma once
// A tensor shape held inline (no allocation), up to eight dimensions, outermost first.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace platform::onnxengine {

struct Dims {
    static constexpr int maxRank = 8;
    // The most elements one tensor may hold (16 GiB of Float32). Larger sizes, and sizes whose product
    // would overflow, come only from broken or hostile files, so they are refused rather than allocated.
    static constexpr std::int64_t maxElements = std::int64_t{1} << 32;

    int rank = 0;
    std::int64_t sizes[maxRank] = {};

    Dims() = default;
    Dims(std::initializer_list<std::int64_t> values);
    // Throws KernelFailure when `count` exceeds maxRank.
    static Dims of(const std::int64_t* values, int count);

    std::int64_t operator[](int axis) const { return sizes[axis]; }
    std::int64_t& operator[](int axis) { return sizes[axis]; }
    // The number of elements: the product of the sizes (1 for rank 0). Throws KernelFailure when a
    // size is negative or the sizes other than 0 multiply to more than maxElements.
    std::int64_t count() const;
    // Appends one dimension; throws KernelFailure beyond maxRank.
    void push(std::int64_t size);
    // The product of the sizes in [begin, end), checked as count() is.
    std::int64_t product(int begin, int end) const;

    bool operator==(const Dims& other) const;
    bool operator!=(const Dims& other) const { return !(*this == other); }
    // "[1, 64, 128]".
    std::string description() const;
};

// a * b for sizes and counts; throws KernelFailure when either is negative or the product exceeds
// Dims::maxElements.
std::int64_t checkedSize(std::int64_t a, std::int64_t b);
// a + b for sizes; throws KernelFailure when the sum is negative or exceeds Dims::maxElements.
std::int64_t checkedSum(std::int64_t a, std::int64_t b);
// a + b and a × b for byte budgets: the largest int64 where the exact value would not fit. Never throw.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b);
std::int64_t saturatingProduct(std::int64_t a, std::int64_t b);
// `value` as a count that a file or a run gives (a depth, a size): throws KernelFailure saying
// "`what` must be at least `least`, got …" below `least`, and "`what` is …, larger than the engine
// allows (at most Dims::maxElements)" above the bound.
std::int64_t checkedCount(std::int64_t value, std::int64_t least, const std::string& what);
// The same for a count given as a number, truncated toward zero; NaN is refused.
std::int64_t checkedCount(double value, std::int64_t least, const std::string& what);

}  // namespace platform::onnxengine
