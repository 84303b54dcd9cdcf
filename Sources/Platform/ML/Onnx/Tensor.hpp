#pragma once
// A tensor as the engine passes it between operators: element type, shape and contiguous row-major
// data that something else owns (a Buffer of the run's workspace, a constant, or the caller's array).
#include "Platform/ML/Onnx/Dims.hpp"
#include "Platform/ML/Onnx/ElementType.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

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
// so a run with the shapes of an earlier run allocates nothing. Large buffers are mapped in huge pages
// (see hugePageMemory), medium ones take granules of huge pages shared by all buffers (populatedThreshold); one that
// has to grow takes an eighth more than asked, so that inputs a little longer each time (a decoder's
// cache, the next utterance) do not reallocate at every call.
class Buffer {
public:
    Buffer() = default;
    // A buffer moved from is empty.
    Buffer(Buffer&& other) noexcept : memory_(std::move(other.memory_)), capacity_(std::exchange(other.capacity_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        memory_ = std::move(other.memory_);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    // At least `bytes` bytes; the contents are not kept when the memory grows. Throws std::bad_alloc.
    void* reserve(std::size_t bytes);
    // As reserve, but the first memory too takes an eighth more than asked when it is large enough to be
    // mapped in huge pages (smaller memory would be made at once, room and all), for a buffer whose requests
    // follow the lengths of a model's inputs: an input a little longer than the first (the next
    // utterance, the last chunk of a stream) then finds the memory it needs already mapped rather than
    // mapping and faulting in all of it again. The room is only mapped: pages nothing writes take no
    // memory, and only the asked part is populated.
    void* reserveWithRoom(std::size_t bytes);
    // The memory the first reserve(bytes) of an empty buffer maps or takes from the heap.
    static std::size_t mappedFor(std::size_t bytes);
    void* data() const { return memory_.get(); }
    // The most a reserve may ask for and keep this memory; a vector (64 bytes) past it stays readable.
    std::size_t capacity() const { return capacity_; }

private:
    void* take(std::size_t bytes, std::size_t room);
    struct Free {
        std::size_t mapped;  // the length of a mapping; 0 for memory from the heap
        bool shared;  // granules of the shared huge pages (mapped is their length)
        void operator()(void* pointer) const;
    };
    std::unique_ptr<void, Free> memory_;
    std::size_t capacity_ = 0;
};

// For tests of what a failed allocation does: from now on a buffer's request of at least `bytes` fails
// with std::bad_alloc as when the system has no memory for it (0: none fails).
void failBufferRequestsFrom(std::size_t bytes);

// Requests of at least this many bytes are mapped in huge pages: faulting memory in 4 KiB pages cost
// 17-26 us a page on the virtual machines we measure on (a vocoder's first call spent 0.9 s of its
// 1.35 s there), a huge page a few hundred microseconds for 2 MiB. (Huge pages for smaller requests
// cost more than they saved: each rounded up to 2 MiB, and a first call then waited on the kernel
// compacting memory for them.)
constexpr std::size_t hugePageThreshold = std::size_t(1) << 20;
// Requests of at least this many bytes (and below hugePageThreshold) take whole granules of huge pages
// that every buffer of the process shares (sharedPageGranule each, a huge page holding several
// buffers), and the granules a buffer lets go serve the next. The workspace of a transformer decoder's
// step is mostly buffers of 64 KiB to 1 MiB, 5.5 MB in all: its first call spent 25 ms faulting them
// in 4 KiB pages, 13 ms with the pages made in the mapping call (5 us a page there, and the first
// touch of each still cost about as much again), against a few hundred microseconds for each huge page.
// Where the kernel gives no huge pages, such requests are mapped with their pages made at once.
constexpr std::size_t populatedThreshold = std::size_t(64) << 10;
constexpr std::size_t sharedPageGranule = std::size_t(32) << 10;
constexpr std::size_t hugePageSize = std::size_t(2) << 20;

// `bytes` of zeroed memory mapped at a huge-page boundary, with the kernel asked to back it with huge
// pages; `length` receives the mapping's length: whole pages, and whole huge pages where that adds less
// than half a huge page (beyond the last whole huge page, memory is faulted in 4 KiB pages). Throws
// std::bad_alloc.
void* mapHugePages(std::size_t bytes, std::size_t& length);
// The same in whole huge pages only, for the buffers of a run: the first write of each 4 KiB page cost
// 8-30 us on the virtual machines we measure on, even when the page had been made ahead, against a few
// hundred microseconds at most for a whole huge page, so a buffer's last part in 4 KiB pages (up to a
// megabyte: 256 of them) could cost more than its huge pages. A huge page is only made when something
// first writes in it, so room a buffer may grow into costs nothing until it is used.
void* mapWholeHugePages(std::size_t bytes, std::size_t& length);
// The same memory as a shared pointer that unmaps it.
std::shared_ptr<void> hugePageMemory(std::size_t bytes);

// Makes sure the huge pages that medium buffers share hold at least `bytes` no buffer uses, with their
// memory made now, and keeps that much when buffers give memory back. Called when a model loads: a
// first call's workspace then finds its pages made (each huge page the system makes anew cost up to
// 3.5 ms on the virtual machines we measure on) rather than making them while it runs.
void keepSharedPagesReady(std::size_t bytes);
// Huge pages made ahead for the large buffers (hugePageThreshold and up): a pool of whole huge pages
// with their memory made, whose pages a buffer moves into its own mapping for the part it is asked for
// (beyond the pages it had, when it grows) rather than having the system make them as they are first
// written (a decoder step's 24 cache outputs, 49 MB, took 75 of its 90 ms so; a first call at a longer
// input, twice a steady call's time). The pool is held by models (each hold matched by one
// releaseLargePagesReady) and given back when the last lets go.
//   keepLargePagesReady(bytes) makes at least `bytes` and holds the pool; false when it could not be
// mapped (it only saves time). Its two halves, for a load that makes the memory on another thread while
// it plans (its own buffers, the weights it packs, must not take memory meant for its first call):
// makeLargePages maps `bytes` in huge pages with their memory made now (null where that fails; `length`
// receives the mapping's length), and keepLargePagesReady(made, ...) holds the pool and adds `made` to
// it, or gives it back when the pool holds `bytes` already.
//   addLargePagesReady adds `made` unless the pool holds `bytes` already (or nothing holds the pool);
// largePagesReady gives the bytes in the pool.
bool keepLargePagesReady(std::size_t bytes);
void releaseLargePagesReady();
void* makeLargePages(std::size_t bytes, std::size_t& length);
void keepLargePagesReady(void* made, std::size_t length, std::size_t bytes);
void addLargePagesReady(void* made, std::size_t length, std::size_t bytes);
std::size_t largePagesReady();
// Whether medium buffers take granules of shared huge pages (the kernel gives transparent huge pages).
bool sharedPagesUsable();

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
