// The memory a run works in: buffers that grow with room ahead and map large requests in huge pages,
// and outputs handed to the caller in the engine's own buffers, whose memory comes back when the caller
// lets go of them.
#include "OnnxTestSupport.hpp"

#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/Onnx/Tensor.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace {

using platform::onnxengine::Buffer;
using platform::onnxengine::hugePageSize;
using platform::onnxengine::hugePageThreshold;

std::uintptr_t address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// Whether a request of the whole capacity keeps the buffer's memory, with the vector (64 bytes) past it
// still the buffer's, as vector loops that read a little past their data need. The bytes are written, so
// a buffer short of them shows under the address sanitizer (heap memory); the mapped buffers' lengths
// are checked against their capacities where they are made (a mapping ends at a page, and the page
// after it may be no one's).
bool keepsAVectorPastItsCapacity(Buffer& buffer) {
    void* before = buffer.data();
    if (buffer.reserve(buffer.capacity()) != before) return false;
    std::memset(static_cast<char*>(before) + buffer.capacity(), 0x7e, 64);
    return true;
}

TEST(OnnxBuffer, LargeRequestsTakeWholeHugePagesAndGrowingLeavesRoom) {
    Buffer buffer;
    void* small = buffer.reserve(1000);
    EXPECT_EQ(address(small) % 64, 0u);
    EXPECT_GE(buffer.capacity(), 1000u);
    EXPECT_TRUE(keepsAVectorPastItsCapacity(buffer));
    EXPECT_LT(buffer.capacity(), hugePageThreshold);

    // A request within the capacity keeps the memory.
    EXPECT_EQ(buffer.reserve(buffer.capacity()), small);

    // A medium request takes whole pages (granules of the shared huge pages).
    Buffer medium;
    void* pages = medium.reserve(platform::onnxengine::populatedThreshold + 100);
    EXPECT_EQ(address(pages) % 4096, 0u);
    EXPECT_EQ((medium.capacity() + 64) % 4096, 0u);
    EXPECT_GE(medium.capacity(), platform::onnxengine::populatedThreshold + 100);
    std::memset(pages, 0x33, medium.capacity() + 64);
    EXPECT_TRUE(keepsAVectorPastItsCapacity(medium));

    // Past the threshold: mapped at a huge-page boundary, every byte writable.
    const std::size_t large = 3 * hugePageSize + 12345;
    void* mapped = buffer.reserve(large);
    EXPECT_EQ(address(mapped) % hugePageSize, 0u);
    EXPECT_EQ((buffer.capacity() + 64) % 4096, 0u);
    // Growing from the small buffer, it took an eighth more than asked.
    EXPECT_GE(buffer.capacity(), large + large / 8);
    std::memset(mapped, 0x5a, buffer.capacity() + 64);
    EXPECT_EQ(static_cast<unsigned char*>(mapped)[buffer.capacity() - 1], 0x5a);

    // A little more than before (the next step of a growing cache) fits without moving.
    EXPECT_EQ(buffer.reserve(large + large / 16), mapped);

    // A fresh buffer takes what it is asked, with no room ahead, in whole huge pages (the first write of
    // each 4 KiB page would cost more than a huge page's).
    Buffer fresh;
    fresh.reserve(large);
    EXPECT_EQ(fresh.capacity(), 4 * hugePageSize - 64);
    Buffer almost;
    almost.reserve(hugePageSize + hugePageSize * 3 / 4);
    EXPECT_EQ(almost.capacity(), 2 * hugePageSize - 64);
    EXPECT_TRUE(keepsAVectorPastItsCapacity(fresh));
    EXPECT_TRUE(keepsAVectorPastItsCapacity(almost));
    EXPECT_TRUE(keepsAVectorPastItsCapacity(buffer));

    // Moved from, a buffer is empty.
    Buffer taken(std::move(fresh));
    EXPECT_EQ(fresh.capacity(), 0u);
    EXPECT_EQ(fresh.data(), nullptr);
    EXPECT_GE(taken.capacity(), large);
}

