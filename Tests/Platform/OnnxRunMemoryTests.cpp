// The memory of a run's values: blocks taken when a value is made and given back when it is no longer
// read, reused by later values of their size in this run and the next, idle memory held near what the
// values need at once, and a bound refused before anything is allocated.
#include "Platform/ML/Onnx/KernelFailure.hpp"
#include "Platform/ML/Onnx/RunMemory.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace {

using platform::onnxengine::Buffer;
using platform::onnxengine::Dims;
using platform::onnxengine::KernelFailure;
using platform::onnxengine::MemoryBound;
using platform::onnxengine::RunMemory;

constexpr std::size_t runMemoryMiB = std::size_t(1) << 20;

// One step of a simulated run: value `value` is made with `bytes`, or (bytes 0) let go; an output is
// handed to the caller when the run has ended rather than reclaimed.
struct RunMemoryStep {
    int value;
    std::size_t bytes;
    bool output = false;
};

struct SimulatedRun {
    std::vector<const void*> memoryOf;  // each value's memory
    std::vector<Buffer> handed;         // the outputs' memory, now the caller's
};

// Runs `steps` under `bound` on `memory` with one holder per value, as the executor and the model do:
// the memory of outputs the caller let go (`givenBack`) joins the idle memory first, and the outputs are
// handed over once the run has ended.
SimulatedRun runSteps(RunMemory& memory, std::deque<Buffer>& holders, const std::vector<RunMemoryStep>& steps,
                      const MemoryBound& bound = {}, std::vector<Buffer> givenBack = {}) {
    SimulatedRun run;
    run.memoryOf.assign(holders.size(), nullptr);
    for (Buffer& buffer : givenBack) memory.adopt(std::move(buffer));
    for (Buffer& holder : holders) memory.reclaim(holder);
    memory.begin(bound);
    for (const RunMemoryStep& step : steps) {
        Buffer& holder = holders[static_cast<std::size_t>(step.value)];
        if (step.bytes == 0) {
            memory.reclaim(holder);
            continue;
        }
        const Dims shape{static_cast<std::int64_t>(step.bytes / 4)};
        run.memoryOf[static_cast<std::size_t>(step.value)] = memory.provide(holder, step.bytes, &shape);
        EXPECT_GE(holder.capacity(), step.bytes);
    }
    memory.end();
    for (const RunMemoryStep& step : steps) {
        if (step.output) run.handed.push_back(memory.surrender(holders[static_cast<std::size_t>(step.value)]));
    }
    return run;
}

// A transformer layer's pattern, twice over: projections, a large score matrix and its softmax (both let
// go once read), an output, then the same again; and a vocoder's stages, each several times larger than
// the last.
const std::vector<RunMemoryStep>& layersAndStages() {
    static const std::vector<RunMemoryStep> steps = [] {
        std::vector<RunMemoryStep> made;
        int value = 0;
        int previous = -1;
        for (int layer = 0; layer < 2; ++layer) {
            const int q = value++, k = value++, scores = value++, soft = value++, out = value++;
            made.push_back({q, 3 * runMemoryMiB});
            made.push_back({k, 3 * runMemoryMiB});
            if (previous >= 0) made.push_back({previous, 0});
            made.push_back({scores, 72 * runMemoryMiB});
            made.push_back({q, 0});
            made.push_back({k, 0});
            made.push_back({soft, 72 * runMemoryMiB});
            made.push_back({scores, 0});
            made.push_back({out, 3 * runMemoryMiB});
            made.push_back({soft, 0});
            previous = out;
        }
        for (std::size_t stage = 1; stage <= 4; ++stage) {
            const int next = value++;
            made.push_back({next, stage * stage * 4 * runMemoryMiB});
            made.push_back({previous, 0});
            previous = next;
        }
        return made;
    }();
    return steps;
}

int valueCount(const std::vector<RunMemoryStep>& steps) {
    int count = 0;
    for (const RunMemoryStep& step : steps) count = std::max(count, step.value + 1);
    return count;
}

