// The audio language model's pack configuration reader (LFM3AudioPackConfig::load) and raw-table readers
// (LFM3AudioTables::mapped and float32), over the fuzzer's bytes as "config.json" and as a table file.
//
// Properties: the configuration is read or refused with JSONDecodingError or LFM3AudioError only; a read
// configuration passes its own checks (hidden size 2048, "full" and "sliding" rotary entries, a stage),
// survives writing and reading back unchanged, and gives call plans of distinct calls lists, each made
// from a last-stage function of its width. A table is returned only at its exact size, byte for byte;
// any other expected size is refused with invalidModel.
#include "FuzzSupport.hpp"

#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioPackConfig.hpp"
#include "Murmel/LFM3Audio/LFM3AudioTables.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"

#include <cstring>
#include <set>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

namespace {

void checkConfig(const std::filesystem::path& file) {
    LFM3AudioPackConfig config;
    try {
        config = LFM3AudioPackConfig::load(file);
    } catch (const JSONDecodingError&) {
        return;
    } catch (const LFM3AudioError& error) {
        FUZZ_EXPECT(error.code() == LFM3AudioError::Code::invalidModel, std::string("unexpected refusal: ") + error.what());
        return;
    }
    FUZZ_EXPECT(config.hiddenSize == 2048, "a hidden size other than 2048 was accepted");
    FUZZ_EXPECT(config.rope.contains("full") && config.rope.contains("sliding"), "rotary entries missing");
    FUZZ_EXPECT(!config.stages.empty(), "no stage");
    FUZZ_EXPECT(LFM3AudioPackConfig::decode(config.toJSON()) == config, "the configuration changed when written back");
    std::set<std::string> keys;
    for (const auto& plan : config.callPlans()) {
        std::string key;
        for (std::size_t i = 0; i < plan.calls.size(); ++i) key += (i ? "|" : "") + plan.calls[i];
        FUZZ_EXPECT(keys.insert(key).second, "two call plans with the same calls");
        bool found = false;
        for (const auto& function : config.stages.back().functions) {
            found = found || (function.q == plan.q && (function.role == "decode" || function.role == "prefill"));
        }
        FUZZ_EXPECT(found, "a call plan of a width no last-stage function has");
    }
}

void checkTable(const std::filesystem::path& file, std::string_view bytes) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    const auto exact = LFM3AudioTables::mapped(file, size);
    FUZZ_EXPECT(exact.size() == bytes.size() && (bytes.empty() || std::memcmp(exact.data(), bytes.data(), bytes.size()) == 0),
                "the mapped table differs from the file");
    for (const std::int64_t wrong : {size + 1, size - 1}) {
        if (wrong < 0) continue;
        try {
            LFM3AudioTables::mapped(file, wrong);
            fuzz::fail("a table of another size was accepted");
        } catch (const LFM3AudioError& error) {
            FUZZ_EXPECT(error.code() == LFM3AudioError::Code::invalidModel, "a size mismatch is not invalidModel");
        }
    }
    try {
        const auto floats = LFM3AudioTables::float32(file, size / 4);
        FUZZ_EXPECT(size % 4 == 0 && static_cast<std::int64_t>(floats.size()) == size / 4, "float table of the wrong size read");
    } catch (const LFM3AudioError&) {
        FUZZ_EXPECT(size % 4 != 0, "a float table of exactly the right size was refused");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto folder = fuzz::freshFolder("lfm3");
    fuzz::writeFile(folder / "config.json", bytes);
    checkConfig(folder / "config.json");
    checkTable(folder / "config.json", bytes);
    return 0;
}
