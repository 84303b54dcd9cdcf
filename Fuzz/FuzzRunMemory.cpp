// The memory of the graph engine's runs (RunMemory), driven directly: runs of requests for values and
// scratch, values let go, outputs handed to the caller (and their memory given back later), runs that
// fail, plans followed and dropped, under no bound, a bound on what is held, or a bound on what is
// mapped, with the system refusing memory from some size on.
//
// Property: a request either gets memory of at least its size that no other holder has (written whole
// and read back intact while it is held), or is refused with KernelFailure leaving what is held as it
// was; a refusal by the bound names the request's bytes and a total above the bound; what is held is
// the sum of what the holders asked; under a bound a request is never given memory that brings what
// is held past it, and under a mapped bound a new block never brings the run's memory past it.
#include "FuzzSupport.hpp"

#include "Platform/ML/Onnx/KernelFailure.hpp"
#include "Platform/ML/Onnx/RunMemory.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::onnxengine;

namespace {

constexpr std::size_t runMemoryFuzzHolders = 6;
// Sizes a request takes: the heap, populated pages, shared huge-page granules, whole huge pages.
constexpr std::size_t runMemoryFuzzSizes[] = {0, 1, 200, 4096, 70000, 300000, std::size_t(1) << 20, 3u << 20, 5u << 20};

// What the fuzzer believes of one holder.
struct RunMemoryFuzzHolder {
    Buffer buffer;
    std::size_t asked = 0;  // 0: holds nothing of the run's
    std::uint8_t pattern = 0;
};

std::uint8_t runMemoryFuzzPattern(std::size_t holder, std::size_t serial) { return static_cast<std::uint8_t>(1 + (holder * 37 + serial * 11) % 251); }

void runMemoryFuzzCheckHeld(const RunMemory& memory, const std::array<RunMemoryFuzzHolder, runMemoryFuzzHolders>& holders) {
    std::int64_t sum = 0;
    for (const RunMemoryFuzzHolder& holder : holders) {
        sum += static_cast<std::int64_t>(holder.asked);
        if (holder.asked == 0) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(holder.buffer.data());
        FUZZ_EXPECT(bytes != nullptr && holder.buffer.capacity() >= holder.asked, "a holder lost its memory");
        for (std::size_t at : {std::size_t(0), holder.asked / 2, holder.asked - 1}) {
            FUZZ_EXPECT(bytes[at] == holder.pattern, "a holder's memory was written by another");
        }
    }
    FUZZ_EXPECT(memory.held() == sum, "what is held is not the sum of what the holders asked: " + std::to_string(memory.held()) +
                                          " against " + std::to_string(sum));
}

// The figures of a refusal by the bound: "(B bytes) would bring what the run holds at once to T bytes,
// more than this model may hold at once (L bytes".
void runMemoryFuzzCheckRefusal(const std::string& text, std::size_t asked, std::int64_t bound) {
    const std::string lead = " bytes) would bring what the run holds at once to ";
    const std::size_t at = text.find(lead);
    if (at == std::string::npos) {
        FUZZ_EXPECT(text.rfind("the system gave no memory for ", 0) == 0, "a refusal of another kind: " + text);
        FUZZ_EXPECT(text.find("(" + std::to_string(asked) + " bytes) while the run held ") != std::string::npos,
                    "the system's refusal names other bytes than asked: " + text);
        return;
    }
    const std::size_t open = text.rfind('(', at);
    FUZZ_EXPECT(open != std::string::npos && text.substr(open + 1, at - open - 1) == std::to_string(asked),
                "the refusal names other bytes than asked: " + text);
    const long long total = std::stoll(text.substr(at + lead.size()));
    FUZZ_EXPECT(bound >= 0 && total > bound, "the refusal's total is within the bound: " + text);
    FUZZ_EXPECT(text.find("more than this model may hold at once (" + std::to_string(bound) + " bytes") != std::string::npos,
                "the refusal names another bound: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader input(data, size);
    RunMemory memory;
    std::array<RunMemoryFuzzHolder, runMemoryFuzzHolders> holders;
    std::vector<Buffer> handedOut;  // outputs the caller holds
    std::size_t serial = 0;
    struct Reset {
        ~Reset() { failBufferRequestsFrom(0); }
    } reset;

    for (int run = 0; run < 8 && !input.empty(); ++run) {
        // What the last run left goes back first, as the executor does.
        for (RunMemoryFuzzHolder& holder : holders) {
            memory.reclaim(holder.buffer);
            holder.asked = 0;
        }
        MemoryBound bound;
        switch (input.below(3)) {
            case 0: break;
            case 1:
                bound.bytes = static_cast<std::int64_t>(input.below(8192)) << 10;
                bound.configured = true;
                break;
            default:
                bound.bytes = static_cast<std::int64_t>(input.below(8192)) << 10;
                bound.mapped = true;
                break;
        }
        // Memory of outputs the caller let go joins the idle memory.
        while (!handedOut.empty() && input.flag()) {
            memory.adopt(std::move(handedOut.back()));
            handedOut.pop_back();
        }
        memory.begin(bound);
        const int steps = 1 + static_cast<int>(input.below(24));
        bool failed = false;
        for (int step = 0; step < steps && !failed; ++step) {
            const std::uint8_t operation = input.byte();
            const std::size_t which = input.below(runMemoryFuzzHolders);
            RunMemoryFuzzHolder& holder = holders[which];
            switch (operation % 6) {
                case 0:
                case 1: {
                    const std::size_t asked = runMemoryFuzzSizes[input.below(std::size(runMemoryFuzzSizes))];
                    const bool scratch = input.flag();
                    const Dims shape{static_cast<std::int64_t>(asked)};
                    const std::size_t blocks = memory.blocksMade();
                    const std::int64_t heldBefore = memory.held();
                    try {
                        void* given = memory.provide(holder.buffer, asked, scratch ? nullptr : &shape);
                        FUZZ_EXPECT(given == holder.buffer.data() && given != nullptr, "the memory given is not the holder's");
                        FUZZ_EXPECT(holder.buffer.capacity() >= asked, "less memory than asked");
                        holder.asked = asked;
                        holder.pattern = runMemoryFuzzPattern(which, ++serial);
                        if (asked > 0) std::memset(given, holder.pattern, asked);
                        if (bound.bytes >= 0) FUZZ_EXPECT(memory.held() <= bound.bytes, "what is held passed the bound");
                        if (bound.mapped && memory.blocksMade() != blocks) {
                            FUZZ_EXPECT(memory.inUse() + memory.idle() <= static_cast<std::size_t>(bound.bytes),
                                        "a new block brought the run's memory past the mapped bound");
                        }
                    } catch (const KernelFailure& failure) {
                        // The holder keeps memory of this run that held the request (asked again in one
                        // node); memory too small went back before the refusal.
                        if (holder.buffer.data() == nullptr) {
                            FUZZ_EXPECT(memory.held() == heldBefore - static_cast<std::int64_t>(holder.asked), "a refusal changed what is held");
                            holder.asked = 0;
                        } else {
                            FUZZ_EXPECT(memory.held() == heldBefore, "a refusal changed what is held");
                        }
                        runMemoryFuzzCheckRefusal(failure.what(), asked, bound.bytes);
                    }
                    break;
                }
                case 2:
                    memory.reclaim(holder.buffer);
                    holder.asked = 0;
                    FUZZ_EXPECT(holder.buffer.data() == nullptr, "a holder kept memory it gave back");
                    break;
                case 3:
                    // An output handed to the caller: no longer the run's.
                    if (holder.asked > 0) {
                        handedOut.push_back(memory.surrender(holder.buffer));
                        holder.asked = 0;
                        if (handedOut.size() > 4) handedOut.erase(handedOut.begin());
                    }
                    break;
                case 4:
                    // The system refuses memory from some size on (or again gives it).
                    failBufferRequestsFrom(input.flag() ? 0 : runMemoryFuzzSizes[1 + input.below(std::size(runMemoryFuzzSizes) - 1)]);
                    break;
                default:
                    failed = input.below(4) == 0;  // the run fails here
                    break;
            }
            runMemoryFuzzCheckHeld(memory, holders);
        }
        if (failed) {
            for (RunMemoryFuzzHolder& holder : holders) {
                memory.reclaim(holder.buffer);
                holder.asked = 0;
            }
            memory.release();
        } else {
            memory.end();
        }
        runMemoryFuzzCheckHeld(memory, holders);
    }
    for (RunMemoryFuzzHolder& holder : holders) memory.reclaim(holder.buffer);
    return 0;
}
