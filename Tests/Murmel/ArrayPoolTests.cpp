/*
 * Tests for the shared memory and model helpers. They cover the optimizer's named buffer pool,
 * offset copies and zero-copy views, and the array cache with its per-key limit and prewarming.
 * They also cover output-to-input feature chaining, the reset and copy helpers, per-frame logits
 * argmax, configuration defaults, and prediction through a scripted model. Most failure checks go
 * through expectCode, which expects an ANEMemoryError with a given code. The key helper builds the
 * cache keys that arrayCount is queried with.
 */
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/CoreAIStorage.hpp"
#include "Murmel/Shared/CoreMLExtensions.hpp"
#include "Murmel/Shared/LogitsArgmax.hpp"
#include "Murmel/Shared/MLArrayCache.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Murmel/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace murmel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Short aliases for the two element types used throughout.
constexpr auto poolFloat32 = MLMultiArrayDataType::float32;
constexpr auto f16 = MLMultiArrayDataType::float16;

// Runs body and records a failure naming what if it returns normally; if it throws ANEMemoryError,
// only the code is compared. Exceptions of any other type are not caught here and reach the test
// framework.
void expectCode(ANEMemoryError::Code code, const std::function<void()>& body, const std::string& what) {
    try {
        body();
        ADD_FAILURE() << what << " was accepted";
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.code(), code) << what;
    }
}

// Builds the key arrayCount expects from a shape and type, defaulting to Float32.
MLArrayCache::CacheKey key(std::vector<std::int64_t> shape, MLMultiArrayDataType type = poolFloat32) {
    return MLArrayCache::CacheKey{std::move(shape), type};
}

}  // namespace

TEST(ANEMemoryOptimizerTest, PoolsArraysByKeyShapeAndType) {
    ANEMemoryOptimizer optimizer;
    EXPECT_EQ(optimizer.pooledBufferCount(), 0u);  // a new optimizer starts with an empty pool

    // The pool is keyed by name: the same name, shape and type give back the same array, with its
    // contents left as they are.
    auto first = optimizer.getPooledBuffer("mel", {1, 80}, poolFloat32);
    first->setValue(0, 5);
    auto again = optimizer.getPooledBuffer("mel", {1, 80}, poolFloat32);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->value(0), 5.0);  // handed out as the last user left it

    auto reshaped = optimizer.getPooledBuffer("mel", {1, 96}, poolFloat32);
    EXPECT_NE(reshaped, first);
    EXPECT_EQ(optimizer.getPooledBuffer("mel", {1, 96}, poolFloat32), reshaped);
    EXPECT_NE(optimizer.getPooledBuffer("mel", {1, 96}, f16), reshaped);
    EXPECT_EQ(optimizer.pooledBufferCount(), 1u);

    auto cleared = optimizer.getPooledBuffer("state", {2}, poolFloat32);
    cleared->setValue(1, 3);
    // initializePooledBuffer swaps in a new zero-filled array rather than clearing the old one, so
    // a holder of the old pointer keeps its values.
    optimizer.initializePooledBuffer("state", {2}, poolFloat32);
    auto fresh = optimizer.getPooledBuffer("state", {2}, poolFloat32);
    EXPECT_NE(fresh, cleared);
    EXPECT_EQ(fresh->value(1), 0.0);

    ANEMemoryOptimizer other;  // each optimizer has a pool of its own
    EXPECT_NE(other.getPooledBuffer("state", {2}, poolFloat32), fresh);
    // Clearing one optimizer leaves the other's entry in place.
    optimizer.clearBufferPool();
    EXPECT_EQ(optimizer.pooledBufferCount(), 0u);
    EXPECT_EQ(other.pooledBufferCount(), 1u);

    // A shape the runtime refuses surfaces as an allocation failure; the pool is unchanged.
    expectCode(ANEMemoryError::Code::allocationFailed, [&] { optimizer.getPooledBuffer("empty", {}, poolFloat32); }, "an empty shape");
    EXPECT_EQ(optimizer.pooledBufferCount(), 0u);
}

