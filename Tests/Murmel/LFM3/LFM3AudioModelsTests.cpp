// Model packs: which files are fetched for which selection, loading from disk with its errors, deferred
// stage functions, a corrupt pack detected and fetched again, and the low-disk rule that keeps a cache
// only when a load failed for lack of space.
#include "Murmel/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioModels.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/LFM3/TinyLFM3.hpp"
#include "Murmel/Repo.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLModelKindRegistry.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace lfm3_models_tests {

using namespace murmel;
namespace fs = std::filesystem;
using nlohmann::json;

// The exact refusal text expected from both the download path and the direct load path when the
// Core AI backend is asked for; it is compared with EXPECT_STREQ, so any change in wording breaks
// the test.
constexpr const char* coreAIMessage = "The LFM3-Audio Core AI backend needs macOS 27 / iOS 27 (Core AI); use .coreML";

// Every test gets a freshly generated tiny pack in its own temporary directory: copy() duplicates
// it for damage, serve() publishes it to a test hub, and cached() names where a download lands.
class LFM3AudioModelsTest : public ::testing::Test {
protected:
    // If the tiny graphs cannot be generated, the test is skipped with the generator's reason
    // rather than failed; pack_ is then never written, and the test body does not run.
    void SetUp() override {
        std::string whyNot;
        graphs_ = tinylfm3::generated(whyNot);
        if (!graphs_) GTEST_SKIP() << whyNot;
        pack_ = tinylfm3::writePack(*graphs_, directory_ / "published");
    }
    // Both hooks are process-wide, so a test that overrides the free-disk probe or the speech
    // loader must not leave it for the next test; TearDown clears them with empty callables, even
    // after a failed test.
    void TearDown() override {
        LFM3AudioConfig::setFreeDiskBytesProbe({});
        LFM3AudioModels::setSpeechLoader({});
    }

    // A copy of the pack to damage.
    fs::path copy(const std::string& name) {
        // Each caller passes its own name, so damage to one copy never reaches pack_ or another
        // case's folder.
        const auto folder = directory_ / name;
        fs::copy(pack_, folder, fs::copy_options::recursive);
        return folder;
    }
    // Loads straight from a folder with the Core ML backend, std::nullopt and an empty last
    // argument; speech is off unless asked for.
    static LFM3AudioModels load(const fs::path& folder, bool speech = false) {
        return LFM3AudioModels::load(folder, LFM3AudioBackend::coreML, std::nullopt, speech, {});
    }
    // Publishes the pack under the LFM3-Audio repo's remote path, then adds placeholder speech
    // models and tables so a recognition-only download has files it could wrongly fetch; the
    // request counts in the tests tell whether it did.
    void serve(testsupport::TestHub& hub) {
        const std::string repo = Repo(Repo::lfm3Audio).remotePath();
        tinylfm3::publish(hub, repo, pack_);
        // The speech files, which a recognition-only download must not touch.
        for (const char* model : {"DepthDecoder-fp16", "CodecDecoder-fp16"}) {
            hub.addFile(repo, std::string("coreml/") + model + ".mlmodelc/coremldata.bin", "{}");
        }
        for (const char* table : {"assets/depth_tables.f16.bin", "assets/codebook_embedding.f16.bin", "assets/codec_head.f32.bin"}) {
            hub.addFile(repo, table, "0000");
        }
    }
    // Where downloads are cached once XDG_DATA_HOME points at directory_/data; the tests compare
    // paths against it and damage files inside it.
    fs::path cached() const { return directory_ / "data" / "Murmel" / "Models" / "lfm3-audio-2b"; }

