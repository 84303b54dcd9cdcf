#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

// One model serves four threads at once, each with its own inputs, output backings and state; every
// thread must see exactly its own results. Run under ThreadSanitizer (QUILLO_TSAN) to check the
// runtime's shared paths.
TEST(MLModelConcurrencyTest, OneModelServesFourThreadsAtOnce) {
    testsupport::TemporaryDirectory directory;
    constexpr auto f32 = MLMultiArrayDataType::float32;
    testsupport::ScriptedModel counter(
        MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("x", {1, 8}, f32))
            .addOutput(MLFeatureDescription::multiArray("y", {1, 8}, MLMultiArrayDataType::float16))
            .addState(MLFeatureDescription::state("steps", {1}, MLMultiArrayDataType::int32)),
        [](const MLFeatureProvider& in, MLState* state) {
            auto steps = state->multiArrayLocked("steps");
            steps->setValue(0, steps->value(0) + 1);
            const auto x = in.featureValue("x")->multiArrayValue();
            auto y = MLMultiArray::make({1, 8}, f32);
            for (int i = 0; i < 8; ++i) y->setValue(i, x->value(i) * 2 + steps->value(0));
            return MLFeatureDictionary{{"y", y}};
        });
    auto model = counter.load(directory.path(), "Counter.mlmodelc");

    constexpr int threads = 4;
    constexpr int rounds = 200;
    std::vector<std::thread> workers;
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto state = model->makeState();
            auto x = MLMultiArray::make({1, 8}, f32);
            auto backing = MLMultiArray::make({1, 8}, MLMultiArrayDataType::float32);
            MLPredictionOptions options;
            options.outputBackings = {{"y", backing}};
            const MLDictionaryFeatureProvider input({{"x", x}});
            for (int round = 1; round <= rounds; ++round) {
                for (int i = 0; i < 8; ++i) x->setValue(i, t * 10 + i);
                auto result = model->prediction(input, *state, options);
                for (int i = 0; i < 8; ++i) {
                    if (backing->value(i) != (t * 10 + i) * 2 + round) ++failures[t];
                }
                if (result->featureValue("y")->multiArrayValue() != backing) ++failures[t];
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(counter.predictionCount(), threads * rounds);
}
