/*
 * Tests for ANEMemoryUtils covering five areas: strides that pad the innermost dimension to
 * multiples of 16 elements, zeroed 64-byte-aligned allocations rounded up to whole 64-byte
 * granules, zero-copy views that share and keep alive their source, copies between different
 * stride layouts, and float16 conversion. Failures are checked through expectError. It requires an
 * ANEMemoryError with the expected code and with the text that ANEMemoryError::describe gives for
 * that code. The counting helper fills an aligned array with each element's logical index, so
 * later reads show where each element ended up.
 */
#include "Murmel/Shared/ANEMemoryUtils.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelError.hpp"

#include <gtest/gtest.h>

using murmel::ANEMemoryError;
using murmel::ANEMemoryUtils;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;

// If the body returns normally, a failure is recorded under the given label. An exception of any
// type other than ANEMemoryError is not caught here and fails the test through gtest.
void expectError(ANEMemoryError::Code code, const std::function<void()>& body, const char* what) {
    try {
        body();
        ADD_FAILURE() << what << ": no error";
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.code(), code) << what;
        EXPECT_EQ(std::string(error.what()), ANEMemoryError::describe(code)) << what;
    }
}

// The array is zeroed and then written through setValue in logical order, so padding slots stay 0.
// For example, counting({2, 16}) holds 0 to 31.
std::shared_ptr<MLMultiArray> counting(MLMultiArray::Shape shape) {
    auto array = ANEMemoryUtils::createAlignedArray(shape, f32, true);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i));
    return array;
}

}  // namespace

// Worked cases: {2, 10} rounds the innermost 10 up to 16, so the row stride is 16. For {4, 3, 32},
// 32 is already a multiple of 16, so the outer stride is 3 × 32 = 96. A rank-one {7} keeps stride
// 1 with no padding. {2, 0} gives an outer stride of 0. An empty shape gives empty strides.
TEST(ANEMemoryUtilsTest, StridesPadTheInnermostDimensionToTilesOf16) {
    const std::pair<MLMultiArray::Shape, MLMultiArray::Shape> cases[] = {
        {{2, 10}, {16, 1}}, {{1, 1, 5}, {16, 16, 1}}, {{4, 3, 32}, {96, 32, 1}}, {{7}, {1}},
        {{}, {}},           {{2, 16}, {16, 1}},       {{3, 1, 640}, {640, 640, 1}}, {{2, 0}, {0, 1}},
    };
    for (const auto& [shape, strides] : cases) {
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(shape), strides) << platform::shapeDescription(shape);
    }
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4);
    // A negative dimension is rejected as invalidShape rather than producing strides.
    expectError(ANEMemoryError::Code::invalidShape, [] { ANEMemoryUtils::calculateOptimalStrides({2, -3}); }, "negative");
}