    // Empty when the generator reports that it cannot run, in which case SetUp skips the test.
    std::optional<fs::path> graphs_;
    fs::path pack_;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(LFM3AudioModelsTest, ARecognitionPackIsFetchedWithoutSpeechFilesAndLoadedOnce) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    // The scoped variable points the data home into the temporary tree for this test only, so the
    // cache lands at cached() and the user's real data folder is untouched.
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory_ / "data").string());
    serve(hub);
    // Capture starts before the load, so the final "Loaded" message is the last one recorded under
    // LFM3AudioModels.
    testsupport::ScopedLogCapture log;
    const auto models = LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false);
    EXPECT_EQ(models.backend, LFM3AudioBackend::coreML);
    EXPECT_FALSE(models.includesSpeech);
    EXPECT_EQ(models.speech, nullptr);
    EXPECT_EQ(models.tokenizerURL, cached() / "assets" / "tokenizer.json");
    EXPECT_EQ(models.embedding.vocab, 320);
    EXPECT_EQ(models.embedding.hidden, 2048);
    std::vector<int> encoderKeys;
    for (const auto& [key, model] : models.encoder) encoderKeys.push_back(key);
    // The encoder functions are keyed by rows per call; iterating the map yields the keys in
    // ascending order: 12, 96, then 375.
    EXPECT_EQ(encoderKeys, (std::vector<int>{12, 96, 375}));
    // Ten stage functions are keyed as "stage:function"; only the decode function is loaded at
    // once, while the prefill widths are deferred until first use.
    EXPECT_EQ(models.languageModel.stages.size(), 10u);
    EXPECT_FALSE(models.languageModel.stages.at("0:decode_s32").isDeferred());
    EXPECT_TRUE(models.languageModel.stages.at("1:prefill13").isDeferred());
    EXPECT_TRUE(models.languageModel.stages.at("0:prefill16").isDeferred());
    EXPECT_EQ(log->messages("LFM3AudioModels").back(), "Loaded LFM3-Audio-2B (coreml, speech: false)");
    // Request counts match on a substring of the path: no speech model or speech table was
    // fetched, while the embedding table was.
    EXPECT_EQ(hub.countRequests("DepthDecoder"), 0u);
    EXPECT_EQ(hub.countRequests("codec_head"), 0u);
    EXPECT_GT(hub.countRequests("embed_tokens"), 0u);
    // Compute units are chosen per encoder width: the 12-row function runs on CPU and Neural
    // Engine, the 96-row one on CPU and GPU.
    EXPECT_EQ(models.encoder.at(12)->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.encoder.at(96)->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);

    // Cached: a second load asks the hub nothing.
    hub.clearRequests();
    LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false);
    EXPECT_EQ(hub.requests().size(), 0u);

    // With speech all twelve files are needed and the speech loader gets the pack folder.
    std::optional<fs::path> speechFolder;
    // The hook records the folder it is handed and returns an empty pointer, so the speech load
    // completes without real speech models; the request counts then show that the speech files
    // were fetched on top of the cached recognition pack.
    LFM3AudioModels::setSpeechLoader([&](const fs::path& folder, const LFM3AudioComputeUnits&) {
        speechFolder = folder;
        return std::shared_ptr<const LFM3AudioSpeechModels>();
    });
    LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, true);
    EXPECT_EQ(speechFolder, cached());
    EXPECT_GT(hub.countRequests("codec_head"), 0u);
    EXPECT_GT(hub.countRequests("DepthDecoder"), 0u);

    // The Core AI backend is refused before anything is fetched.
    hub.clearRequests();
    // Both entry points go through the same loop with the same expectations; reaching ADD_FAILURE
    // means the call returned instead of throwing unsupportedPlatform.
    for (const auto& attempt : std::vector<std::function<void()>>{
             [] { LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreAI, false); },
             [&] { LFM3AudioModels::load(cached(), LFM3AudioBackend::coreAI, std::nullopt, false, {}); }}) {
        try {
            attempt();
            ADD_FAILURE() << "the Core AI backend loaded";
        } catch (const LFM3AudioError& error) {
            EXPECT_EQ(error.code(), LFM3AudioError::Code::unsupportedPlatform);
            EXPECT_STREQ(error.what(), coreAIMessage);
        }
    }
    // The requests were cleared before the loop, so zero here proves that the refusal came before
    // any fetch.
    EXPECT_EQ(hub.requests().size(), 0u);
    // clearCoreAICache is called once with no folder and once with a folder that does not exist;
    // the test only requires that neither call throws.
    LFM3AudioModels::clearCoreAICache(std::nullopt);
    LFM3AudioModels::clearCoreAICache(directory_ / "nothing");
}