TEST(OnnxBuffer, MemoryForInputLengthsTakesRoomFromTheStart) {
    // Large (huge pages): the first request leaves an eighth more, every byte of it writable, and a
    // request within it keeps the memory; smaller ones take room when they grow.
    for (const std::size_t asked : {hugePageThreshold + 100, 3 * hugePageSize + 12345}) {
        SCOPED_TRACE(asked);
        Buffer buffer;
        void* memory = buffer.reserveWithRoom(asked);
        EXPECT_EQ(address(memory) % 64, 0u);
        EXPECT_GE(buffer.capacity(), asked + asked / 8);
        std::memset(memory, 0x21, buffer.capacity() + 64);
        EXPECT_EQ(buffer.reserveWithRoom(asked + asked / 8), memory);
        EXPECT_EQ(buffer.reserve(asked + asked / 10), memory);
        EXPECT_TRUE(keepsAVectorPastItsCapacity(buffer));
        // Past the room it grows, again with room ahead.
        void* grown = buffer.reserveWithRoom(buffer.capacity() + 1);
        EXPECT_NE(grown, nullptr);
        std::memset(grown, 0x43, buffer.capacity() + 64);
    }
}

// Whether every 4 KiB page of [memory, memory + bytes) is resident, asked of the kernel without
// touching it.
bool resident(const void* memory, std::size_t bytes) {
    const std::size_t page = 4096;
    const auto begin = address(memory) / page * page;
    const std::size_t pages = (address(memory) + bytes - begin + page - 1) / page;
    std::vector<unsigned char> states(pages);
    if (mincore(reinterpret_cast<void*>(begin), pages * page, states.data()) != 0) return false;
    return std::all_of(states.begin(), states.end(), [](unsigned char state) { return (state & 1) != 0; });
}

TEST(OnnxBuffer, MediumBuffersShareMadePagesAndGiveThemBack) {
    using platform::onnxengine::populatedThreshold;
    using platform::onnxengine::sharedPageGranule;
    if (!platform::onnxengine::sharedPagesUsable()) GTEST_SKIP() << "the kernel gives no transparent huge pages";
    // Made at load: the memory the next medium buffers get is resident before anything writes it.
    platform::onnxengine::keepSharedPagesReady(2 * hugePageSize);
    std::vector<Buffer> buffers(6);
    const std::size_t sizes[] = {populatedThreshold, 300000, hugePageThreshold - 200, 100000, 131072 + 16384, 700000};
    for (std::size_t index = 0; index < buffers.size(); ++index) {
        void* memory = buffers[index].reserve(sizes[index]);
        EXPECT_EQ(address(memory) % sharedPageGranule, 0u);
        EXPECT_GE(buffers[index].capacity(), sizes[index]);
        EXPECT_EQ((buffers[index].capacity() + 64) % sharedPageGranule, 0u);
        if (index < 2) {
            EXPECT_TRUE(resident(memory, sizes[index])) << index;
        }
        std::memset(memory, static_cast<int>(index + 1), buffers[index].capacity() + 64);
    }
    // No two buffers overlap: each still holds its own bytes, to the vector past its capacity.
    for (std::size_t index = 0; index < buffers.size(); ++index) {
        const auto* bytes = static_cast<const unsigned char*>(buffers[index].data());
        const std::size_t end = buffers[index].capacity() + 64;
        EXPECT_TRUE(std::all_of(bytes, bytes + end, [&](unsigned char b) { return b == index + 1; })) << index;
    }
    // Memory let go serves the next buffer of that size, where the one before it stays.
    void* given = buffers[1].data();
    buffers[1] = Buffer();
    Buffer next;
    EXPECT_EQ(next.reserve(sizes[1]), given);
    EXPECT_EQ(static_cast<const unsigned char*>(buffers[2].data())[0], 3);
}

