#pragma once
// A tensor as the engine passes it between operators: element type, shape and contiguous row-major
// data that something else owns (a Buffer of the run's workspace, a constant, or the caller's array).
#include "Platform/ML/Onnx/Dims.hpp"
#include "Platform/ML/Onnx/ElementType.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::onnxengine {

struct Tensor {
    ElementType type = ElementType::float32;
    Dims shape;
    void* data = nullptr;

    std::int64_t count() const { return shape.count(); }
    std::size_t byteSize() const { return static_cast<std::size_t>(count()) * elementSize(type); }
    template <class T>
    T* as() const { return static_cast<T*>(data); }
};

// Growable memory aligned for vector loads; it only reallocates when a request exceeds its capacity,
// so a run with the shapes of an earlier run allocates nothing.
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&&) noexcept = default;
    Buffer& operator=(Buffer&&) noexcept = default;

    // At least `bytes` bytes; the contents are not kept when the memory grows. Throws std::bad_alloc.
    void* reserve(std::size_t bytes);
    void* data() const { return memory_.get(); }
    std::size_t capacity() const { return capacity_; }

private:
    struct Free {
        void operator()(void* pointer) const;
    };
    std::unique_ptr<void, Free> memory_;
    std::size_t capacity_ = 0;
};

// A tensor that owns its memory: constants and folded values. The storage is whatever keeps the data
// alive: a Buffer, the string a stored tensor was read into, or a mapping of an external data file.
struct OwnedTensor {
    Tensor tensor;
    std::shared_ptr<const void> storage;
    // The data is a read-only mapping of a file: its pages may be given back at any time and are read
    // from the file again when next touched.
    bool fileMapped = false;

    // A zero-filled tensor of `type` and `shape`.
    static OwnedTensor make(ElementType type, const Dims& shape);
    // A tensor of `type` and `shape` whose contents the caller fills.
    static OwnedTensor uninitialized(ElementType type, const Dims& shape);
};

}  // namespace platform::onnxengine
