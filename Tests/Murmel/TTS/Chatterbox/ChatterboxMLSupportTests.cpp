// The Chatterbox model-array helpers: dense reads of strided arrays, key/value state seeding (with its
// size and layout checks before anything is written) and the auxiliary-asset recovery.
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace chatterbox_mlsupport_tests {

using namespace murmel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Runs `body` and returns the text of the ChatterboxError it throws, after checking (non-fatally,
// so the text is still returned) that the code is processingFailed. Any other exception type
// passes straight through and fails the test. A body that finishes returns "(no error)", which
// never equals an expected message.
std::string chatterboxProcessingMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.code(), ChatterboxError::Code::processingFailed);
        return error.message();
    }
    return "(no error)";
}

// An array over `storage` (kept alive by the array) with the given shape and strides.
template <class T>
std::shared_ptr<MLMultiArray> strided(std::vector<T> storage, MLMultiArray::Shape shape, MLMultiArrayDataType type, MLMultiArray::Shape strides) {
    // The vector moves into shared ownership and is handed to the array both as the data pointer
    // and as the object it keeps alive, so the buffer outlives this call. The count passed is the
    // storage length, not the shape's product: 19 against 6 for the Float16 case below.
    auto owned = std::make_shared<std::vector<T>>(std::move(storage));
    return MLMultiArray::make(owned->data(), std::move(shape), type, std::move(strides), {}, owned,
                              static_cast<std::int64_t>(owned->size()));
}

// floatBuffer has to walk the outer strides and convert each element to float, giving a dense
// row-major vector that never touches the padding between rows.
TEST(ChatterboxMLSupport, FloatBufferReadsOuterStrides) {
    // Float16 [2, 3] with strides [16, 1]: row 1 starts at element 16.
    std::vector<std::uint16_t> halves(19, platform::Float16::fromFloat(-9.0f));
    // Every slot not set here stays -9, so reading any padding element would put a -9 into the
    // result.
    for (int i = 0; i < 3; ++i) {
        halves[static_cast<std::size_t>(i)] = platform::Float16::fromFloat(static_cast<float>(i));
        // Row 1 starts at storage index 16 and holds 10, 11 and 12.
        halves[static_cast<std::size_t>(16 + i)] = platform::Float16::fromFloat(10.0f + static_cast<float>(i));
    }
    // Only 6 of the 19 stored values come back, row 0 first and then row 1.
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(*strided(halves, {2, 3}, MLMultiArrayDataType::float16, {16, 1})),
              (std::vector<float>{0, 1, 2, 10, 11, 12}));

    // Float32 [1, 4, 8] with strides [64, 16, 1]: row r from element 16 r.
    std::vector<float> floats(64);
    // floats[i] == i, so each dense value names the storage index it was read from.
    std::iota(floats.begin(), floats.end(), 0.0f);
    // The leading dimension has size 1, so its stride of 64 is never stepped.
    const auto dense = ChatterboxMLSupport::floatBuffer(*strided(floats, {1, 4, 8}, MLMultiArrayDataType::float32, {64, 16, 1}));
    ASSERT_EQ(dense.size(), 32u);
    for (int r = 0; r < 4; ++r) {
        // Row r, column c lands at dense index 8r + c and must hold storage index 16r + c. For
        // example, r = 2, c = 3 gives dense[19] == 35.
        for (int c = 0; c < 8; ++c) EXPECT_EQ(dense[static_cast<std::size_t>(r * 8 + c)], static_cast<float>(16 * r + c));
    }
    // A zero dimension gives no values.
    EXPECT_TRUE(ChatterboxMLSupport::floatBuffer(*MLMultiArray::make({2, 0, 3}, MLMultiArrayDataType::float32)).empty());

    // A transposed view, then a contiguous Int32 array, then an Int32 view that fails both (the stride first).
    EXPECT_EQ(chatterboxProcessingMessage([&] {
                  // Shape [4, 2] with strides [1, 4] has an innermost stride of 4. floatBuffer
                  // refuses it and names the strides rather than gathering the elements one by
                  // one.
                  ChatterboxMLSupport::floatBuffer(*strided(floats, {4, 2}, MLMultiArrayDataType::float32, {1, 4}));
              }),
              "innermost stride [1, 4] unsupported");
    // With no strides given the array is contiguous, so this Int32 array is refused for its data
    // type alone.
    EXPECT_EQ(chatterboxProcessingMessage([] { ChatterboxMLSupport::floatBuffer(*MLMultiArray::make({2, 2}, MLMultiArrayDataType::int32)); }),
              "unexpected MLMultiArray dataType 131104");
    EXPECT_EQ(chatterboxProcessingMessage([&] {
                  // This array is both Int32 and transposed, but the message is the stride one, so
                  // the stride is checked before the data type.
                  ChatterboxMLSupport::floatBuffer(*strided(std::vector<std::int32_t>(8), {4, 2}, MLMultiArrayDataType::int32, {1, 4}));
              }),
              "innermost stride [1, 4] unsupported");
}

