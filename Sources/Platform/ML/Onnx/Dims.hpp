#pragma once
// A tensor shape held inline (no allocation), up to eight dimensions, outermost first.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace platform::onnxengine {

struct Dims {
    static constexpr int maxRank = 8;

    int rank = 0;
    std::int64_t sizes[maxRank] = {};

    Dims() = default;
    Dims(std::initializer_list<std::int64_t> values);
    // Throws KernelFailure when `count` exceeds maxRank.
    static Dims of(const std::int64_t* values, int count);

    std::int64_t operator[](int axis) const { return sizes[axis]; }
    std::int64_t& operator[](int axis) { return sizes[axis]; }
    // The number of elements: the product of the sizes (1 for rank 0).
    std::int64_t count() const;
    // Appends one dimension; throws KernelFailure beyond maxRank.
    void push(std::int64_t size);
    // The product of the sizes in [begin, end).
    std::int64_t product(int begin, int end) const;

    bool operator==(const Dims& other) const;
    bool operator!=(const Dims& other) const { return !(*this == other); }
    // "[1, 64, 128]".
    std::string description() const;
};

}  // namespace platform::onnxengine