TEST_F(LFM3AudioModelsTest, OnlyALackOfSpaceKeepsTheCacheABrokenPackIsFetchedAgain) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory_ / "data").string());
    serve(hub);
    // The first download fills the cache; every later step damages it and checks how the next
    // download treats it.
    LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false);
    // 29,999,999,999 bytes sits just under 30 GB; the expected message below shows it as "29 GB",
    // so the figure is whole gigabytes rounded down.
    LFM3AudioConfig::setFreeDiskBytesProbe([] { return std::optional<std::int64_t>(29999999999); });

    // On a nearly full disk a broken pack is still broken: a truncated table, or a model without its
    // graph, is deleted, fetched again and loaded.
    fs::resize_file(cached() / "assets" / "embed_tokens.f16.bin", 1000);
    hub.clearRequests();
    LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false);
    EXPECT_GT(hub.countRequests("embed_tokens"), 0u);
    EXPECT_EQ(fs::file_size(cached() / "assets" / "embed_tokens.f16.bin"), 320u * 2048 * 2);
    const auto head = cached() / "coreml" / "LFM3-Head-int8b32.mlmodelc";
    // Removing model.onnx leaves the compiled head folder in place but without its graph, which
    // the next download must notice and fetch again.
    fs::remove(head / "model.onnx");
    hub.clearRequests();
    LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false);
    EXPECT_GT(hub.countRequests("LFM3-Head-int8b32"), 0u);
    EXPECT_TRUE(fs::exists(head / "model.onnx"));

    // The head fails to load with each case's error (a model kind standing in for the runtime).
    std::exception_ptr failure;
    const std::string kind = "lfm3-test-failing-head";
    // Rewriting the head's manifest to this kind routes its load into this factory, which rethrows
    // the current case's failure instead of building a model.
    platform::MLModelKindRegistry::registerKind(kind, [&](const platform::MLModelKindContext&) -> std::unique_ptr<platform::MLModelImplementation> {
        std::rethrow_exception(failure);
    });
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool keepsTheCache;
    };
    // The first three cases are a full disk in different forms: a filesystem_error with
    // no_space_on_device, a system_error with EDQUOT, and a runtime error whose text contains the
    // system's message for ENOSPC. The fourth is an unrelated I/O failure that must not be taken
    // for one.
    const std::vector<Case> cases = {
        {"no space left", std::make_exception_ptr(fs::filesystem_error("cannot write the compiled model", head,
                                                                       std::make_error_code(std::errc::no_space_on_device))),
         true},
        {"quota exceeded", std::make_exception_ptr(std::system_error(EDQUOT, std::generic_category(), "compile cache")), true},
        {"the runtime's words for a full disk",
         std::make_exception_ptr(platform::MLModelError(platform::MLModelError::Code::io,
                                                        "cannot copy weights: " + std::generic_category().message(ENOSPC))),
         true},
        {"any other runtime failure", std::make_exception_ptr(platform::MLModelError(platform::MLModelError::Code::io, "model.onnx is missing")),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failure = c.error;
        // The kind is rewritten for every case, because a case that does not keep the cache
        // fetches the head again and restores its published manifest.
        auto manifest = platform::MLModelManifest::read(head);
        manifest.kind = kind;
        manifest.write(head);
        hub.clearRequests();
        // When the cache is kept, the download throws lowDiskSpace carrying the probe's byte
        // count, makes no request and leaves the rewritten manifest in place.
        if (c.keepsTheCache) {
            try {
                LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false);
                ADD_FAILURE() << "loaded a head that cannot load";
            } catch (const LFM3AudioError& error) {
                EXPECT_EQ(error.code(), LFM3AudioError::Code::lowDiskSpace);
                EXPECT_EQ(error.freeBytes(), 29999999999);
                EXPECT_EQ(std::string(error.what()).rfind("LFM3-Audio failed to load with 29 GB free disk; ", 0), 0u) << error.what();
            }
            EXPECT_EQ(hub.requests().size(), 0u);
            EXPECT_EQ(platform::MLModelManifest::read(head).kind, kind) << "the cache was replaced";
        } else {
            // Any other failure marks the pack as broken: the head is fetched again, and its
            // manifest no longer names the failing kind.
            LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false);
            EXPECT_GT(hub.countRequests("LFM3-Head-int8b32"), 0u);
            EXPECT_NE(platform::MLModelManifest::read(head).kind, kind);
        }
    }
    // Unregistered so that no later test finds the failing kind.
    platform::MLModelKindRegistry::unregisterKind(kind);
}