// A decode state of `layers` layers, each array `elements` Float16 values filled with 7.
std::shared_ptr<platform::MLState> chatterboxState(int layers, std::int64_t elements) {
    // Builds arrays named kv_k_<i> and kv_v_<i>, each a 1-D Float16 array of `elements` values set
    // to 7. Any slot that seedState leaves alone still reads 7 afterwards.
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (int i = 0; i < layers; ++i) {
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            auto array = MLMultiArray::make({elements}, MLMultiArrayDataType::float16);
            std::fill_n(array->data<std::uint16_t>(), elements, platform::Float16::fromFloat(7.0f));
            // A `const char*` plus a std::string yields a std::string, giving names such as
            // "kv_v_1".
            buffers[kind + std::to_string(i)] = array;
        }
    }
    return std::make_shared<platform::MLState>(std::move(buffers));
}

// Copies the named array's values out as floats inside the withMultiArray callback, so the vector
// returned does not refer to the array.
std::vector<float> chatterboxStateValues(platform::MLState& state, const std::string& name) {
    std::vector<float> values;
    state.withMultiArray(name, [&](MLMultiArray& array) { values = array.floatValues(); });
    return values;
}

// seedState copies layer l's slice of each cache into kv_k_l and kv_v_l. The key cache is padded
// Float32 and the value cache is dense Float16, so both the conversion and the stride are
// exercised.
TEST(ChatterboxMLSupport, SeedStateWritesEachLayersSlice) {
    // Two layers of 6 values; the key cache in Float32 with a padded outer stride, the value cache in Float16.
    std::vector<float> keys(2 * 8);
    // Each row uses 8 storage slots, of which 6 carry data. A value of 100·l + i + 0.25 records
    // its layer and position, while slots 6 and 7 stay 0 and are never expected.
    for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < 6; ++i) keys[static_cast<std::size_t>(l * 8 + i)] = static_cast<float>(100 * l + i) + 0.25f;
    }
    std::vector<std::uint16_t> values(12);
    // Small negative integers are exact in Float16, so the comparisons below can be exact.
    for (int i = 0; i < 12; ++i) values[static_cast<std::size_t>(i)] = platform::Float16::fromFloat(-static_cast<float>(i));
    const auto kvK = strided(keys, {2, 6}, MLMultiArrayDataType::float32, {8, 1});
    const auto kvV = strided(values, {2, 6}, MLMultiArrayDataType::float16, {6, 1});
    auto state = chatterboxState(2, 6);
    // Two layers of 6 elements each, matching both the caches and the state arrays.
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, 2, 6);
    // Layer 1's keys come from storage 8 to 13. Had the row stride been ignored and offset 6 used,
    // the result would include the padding zeros and layer 0's values.
    EXPECT_EQ(chatterboxStateValues(*state, "kv_k_1"), (std::vector<float>{100.25f, 101.25f, 102.25f, 103.25f, 104.25f, 105.25f}));
    EXPECT_EQ(chatterboxStateValues(*state, "kv_v_0"), (std::vector<float>{0, -1, -2, -3, -4, -5}));
    // The last element of layer 1 is dense index 11, which was stored as -11.
    EXPECT_EQ(chatterboxStateValues(*state, "kv_v_1")[5], -11.0f);

    // A state array longer than a layer keeps its tail.
    auto longer = chatterboxState(1, 8);
    // Only one layer is asked for, so only row 0 of each cache is read, and only the first 6 of
    // the 8 state slots change.
    ChatterboxMLSupport::seedState(*longer, *kvK, *kvV, 1, 6);
    EXPECT_EQ(chatterboxStateValues(*longer, "kv_k_0"), (std::vector<float>{0.25f, 1.25f, 2.25f, 3.25f, 4.25f, 5.25f, 7, 7}));
}

