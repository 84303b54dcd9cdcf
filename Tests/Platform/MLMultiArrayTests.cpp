/*
 * Checks Float16's float-to-half and half-to-float conversion and MLMultiArray's layout, element
 * access, number conversion and copying. The Float16 tests cover round-to-nearest-even at each
 * boundary, an exact round trip of all 65536 half bit patterns, and bulk conversions that must
 * match the scalar ones bit for bit. The MLMultiArray tests cover owned arrays and strided views
 * over caller memory, layouts that are refused, the release callback and the lifetime of the owner
 * object, and copyValues across types, layouts and overlapping memory. Each test builds its own
 * arrays and shares no state with the others.
 */
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using platform::Float16;
using platform::MLModelError;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Each case pairs a float with its expected half bits, and ties go to the even mantissa. For
// example, 1 + 2^-11 lies halfway between 0x3c00 (1.0) and 0x3c01 (1 + 2^-10), so it stays at
// 0x3c00. 65520 lies halfway between 0x7bff, whose mantissa is odd, and the next step up, 0x7c00,
// so it overflows to infinity.
TEST(Float16Test, RoundsToNearestEvenAtEveryBoundary) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.1f, 0x2e66},
        {65504.0f, 0x7bff},                         // largest finite half
        {65519.0f, 0x7bff},                         // below the overflow tie
        {65520.0f, 0x7c00},                         // the tie rounds to even: infinity
        {std::ldexp(1.0f, -14), 0x0400},            // smallest normal
        {std::ldexp(1.0f, -24), 0x0001},            // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},            // tie between 0 and the smallest subnormal: even is 0
        {std::ldexp(3.0f, -25), 0x0002},            // tie between 1 and 2 units: even is 2
        {std::ldexp(1.0f, -26), 0x0000},
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},     // tie, mantissa even: stays
        {1.0f + std::ldexp(3.0f, -11), 0x3c02},     // tie, mantissa odd: rounds up
        {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3c01},  // just above the tie
        {-0.0f, 0x8000},
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {-std::numeric_limits<float>::infinity(), 0xfc00},
        {1e10f, 0x7c00},
    };
    for (const auto& [value, bits] : cases) {
        EXPECT_EQ(Float16::fromFloat(value), bits) << value;
    }
    // A NaN's sign and payload are not fixed, so only the all-ones exponent and a nonzero mantissa
    // are checked.
    const std::uint16_t nan = Float16::fromFloat(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7c00, 0x7c00);
    EXPECT_NE(nan & 0x03ff, 0);
}

TEST(Float16Test, EveryHalfSurvivesTheRoundTripExactly) {
    // The counter is 32 bits wide so that the test bits <= 0xffff can become false and end the
    // loop. A 16-bit counter would wrap around forever.
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const float value = Float16::toFloat(static_cast<std::uint16_t>(bits));
        // A NaN need not keep its payload through the round trip, so for these patterns only
        // NaN-ness is checked.
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(Float16::toFloat(Float16::fromFloat(value))));
            continue;
        }
        ASSERT_EQ(Float16::fromFloat(value), bits) << std::hex << bits;
    }
    // 0x3555 has exponent field 13, giving 2^-2, and mantissa 341, so it is 0.25 * (1 + 341/1024)
    // = 1365/4096 = 0.333251953125.
    EXPECT_EQ(Float16::toFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(Float16::toFloat(0x3555), 0.333251953125f);
}