// Whether [memory, memory + bytes) is mapped at all (the kernel answers ENOMEM for unmapped pages).
bool mapped(const void* memory, std::size_t bytes) {
    const std::size_t page = 4096;
    const auto begin = address(memory) / page * page;
    const std::size_t pages = (address(memory) + bytes - begin + page - 1) / page;
    std::vector<unsigned char> states(pages);
    return mincore(reinterpret_cast<void*>(begin), pages * page, states.data()) == 0;
}

// Huge pages made ahead (a model's load makes them for its first call, a run for the next longer
// input) move into the large buffers that ask next, for the part they are asked for: their pages are
// there before anything writes them. The pool is kept while a model holds it and given back when the
// last lets go; buffers keep what they took.
TEST(OnnxBuffer, LargeBuffersMovePagesMadeAheadIntoTheirOwn) {
    if (!platform::onnxengine::sharedPagesUsable()) GTEST_SKIP() << "the kernel gives no transparent huge pages";
    // Two models hold the pool; the second finds enough in it, and what it made goes back.
    ASSERT_TRUE(platform::onnxengine::keepLargePagesReady(3 * hugePageSize));
    ASSERT_TRUE(platform::onnxengine::keepLargePagesReady(hugePageSize));
    EXPECT_EQ(platform::onnxengine::largePagesReady(), 3 * hugePageSize);
    Buffer first, second, third;
    const std::size_t firstSize = hugePageSize + 1000, secondSize = hugePageSize / 2 + hugePageThreshold / 2;
    auto* a = static_cast<unsigned char*>(first.reserve(firstSize));
    auto* b = static_cast<unsigned char*>(second.reserve(secondSize));
    EXPECT_EQ(address(a) % hugePageSize, 0u);
    EXPECT_EQ(address(b) % hugePageSize, 0u);
    EXPECT_TRUE(resident(a, firstSize));
    EXPECT_TRUE(resident(b, secondSize));
    EXPECT_EQ(platform::onnxengine::largePagesReady(), 0u);
    // With the pool empty, a buffer's memory is made as it is written.
    auto* c = static_cast<unsigned char*>(third.reserve(2 * hugePageSize));
    EXPECT_FALSE(resident(c, 2 * hugePageSize));
    std::memset(a, 1, first.capacity() + 64);
    std::memset(b, 2, second.capacity() + 64);
    std::memset(c, 3, third.capacity() + 64);
    // A buffer let go gives back its own pages only.
    first = Buffer();
    EXPECT_FALSE(mapped(a, firstSize));
    EXPECT_TRUE(std::all_of(b, b + second.capacity() + 64, [](unsigned char v) { return v == 2; }));
    // What is in the pool stays while a model holds it, and goes with the last.
    ASSERT_TRUE(platform::onnxengine::keepLargePagesReady(hugePageSize));
    platform::onnxengine::releaseLargePagesReady();
    platform::onnxengine::releaseLargePagesReady();
    EXPECT_EQ(platform::onnxengine::largePagesReady(), hugePageSize);
    platform::onnxengine::releaseLargePagesReady();
    EXPECT_EQ(platform::onnxengine::largePagesReady(), 0u);
    Buffer fourth;
    void* d = fourth.reserve(hugePageThreshold);
    EXPECT_FALSE(resident(d, hugePageThreshold));
    EXPECT_TRUE(std::all_of(b, b + second.capacity() + 64, [](unsigned char v) { return v == 2; }));
}

// A buffer growing takes the pages beyond its own whole huge pages from the pool, as far as it goes.
TEST(OnnxBuffer, GrowingBuffersTakeWhatTheyLackFromPagesMadeAhead) {
    if (!platform::onnxengine::sharedPagesUsable()) GTEST_SKIP() << "the kernel gives no transparent huge pages";
    Buffer buffer;
    auto* old = static_cast<unsigned char*>(buffer.reserve(2 * hugePageSize - 4096));
    std::memset(old, 0x5c, 2 * hugePageSize - 4096);
    ASSERT_TRUE(platform::onnxengine::keepLargePagesReady(2 * hugePageSize));
    auto* grown = static_cast<unsigned char*>(buffer.reserve(5 * hugePageSize));
    // Its own page first, then two from the pool: made before anything writes them; the rest is not.
    EXPECT_TRUE(resident(grown, 3 * hugePageSize));
    EXPECT_TRUE(std::all_of(grown, grown + 2 * hugePageSize - 4096, [](unsigned char v) { return v == 0x5c; }));
    EXPECT_FALSE(resident(grown + 3 * hugePageSize, 2 * hugePageSize));
    EXPECT_EQ(platform::onnxengine::largePagesReady(), 0u);
    std::memset(grown, 0x11, buffer.capacity() + 64);
    platform::onnxengine::releaseLargePagesReady();
}