// Every size, name, type and layout check runs before the first write. A refused seed therefore
// leaves the state exactly as it was.
TEST(ChatterboxMLSupport, SeedStateRefusesWhatDoesNotFitAndWritesNothing) {
    const auto kvK = MLMultiArray::make({2, 6}, MLMultiArrayDataType::float32);
    const auto kvV = MLMultiArray::make({2, 6}, MLMultiArrayDataType::float32);
    // This array holds 10 values, which is short of the 2 × 6 = 12 that two layers need.
    const auto shortCache = MLMultiArray::make({2, 5}, MLMultiArrayDataType::float32);

    // Layer 1's key array too short: layer 0 is not written either.
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    // Every state array holds 6 Float16 values except kv_k_1, which holds 5.
    for (const char* name : {"kv_k_0", "kv_v_0", "kv_v_1"}) buffers[name] = MLMultiArray::make({6}, MLMultiArrayDataType::float16);
    buffers["kv_k_1"] = MLMultiArray::make({5}, MLMultiArrayDataType::float16);
    for (auto& [name, array] : buffers) std::fill_n(array->data<std::uint16_t>(), array->count(), platform::Float16::fromFloat(7.0f));
    platform::MLState tooShort(buffers);

    // A strided state array and a Float32 one.
    auto wide = std::make_shared<std::vector<std::uint16_t>>(12);
    std::map<std::string, std::shared_ptr<MLMultiArray>> stridedBuffers = {
        {"kv_k_0", MLMultiArray::make(wide->data(), {6, 1}, MLMultiArrayDataType::float16, {2, 1}, {}, wide, 12)},
        {"kv_v_0", MLMultiArray::make({6}, MLMultiArrayDataType::float16)}};
    platform::MLState stridedState(stridedBuffers);
    // This array has the right count but holds Float32, while seedState writes Float16.
    platform::MLState floatState({{"kv_k_0", MLMultiArray::make({6}, MLMultiArrayDataType::float32)},
                                  {"kv_v_0", MLMultiArray::make({6}, MLMultiArrayDataType::float16)}});
    // This state has only layer 0's arrays, so a two-layer seed finds no kv_k_1.
    auto missing = chatterboxState(1, 6);

    struct Case {
        std::string label;
        std::function<void()> call;
        std::string message;
    };
    // Each message carries the sizes behind the refusal, for example 10 values held against 2 × 6
    // = 12 needed. A missing array is reported as kv_k_1 rather than kv_v_1, so for each layer the
    // key array is looked up first.
    const std::vector<Case> cases = {
        {"a key cache short of two layers", [&] { ChatterboxMLSupport::seedState(*missing, *shortCache, *kvV, 2, 6); },
         "key cache holds 10 values, 2 layers of 6 need 12"},
        {"a value cache short of two layers", [&] { ChatterboxMLSupport::seedState(*missing, *kvK, *shortCache, 2, 6); },
         "value cache holds 10 values, 2 layers of 6 need 12"},
        {"no arrays of layer 1", [&] { ChatterboxMLSupport::seedState(*missing, *kvK, *kvV, 2, 6); }, "decode state has no array kv_k_1"},
        {"a short state array", [&] { ChatterboxMLSupport::seedState(tooShort, *kvK, *kvV, 2, 6); },
         "decode state kv_k_1 (Float16 [5], strides [1]) cannot take 6 contiguous Float16 values"},
        {"a strided state array", [&] { ChatterboxMLSupport::seedState(stridedState, *kvK, *kvV, 1, 6); },
         "decode state kv_k_0 (Float16 [6, 1], strides [2, 1]) cannot take 6 contiguous Float16 values"},
        {"a Float32 state array", [&] { ChatterboxMLSupport::seedState(floatState, *kvK, *kvV, 1, 6); },
         "decode state kv_k_0 (Float32 [6], strides [1]) cannot take 6 contiguous Float16 values"},
        // With no layers nothing is written, but the caches are still read and checked.
        {"no layers, an Int32 key cache",
         [&] { ChatterboxMLSupport::seedState(*missing, *MLMultiArray::make({2, 6}, MLMultiArrayDataType::int32), *kvV, 0, 6); },
         "unexpected MLMultiArray dataType 131104"},
    };
    // The label is streamed onto a failure so it is clear which case broke.
    for (const auto& c : cases) EXPECT_EQ(chatterboxProcessingMessage(c.call), c.message) << c.label;
    // kv_k_0 in tooShort passed every check, yet it still holds 7, because kv_k_1 was refused
    // before anything was written.
    EXPECT_EQ(chatterboxStateValues(tooShort, "kv_k_0"), std::vector<float>(6, 7.0f));
    // The missing state survives every case that used it: the short caches, the absent layer 1 and
    // the zero-layer Int32 case.
    EXPECT_EQ(chatterboxStateValues(*missing, "kv_k_0"), std::vector<float>(6, 7.0f));
}

