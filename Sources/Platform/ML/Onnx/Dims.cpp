/*
 * Implements the inline shape and the checked arithmetic that sizes, counts and byte budgets go
 * through. Element counts and products are bounded by Dims::maxElements and refused with
 * KernelFailure instead of overflowing, while the saturating helpers clamp to the largest int64.
 * checkedCount turns a count from a file into an int64, or into a message that quotes the value as
 * it was given.
 */
#include "Platform/ML/Onnx/Dims.hpp"

#include "Platform/ML/Onnx/KernelFailure.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace platform::onnxengine {

Dims::Dims(std::initializer_list<std::int64_t> values) {
    for (auto value : values) push(value);
}

// Sizes are copied unchecked; count() or product() checks them when they are used.
Dims Dims::of(const std::int64_t* values, int count) {
    if (count > maxRank) throw KernelFailure("tensors of rank " + std::to_string(count) + " are not supported (at most 8)");
    Dims dims;
    dims.rank = count;
    for (int axis = 0; axis < count; ++axis) dims.sizes[axis] = values[axis];
    return dims;
}

std::int64_t Dims::count() const { return product(0, rank); }

std::int64_t Dims::product(int begin, int end) const {
    // Sizes of 0 are left out of the bound, so the answer does not depend on where a 0 stands.
    std::int64_t total = 1;
    // For example, [2, 0, 3] builds a total of 6 but returns 0, while [0, 2^33] still throws
    // although it holds no elements.
    bool empty = false;
    for (int axis = begin; axis < end; ++axis) {
        const std::int64_t size = sizes[axis];
        if (size == 0) {
            empty = true;
            continue;
        }
        if (size < 0) throw KernelFailure("a tensor of shape " + description() + " has a negative size");
        // Dividing instead of multiplying keeps the test itself from overflowing. With total 2^20
        // and size 2^13, maxElements / size is 2^19, so the loop throws before 2^33 is ever
        // formed.
        if (size > maxElements || total > maxElements / size) {
            throw KernelFailure("a tensor of shape " + description() + " is larger than the engine allows (" +
                                std::to_string(maxElements) + " elements)");
        }
        total *= size;
    }
    return empty ? 0 : total;
}

std::int64_t checkedSize(std::int64_t a, std::int64_t b) {
    if (a < 0 || b < 0) throw KernelFailure("a size is negative");
    // A zero on either side gives 0 without the bound check. Otherwise the division tests the
    // bound without forming the product: a = 65536 and b = 65537 give 65537 > 65536 and throw.
    if (a != 0 && b != 0 && (a > Dims::maxElements || b > Dims::maxElements / a)) {
        throw KernelFailure("a size of " + std::to_string(a) + " x " + std::to_string(b) +
                            " is larger than the engine allows (" + std::to_string(Dims::maxElements) + " elements)");
    }
    return a * b;
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::int64_t>::max() : product;
}

std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Overflow and a sum above the bound share one message. The negative test runs after them, so
    // -1 + -1 reports "a size is negative".
    if (__builtin_add_overflow(a, b, &sum) || sum > Dims::maxElements) {
        throw KernelFailure("a size of " + std::to_string(a) + " + " + std::to_string(b) +
                            " is larger than the engine allows (" + std::to_string(Dims::maxElements) + " elements)");
    }
    if (sum < 0) throw KernelFailure("a size is negative");
    return sum;
}

namespace {

[[noreturn]] void countBeyondBound(const std::string& what, const std::string& value) {
    throw KernelFailure(what + " is " + value + ", larger than the engine allows (at most " + std::to_string(Dims::maxElements) + ")");
}

[[noreturn]] void countBelowLeast(const std::string& what, std::int64_t least, const std::string& value) {
    throw KernelFailure(what + " must be at least " + std::to_string(least) + ", got " + value);
}

}  // namespace

std::int64_t checkedCount(std::int64_t value, std::int64_t least, const std::string& what) {
    // The lower bound is tested first, so any value below `least` is reported that way, however
    // large its magnitude.
    if (value < least) countBelowLeast(what, least, std::to_string(value));
    if (value > Dims::maxElements) countBeyondBound(what, std::to_string(value));
    return value;
}

std::int64_t checkedCount(double value, std::int64_t least, const std::string& what) {
    if (std::isnan(value)) throw KernelFailure(what + " must be a number, got NaN");
    // Truncation happens before the bounds are tested. So 2.9 with a least of 3 fails as 2 < 3
    // while the message quotes 2.9, and -0.5 truncates to 0 and passes a least of 0.
    const double whole = std::trunc(value);
    // Whole numbers within the bound's reach are shown as integers, others as the file gave them.
    char text[32];
    // Every whole double below 2^53 is exact, so the cast is exact: 3.0 prints "3", while 3.5 or
    // 1e300 go through %g.
    if (std::fabs(whole) < 0x1p53 && whole == value) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(whole));
    } else {
        std::snprintf(text, sizeof text, "%g", value);
    }
    if (whole < static_cast<double>(least)) countBelowLeast(what, least, text);
    if (whole > static_cast<double>(Dims::maxElements)) countBeyondBound(what, text);
    // Both bounds have passed, so `whole` lies within [least, maxElements] and the cast is
    // defined.
    return static_cast<std::int64_t>(whole);
}

void Dims::push(std::int64_t size) {
    // The rank is checked before the write, so `sizes` never grows past its eight slots.
    if (rank == maxRank) throw KernelFailure("tensors of rank above 8 are not supported");
    sizes[rank++] = size;
}

bool Dims::operator==(const Dims& other) const {
    // Only the first `rank` sizes are compared; slots past the rank are ignored.
    if (rank != other.rank) return false;
    for (int axis = 0; axis < rank; ++axis) {
        if (sizes[axis] != other.sizes[axis]) return false;
    }
    return true;
}

std::string Dims::description() const {
    std::string text = "[";
    for (int axis = 0; axis < rank; ++axis) {
        if (axis > 0) text += ", ";
        text += std::to_string(sizes[axis]);
    }
    return text + "]";
}

}  // namespace platform::onnxengine