// The most the values hold at once, counted from the steps.
std::size_t peakOf(const std::vector<RunMemoryStep>& steps) {
    std::vector<std::size_t> alive(static_cast<std::size_t>(valueCount(steps)), 0);
    std::size_t now = 0, peak = 0;
    for (const RunMemoryStep& step : steps) {
        std::size_t& held = alive[static_cast<std::size_t>(step.value)];
        now = now - held + step.bytes;
        held = step.bytes;
        peak = std::max(peak, now);
    }
    return peak;
}

TEST(OnnxRunMemory, ARunKeepsWhatItsValuesNeedAtOnceAndLaterRunsOfItsShapesMakeNothing) {
    const auto& steps = layersAndStages();
    RunMemory memory;
    std::deque<Buffer> holders(static_cast<std::size_t>(valueCount(steps)));
    runSteps(memory, holders, steps);
    // What is kept stays within a quarter (and a few megabytes) of the peak, though the sum of all values
    // is many times it.
    const std::size_t peak = peakOf(steps);
    const std::size_t kept = peak + peak / 4 + (std::size_t(8) << 20);
    EXPECT_LE(memory.inUse() + memory.idle(), kept);
    EXPECT_FALSE(memory.followsPlan());

    // The next run follows the plan its requests gave; from then on a run makes no block, each value
    // has the memory it had, and the memory stays within the same bound.
    const auto second = runSteps(memory, holders, steps).memoryOf;
    EXPECT_TRUE(memory.followsPlan());
    EXPECT_LE(memory.inUse() + memory.idle(), kept);
    const std::size_t made = memory.blocksMade();
    for (int run = 0; run < 3; ++run) {
        const auto again = runSteps(memory, holders, steps).memoryOf;
        EXPECT_TRUE(memory.followsPlan());
        EXPECT_EQ(memory.blocksMade(), made) << "run " << run;
        EXPECT_EQ(again, second) << "run " << run;
    }

    // Longer inputs (every value a third larger) leave the plan for blocks as they come, and plan again.
    std::vector<RunMemoryStep> longer = steps;
    for (RunMemoryStep& step : longer) step.bytes = step.bytes / 3 * 4;
    runSteps(memory, holders, longer);
    EXPECT_FALSE(memory.followsPlan());
    const std::size_t longerPeak = peakOf(longer);
    EXPECT_LE(memory.inUse() + memory.idle(), longerPeak + longerPeak / 4 + (std::size_t(8) << 20));
    runSteps(memory, holders, longer);
    EXPECT_TRUE(memory.followsPlan());
}

TEST(OnnxRunMemory, AValueTakesNoBlockFarLargerThanItAndIdleBlocksGoWhenMemoryWouldGrowPastTheNeed) {
    RunMemory memory;
    std::deque<Buffer> holders(4);
    memory.begin({});
    const Dims large{16 << 18};
    memory.provide(holders[0], 64 * runMemoryMiB, &large);
    memory.reclaim(holders[0]);
    // A value of 4 MiB beside an idle 64 MiB block: a block of its own, which a value long alive would
    // otherwise keep from the large values after it. One of 40 MiB takes the large block.
    const Dims small{1 << 20};
    memory.provide(holders[1], 4 * runMemoryMiB, &small);
    EXPECT_LT(holders[1].capacity(), 8 * runMemoryMiB);
    EXPECT_EQ(memory.blocksMade(), 2u);
    const Dims medium{10 << 20};
    memory.provide(holders[3], 40 * runMemoryMiB, &medium);
    EXPECT_GE(holders[3].capacity(), 64 * runMemoryMiB);
    EXPECT_EQ(memory.blocksMade(), 2u);
    memory.reclaim(holders[1]);
    memory.reclaim(holders[3]);
    // A value larger than any before: the idle blocks go first, so that the memory stays near the need.
    const Dims larger{64 << 18};
    memory.provide(holders[2], 256 * runMemoryMiB, &larger);
    EXPECT_EQ(memory.idle(), 0u);
    EXPECT_LE(memory.inUse(), 256 * runMemoryMiB + 256 * runMemoryMiB / 8 + (std::size_t(2) << 20));
}