TEST(ANEMemoryOptimizerTest, OptimizedCopyFillsFromAnOffsetAndPads) {
    ANEMemoryOptimizer optimizer;
    const std::vector<float> samples{1, 2, 3};
    auto target = [] { return MLMultiArray::make({8}, poolFloat32, {9, 9, 9, 9, 9, 9, 9, 9}); };

    auto padded = target();
    // Offset 4 with padding: 1, 2, 3 land at indexes 4 to 6 and the remaining index 7 is zeroed.
    optimizer.optimizedCopy(samples, *padded, 4, true);
    EXPECT_EQ(padded->floatValues(), (std::vector<float>{9, 9, 9, 9, 1, 2, 3, 0}));

    auto unpadded = target();
    optimizer.optimizedCopy(samples, *unpadded, 4, false);
    EXPECT_EQ(unpadded->floatValues(), (std::vector<float>{9, 9, 9, 9, 1, 2, 3, 9}));

    auto clipped = target();
    // From offset 6 only two slots remain, so the third sample is dropped rather than written past
    // the end.
    optimizer.optimizedCopy(samples, *clipped, 6, true);
    EXPECT_EQ(clipped->floatValues(), (std::vector<float>{9, 9, 9, 9, 9, 9, 1, 2}));

    auto atEnd = target();
    // An offset equal to the element count is accepted and writes nothing.
    optimizer.optimizedCopy(samples, *atEnd, 8, true);
    EXPECT_EQ(atEnd->floatValues(), std::vector<float>(8, 9));

    // An aligned array pads its rows of 3 to 16: the values go to their row-major positions, not into
    // the padding.
    auto aligned = optimizer.createAlignedArray({2, 3}, poolFloat32);
    // Row 1 starts at storage slot 16, so a copy must map logical indexes through the strides.
    ASSERT_EQ(aligned->strides(), (MLMultiArray::Shape{16, 1}));
    for (std::int64_t i = 0; i < 6; ++i) aligned->setValue(i, 9);
    // Logical offset 2 writes elements (0,2), (1,0) and (1,1); padding then zeroes (1,2).
    optimizer.optimizedCopy(samples, *aligned, 2, true);
    EXPECT_EQ(aligned->floatValues(), (std::vector<float>{9, 9, 1, 2, 3, 0}));
    // Four values from offset 1 fill logical indexes 1 to 4; without padding, index 5 keeps the 0
    // from the previous copy.
    optimizer.optimizedCopy(std::vector<float>{5, 6, 7, 8}, *aligned, 1, false);
    EXPECT_EQ(aligned->floatValues(), (std::vector<float>{9, 5, 6, 7, 8, 0}));

    auto ints = MLMultiArray::make({8}, MLMultiArrayDataType::int32);
    optimizer.optimizedCopy(samples, *ints, 0, true);  // not Float32: left alone
    EXPECT_EQ(ints->floatValues(), std::vector<float>(8, 0));

    // -1 is negative and 9 exceeds the count of 8, while 8 itself was accepted above; both fail
    // with invalidArrayBounds.
    for (std::int64_t offset : {-1, 9}) {
        expectCode(ANEMemoryError::Code::invalidArrayBounds, [&] { optimizer.optimizedCopy(samples, *target(), offset, true); },
                   "offset " + std::to_string(offset));
    }
}

TEST(ANEMemoryOptimizerTest, ViewsThatOverrunReportArrayBounds) {
    ANEMemoryOptimizer optimizer;
    auto source = optimizer.createAlignedArray({2, 16}, poolFloat32);
    source->setValueAt({1, 0}, 7);
    // A view at element offset 16 begins at row 1, so its first value is the 7 written through the
    // source; it shares the source's strides.
    auto row = optimizer.createZeroCopyView(source, {1, 16}, 16);
    EXPECT_EQ(row->value(0), 7.0);
    EXPECT_EQ(row->strides(), (MLMultiArray::Shape{16, 1}));
    // Offset 17 leaves only 15 of the 32 elements for a 16-element view, and -16 is negative.
    for (std::int64_t offset : {17, -16}) {
        expectCode(ANEMemoryError::Code::invalidArrayBounds, [&] { optimizer.createZeroCopyView(source, {1, 16}, offset); },
                   "offset " + std::to_string(offset));
    }
}

