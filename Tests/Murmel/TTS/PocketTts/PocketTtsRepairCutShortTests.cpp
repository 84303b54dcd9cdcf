// A PocketTts repair cut short by the end of its process: both families set their whole pack aside to
// mend one damaged table, and the process is killed while the fresh pack is half fetched. The next start,
// offline, must find every file whole (the fresh table, the old copy of each model whose fetch did not
// finish) and speak.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsManager.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallManager.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTtsSmall.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace pockettts_repair_cut_short_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
using testsupport::writeFile;
namespace fs = std::filesystem;

// Waits until `condition` holds; the deadline only ends a test that would otherwise hang.
bool cutShortEventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether anything below `folder` is an unfinished transfer.
bool cutShortHoldsPartial(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".partial") return true;
    }
    return false;
}

// The entries beside `folder` that a repair of it keeps old copies in.
std::vector<fs::path> cutShortAside(const fs::path& folder) {
    std::vector<fs::path> found;
    const std::string prefix = "." + folder.filename().string() + ".repair-";
    for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

class PocketTtsRepairCutShort : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;

    // The tiny large-family repository and the tiny english_2m pack, on the hub together.
    bool publish(std::string& whyNot) {
        const auto graphs = tinypockettts::generated(whyNot);
        if (!graphs) return false;
        const auto small = tinysmall::generated(whyNot);
        if (!small) return false;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) return false;
        testsupport::TemporaryDirectory staging;
        tinypockettts::writeRepository(*graphs, staging.path(), *models / "plain.model");
        tinysmall::writePack(*small, 64, staging / "v4" / "english_2m_2026-10", *models / "plain.model");
        tinypockettts::publish(hub, staging.path());
        return true;
    }
};

TEST_F(PocketTtsRepairCutShort, AnOfflineStartAfterAKilledRepairSpeaksFromTheGoodCopies) {
    std::string whyNot;
    if (!publish(whyNot)) GTEST_SKIP() << whyNot;
    const fs::path cache = directory / "cache";
    const fs::path repo = cache / "Models" / "pocket-tts";
    struct Family {
        const char* name;
        fs::path pack;
        std::string stalled;  // a model file whose fetch never ends
        std::function<std::size_t()> initializeAndSpeak;
    };
    const std::vector<Family> families{
        {"large", repo / "v2.1" / "english_2026-10", "flow_decoder_fused.mlmodelc/model.onnx",
         [&] {
             PocketTtsManager manager("alba", PocketTtsLanguage::english, cache, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {},
                                      2);
             manager.initialize();
             return manager.synthesize("Hello there.", std::nullopt, std::nullopt, false).size();
         }},
        {"small", repo / "v4" / "english_2m_2026-10", "mimi_decoder.mlmodelc/model.onnx",
         [&] {
             PocketTtsSmallManager manager(PocketTtsSmallModel::english2m, std::nullopt, platform::MLComputeUnits::cpuOnly);
             manager.initialize(cache);
             return manager.synthesizeSamples("Good morning.", std::nullopt, std::nullopt, 3).size();
         }},
    };
    for (const auto& family : families) {
        SCOPED_TRACE(family.name);
        EXPECT_GT(family.initializeAndSpeak(), 0u);
        const fs::path table = family.pack / "constants_bin" / "text_embed_table.bin";
        const std::string goodTable = readFile(table);
        const std::string goodModel = readFile(family.pack / family.stalled);
        std::string damaged = goodTable;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::memcpy(damaged.data(), &nan, sizeof nan);
        writeFile(table, damaged);

        // Another process meets the damaged table, sets the pack aside and fetches it again; it is killed
        // once the table has arrived while a model's transfer hangs.
        hub.clearRequests();
        hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = family.stalled, .afterBytes = 3});
        testsupport::ChildProcess child({QUILLO_POCKETTTS_REPAIR_CHILD, hub.baseURL(), cache.string(), family.name},
                                        {{"HOME", directory.path().string()}}, true);
        ASSERT_TRUE(child.started());
        const fs::path partial = fs::path(family.pack / family.stalled) += ".partial";
        ASSERT_TRUE(cutShortEventually([&] {
            return fs::exists(partial) && fs::exists(table) && readFile(table) == goodTable;
        })) << child.output();
        EXPECT_EQ(cutShortAside(family.pack).size(), 1u);
        child.kill();
        hub.releaseStalls();
        hub.clearFaults();

        // Offline, the next start has every file it needs on disk. It is pointed at a hub of its own: a
        // request the killed process had sent may still reach the first hub after the kill.
        TestHub untouched;
        ModelRegistry::setBaseURL(untouched.baseURL());
        HFClient::setOfflineMode(true);
        try {
            EXPECT_GT(family.initializeAndSpeak(), 0u);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        HFClient::setOfflineMode(false);
        ModelRegistry::setBaseURL(hub.baseURL());
        EXPECT_TRUE(untouched.requests().empty());
        EXPECT_EQ(readFile(table), goodTable);
        EXPECT_EQ(readFile(family.pack / family.stalled), goodModel);
        EXPECT_FALSE(cutShortHoldsPartial(family.pack));
        EXPECT_TRUE(cutShortAside(family.pack).empty());
    }
}

}  // namespace pockettts_repair_cut_short_tests