TEST(OnnxRunMemory, PassingTheBoundIsRefusedBeforeAllocatingAndLeavesTheRunAsItWas) {
    RunMemory memory;
    std::deque<Buffer> holders(3);
    MemoryBound bound;
    bound.bytes = static_cast<std::int64_t>(10 * runMemoryMiB);
    bound.configured = true;
    memory.begin(bound);
    const Dims six{6 << 18};
    memory.provide(holders[0], 6 * runMemoryMiB, &six);
    const std::size_t made = memory.blocksMade();
    try {
        memory.provide(holders[1], 6 * runMemoryMiB, &six);
        ADD_FAILURE() << "provided";
    } catch (const KernelFailure& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "an output of [1572864] (6291456 bytes) would bring what the run holds at once to 12582912 bytes, more than this "
                  "model may hold at once (10485760 bytes, set by MLModelConfiguration::memoryLimitBytes)");
    }
    EXPECT_EQ(memory.blocksMade(), made);
    EXPECT_EQ(holders[1].data(), nullptr);
    EXPECT_EQ(memory.held(), static_cast<std::int64_t>(6 * runMemoryMiB));
    // Scratch is held to the bound too; once the first value is let go, both fit in turn.
    EXPECT_THROW(memory.provide(holders[2], 5 * runMemoryMiB, nullptr), KernelFailure);
    memory.reclaim(holders[0]);
    memory.provide(holders[1], 6 * runMemoryMiB, &six);
    EXPECT_EQ(memory.held(), static_cast<std::int64_t>(6 * runMemoryMiB));
    EXPECT_EQ(memory.blocksMade(), made) << "the block let go serves the next value of its size";
}

// A bound on what the process maps (an address-space or data limit) of `bytes`.
MemoryBound mappedBound(std::size_t bytes) {
    MemoryBound bound;
    bound.bytes = static_cast<std::int64_t>(bytes);
    bound.mapped = true;
    return bound;
}

// Under a limit on what the process maps, what the plan keeps idle (its slots' blocks) goes back before
// a request is refused, and a slot whose block was handed out makes its new one for the request that
// asks, not at the slot's size, when only that fits. A refusal names the request's own bytes and the
// total it compared with the bound.
TEST(OnnxRunMemory, UnderAMappedBoundIdleMemoryGoesBackFirstAndARefusalNamesWhatItCompared) {
    RunMemory memory;
    std::deque<Buffer> holders(4);
    // A first run, unbounded: a 64 MiB output handed to the caller, and two 32 MiB values at once.
    runSteps(memory, holders, {{0, 64 * runMemoryMiB, true}, {1, 32 * runMemoryMiB}, {2, 32 * runMemoryMiB}, {1, 0}, {2, 0}});
    ASSERT_GE(memory.idle(), 64 * runMemoryMiB) << "the plan keeps the two values' blocks";

    // Under 48 MiB: the output's slot has no block, and its request is 8 MiB; the plan's idle 64 MiB and
    // a block of the slot's 64 MiB would not fit, the request alone does; so does a 32 MiB value beside it.
    const Dims eight{2 << 20}, thirtyTwo{8 << 20};
    memory.reclaim(holders[0]);
    memory.begin(mappedBound(48 * runMemoryMiB));
    EXPECT_NO_THROW(memory.provide(holders[0], 8 * runMemoryMiB, &eight));
    EXPECT_NO_THROW(memory.provide(holders[1], 32 * runMemoryMiB, &thirtyTwo));
    EXPECT_LE(memory.inUse() + memory.idle(), 48 * runMemoryMiB);
    // A third value of 6 MiB does not fit: not its bytes beside the values' (46 MiB in all), but the block
    // it needs beside the run's (two of 8 and 32 MiB, mapped in whole huge pages). Refused with the
    // figures compared: its own bytes, and the memory the run's blocks would map.
    const Dims six{6 << 18};
    try {
        memory.provide(holders[2], 6 * runMemoryMiB, &six);
        ADD_FAILURE() << "provided";
    } catch (const KernelFailure& failure) {
        const std::string text = failure.what();
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(^an output of \[1572864\] \(6291456 bytes\) would bring what the run )"
                                                              R"(holds at once to ([0-9]+) bytes, more than this model may hold at once )"
                                                              R"(\(50331648 bytes)")))
            << text;
        EXPECT_EQ(std::stoull(match[1]), memory.inUse() + memory.idle() + Buffer::mappedFor(6 * runMemoryMiB)) << text;
        EXPECT_GT(std::stoull(match[1]), 48 * runMemoryMiB) << text;
    }
    // Values beyond the bound are refused with their own sum.
    try {
        memory.provide(holders[2], 32 * runMemoryMiB, &thirtyTwo);
        ADD_FAILURE() << "provided";
    } catch (const KernelFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("(33554432 bytes) would bring what the run holds at once to 75497472 bytes"), std::string::npos)
            << failure.what();
    }
    memory.release();
}