TEST(MLArrayCacheTest, GivesArraysBackLastInFirstOutUntilTheKeyIsFull) {
    MLArrayCache cache;
    // On an empty cache each request makes a new array.
    auto first = cache.getArray({1, 4}, poolFloat32);
    auto second = cache.getArray({1, 4}, poolFloat32);
    EXPECT_NE(first, second);
    first->setValue(0, 1);
    cache.returnArray(first);
    cache.returnArray(second);
    cache.returnArray(second);  // twice: kept once
    EXPECT_EQ(cache.arrayCount(key({1, 4})), 2u);
    // The most recently returned array comes out first, then the earlier one.
    EXPECT_EQ(cache.getArray({1, 4}, poolFloat32), second);
    auto reused = cache.getArray({1, 4}, poolFloat32);
    EXPECT_EQ(reused, first);
    EXPECT_EQ(reused->value(0), 1.0);  // not cleared
    EXPECT_NE(cache.getArray({1, 4}, poolFloat32), first);  // empty again: a new one

    // With k keys each list holds at most 100 / k arrays.
    MLArrayCache crowded;
    // Each extent is a new shape, so every return creates its own key.
    for (int extent = 1; extent <= 101; ++extent) crowded.returnArray(crowded.getArray({extent}, poolFloat32));
    EXPECT_EQ(crowded.keyCount(), 101u);  // the 101st key found 100 keys: 100 / 100 = 1, kept
    EXPECT_EQ(crowded.arrayCount(key({101})), 1u);
    // The shape {500} has no key yet and its limit works out to 0, so the array is dropped and no
    // key is added.
    crowded.returnArray(MLMultiArray::make({500}, poolFloat32));
    EXPECT_EQ(crowded.arrayCount(key({500})), 0u);  // 100 / 101 = 0: dropped
    EXPECT_EQ(crowded.keyCount(), 101u);
}

// Each case gives the cache pairs distinct shapes and the expected list length for {1, 1}: the
// smaller of 5 and 100 / pairs, so 20 gives 5, 30 gives 3 and 150 gives 0.
TEST(MLArrayCacheTest, PrewarmFillsEachKeyByTheNumberOfShapes) {
    const std::tuple<int, std::size_t> cases[] = {{1, 5}, {20, 5}, {30, 3}, {150, 0}};
    for (const auto& [pairs, expected] : cases) {
        MLArrayCache cache;
        std::vector<MLArrayCache::ShapeAndType> shapes;
        for (int i = 0; i < pairs; ++i) shapes.push_back({{1, i + 1}, f16});
        cache.prewarm(shapes);
        // Keys are created even when their list ends up empty, as in the 150-pair case.
        EXPECT_EQ(cache.keyCount(), static_cast<std::size_t>(pairs));
        EXPECT_EQ(cache.arrayCount(key({1, 1}, f16)), expected) << pairs << " pairs";
    }

    MLArrayCache cache;
    cache.prewarm({{{1, 240000}, poolFloat32}, {{}, poolFloat32}});  // the second pair cannot be made: skipped
    EXPECT_EQ(cache.arrayCount(key({1, 240000})), 5u);
    EXPECT_EQ(cache.keyCount(), 1u);
    std::set<MLMultiArray*> handedOut;
    // Six requests drain the five prewarmed arrays, and the sixth is newly made.
    for (int i = 0; i < 6; ++i) handedOut.insert(cache.getArray({1, 240000}, poolFloat32).get());
    EXPECT_EQ(cache.arrayCount(key({1, 240000})), 0u);
    // An empty prewarm list is accepted; clear then removes every key.
    cache.prewarm({});
    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
    // The shared cache is a single instance whose limit is the 100 used above.
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
    EXPECT_EQ(sharedMLArrayCache().maxCacheSize(), 100);
}