// Medium buffers that need a new chunk of the huge pages they share (a longer input's) take its page
// from those made ahead, as large buffers do, rather than having it made as it is first written.
TEST(OnnxBuffer, NewChunksOfMediumBuffersTakePagesMadeAhead) {
    if (!platform::onnxengine::sharedPagesUsable()) GTEST_SKIP() << "the kernel gives no transparent huge pages";
    ASSERT_TRUE(platform::onnxengine::keepLargePagesReady(2 * hugePageSize));
    ASSERT_EQ(platform::onnxengine::largePagesReady(), 2 * hugePageSize);
    // Two of these fill a chunk: 40 of them need new chunks whatever the chunks kept idle before.
    const std::size_t bytes = hugePageThreshold - 4096;
    std::vector<Buffer> buffers(40);
    for (Buffer& buffer : buffers) buffer.reserve(bytes);
    EXPECT_EQ(platform::onnxengine::largePagesReady(), 0u);
    for (std::size_t i = 0; i < buffers.size(); ++i) std::memset(buffers[i].data(), static_cast<int>(i + 1), buffers[i].capacity() + 64);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const auto* data = static_cast<const unsigned char*>(buffers[i].data());
        EXPECT_TRUE(std::all_of(data, data + buffers[i].capacity() + 64, [i](unsigned char v) { return v == i + 1; })) << i;
    }
    platform::onnxengine::releaseLargePagesReady();
}

// A large buffer growing (a longer input) keeps the whole huge pages it had made, moved to the front of
// its new mapping with what they held, so that only memory beyond them is made anew; its other pages
// go, and the old addresses are no longer its own.
TEST(OnnxBuffer, GrowingLargeBuffersKeepTheirMadeHugePages) {
    if (!platform::onnxengine::sharedPagesUsable()) GTEST_SKIP() << "the kernel gives no transparent huge pages";
    Buffer buffer;
    const std::size_t first = 2 * hugePageSize + hugePageSize / 4;
    auto* old = static_cast<unsigned char*>(buffer.reserve(first));
    const std::size_t kept = first / hugePageSize * hugePageSize;
    for (std::size_t i = 0; i < first; ++i) old[i] = static_cast<unsigned char>(i * 7 + 1);
    auto* grown = static_cast<unsigned char*>(buffer.reserve(3 * first));
    ASSERT_NE(grown, old);
    EXPECT_EQ(address(grown) % hugePageSize, 0u);
    EXPECT_GE(buffer.capacity(), 3 * first);
    // The kept pages are there before anything writes the new memory, holding their bytes.
    EXPECT_TRUE(resident(grown, kept));
    bool same = true;
    for (std::size_t i = 0; i < kept; ++i) same = same && grown[i] == static_cast<unsigned char>(i * 7 + 1);
    EXPECT_TRUE(same);
    EXPECT_FALSE(resident(grown + kept + hugePageSize, hugePageSize));
    EXPECT_FALSE(mapped(old + kept, first - kept));
    std::memset(grown, 0x11, buffer.capacity() + 64);
    EXPECT_TRUE(keepsAVectorPastItsCapacity(buffer));
    // A buffer of less than a huge page has none to keep: it grows as before.
    Buffer small;
    small.reserve(hugePageThreshold + 100);
    EXPECT_NE(small.reserve(3 * hugePageSize), nullptr);
    std::memset(small.data(), 0x22, small.capacity() + 64);
}

