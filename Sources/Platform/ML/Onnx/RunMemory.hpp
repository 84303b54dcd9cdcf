#pragma once
// The memory of a run's values and of its kernels' larger scratch. A value takes a block when its node
// makes it and gives it back once its last reader has run (scratch when its node ends); the blocks given
// back serve what is made after them. What a run keeps is therefore what its values need at once, not
// the sum of the largest value each planned buffer ever held.
//
// A run whose sizes are new takes blocks as they come (the smallest idle block that holds a request,
// else a new one), keeping its idle memory near what its values need. Its requests (sizes, and when
// each was made and let go) then give a plan: every request a slot, requests whose lives overlap in
// different slots, the largest placed first, each into the smallest slot free over its life (or a new
// one). Later runs whose requests fit their slots take exactly those, so that a run with the shapes of
// an earlier one allocates nothing; a request that does not fit ends the plan for the rest of that run,
// and the run plans again. When a run ends, idle blocks that no slot of the plan takes go back to the
// system; under a bound, idle memory goes back before a request is refused.
#include "Platform/ML/Onnx/Dims.hpp"
#include "Platform/ML/Onnx/Tensor.hpp"
#include "Platform/ProcessMemory.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::onnxengine {

// What a run (or a load) may hold at once.
struct MemoryBound {
    std::int64_t bytes = -1;  // below 0: none
    // A bound on the process's memory as a whole (an address-space or data limit, what the process maps,
    // resident or not; a control group's, what it is charged): new blocks then take no room ahead, and
    // what the run's blocks map is held to it as well as what its values ask.
    bool mapped = false;
    // Set by the model's configuration rather than by what the process can have (`machine`).
    bool configured = false;
    ProcessMemory::Bound machine;

    // What sets it, for messages (made only when asked: a bound is taken for every prediction).
    std::string source() const;
};

class RunMemory {
public:
    RunMemory() = default;
    RunMemory(const RunMemory&) = delete;
    RunMemory& operator=(const RunMemory&) = delete;

    // Starts a run with nothing held but `elsewhere` bytes (values held outside this memory, counted
    // against the bound: what loading evaluated ahead and still keeps). `bound`: what the run's values
    // and scratch may hold at once, and its memory (held and idle) may take. Every holder must have been
    // reclaimed or surrendered since the last run.
    void begin(MemoryBound bound, std::int64_t elsewhere = 0);
    // After a run that failed: its memory goes back to the system, and the plan with it.
    void release();
    // Ends the run: a run that did not follow a plan makes one from its requests, and idle blocks that
    // no slot of the plan takes go back to the system.
    void end();

    // Memory for `bytes` in `holder`, whose earlier memory (if any, and too small) goes back first.
    // Throws KernelFailure, before anything is allocated, when what is held would pass the bound (under
    // a mapped bound, also when what the run's blocks map would, once its idle blocks are given back),
    // or when the system has no memory for it; the message gives `bytes` and the total compared with
    // the bound. `shape` names the output (null: a kernel's scratch). Contents unspecified.
    void* provide(Buffer& holder, std::size_t bytes, const Dims* shape);
    // `holder`'s memory back to the run's idle memory; nothing when it has none from here.
    void reclaim(Buffer& holder);
    // Memory from elsewhere (an output's buffer the caller let go) joins the idle blocks.
    void adopt(Buffer block);
    // `holder`'s memory leaves the run's (an output handed to a caller): no longer counted or reused.
    Buffer surrender(Buffer& holder);

    std::int64_t bound() const { return bound_.bytes; }
    std::int64_t held() const { return held_; }             // bytes asked by what holds memory now
    std::int64_t peakHeld() const { return peakHeld_; }     // the most held at once in this run
    std::size_t inUse() const { return inUse_; }            // memory of the blocks given out
    std::size_t idle() const;                               // memory of the blocks not given out
    std::size_t blocksMade() const { return blocksMade_; }  // new blocks taken from the system, ever
    bool followsPlan() const { return planned_; }           // the run so far takes the blocks its plan gives

private:
    struct Request {
        std::size_t bytes;
        std::int64_t made;
        std::int64_t letGo;  // INT64_MAX while held
    };
    struct Given {
        const void* data;
        std::int64_t bytes;  // as asked
        int request;         // index into requests_
        int slot;            // the plan's slot it came from, or -1
    };
    struct Slot {
        std::size_t size = 0;  // the largest request it serves
        Buffer block;          // while no request holds it
        bool busy = false;
    };

    // Throws the refusal of `bytes` asked, with `total` the figure compared with the bound.
    [[noreturn]] void refuse(std::size_t bytes, std::int64_t total, const Dims* shape) const;
    // `holder` takes the smallest idle block of at least `bytes` that fits it, else a new one (an idle
    // block too small grown into it when that keeps its pages), idle blocks going first where the memory
    // would pass what the run needs or the bound. `asked` (at most `bytes`): what the request needs, the
    // figure of a refusal and the least a new block may have where `bytes` does not fit.
    void takeBlock(Buffer& holder, std::size_t bytes, std::size_t asked, const Dims* shape);
    void grow(Buffer& holder, std::size_t bytes, std::size_t asked, const Dims* shape);
    std::size_t trim(std::size_t bytes, std::size_t limit, std::size_t keep);
    std::size_t retention(std::size_t bytes) const;
    // The plan's idle blocks go back to the system; its slots make them again when asked.
    void dropSlotBlocks();
    // Slots without a block take the idle blocks that hold them; the other idle blocks go back.
    void keepForPlan();
    void record(Buffer& holder, std::int64_t asked, int slot);
    // Stops following the plan: its idle blocks join the idle memory.
    void dropPlan();
    void makePlan();

    MemoryBound bound_;
    std::int64_t held_ = 0;
    std::int64_t peakHeld_ = 0;
    std::size_t inUse_ = 0;
    std::size_t idle_ = 0;  // of idleBlocks_
    std::size_t peakInUse_ = 0;
    std::size_t lastPeakInUse_ = 0;
    std::size_t blocksMade_ = 0;
    std::int64_t clock_ = 0;
    bool planned_ = false;
    std::vector<Buffer> idleBlocks_;  // oldest first
    std::vector<Given> given_;
    std::vector<Request> requests_;   // this run's, in order
    std::vector<int> plan_;           // per request of a run: its slot
    std::vector<Slot> slots_;
    std::vector<std::size_t> order_;  // begin()'s order of the slots
};

}  // namespace platform::onnxengine