TEST(Float16Test, BulkConversionsGiveTheSameBitsAsTheScalarOnes) {
    // Every half, and around every half's value the floats just above and below it (ties and their
    // neighbours), NaNs with quiet and signalling payloads, and values far outside the half range.
    std::vector<std::uint16_t> halves;
    std::vector<float> floats;
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        halves.push_back(static_cast<std::uint16_t>(bits));
        const float value = Float16::toFloat(static_cast<std::uint16_t>(bits));
        floats.push_back(value);
        // The neighbouring floats just above and below each half probe both sides of its rounding
        // boundaries.
        floats.push_back(std::nextafter(value, std::numeric_limits<float>::infinity()));
        floats.push_back(std::nextafter(value, -std::numeric_limits<float>::infinity()));
        // The midpoint of two adjacent halves needs only 12 significant bits, so it is exact in
        // float and is a true tie. Pairs where either end is infinite or NaN are skipped, which
        // also covers 0xffff, whose bits + 1 wraps to 0.
        const float next = Float16::toFloat(static_cast<std::uint16_t>(bits + 1));
        if (std::isfinite(value) && std::isfinite(next)) floats.push_back((value + next) / 2);
    }
    // These bit patterns are copied in with memcpy, so NaN payloads reach the converter without
    // passing through float arithmetic.
    for (const std::uint32_t bits : {0x7fc00001u, 0x7f800001u, 0xffa00000u, 0x7fbfffffu, 0x00000001u, 0x80400000u, 0x7f7fffffu}) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        floats.push_back(value);
    }
    floats.push_back(1e30f);
    floats.push_back(-1e-30f);
    // An odd count, so that the tail after whole blocks is converted too.
    if (floats.size() % 8 == 0) floats.push_back(0.5f);
    // halves holds 65536 entries, a multiple of 8, so this one extra value is left for the tail
    // path.
    halves.push_back(0x7d01);  // a signalling NaN in the tail

    std::vector<std::uint16_t> narrowed(floats.size());
    Float16::fromFloats(floats.data(), narrowed.data(), floats.size());
    // ASSERT stops at the first mismatch instead of reporting hundreds of thousands of failures.
    for (std::size_t i = 0; i < floats.size(); ++i) ASSERT_EQ(narrowed[i], Float16::fromFloat(floats[i])) << floats[i];

    std::vector<float> widened(halves.size());
    Float16::toFloats(halves.data(), widened.data(), halves.size());
    for (std::size_t i = 0; i < halves.size(); ++i) {
        const float expected = Float16::toFloat(halves[i]);
        // memcmp compares the raw bits, so NaN payloads and the sign of zero must match too, which
        // == cannot check for NaN.
        ASSERT_EQ(std::memcmp(&widened[i], &expected, sizeof(float)), 0) << std::hex << halves[i];
    }

    // Array copies between the two types take the same path.
    auto source = MLMultiArray::make({2, 5}, MLMultiArrayDataType::float32);
    // The source stores float32, so the expected half comes from narrowing the float value, not
    // the double.
    for (int i = 0; i < 10; ++i) source->setValue(i, 0.1 * i - 0.33);
    auto half = MLMultiArray::make({2, 5}, MLMultiArrayDataType::float16);
    half->copyValues(*source);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(half->data<std::uint16_t>()[i], Float16::fromFloat(static_cast<float>(0.1 * i - 0.33)));
    auto back = MLMultiArray::make({2, 5}, MLMultiArrayDataType::float32);
    back->copyValues(*half);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(back->data<float>()[i], Float16::toFloat(half->data<std::uint16_t>()[i]));
}

TEST(MLMultiArrayTest, OwnedArraysAreContiguousAndZeroFilled) {
    auto array = MLMultiArray::make({2, 3, 4}, MLMultiArrayDataType::float32);
    // The strides are row-major: the last dimension has stride 1, the middle one 4, and the first
    // 3 * 4 = 12. The count is 2 * 3 * 4 = 24.
    EXPECT_EQ(array->strides(), (MLMultiArray::Shape{12, 4, 1}));
    EXPECT_EQ(array->count(), 24);
    EXPECT_TRUE(array->isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    for (float value : array->floatValues()) EXPECT_EQ(value, 0.0f);

    // A zero-sized dimension is allowed and gives an empty array, unlike a negative one, which is
    // refused.
    auto empty = MLMultiArray::make({3, 0}, MLMultiArrayDataType::int32);
    EXPECT_EQ(empty->count(), 0);
    EXPECT_TRUE(empty->floatValues().empty());
}

TEST(MLMultiArrayTest, ReadsAndWritesThroughStridesWithNumberConversion) {
    // A [2, 3] Float16 array padded to rows of 4 slots.
    std::vector<std::uint16_t> memory(8, 0xffff);
    // With strides {4, 1}, element (r, c) sits in slot r * 4 + c, so slots 3 and 7 are padding.
    // The row stride is 4 rather than 3, so the array is not contiguous.
    MLMultiArray array(memory.data(), {2, 3}, MLMultiArrayDataType::float16, {4, 1});
    EXPECT_FALSE(array.isContiguous());
    // Flat index i maps to (i / 3, i % 3). For example, i = 3 is (1, 0), which lands in slot 4.
    for (int i = 0; i < 6; ++i) array.setValue(i, i + 0.5);
    EXPECT_EQ(memory[3], 0xffff);  // padding untouched
    EXPECT_EQ(memory[4], Float16::fromFloat(3.5f));
    EXPECT_EQ(array.valueAt({1, 2}), 5.5);
    EXPECT_EQ(array.floatValues(), (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}));

    // Double to half does not round twice: just above a tie goes up.
    array.setValue(0, 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40));
    EXPECT_EQ(memory[0], 0x3c01);

    auto ints = MLMultiArray::make({4}, MLMultiArrayDataType::int32);
    // Int32 conversion truncates toward zero (-2.9 becomes -2), clamps out-of-range values to the
    // int32 limits, and turns NaN into 0.
    ints->setValue(0, -2.9);
    ints->setValue(1, 1e12);
    ints->setValue(2, std::nan(""));
    ints->setValue(3, -1e12);
    EXPECT_EQ(ints->floatValues(), (std::vector<float>{-2.0f, 2147483647.0f, 0.0f, -2147483648.0f}));
}