TEST(ZeroCopyDiarizerFeatureProviderTest, ChainsOutputsIntoInputsWithoutCopying) {
    auto embedding = MLMultiArray::make({1, 256}, poolFloat32);
    platform::MLDictionaryFeatureProvider prediction({{"embedding", embedding}});
    auto weights = MLMultiArray::make({1, 10}, poolFloat32);
    // The prediction's embedding output is exposed as the input features, which takes the place of
    // the features entry passed among the extras.
    auto chained = ZeroCopyDiarizerFeatureProvider::chain(prediction, "embedding", "features",
                                                          {{"weights", weights}, {"features", MLMultiArray::make({1}, poolFloat32)}});
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"features", "weights"}));
    EXPECT_EQ(chained->featureValue("features")->multiArrayValue(), embedding);
    // The source name is not carried over, and a missing output yields nullptr instead of a
    // provider.
    EXPECT_FALSE(chained->featureValue("embedding"));
    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(prediction, "missing", "features"), nullptr);

    std::vector<std::shared_ptr<MLMultiArray>> waveforms{MLMultiArray::make({1, 8}, poolFloat32), MLMultiArray::make({1, 8}, poolFloat32),
                                                         MLMultiArray::make({1, 8}, poolFloat32)};
    std::vector<std::shared_ptr<MLMultiArray>> masks{MLMultiArray::make({1, 2}, poolFloat32), MLMultiArray::make({1, 2}, poolFloat32)};
    // Waveforms and masks are paired by index; with three waveforms and two masks only two
    // providers come back.
    auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    ASSERT_EQ(batch.size(), 2u);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(batch[i]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
        EXPECT_EQ(batch[i]->featureValue("waveform")->multiArrayValue(), waveforms[i]);
        EXPECT_EQ(batch[i]->featureValue("mask")->multiArrayValue(), masks[i]);
    }
}

TEST(CoreMLExtensionsTest, ResetDataFillsPaddedAndContiguousArrays) {
    auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, f16, false);
    // Every one of the 32 storage slots, padding included, is set to a nonzero bit pattern so that
    // any write to padding would show.
    for (int slot = 0; slot < 32; ++slot) padded->data<std::uint16_t>()[slot] = 0x3c00;
    resetData(*padded, 0);
    EXPECT_EQ(padded->floatValues(), std::vector<float>(6, 0));
    // Slot 3 is padding after row 0's three elements, so it keeps the pattern.
    EXPECT_EQ(padded->data<std::uint16_t>()[3], 0x3c00);  // element by element: padding untouched
    resetData(*padded, 1.5);
    EXPECT_EQ(padded->floatValues(), std::vector<float>(6, 1.5f));

    // The integer case stores 7.9 as 7; each type is also reset back to zero.
    const std::tuple<MLMultiArrayDataType, double, float> fills[] = {
        {MLMultiArrayDataType::int32, 7.9, 7}, {MLMultiArrayDataType::float64, 0.25, 0.25f}, {poolFloat32, -3, -3}, {f16, 2, 2}};
    for (const auto& [type, value, expected] : fills) {
        auto contiguous = MLMultiArray::make({2, 16}, type);
        resetData(*contiguous, value);
        EXPECT_EQ(contiguous->floatValues(), std::vector<float>(32, expected));
        resetData(*contiguous, 0);
        EXPECT_EQ(contiguous->floatValues(), std::vector<float>(32, 0));
    }
}

TEST(CoreMLExtensionsTest, CopyDataChecksSizesBeforeReading) {
    auto source = MLMultiArray::make({2, 3}, poolFloat32, {1, 2, 3, 4, 5, 6});
    auto same = MLMultiArray::make({2, 3}, poolFloat32);
    copyData(*same, *source);
    EXPECT_EQ(same->floatValues(), source->floatValues());

    auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, f16, true);
    // The padded half-precision destination receives the values by logical index, not into its
    // padding.
    copyData(*padded, *source);
    EXPECT_EQ(padded->floatValues(), source->floatValues());

    auto flat = MLMultiArray::make({4}, MLMultiArrayDataType::int32);
    copyData(*flat, *source);  // another shape: the first four elements in row-major order
    EXPECT_EQ(flat->floatValues(), (std::vector<float>{1, 2, 3, 4}));

    auto larger = MLMultiArray::make({7}, poolFloat32);
    // The destination needs 7 elements but the source has only 6, so the copy fails before
    // reading.
    expectCode(ANEMemoryError::Code::invalidArrayBounds, [&] { copyData(*larger, *source); }, "a too small source");
    // Prefetching accepts both a regular and a zero-element array without throwing.
    prefetchToNeuralEngine(*source);
    prefetchToNeuralEngine(*MLMultiArray::make({0}, poolFloat32));
}