TEST_F(LFM3AudioModelsTest, LoadErrorsNameWhatIsMissingOrWrong) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        std::string message;
    };
    // Builds a damage function that reads the copy's config.json, applies change to the parsed
    // value and writes it back, so each case states only its edit.
    const auto editConfig = [](const std::function<void(json&)>& change) {
        return [change](const fs::path& folder) {
            auto config = platform::parseJSON(tinylfm3::fileText(folder / "assets" / "config.json"));
            change(config);
            tinylfm3::writeText(folder / "assets" / "config.json", platform::dumpJSON(config));
        };
    };
    // A missing file gives "model not found" with its name, and contents that do not fit give
    // "Invalid"; for the table, 320 × 2048 × 2 = 1,310,720 bytes are expected and only 77 remain.
    // The last three edits are checked against stage tensors: head_dim 32 needs 32 cos_g values at
    // q 1, fifo_len 9 needs 10 mask_s values, and span 80 needs 80 onehot values, while the tiny
    // pack's tensors hold 16, 5 and 64.
    const std::vector<Case> cases = {
        {"noconfig", [](const fs::path& f) { fs::remove(f / "assets" / "config.json"); }, "LFM3-Audio model not found: config.json"},
        {"shape3", editConfig([](json& c) { c["embedding"]["shape"] = {320, 2048, 1}; }), "Invalid LFM3-Audio model: embedding shape"},
        {"narrow", editConfig([](json& c) { c["embedding"]["shape"] = {640, 1024}; }), "Invalid LFM3-Audio model: embedding shape"},
        {"table", [](const fs::path& f) { fs::resize_file(f / "assets" / "embed_tokens.f16.bin", 77); },
         "Invalid LFM3-Audio model: embed_tokens.f16.bin is 77 bytes, expected 1310720"},
        {"notable", [](const fs::path& f) { fs::remove(f / "assets" / "embed_tokens.f16.bin"); },
         "LFM3-Audio model not found: embed_tokens.f16.bin"},
        {"notokenizer", [](const fs::path& f) { fs::remove(f / "assets" / "tokenizer.json"); },
         "LFM3-Audio model not found: assets/tokenizer.json"},
        {"threestages", editConfig([](json& c) { c["stages"][1]["functions"][0]["calls"] = {"decode_s32", "decode_s32", "decode_s32"}; }),
         "Invalid LFM3-Audio model: stage 2"},
        {"nohead", [](const fs::path& f) { fs::remove_all(f / "coreml" / "LFM3-Head-int8b32.mlmodelc"); },
         "LFM3-Audio model not found: coreml/LFM3-Head-int8b32.mlmodelc"},
        // Rotary tables wider than the stage models' inputs: the pack is refused at load, not written past.
        {"headdim", editConfig([](json& c) { c["head_dim"] = 32; }),
         "Invalid LFM3-Audio model: backbone stage 0 (q 1, span 32): cos_g holds 16 values, needs at least 32"},
        {"fifo", editConfig([](json& c) { c["fifo_len"] = 9; }),
         "Invalid LFM3-Audio model: backbone stage 1 (q 1, span 32): mask_s holds 5 values, needs at least 10"},
        {"span", editConfig([](json& c) { c["stages"][1]["functions"][0]["span"] = 80; }),
         "Invalid LFM3-Audio model: backbone stage 0 (q 1, span 80): onehot holds 64 values, needs at least 80"},
    };
    // Each case gets a fresh copy, so damage from earlier cases never piles up; the whole message
    // is compared, not just the error code.
    for (const auto& c : cases) {
        const auto folder = copy(c.name);
        c.damage(folder);
        try {
            load(folder);
            ADD_FAILURE() << "loaded: " << c.name;
        } catch (const LFM3AudioError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
    // Asking for speech without the speech output built in.
    try {
        // This test sets no speech loader, and TearDown cleared any earlier one, so asking for
        // speech must refuse with speechNotLoaded.
        load(pack_, true);
        ADD_FAILURE() << "speech loaded without a loader";
    } catch (const LFM3AudioError& error) {
        EXPECT_EQ(error.code(), LFM3AudioError::Code::speechNotLoaded);
    }
}

TEST_F(LFM3AudioModelsTest, PackagesAreCompiledAndDeferredFunctionsFailOnlyWhenFirstUsed) {
    const auto folder = copy("packaged");
    const auto compiled = folder / "coreml" / "LFM3-Head-int8b32.mlmodelc";
    const auto package = folder / "coreml" / "LFM3-Head-int8b32.mlpackage";
    // Renaming the compiled folder to .mlpackage and its coremldata.bin to Manifest.json makes the
    // head look like an uncompiled package, which the load then has to compile.
    fs::rename(compiled, package);
    fs::rename(package / "coremldata.bin", package / "Manifest.json");
    const auto models = load(folder);
    EXPECT_FALSE(fs::exists(compiled));  // nothing is written into the pack

    // The deferred 16-row functions of stage A lose their files after the pack loaded.
    fs::path stageA = folder / "coreml" / "LFM3-A-C4160-int8b32.mlmodelc";
    // Deleted after the load succeeded: the 16-row function is deferred, so nothing notices until
    // prepare(16) asks for it.
    fs::remove(stageA / "prefill16.onnx");
    LFM3AudioCoreMLBackbone backbone(models.config, models.embedding, models.languageModel.stages, models.languageModel.head);
    testsupport::ScopedLogCapture log;
    // The runtime's error surfaces from prepare right after the first-use message is logged, and
    // pending(16) still reports that function as not loaded.
    EXPECT_THROW(backbone.prepare(16), platform::MLModelError);
    EXPECT_EQ(log->messages("LFM3AudioModels").back(), "Loading backbone LFM3-A-C4160-int8b32 prefill16 on first use");
    EXPECT_EQ(backbone.pending(16), (std::vector<bool>{true}));
    // Widths that do not need the lost function still run.
    backbone.prepare(13);
    // Thirteen tokens with only the hidden state wanted; the feed runs at width 13, whose
    // functions were left intact.
    EXPECT_NO_THROW(backbone.feed(LFM3AudioRows::tokens({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), LFM3AudioWant::hidden()));
}

TEST_F(LFM3AudioModelsTest, TheLowDiskWarningNamesTheFreeSpaceWhenAPartUsesTheGPU) {
    testsupport::ScopedLogCapture log;
    // 12,500,000,000 bytes appears as "12 GB" in the warning, whole gigabytes rounded down.
    LFM3AudioConfig::setFreeDiskBytesProbe([] { return std::optional<std::int64_t>(12500000000); });
    // An empty list of compute units gets the warning.
    LFM3AudioModels::warnIfLowDisk({});
    ASSERT_EQ(log->messages("LFM3AudioModels").size(), 1u);
    EXPECT_EQ(log->messages("LFM3AudioModels")[0],
              "Only 12 GB free disk. A first LFM3-Audio load compiles several GB of GPU kernels into the Core ML cache, and "
              "below 30 GB free the system can purge them mid-load (load errors, or an MPSGraphTensorData abort on the "
              "first prediction). Free up disk space if that happens.");
    log->clear();
    const auto neural = platform::MLComputeUnits::cpuAndNeuralEngine;
    // The same free space with this five-entry list logs nothing.
    LFM3AudioModels::warnIfLowDisk({neural, platform::MLComputeUnits::cpuOnly, platform::MLComputeUnits::cpuAndGPU, neural, neural});
    EXPECT_TRUE(log->messages("LFM3AudioModels").empty());
    // At exactly 30,000,000,000 bytes no warning is logged, and an unknown free space
    // (std::nullopt) is silent too; the single check at the end covers both calls.
    LFM3AudioConfig::setFreeDiskBytesProbe([] { return std::optional<std::int64_t>(30000000000); });
    LFM3AudioModels::warnIfLowDisk({});
    LFM3AudioConfig::setFreeDiskBytesProbe([] { return std::nullopt; });
    LFM3AudioModels::warnIfLowDisk({});
    EXPECT_TRUE(log->messages("LFM3AudioModels").empty());
}

}  // namespace lfm3_models_tests