// In the last case the element (1, 3) lands at offset 1 * 5 + 3 = 8, which does not fit the
// storage of 8.
TEST(MLMultiArrayTest, RefusesLayoutsOutsideItsMemory) {
    float memory[8] = {};
    struct Case {
        const char* what;
        MLMultiArray::Shape shape;
        MLMultiArray::Shape strides;
        std::optional<std::int64_t> storage;
    };
    const Case cases[] = {
        {"empty shape", {}, {}, std::nullopt},
        {"negative dimension", {2, -1}, {1, 1}, std::nullopt},
        {"negative stride", {2, 2}, {-2, 1}, std::nullopt},
        {"strides of another rank", {2, 2}, {2}, std::nullopt},
        {"strides past the memory", {2, 4}, {5, 1}, 8},
    };
    for (const auto& entry : cases) {
        // The constructor throws before the array takes the memory, so the release callback must
        // never run.
        int released = 0;
        try {
            MLMultiArray array(memory, entry.shape, MLMultiArrayDataType::float32, entry.strides,
                               [&](void*) { ++released; }, nullptr, entry.storage);
            ADD_FAILURE() << entry.what << " was accepted";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::generic) << entry.what;
        }
        EXPECT_EQ(released, 0) << entry.what;  // a refused array leaves the memory with its owner
    }
    // Index 2 is past a count of 2, and valueAt({0, 2}) is past a dimension of size 2. 2^40 * 2^40
    // elements exceeds the int64 range. One initial value does not fill two elements.
    EXPECT_THROW(MLMultiArray::make({2}, MLMultiArrayDataType::float32)->value(2), MLModelError);
    EXPECT_THROW(MLMultiArray::make({2, 2}, MLMultiArrayDataType::float32)->valueAt({0, 2}), MLModelError);
    EXPECT_THROW(MLMultiArray::make({1ll << 40, 1ll << 40}, MLMultiArrayDataType::float32), MLModelError);
    EXPECT_THROW(MLMultiArray::make({2}, MLMultiArrayDataType::float32, {1.0}), MLModelError);
}

// The array holds the owner, so the int outlives owner.reset(). When the array goes out of scope,
// the deleter runs exactly once and the owner is dropped.
TEST(MLMultiArrayTest, CallerMemoryIsReleasedOnceAndKeepsItsOwnerAlive) {
    int released = 0;
    auto owner = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owner;
    {
        auto* memory = new float[4]{1, 2, 3, 4};
        auto array = MLMultiArray::make(memory, {4}, MLMultiArrayDataType::float32, {1},
                                        [&](void* pointer) {
                                            ++released;
                                            // The deleter frees with delete[] to match the new[]
                                            // above.
                                            delete[] static_cast<float*>(pointer);
                                        },
                                        owner);
        owner.reset();
        EXPECT_FALSE(watch.expired());
        EXPECT_EQ(array->value(3), 4.0);
    }
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(watch.expired());
}

TEST(MLMultiArrayTest, CopyValuesConvertsTypesAndLayouts) {
    auto source = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32, {1, 2, 3, 4, 5, 6});
    std::vector<std::uint16_t> memory(32, 0);
    // With strides {16, 1}, element (1, 0) lands in slot 16, and slot 3 in the gap between rows
    // stays 0. The values 1 to 6 are exact in half, so the float readbacks compare equal.
    MLMultiArray padded(memory.data(), {2, 3}, MLMultiArrayDataType::float16, {16, 1});
    padded.copyValues(*source);
    EXPECT_EQ(memory[16], Float16::fromFloat(4.0f));
    EXPECT_EQ(memory[3], 0);
    EXPECT_EQ(padded.floatValues(), source->floatValues());

    auto ints = MLMultiArray::make({2, 3}, MLMultiArrayDataType::int32);
    ints->copyValues(padded);
    EXPECT_EQ(ints->floatValues(), source->floatValues());

    auto wrongShape = MLMultiArray::make({3, 2}, MLMultiArrayDataType::float32);
    // The shape {3, 2} is refused even though its element count, 6, matches.
    EXPECT_THROW(wrongShape->copyValues(*source), MLModelError);
}

// The back view starts one float later. Copying front into back must read memory[0..4] before
// writing memory[1..5]; a forward loop would read values it had already overwritten and fill every
// slot with 1.
TEST(MLMultiArrayTest, CopyValuesBetweenOverlappingViewsReadsTheSourceFirst) {
    float memory[6] = {1, 2, 3, 4, 5, 6};
    MLMultiArray front(memory, {5}, MLMultiArrayDataType::float32, {1});
    MLMultiArray back(memory + 1, {5}, MLMultiArrayDataType::float32, {1});
    back.copyValues(front);  // shift right by one
    EXPECT_EQ(std::vector<float>(memory, memory + 6), (std::vector<float>{1, 1, 2, 3, 4, 5}));

    // The same through a type change, where a forward element loop would smear the first value.
    double wide[4] = {1, 2, 3, 4};
    MLMultiArray asDouble(wide, {3}, MLMultiArrayDataType::float64, {1});
    MLMultiArray shifted(wide + 1, {3}, MLMultiArrayDataType::float64, {1});
    shifted.copyValues(asDouble);
    EXPECT_EQ(std::vector<double>(wide, wide + 4), (std::vector<double>{1, 1, 2, 3}));
}