// A load makes its first call's memory apart (on another thread, while it plans) and hands it over
// when it is done: until then the large buffers it makes for itself make their own memory.
TEST(OnnxBuffer, MemoryMadeApartServesOnlyTheBuffersAfterItIsHandedOver) {
    if (!platform::onnxengine::sharedPagesUsable()) GTEST_SKIP() << "the kernel gives no transparent huge pages";
    std::size_t length = 0;
    void* made = platform::onnxengine::makeLargePages(2 * hugePageSize, length);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(length, 2 * hugePageSize);
    EXPECT_TRUE(resident(made, length));
    Buffer duringLoad;
    void* own = duringLoad.reserve(hugePageSize);
    EXPECT_FALSE(resident(own, hugePageSize));
    EXPECT_EQ(platform::onnxengine::largePagesReady(), 0u);
    platform::onnxengine::keepLargePagesReady(made, length, 2 * hugePageSize);
    EXPECT_EQ(platform::onnxengine::largePagesReady(), 2 * hugePageSize);
    Buffer firstCall;
    void* taken = firstCall.reserve(hugePageSize - 4096);  // one huge page with the vector past it
    EXPECT_TRUE(resident(taken, hugePageSize));
    EXPECT_EQ(platform::onnxengine::largePagesReady(), hugePageSize);
    std::memset(firstCall.data(), 0x33, firstCall.capacity() + 64);
    platform::onnxengine::releaseLargePagesReady();
    EXPECT_EQ(platform::onnxengine::largePagesReady(), 0u);
}

TEST(OnnxBuffer, MediumBuffersFromManyThreadsNeverShareMemory) {
    // Kernels' scratch grows on the pool's threads and callers let go of outputs on theirs.
    constexpr int threads = 8;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &failures] {
            std::vector<Buffer> held(4);
            for (int round = 0; round < 48; ++round) {
                Buffer& buffer = held[static_cast<std::size_t>(round % 4)];
                buffer = Buffer();
                const std::size_t bytes = platform::onnxengine::populatedThreshold + static_cast<std::size_t>((round * 7919 + t * 104729) % 600000);
                auto* memory = static_cast<unsigned char*>(buffer.reserve(bytes));
                const auto mark = static_cast<unsigned char>(t * 16 + round % 4 + 1);
                std::memset(memory, mark, bytes);
                std::this_thread::yield();
                if (!std::all_of(memory, memory + bytes, [&](unsigned char b) { return b == mark; })) ++failures;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// The graphs of the operator generator's "handover" group, loaded; skips without Debian's Python.
class OnnxOutputHandover : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        folder_ = onnxtests::generatedCases(whyNot);
        if (!folder_) GTEST_SKIP() << whyNot;
    }

    std::shared_ptr<platform::MLModel> load(const std::string& name) {
        return onnxtests::loadGraph(directory_.path(), name, *folder_ / (name + ".onnx"));
    }

    static std::shared_ptr<MLMultiArray> filled(const MLMultiArray::Shape& shape, float first) {
        auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < array->count(); ++i) array->data<float>()[i] = first + 0.25f * static_cast<float>(i);
        return array;
    }

    std::optional<fs::path> folder_;
    testsupport::TemporaryDirectory directory_;
};