// A slot's block that the system refuses at the slot's size, when the request is smaller, is made for the
// request; the run goes on, and the refusal of memory names the request's bytes.
TEST(OnnxRunMemory, ASlotsBlockTheSystemRefusesAtTheSlotsSizeIsMadeForTheRequest) {
    struct Reset {
        ~Reset() { platform::onnxengine::failBufferRequestsFrom(0); }
    } reset;
    RunMemory memory;
    std::deque<Buffer> holders(2);
    runSteps(memory, holders, {{0, 64 * runMemoryMiB, true}});
    memory.reclaim(holders[0]);
    memory.begin({});
    ASSERT_TRUE(memory.followsPlan());
    platform::onnxengine::failBufferRequestsFrom(32 * runMemoryMiB);
    const Dims four{1 << 20};
    EXPECT_NO_THROW(memory.provide(holders[0], 4 * runMemoryMiB, &four));
    EXPECT_GE(holders[0].capacity(), 4 * runMemoryMiB);
    const Dims forty{10 << 20};
    try {
        memory.provide(holders[1], 40 * runMemoryMiB, &forty);
        ADD_FAILURE() << "provided";
    } catch (const KernelFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), "the system gave no memory for an output of [10485760] (41943040 bytes) while the run held 4194304 bytes");
    }
    memory.release();
}

// Idle memory beyond what the next run's plan takes goes back when a run ends, not when the next begins:
// after long inputs, a short one keeps idle only what its own values need (its output still holds the
// block it was computed in until the next run), and from the next run on, what its plan takes.
TEST(OnnxRunMemory, IdleMemoryBeyondWhatTheNextRunTakesGoesBackWhenARunEnds) {
    const auto& steps = layersAndStages();
    RunMemory memory;
    std::deque<Buffer> holders(static_cast<std::size_t>(valueCount(steps)));
    runSteps(memory, holders, steps);
    runSteps(memory, holders, steps);
    std::vector<RunMemoryStep> shorter = steps;
    for (RunMemoryStep& step : shorter) step.bytes /= 8;
    const std::size_t peak = peakOf(shorter);
    runSteps(memory, holders, shorter);
    EXPECT_LE(memory.idle(), 2 * peak) << "the long inputs' blocks stayed idle";
    runSteps(memory, holders, shorter);
    const std::size_t kept = memory.inUse() + memory.idle();
    EXPECT_LE(kept, 2 * peak + (std::size_t(16) << 20));
    const std::size_t made = memory.blocksMade();
    runSteps(memory, holders, shorter);
    EXPECT_TRUE(memory.followsPlan());
    EXPECT_EQ(memory.blocksMade(), made);
    EXPECT_EQ(memory.inUse() + memory.idle(), kept);
}

// Outputs handed to the caller and given back serve their slots in the next run, whatever room their
// blocks were made with: a decoder step handing out 24 caches of 2.05 MB (each in a block of 4 MB: an
// eighth of room, whole huge pages) makes no block at each step.
TEST(OnnxRunMemory, OutputsGivenBackServeTheirSlotsAndAStepOfPlannedShapesMakesNoBlock) {
    constexpr std::size_t cache = 2052096;  // [1, 16, 501, 64] floats
    RunMemory memory;
    std::deque<Buffer> holders(5);
    const std::vector<RunMemoryStep> step{{0, 8 * runMemoryMiB}, {1, cache, true}, {2, cache, true}, {0, 0}, {3, cache, true}, {4, 32768, true}};
    std::vector<Buffer> handed;
    auto run = [&] { handed = runSteps(memory, holders, step, {}, std::move(handed)).handed; };
    run();
    run();
    const std::size_t made = memory.blocksMade();
    for (int time = 0; time < 3; ++time) {
        run();
        EXPECT_TRUE(memory.followsPlan());
        EXPECT_EQ(memory.blocksMade(), made) << "step " << time;
    }
}

}  // namespace
