#include "Platform/ML/Onnx/Dims.hpp"

#include "Platform/ML/Onnx/KernelFailure.hpp"

namespace platform::onnxengine {

Dims::Dims(std::initializer_list<std::int64_t> values) {
    for (auto value : values) push(value);
}

Dims Dims::of(const std::int64_t* values, int count) {
    if (count > maxRank) throw KernelFailure("tensors of rank " + std::to_string(count) + " are not supported (at most 8)");
    Dims dims;
    dims.rank = count;
    for (int axis = 0; axis < count; ++axis) dims.sizes[axis] = values[axis];
    return dims;
}

std::int64_t Dims::count() const { return product(0, rank); }

std::int64_t Dims::product(int begin, int end) const {
    std::int64_t total = 1;
    for (int axis = begin; axis < end; ++axis) total *= sizes[axis];
    return total;
}

void Dims::push(std::int64_t size) {
    if (rank == maxRank) throw KernelFailure("tensors of rank above 8 are not supported");
    sizes[rank++] = size;
}

bool Dims::operator==(const Dims& other) const {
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
