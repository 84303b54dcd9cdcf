#include "Platform/ML/Onnx/Tensor.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::onnxengine {

void Buffer::Free::operator()(void* pointer) const { std::free(pointer); }

void* Buffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_ && memory_) return memory_.get();
    constexpr std::size_t alignment = 64;
    // Room for one more vector beyond the end, so vector loops may read a little past their data.
    const std::size_t rounded = ((bytes + alignment - 1) / alignment + 1) * alignment;
    void* memory = std::aligned_alloc(alignment, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    memory_.reset(memory);
    capacity_ = rounded;
    return memory;
}

OwnedTensor OwnedTensor::uninitialized(ElementType type, const Dims& shape) {
    OwnedTensor owned;
    auto buffer = std::make_shared<Buffer>();
    owned.tensor.type = type;
    owned.tensor.shape = shape;
    owned.tensor.data = buffer->reserve(owned.tensor.byteSize());
    owned.storage = std::move(buffer);
    return owned;
}

OwnedTensor OwnedTensor::make(ElementType type, const Dims& shape) {
    OwnedTensor owned = uninitialized(type, shape);
    if (owned.tensor.byteSize() > 0) std::memset(owned.tensor.data, 0, owned.tensor.byteSize());
    return owned;
}

}  // namespace platform::onnxengine