// Byte counts are padded storage times element size, rounded up to 64. {2, 10} float32 is 2 × 16 ×
// 4 = 128. {3} is 12 bytes, which rounds to 64. {2, 0} still takes one granule. {1, 1, 5} float16
// is 16 × 2 = 32, which rounds to 64. {5, 3} float64 is 5 × 16 × 8 = 640.
TEST(ANEMemoryUtilsTest, AllocationsAreAlignedZeroedAndSizedInWholeGranules) {
    const std::tuple<MLMultiArray::Shape, MLMultiArrayDataType, std::int64_t> sizes[] = {
        {{2, 10}, f32, 128}, {{1, 640}, f32, 2560}, {{3}, f32, 64}, {{2, 0}, f32, 64},
        {{1, 1, 5}, MLMultiArrayDataType::float16, 64}, {{5, 3}, MLMultiArrayDataType::float64, 640},
    };
    for (const auto& [shape, type, bytes] : sizes) {
        EXPECT_EQ(ANEMemoryUtils::alignedByteCount(shape, type), bytes) << platform::shapeDescription(shape);
    }

    auto array = ANEMemoryUtils::createAlignedArray({2, 10}, f32, true);
    EXPECT_EQ(array->strides(), (MLMultiArray::Shape{16, 1}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    for (int slot = 0; slot < 32; ++slot) EXPECT_EQ(array->data<float>()[slot], 0.0f);  // padding too
    // 32 is 2 rows times the padded row stride of 16, not the 20 logical elements.
    EXPECT_EQ(array->storageElementCount(), 32);

    auto empty = ANEMemoryUtils::createAlignedArray({2, 0}, f32, true);
    EXPECT_EQ(empty->count(), 0);
    // An empty shape is rejected by the array type itself with MLModelError, not with an
    // ANEMemoryError.
    EXPECT_THROW(ANEMemoryUtils::createAlignedArray({}, f32, true), platform::MLModelError);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // 2^46 float32 elements ask for 256 TiB, which must surface as allocationFailed. This case is
    // compiled out under address or thread sanitizer builds.
    expectError(ANEMemoryError::Code::allocationFailed,
                [] { ANEMemoryUtils::createAlignedArray({1ll << 46}, f32, false); }, "256 TiB");
#endif
}

TEST(ANEMemoryUtilsTest, ZeroCopyViewsShareMemoryAndStayInsideTheirSource) {
    auto source = counting({2, 16});
    // The offset counts elements of the source. Offset 16 in a {2, 16} source is the start of row
    // 1, so view index 0 reads 16 and view index 3 aliases source (1, 3).
    auto view = ANEMemoryUtils::createZeroCopyView(source, 16, {1, 16});
    EXPECT_EQ(view->value(0), 16.0);
    view->setValue(3, -1);
    EXPECT_EQ(source->valueAt({1, 3}), -1.0);

    // The view keeps its source's memory alive.
    std::weak_ptr<MLMultiArray> watch = source;
    // Dropping the last outside reference must not free the storage, because the view still holds
    // the source alive. Its index 15 still reads source element 31.
    source.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(view->value(15), 31.0);
    source = watch.lock();

    // Each view would address past the 32 source elements. 17 + 16 reaches 33. Strides {1, 31} on
    // {2, 2} reach index 1 + 31 = 32. A {3, 16} shape needs 48 elements. A negative offset and a
    // strides rank that differs from the shape are also rejected.
    const std::tuple<const char*, std::int64_t, MLMultiArray::Shape, std::optional<MLMultiArray::Shape>> overruns[] = {
        {"one past the end", 17, {1, 16}, std::nullopt},
        {"negative offset", -1, {1, 16}, std::nullopt},
        {"strides reaching past the end", 0, {2, 2}, MLMultiArray::Shape{1, 31}},
        {"strides of another rank", 0, {2, 2}, MLMultiArray::Shape{1}},
        {"larger than the source", 0, {3, 16}, std::nullopt},
    };
    for (const auto& [what, offset, shape, strides] : overruns) {
        expectError(ANEMemoryError::Code::invalidShape,
                    [&, offset = offset, shape = shape, strides = strides] {
                        ANEMemoryUtils::createZeroCopyView(source, offset, shape, strides);
                    },
                    what);
    }
    // Explicit strides that stay inside are honoured.
    auto column = ANEMemoryUtils::createZeroCopyView(source, 1, {2}, MLMultiArray::Shape{16});
    EXPECT_EQ(column->floatValues(), (std::vector<float>{1, 17}));
}

TEST(ANEMemoryUtilsTest, StrideAwareCopyMovesRowsBetweenLayouts) {
    std::vector<float> contiguous(20);
    for (int i = 0; i < 20; ++i) contiguous[i] = static_cast<float>(i + 1);
    // This source uses packed strides {10, 1}, while the aligned destination uses {16, 1}. The
    // copy has to re-place every row.
    MLMultiArray source(contiguous.data(), {2, 10}, f32, {10, 1});
    auto aligned = ANEMemoryUtils::createAlignedArray({2, 10}, f32, true);
    ANEMemoryUtils::strideAwareCopy(source, *aligned);
    // Element (1, 0) sits at packed index 10 but at aligned slot 16. Slots 10 to 15 are row 0's
    // padding and must stay 0.
    EXPECT_EQ(aligned->data<float>()[16], 11.0f);  // element (1, 0)
    EXPECT_EQ(aligned->data<float>()[10], 0.0f);   // padding untouched
    EXPECT_EQ(aligned->floatValues(), contiguous);

    // Equal layouts copy as one block, padding included.
    aligned->data<float>()[12] = 99.0f;
    auto twin = ANEMemoryUtils::createAlignedArray({2, 10}, f32, true);
    ANEMemoryUtils::strideAwareCopy(*aligned, *twin);
    EXPECT_EQ(twin->data<float>()[12], 99.0f);

    // Three dimensions, back to a contiguous layout.
    auto cube = counting({2, 3, 5});
    std::vector<float> packed(30, -1.0f);
    MLMultiArray destination(packed.data(), {2, 3, 5}, f32, {15, 5, 1});
    ANEMemoryUtils::strideAwareCopy(*cube, destination);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(packed[i], static_cast<float>(i));

    // The copy rejects three things. A different shape is invalidShape, a different data type is
    // unsupportedDataType, and an innermost stride other than 1 (here a transposed {1, 10} layout)
    // is invalidShape.
    expectError(ANEMemoryError::Code::invalidShape,
                [&] { ANEMemoryUtils::strideAwareCopy(*ANEMemoryUtils::createAlignedArray({2, 9}, f32, true), *aligned); },
                "another shape");
    expectError(ANEMemoryError::Code::unsupportedDataType,
                [&] {
                    ANEMemoryUtils::strideAwareCopy(*ANEMemoryUtils::createAlignedArray({2, 10}, MLMultiArrayDataType::int32, true),
                                                    *aligned);
                },
                "another type");
    expectError(ANEMemoryError::Code::invalidShape,
                [&] {
                    MLMultiArray transposed(contiguous.data(), {10, 2}, f32, {1, 10});
                    auto target = ANEMemoryUtils::createAlignedArray({10, 2}, f32, true);
                    ANEMemoryUtils::strideAwareCopy(transposed, *target);
                },
                "innermost stride not 1");
}

TEST(ANEMemoryUtilsTest, HalfPrecisionConversionKeepsEveryValueAtItsIndex) {
    std::vector<float> values(20);
    for (int i = 0; i < 20; ++i) values[i] = 0.1f * static_cast<float>(i) - 0.7f;
    MLMultiArray source(values.data(), {2, 10}, f32, {10, 1});
    auto half = ANEMemoryUtils::convertToFloat16(source);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(half->strides(), (MLMultiArray::Shape{16, 1}));
    for (int i = 0; i < 20; ++i) {
        // Logical index i lies at row i / 10 and column i % 10 of the padded layout. For example,
        // i = 13 maps to slot 16 + 3 = 19. Comparing raw bits against Float16::fromFloat requires
        // exactly the same rounding.
        const int slot = (i / 10) * 16 + i % 10;
        EXPECT_EQ(half->data<std::uint16_t>()[slot], platform::Float16::fromFloat(values[i])) << i;
    }
    // A {2, 16} source already has stride 16, so the converted array keeps every value at the same
    // index and value(31) reads back 31.
    auto contiguous = ANEMemoryUtils::convertToFloat16(*counting({2, 16}));
    EXPECT_EQ(contiguous->value(31), 31.0);
    expectError(ANEMemoryError::Code::unsupportedDataType,
                [] { ANEMemoryUtils::convertToFloat16(*ANEMemoryUtils::createAlignedArray({4}, MLMultiArrayDataType::int32, true)); },
                "Int32");
}

TEST(ANEMemoryUtilsTest, ErrorsCompareByCaseAndDescribeThemselves) {
    // Errors compare equal by code alone. Each code also has a fixed message text.
    EXPECT_EQ(ANEMemoryError(ANEMemoryError::Code::invalidShape), ANEMemoryError(ANEMemoryError::Code::invalidShape));
    EXPECT_FALSE(ANEMemoryError(ANEMemoryError::Code::invalidShape) == ANEMemoryError(ANEMemoryError::Code::invalidArrayBounds));
    EXPECT_STREQ(ANEMemoryError(ANEMemoryError::Code::allocationFailed).what(), "Failed to allocate ANE-aligned memory.");
    EXPECT_STREQ(ANEMemoryError(ANEMemoryError::Code::invalidShape).what(), "Invalid shape for ANE-aligned array.");
    EXPECT_STREQ(ANEMemoryError(ANEMemoryError::Code::unsupportedDataType).what(),
                 "Unsupported MLMultiArray data type for ANE memory operation.");
    EXPECT_STREQ(ANEMemoryError(ANEMemoryError::Code::invalidArrayBounds).what(), "Array bounds exceeded for zero-copy view.");
}