// An output handed over stays the caller's while later calls run; two outputs that are one value do not
// share memory, nor does an input passed through; the memory of an array let go serves a later call.
TEST_F(OnnxOutputHandover, OutputsOutliveLaterCallsAndTheirMemoryComesBack) {
    auto model = load("Handover_outputs_share_a_value");
    auto predict = [&](float first) {
        return model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(filled({2, 3}, first))}}));
    };
    auto one = predict(0.0f);
    auto y1 = one->featureValue("y")->multiArrayValue();
    auto z1 = one->featureValue("z")->multiArrayValue();
    EXPECT_NE(y1->dataPointer(), z1->dataPointer());
    auto two = predict(10.0f);
    auto y2 = two->featureValue("y")->multiArrayValue();
    EXPECT_NE(y2->dataPointer(), y1->dataPointer());
    for (std::int64_t i = 0; i < 6; ++i) {
        const float x = 0.25f * static_cast<float>(i);
        EXPECT_EQ(y1->data<float>()[i], x + 1.0f);
        EXPECT_EQ(z1->data<float>()[i], x + 1.0f);
        EXPECT_EQ(y2->data<float>()[i], x + 11.0f);
        EXPECT_EQ(two->featureValue("w")->multiArrayValue()->data<float>()[i], x + 10.0f);
    }
    z1->data<float>()[0] = -5.0f;  // a caller may write into its outputs
    EXPECT_EQ(y1->data<float>()[0], 1.0f);

    const void* first = y1->dataPointer();
    one.reset();
    y1.reset();
    z1.reset();
    auto three = predict(20.0f);
    const auto y3 = three->featureValue("y")->multiArrayValue();
    EXPECT_EQ(y3->dataPointer(), first);  // the memory of the array let go
    EXPECT_EQ(y3->data<float>()[5], 1.25f + 21.0f);
    EXPECT_EQ(y2->data<float>()[5], 1.25f + 11.0f);
}

// A cache one position longer each call, each call's output fed back as the next call's input (as a
// decoder's step does): every call's cache holds every step in order, and an old cache kept by the
// caller is not written by later calls, whose outputs take the memory of the caches let go.
TEST_F(OnnxOutputHandover, AGrowingCacheFedBackKeepsEveryStep) {
    auto model = load("Handover_growing_cache");
    auto past = filled({1, 2, 3, 4}, 0.0f);
    std::vector<std::vector<float>> rows(2);  // the expected positions of each of the two heads
    for (int head = 0; head < 2; ++head) {
        rows[head].assign(past->data<float>() + head * 12, past->data<float>() + head * 12 + 12);
    }
    std::shared_ptr<MLMultiArray> kept;
    std::vector<float> keptValues;
    for (int step = 0; step < 40; ++step) {
        const auto input = filled({1, 2, 1, 4}, static_cast<float>(step));
        auto result = model->prediction(MLDictionaryFeatureProvider({{"past", MLFeatureValue(past)}, {"step", MLFeatureValue(input)}}));
        auto present = result->featureValue("present")->multiArrayValue();
        ASSERT_EQ(present->shape(), (MLMultiArray::Shape{1, 2, 4 + step, 4}));
        for (int head = 0; head < 2; ++head) {
            for (int i = 0; i < 4; ++i) rows[head].push_back(2.0f * input->data<float>()[head * 4 + i]);
            ASSERT_TRUE(std::equal(rows[head].begin(), rows[head].end(), present->data<float>() + head * (4 + step) * 4)) << step;
        }
        if (step == 10) {
            kept = present;
            keptValues = present->floatValues();
        }
        past = present;
    }
    EXPECT_EQ(kept->floatValues(), keptValues);
}

// A model's load makes huge pages ready for the large buffers of its calls (a quarter of its weights),
// which it holds while it is loaded (the first call and later, longer inputs take from them) and gives
// back when it is let go.
using OnnxLoadedModelMemory = OnnxOutputHandover;

TEST_F(OnnxLoadedModelMemory, AModelHoldsPagesMadeAheadWhileItIsLoaded) {
    if (!platform::onnxengine::sharedPagesUsable()) GTEST_SKIP() << "the kernel gives no transparent huge pages";
    ASSERT_EQ(platform::onnxengine::largePagesReady(), 0u);
    auto model = load("Memory_weights_of_4MiB");
    EXPECT_GE(platform::onnxengine::largePagesReady(), std::size_t(1) << 20);
    auto input = filled({1, 1024}, 0.5f);
    model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(input)}}));
    EXPECT_GE(platform::onnxengine::largePagesReady(), std::size_t(1) << 20);
    model.reset();
    EXPECT_EQ(platform::onnxengine::largePagesReady(), 0u);
}

}  // namespace