TEST(LogitsArgmaxTest, PicksTheLowestIndexOfEqualMaxima) {
    // Batch 1, 3 frames, vocabulary 4; frame 1 holds its maximum twice.
    auto logits = MLMultiArray::make({1, 3, 4}, poolFloat32, {0, 5, 1, 2, 7, 3, 7, 1, -1, -2, -3, -0.5});
    // Frame 0 peaks at index 1, frame 1 ties 7 at indexes 0 and 2 and gives 0, and frame 2's
    // largest value -0.5 is at index 3.
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 3), (std::vector<int>{1, 0, 3}));
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 1), (std::vector<int>{1}));
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(*logits, 0).empty());

    // Half precision with padded rows reads through the strides.
    auto half = ANEMemoryUtils::createAlignedArray({1, 3, 4}, f16, true);
    // Every test value is exactly representable in half precision, so the same answers are
    // expected.
    half->copyValues(*logits);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*half, 3), (std::vector<int>{1, 0, 3}));
    EXPECT_EQ(LogitsArgmax::leadingRows(*half, 2), (std::vector<std::vector<float>>{{0, 5, 1, 2}, {7, 3, 7, 1}}));
    // Asking for more rows than the array's three frames returns only three.
    EXPECT_EQ(LogitsArgmax::leadingRows(*logits, 10).size(), 3u);
    EXPECT_TRUE(LogitsArgmax::leadingRows(*logits, 0).empty());

    const std::tuple<const char*, std::shared_ptr<MLMultiArray>, std::int64_t, ANEMemoryError::Code> failures[] = {
        {"frames beyond the array", logits, 4, ANEMemoryError::Code::invalidArrayBounds},
        {"negative frames", logits, -1, ANEMemoryError::Code::invalidArrayBounds},
        {"two dimensions", MLMultiArray::make({3, 4}, poolFloat32), 1, ANEMemoryError::Code::invalidShape},
        {"integer logits", MLMultiArray::make({1, 3, 4}, MLMultiArrayDataType::int32), 1, ANEMemoryError::Code::unsupportedDataType},
    };
    for (const auto& [what, array, frames, code] : failures) {
        // Init-captures copy the structured bindings into the lambda.
        expectCode(code, [&, array = array, frames = frames] { LogitsArgmax::argmaxPerFrame(*array, frames); }, what);
    }
}

TEST(MLModelConfigurationUtilsTest, DefaultsAndModelsDirectory) {
    testsupport::TemporaryDirectory home;
    // The environment variable is overridden only for this scope.
    platform::Environment::Scoped data("XDG_DATA_HOME", (home / "data").string());
    // The models directory is the data home joined with Murmel/Models, plus an optional model
    // subfolder.
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), home / "data" / "Murmel" / "Models");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory("parakeet-tdt"),
              home / "data" / "Murmel" / "Models" / "parakeet-tdt");
    // Computing the paths does not create any directory.
    EXPECT_FALSE(std::filesystem::exists(home / "data"));

    // The requested compute units are kept, low-precision GPU accumulation is enabled, and no
    // function name is set.
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(configuration.computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_FALSE(configuration.functionName);

    // The value lives in the public wrappedValue member and can be changed in place.
    CoreAIStorage<std::vector<int>> box({1, 2});
    box.wrappedValue.push_back(3);
    EXPECT_EQ(box.wrappedValue.size(), 3u);
}

TEST(CoreMLExtensionsTest, CompatPredictionPassesThroughTheModel) {
    testsupport::TemporaryDirectory directory;
    // The scripted model declares input x and output y, and its body negates each element.
    testsupport::ScriptedModel negate(
        platform::MLModelDescription{}
            .addInput(platform::MLFeatureDescription::multiArray("x", {2}, poolFloat32))
            .addOutput(platform::MLFeatureDescription::multiArray("y", {2}, poolFloat32)),
        [](const platform::MLFeatureProvider& in, platform::MLState*) {
            auto y = MLMultiArray::make({2}, poolFloat32);
            const auto x = in.featureValue("x")->multiArrayValue();
            for (int i = 0; i < 2; ++i) y->setValue(i, -x->value(i));
            return platform::MLFeatureDictionary{{"y", y}};
        });
    auto model = negate.load(directory.path(), "Negate.mlmodelc");
    auto result = compatPrediction(*model, platform::MLDictionaryFeatureProvider({{"x", MLMultiArray::make({2}, poolFloat32, {1, -2})}}));
    EXPECT_EQ(result->featureValue("y")->multiArrayValue()->floatValues(), (std::vector<float>{-1, 2}));
    // A provider without the required input x surfaces as MLModelError.
    EXPECT_THROW(compatPrediction(*model, platform::MLDictionaryFeatureProvider()), platform::MLModelError);
}