// loadAuxWithRecovery calls `load`. If that throws, it moves the listed files aside, calls the
// refetch callback and loads once more. If the fetch fails, the old files are put back. Offline
// mode skips the refetch and returns the first error. A cancellation propagates with no refetch
// and no warning.
TEST(ChatterboxMLSupport, AuxiliaryRecovery) {
    struct Case {
        std::string label;
        bool offline = false;
        int loadFailures = 0;                 // the first n loads throw
        bool cancellation = false;            // the first load throws a cancellation
        bool refetchFails = false;
        std::string outcome;                  // the value or the error text
        // The expected numbers of load and refetch calls: at most two loads and one refetch in
        // every case.
        int loads = 0;
        int refetches = 0;
        bool filesReplaced = false;           // else the old files are in place
        std::vector<std::string> warnings;
    };
    // The warning embeds the first load's error text.
    const std::string refetching = "Aux assets failed to load (load 1 failed); re-fetching";
    // Rows follow the Case field order. The second error of a double failure is the one that
    // surfaces, and a fetch failure surfaces the fetch's own error.
    const std::vector<Case> cases = {
        {"first load succeeds", false, 0, false, false, "value", 1, 0, false, {}},
        {"second load succeeds", false, 1, false, false, "value", 2, 1, true, {refetching}},
        {"second load fails too", false, 2, false, false, "load 2 failed", 2, 1, true, {refetching}},
        // The old files are put back: without a network they are all there is.
        {"the fetch fails", false, 1, false, true, "fetch failed", 1, 1, false,
         {refetching, "Fetching tables/tables.safetensors, missing/file, tokenizer/t.json again failed: fetch failed"}},
        {"offline", true, 1, false, false, "load 1 failed", 1, 0, false,
         {"Offline mode: aux assets failed to load and re-fetch blocked. load 1 failed"}},
        {"cancelled", false, 1, true, false, "The operation was cancelled.", 1, 0, false, {}},
    };
    // Each case gets a fresh folder where two of the three listed files exist and missing/file
    // does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TemporaryDirectory repo;
        testsupport::writeFile(repo.path() / "tables/tables.safetensors", "t");
        testsupport::writeFile(repo.path() / "tokenizer/t.json", "j");
        testsupport::ScopedLogCapture capture;
        ModelHub::setOfflineMode(c.offline);
        int loads = 0;
        int refetches = 0;
        std::string outcome;
        try {
            outcome = ChatterboxMLSupport::loadAuxWithRecovery<std::string>(
                repo.path(), {"tables/tables.safetensors", "missing/file", "tokenizer/t.json"}, AppLogger("ChatterboxRecoveryTest"),
                [&](const platform::CancellationToken&) {
                    ++refetches;
                    // The fetch finds the old files moved aside and brings fresh ones, the last one failing.
                    EXPECT_FALSE(std::filesystem::exists(repo.path() / "tables/tables.safetensors"));
                    testsupport::writeFile(repo.path() / "tables/tables.safetensors", "fresh");
                    testsupport::writeFile(repo.path() / "missing/file", "fresh");
                    // The fetch fails after writing two of the three files. This checks that the
                    // tables go back to "t" while missing/file, which had no old copy, stays.
                    if (c.refetchFails) throw std::runtime_error("fetch failed");
                    testsupport::writeFile(repo.path() / "tokenizer/t.json", "fresh");
                },
                [&]() -> std::string {
                    ++loads;
                    // Only the first load is cancelled, so the cancellation has to stop recovery
                    // outright rather than lead to a retry.
                    if (c.cancellation && loads == 1) throw platform::CancellationError();
                    // Loads are numbered from 1, so the error text shows which attempt's failure
                    // surfaced.
                    if (loads <= c.loadFailures) throw std::runtime_error("load " + std::to_string(loads) + " failed");
                    return "value";
                });
        } catch (const std::exception& error) {
            // Every outcome, whether a ChatterboxError, a runtime_error or a cancellation, is
            // compared by its what() text.
            outcome = error.what();
        }
        ModelHub::setOfflineMode(false);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(loads, c.loads);
        EXPECT_EQ(refetches, c.refetches);
        // "fresh" is expected only when a refetch completed. After a failed fetch the old "t" is
        // back in place.
        EXPECT_EQ(testsupport::readFile(repo.path() / "tables/tables.safetensors"), c.filesReplaced ? "fresh" : "t");
        EXPECT_EQ(testsupport::readFile(repo.path() / "tokenizer/t.json"), c.filesReplaced ? "fresh" : "j");
        // A file that was missing and arrived stays, whatever became of the rest.
        EXPECT_EQ(std::filesystem::exists(repo.path() / "missing/file"), c.refetches > 0);
        std::vector<std::string> warnings;
        // Only lines from this test's logger category count, so other log output cannot change the
        // comparison.
        for (const auto& entry : capture->entries()) {
            if (entry.category == "ChatterboxRecoveryTest") warnings.push_back(entry.message);
        }
        EXPECT_EQ(warnings, c.warnings);
    }
}

}  // namespace chatterbox_mlsupport_tests
