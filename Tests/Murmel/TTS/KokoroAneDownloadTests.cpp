// The Kokoro model set and voice packs through the test hub: what is fetched and where it lands, the
// repair of damaged downloads and damaged cached files on the next load, and the voice packs' raw and
// JSON forms with their refusals.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/TinyKokoro.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/ManualClock.hpp"
#include "Support/OddFiles.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

namespace kokoro_download_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
using testsupport::writeFile;
namespace fs = std::filesystem;

// Hub repository that every file in these tests is published under. Its last component,
// "kokoro-82m-coreml", is the folder name that the cache uses below the models root.
constexpr const char* kokoroDownloadRemote = "Tidewell/kokoro-82m-coreml";

// Each test gets a fresh test hub wired in through HubTestEnvironment, a manual clock, a temporary
// Models root, captured log lines, and one migration coordinator that every ensureModels call
// shares. Members are built in declaration order, so each one exists before the member built from
// it.
class KokoroDownloads : public ::testing::Test {
protected:
    TestHub hub;
    // The environment is built from the hub's address, so the hub must be declared above it.
    testsupport::HubTestEnvironment environment{&hub};
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    // Built from the manual clock above, which must therefore be declared first.
    platform::Clock::Scoped scopedClock{clock};
    testsupport::TemporaryDirectory directory;
    // Root under which ensureModels and repositoryDirectory place the per-variant repository
    // folders.
    fs::path models = directory / "Models";
    testsupport::ScopedLogCapture log;
    KokoroAneModelCacheMigrationCoordinator coordinator;

    // Publishes every file below `folder` under `prefix` of the Kokoro repository.
    void publishFolder(const fs::path& folder, const std::string& prefix) {
        // Recursion is needed because the bundles are directories: files nested inside a .mlmodelc
        // keep their relative path as the hub path below the prefix.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            // Directories themselves are not published; only the files in them are.
            if (!entry.is_regular_file()) continue;
            // generic_string gives forward slashes, so hub paths look the same on every platform.
            // The last flag is set only for .onnx files here.
            hub.addFile(kokoroDownloadRemote, prefix + fs::relative(entry.path(), folder).generic_string(),
                        readFile(entry.path()), entry.path().extension() == ".onnx");
        }
    }

    // The english set of the tiny chain on the hub: the seven bundles, vocab.json and af_heart.bin.
    void publishEnglish(const fs::path& tiny) {
        // A scratch folder for the written bundles. It is removed when this call returns, after
        // publishFolder has read every file into the hub.
        testsupport::TemporaryDirectory staging;
        tinykokoro::writeBundles(tiny, staging.path());
        publishFolder(staging.path(), "ANE/");
        // vocab.json goes to the hub unchanged from the tiny chain's folder.
        hub.addFile(kokoroDownloadRemote, "ANE/vocab.json", readFile(tiny / "vocab.json"));
        // The chain's voice.bin is published under the english default voice's name, with the same
        // flag that the .onnx files get.
        hub.addFile(kokoroDownloadRemote, "ANE/af_heart.bin", readFile(tiny / "voice.bin"), true);
    }

    fs::path ensureEnglish() {
        // The two empty arguments take their defaults. Every call passes the fixture's
        // coordinator.
        return KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models, {}, {}, coordinator);
    }

    // The chain's audio from the cached english set, as a check that the set is whole and usable.
    std::size_t synthesizeFromCache(const fs::path& repo) {
        // This loads from the cache folder only, so it fails if any stage bundle is missing or
        // unusable.
        auto stages = tinykokoro::StageModelSet::load(repo);
        const auto voice = KokoroAneVoicePack::load(repo / "af_heart.bin");
        const auto style = voice.slice(3);
        // The five token ids are fixed. Only a nonzero sample count is checked, which shows that
        // the whole chain ran.
        return KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>{0, 5, 9, 12, 0}, style.styleS, style.styleTimbre,
                                                1.0f, stages)
            .samples.size();
    }
};

TEST_F(KokoroDownloads, TheModelSetIsFetchedOnceAndServesTheChain) {
    TINY_KOKORO_OR_SKIP(tiny);
    publishEnglish(tiny);
    // The first call finds nothing cached and fetches the whole english set.
    const fs::path repo = ensureEnglish();
    EXPECT_EQ(repo, models / "kokoro-82m-coreml" / "ANE");
    EXPECT_GT(synthesizeFromCache(repo), 0u);
    // A floor rather than an exact count: the bundles' files plus vocab.json and af_heart.bin each
    // take one resolve request.
    const auto fetched = hub.countRequests("/resolve/");
    EXPECT_GE(fetched, 16u);

    // Spanish and French share the folder and the set: present already, nothing more is fetched.
    hub.clearRequests();
    // English is included again, to show that a second call for the same variant also fetches
    // nothing.
    for (const auto variant : {KokoroAneVariant::english, KokoroAneVariant::spanish, KokoroAneVariant::french}) {
        EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(variant, models, {}, {}, coordinator), repo);
        EXPECT_EQ(KokoroAneResourceDownloader::requiredModelNames(variant),
                  KokoroAneResourceDownloader::requiredModelNames(KokoroAneVariant::english));
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroDownloads, EachVariantNeedsItsOwnSet) {
    // requiredModelNames is compared against std::set values, so the order in which names are
    // listed does not matter.
    const auto names = [](KokoroAneVariant variant) { return KokoroAneResourceDownloader::requiredModelNames(variant); };
    // The tiny chain's stage bundle names are the base that every variant adds its own files to.
    std::set<std::string> stages(tinykokoro::bundleNames().begin(), tinykokoro::bundleNames().end());
    auto english = stages;
    english.insert({"vocab.json", "af_heart.bin"});
    auto japanese = stages;
    japanese.insert({"vocab.json", "voices/jf_alpha.bin"});
    auto mandarin = stages;
    mandarin.insert({"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"});
    EXPECT_EQ(names(KokoroAneVariant::english), english);
    EXPECT_EQ(names(KokoroAneVariant::japanese), japanese);
    EXPECT_EQ(names(KokoroAneVariant::mandarin), mandarin);
    EXPECT_EQ(KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::mandarin, models),
              models / "kokoro-82m-coreml" / "ANE-zh");

    // A mandarin folder with everything but the g2pW bundle goes to the hub for it.
    const fs::path zh = models / "kokoro-82m-coreml" / "ANE-zh";
    // This fills the mandarin folder so that it passes as cached: bundles as manifest-only
    // folders, voices as 522240 zero bytes, and the vocabulary as an empty JSON object.
    for (const auto& name : mandarin) {
        if (name == "g2pw/g2pw.mlmodelc") continue;
        if (name.ends_with(".mlmodelc")) {
            platform::MLModelManifest manifest;  // flexible, so no repair is due
            manifest.kind = "onnx";
            // A range constraint of 1 to 512 on the single input x makes the manifest flexible,
            // which the note above says needs no repair.
            manifest.description.addInput(platform::MLFeatureDescription::multiArray(
                "x", {1, 1}, platform::MLMultiArrayDataType::int32,
                {platform::MLMultiArrayShapeConstraintType::range, {}, {{1, 1}, {1, 512}}}));
            manifest.write(zh / name);
        } else {
            // 522240 is the voice pack size that the messages below expect, so an all-zero voice
            // of that size is taken as whole.
            writeFile(zh / name, name.ends_with(".bin") ? std::string(522240, '\0') : "{}");
        }
    }
    // The tree listing fails, so fetching the one missing bundle throws instead of succeeding.
    hub.addFault({.fault = TestHub::Fault::notFound404, .pathContains = "/api/models/"});
    EXPECT_THROW(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::mandarin, models, {}, {}, coordinator),
                 DownloadError);
    // Proof that the downloader went to the hub for the ANE-zh folder rather than accepting the
    // set without the g2pW bundle.
    EXPECT_GE(hub.countRequests("/api/models/" + std::string(kokoroDownloadRemote) + "/tree/main/ANE-zh"), 1u);
}

TEST_F(KokoroDownloads, ABrokenTransferIsNotKeptAndTheNextLoadRepairsIt) {
    TINY_KOKORO_OR_SKIP(tiny);
    publishEnglish(tiny);
    // The vocoder's model.onnx is cut off after 100 bytes of its body.
    hub.addFault({.fault = TestHub::Fault::truncatedBody, .pathContains = "KokoroVocoder.mlmodelc/model.onnx",
                  .afterBytes = 100});
    // An HTML page is served in place of the JSON vocabulary.
    hub.addFault({.fault = TestHub::Fault::htmlPage, .pathContains = "ANE/vocab.json"});
    // Whichever fault is met first decides the exception type, so any exception is accepted.
    EXPECT_ANY_THROW(ensureEnglish());  // the hub client's error for the cut transfer or the HTML body
    const fs::path repo = models / "kokoro-82m-coreml" / "ANE";
    // Neither the cut file nor the HTML body may remain at its final path, where a later load
    // would take it as cached.
    EXPECT_FALSE(fs::exists(repo / "KokoroVocoder.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(repo / "vocab.json"));

    // With the faults gone, the same call fetches exactly what is missing and leaves the set
    // usable.
    hub.clearFaults();
    EXPECT_EQ(ensureEnglish(), repo);
    EXPECT_GT(synthesizeFromCache(repo), 0u);
    // The vocabulary is byte for byte the published one, not what the earlier HTML response left
    // behind.
    EXPECT_EQ(readFile(repo / "vocab.json"), readFile(tiny / "vocab.json"));
}

TEST_F(KokoroDownloads, CachedFilesThatCannotServeAreFetchedAgain) {
    TINY_KOKORO_OR_SKIP(tiny);
    publishEnglish(tiny);
    const fs::path repo = ensureEnglish();
    struct Damage {
        std::string label;
        std::function<void()> apply;
    };
    // Each entry damages one file of a whole set in a different way: wrong content, wrong size,
    // wrong JSON, a missing manifest, or a non-regular file.
    const std::vector<Damage> damages{
        {"an HTML page in place of a manifest",
         [&] { writeFile(repo / "KokoroProsody_v2.mlmodelc/coremldata.bin", "<!DOCTYPE html><html>502</html>"); }},
        {"a cut-off voice", [&] { fs::resize_file(repo / "af_heart.bin", 4096); }},
        {"a vocabulary that is not an object", [&] { writeFile(repo / "vocab.json", "<html>"); }},
        {"a bundle without its manifest", [&] { fs::remove(repo / "KokoroTail_v2.mlmodelc/coremldata.bin"); }},
        // Looked at without waiting: a FIFO in a file's place is damage like any other.
        {"a FIFO in place of the vocabulary", [&] { testsupport::replaceWithFifo(repo / "vocab.json"); }},
    };
    // Each round starts from a set that the round before made whole again, as its final check
    // proves.
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.label);
        // Damage found by a later process: what the hub served before does not count as just served.
        TtsCachedModelLoader::forgetFetches(models);
        // The damage is applied after forgetFetches, so the loader must inspect the file on disk
        // rather than rely on having fetched it.
        damage.apply();
        hub.clearRequests();
        fs::path ensured;
        // Opening a FIFO for reading blocks until a writer appears. The helper fails if
        // ensureEnglish blocks that way instead of returning.
        EXPECT_TRUE(testsupport::returnsWithoutAWriter(repo / "vocab.json", [&] { ensured = ensureEnglish(); }))
            << "waited on a FIFO";
        EXPECT_EQ(ensured, repo);
        // At least one resolve request shows that the damaged file was fetched again rather than
        // kept.
        EXPECT_GE(hub.countRequests("/resolve/"), 1u);
        EXPECT_GT(synthesizeFromCache(repo), 0u);
        hub.clearRequests();
        // A second call right after the repair must find every file whole.
        ensureEnglish();
        EXPECT_TRUE(hub.requests().empty()) << "whole again: nothing more to fetch";
    }
}

TEST_F(KokoroDownloads, ACachedFileThatFailsItsCheckAndCannotBeMendedSaysWhyBesideItsOwnError) {
    TINY_KOKORO_OR_SKIP(tiny);
    publishEnglish(tiny);
    const fs::path repo = ensureEnglish();
    // The size fault's own text, built from the voice pack's byte count. Each row's expected
    // message adds the reason that no fresh copy came.
    const std::string cutVoice = "af_heart.bin is not " + std::to_string(KokoroAneVoicePack::byteCount) + " bytes";
    struct Row {
        const char* label;
        std::function<void()> damage;
        bool offline;
        std::string message;  // the whole message, or its beginning with the hub's failure after it
    };
    // The offline rows expect the exact message. The online row expects only a beginning, because
    // the hub's failure text follows it.
    const std::vector<Row> rows{
        {"a cut-off voice, offline", [&] { fs::resize_file(repo / "af_heart.bin", 4096); }, true,
         KokoroAneError::invalidVoicePack(cutVoice + "; " + TtsCachedModelLoader::offlineNote).what()},
        {"a cut-off voice, the hub unlisted", [&] { fs::resize_file(repo / "af_heart.bin", 4096); }, false,
         KokoroAneError::invalidVoicePack(cutVoice + "; no fresh copy could be fetched: ").what()},
        {"a vocabulary that is not an object, offline", [&] { writeFile(repo / "vocab.json", "<html>"); }, true,
         KokoroAneError::vocabParseFailed(repo / "vocab.json", std::string("not a JSON object; ") + TtsCachedModelLoader::offlineNote)
             .what()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Damage found by a later process: what the hub served before does not count as just served.
        TtsCachedModelLoader::forgetFetches(models);
        row.damage();
        // Set per row. It is turned off again before the repairing call below.
        HFClient::setOfflineMode(row.offline);
        // With the tree listing failing, the online row cannot get a fresh copy, so the cached
        // file's own error surfaces.
        if (!row.offline) hub.addFault({.fault = TestHub::Fault::notFound404, .pathContains = "/api/models/"});
        try {
            ensureEnglish();
            ADD_FAILURE() << "the damaged file served";
        } catch (const KokoroAneError& error) {
            const std::string message = error.what();
            // Comparing the whole message checks that offlineNote follows the file's fault after
            // "; ".
            if (row.offline) EXPECT_EQ(message, row.message);
            else EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
        }
        // Faults and offline mode are reset before the repairing call. That call restores the set
        // for the next row, so this order is required.
        hub.clearFaults();
        HFClient::setOfflineMode(false);
        // Whole again once the hub can be reached.
        EXPECT_EQ(ensureEnglish(), repo);
    }
}

// ------------------------------------------------------------------------------------------- voices

class KokoroVoiceDownloads : public KokoroDownloads {
protected:
    // English, spanish and french share ANE, while japanese and mandarin have their own folders,
    // as the paths the tests expect show.
    fs::path ane = models / "kokoro-82m-coreml" / "ANE";
    fs::path ja = models / "kokoro-82m-coreml" / "ANE-ja";
    fs::path zh = models / "kokoro-82m-coreml" / "ANE-zh";

    // The voice's error, or none.
    static std::optional<KokoroAneError> voiceError(const std::function<void()>& fetch) {
        try {
            fetch();
        } catch (const KokoroAneError& error) {
            return error;
        }
        return std::nullopt;
    }
};

TEST_F(KokoroVoiceDownloads, RawVoicesLandWhereTheirVariantKeepsThem) {
    TINY_KOKORO_OR_SKIP(tiny);
    const std::string raw = readFile(tiny / "index_voice.bin");
    hub.addFile(kokoroDownloadRemote, "ANE/af_heart.bin", raw, true);
    hub.addFile(kokoroDownloadRemote, "ANE-zh/voices/zf_001.bin", raw, true);
    // Published for the cleaned-up name check below, which maps "../af heart!" to afheart.
    hub.addFile(kokoroDownloadRemote, "ANE/afheart.bin", raw, true);

    // An english voice lands at the top of the folder.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("af_heart", ane, KokoroAneVariant::english), ane / "af_heart.bin");
    // A mandarin voice lands under voices/, at the same relative path it has on the hub below
    // ANE-zh.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("zf_001", zh, KokoroAneVariant::mandarin),
              zh / "voices" / "zf_001.bin");
    EXPECT_EQ(readFile(ane / "af_heart.bin"), raw);
    EXPECT_EQ(readFile(zh / "voices" / "zf_001.bin"), raw);
    // Exactly one request per voice: no retry and no JSON detour once the raw file is whole.
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE/af_heart.bin"), 1u);
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE-zh/voices/zf_001.bin"), 1u);
    const auto lines = log->messages("KokoroAneResourceDownloader");
    // 510 KB is the voice pack's 522240 bytes divided by 1024.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Downloaded voice pack 'af_heart' (510 KB)"), lines.end());

    // Only letters, digits and "_" of a name reach a path.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("../af heart!", ane, KokoroAneVariant::english),
              ane / "afheart.bin");
    // None of these names has a letter, digit or underscore, so nothing is left for a path. The
    // error still quotes the name as it was given.
    for (const char* name : {"...", "/ ! -", ""}) {
        const auto error = voiceError([&] { KokoroAneResourceDownloader::ensureVoicePack(name, ane, KokoroAneVariant::english); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->what(), "KokoroAne download failed: Invalid voice name: " + std::string(name));
    }

    // A whole cached voice is taken as it is; one of another size is fetched again (what the hub served
    // in this process is not, until the store's cleanup() forgets it).
    hub.clearRequests();
    // The cached voice is whole, so no request is made.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("af_heart", ane, KokoroAneVariant::english), ane / "af_heart.bin");
    EXPECT_TRUE(hub.requests().empty());
    // Without this, the file fetched earlier in this process could be taken as just served and the
    // size check skipped.
    TtsCachedModelLoader::forgetFetches(models);
    // 522236 is four bytes short of a whole voice.
    fs::resize_file(ane / "af_heart.bin", 522236);
    KokoroAneResourceDownloader::ensureVoicePack("af_heart", ane, KokoroAneVariant::english);
    EXPECT_EQ(readFile(ane / "af_heart.bin"), raw);
    // The wrong size caused one more fetch of the raw file, which restored the hub's copy.
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE/af_heart.bin"), 1u);
}

TEST_F(KokoroVoiceDownloads, AVoiceThatIsNotWholeFallsBackToJsonOrIsNotFound) {
    TINY_KOKORO_OR_SKIP(tiny);
    const std::string raw = readFile(tiny / "index_voice.bin");
    const std::string json = readFile(tiny / "index_voice.json");
    std::string withNaN = raw;
    const float nan = std::nanf("");
    // Index 1000 of the float table is overwritten with NaN, so the size stays right but a value
    // is not finite.
    std::memcpy(withNaN.data() + 4 * 1000, &nan, 4);
    auto shortRow = nlohmann::json::parse(json);
    // Row "300" loses its first number, leaving 255 numbers.
    shortRow["300"].erase(shortRow["300"].begin());
    auto noLastRow = nlohmann::json::parse(json);
    // The table loses its row keyed "510".
    noLastRow.erase("510");

    struct Case {
        std::string label;
        KokoroAneVariant variant;
        std::optional<std::string> rawBody;   // none: the hub has no raw file
        std::optional<std::string> jsonBody;  // none: the hub has no JSON file
        bool converted;                       // else: voiceNotFound, nothing written
    };
    // The first four cases must be rebuilt from JSON, the rest must fail as voiceNotFound.
    // Japanese fails even with a JSON body because its repository publishes none.
    const std::vector<Case> cases{
        {"one byte short, JSON there", KokoroAneVariant::english, raw.substr(0, raw.size() - 1), json, true},
        {"one byte long, JSON there", KokoroAneVariant::spanish, raw + "x", json, true},
        {"a NaN, JSON there", KokoroAneVariant::french, withNaN, json, true},
        {"only JSON", KokoroAneVariant::english, std::nullopt, json, true},
        {"one byte short, japanese", KokoroAneVariant::japanese, raw.substr(0, raw.size() - 1), json, false},
        {"JSON row of 255 numbers", KokoroAneVariant::english, std::nullopt, shortRow.dump(), false},
        {"JSON without row 510", KokoroAneVariant::english, std::nullopt, noLastRow.dump(), false},
        {"JSON that is an HTML page", KokoroAneVariant::english, std::nullopt, std::string("<html>gone</html>"), false},
        {"nothing at all", KokoroAneVariant::english, std::nullopt, std::nullopt, false},
    };
    // Each case uses a new voice name, so neither cached files nor hub entries from earlier cases
    // can affect it.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string voice = "xf_voice" + std::to_string(++round);
        const bool sub = kokoro_ane_variant::useVoicesSubdir(c.variant);
        // Variants that keep voices in a subfolder look for them under voices/, like the mandarin
        // path above.
        const std::string local = (sub ? "voices/" : "") + voice + ".bin";
        const fs::path repo = KokoroAneResourceDownloader::repositoryDirectory(c.variant, models);
        const std::string subPath = *kokoro_ane_variant::repo(c.variant).subPath();
        // The raw file is published below the variant's own folder on the hub.
        if (c.rawBody) hub.addFile(kokoroDownloadRemote, subPath + "/" + local, *c.rawBody, true);
        // The JSON form sits at the repository's top-level voices/ folder, whatever the variant.
        if (c.jsonBody) hub.addFile(kokoroDownloadRemote, "voices/" + voice + ".json", *c.jsonBody);
        log->clear();
        const auto error =
            voiceError([&] { KokoroAneResourceDownloader::ensureVoicePack(voice, repo, c.variant); });
        if (c.converted) {
            EXPECT_FALSE(error) << error->what();
            // The conversion yields exactly the bytes of the raw table that index_voice.json
            // describes.
            EXPECT_EQ(readFile(repo / local), raw);
            const auto lines = log->messages("KokoroAneResourceDownloader");
            // The JSON's size in KB uses integer division; the converted file is always the 510 KB
            // table.
            const std::string line = "Converted voice pack '" + voice + "' from voices/" + voice + ".json (" +
                                     std::to_string(json.size() / 1024) + " KB → 510 KB)";
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << ::testing::PrintToString(lines);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), KokoroAneError::Code::voiceNotFound);
            // A voiceNotFound error carries the requested name, the variant and that variant's
            // known voices.
            EXPECT_EQ(error->text(), voice);
            EXPECT_EQ(error->variant(), c.variant);
            EXPECT_EQ(error->available(), kokoro_ane_variant::knownVoices(c.variant));
            EXPECT_FALSE(fs::exists(repo / local));
            // Only the shared english/spanish/french repository publishes JSON voices.
            EXPECT_EQ(hub.countRequests("/voices/" + voice + ".json") > 0, c.variant != KokoroAneVariant::japanese);
        }
    }

    // Offline, no request is made, and the error says that offline mode blocked the fetch: the voice
    // may well exist.
    hub.clearRequests();
    HFClient::setOfflineMode(true);
    try {
        // af_nova is not cached in ane, so only a fetch could serve it.
        KokoroAneResourceDownloader::ensureVoicePack("af_nova", ane, KokoroAneVariant::english);
        ADD_FAILURE() << "an offline fetch succeeded";
    } catch (const DownloadError& error) {
        // Offline mode yields a DownloadError with networkDisabled, not KokoroAneError's
        // voiceNotFound.
        EXPECT_EQ(error.code(), DownloadError::Code::networkDisabled);
        EXPECT_STREQ(error.what(), "Murmel offline mode: af_nova voice pack blocked");
    }
    HFClient::setOfflineMode(false);
    // No request at all reached the hub while offline.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroVoiceDownloads, AVoiceTheHubServesDamagedIsReportedAsDamagedNotAsMissing) {
    TINY_KOKORO_OR_SKIP(tiny);
    std::string withNaN = readFile(tiny / "index_voice.bin");
    const float nan = std::nanf("");
    // Float index 256*3+5, which the expected message reports as row 4 at column 5.
    std::memcpy(withNaN.data() + 4 * (256 * 3 + 5), &nan, 4);
    // Without a JSON form to fall back on (japanese publishes none; english has none for this voice),
    // the damaged table is the reason, not an unknown voice.
    for (const auto variant : {KokoroAneVariant::japanese, KokoroAneVariant::english}) {
        SCOPED_TRACE(std::string(rawValue(variant)));
        const std::string local = std::string(kokoro_ane_variant::useVoicesSubdir(variant) ? "voices/" : "") + "af_heart.bin";
        const fs::path repo = KokoroAneResourceDownloader::repositoryDirectory(variant, models);
        hub.addFile(kokoroDownloadRemote, *kokoro_ane_variant::repo(variant).subPath() + "/" + local, withNaN, true);
        const auto error = voiceError([&] { KokoroAneResourceDownloader::ensureVoicePack("af_heart", repo, variant); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), KokoroAneError::Code::invalidVoicePack);
        EXPECT_STREQ(error->what(), "KokoroAne voice pack is invalid: the hub's voice pack 'af_heart' is damaged: "
                                    "non-finite value in row 4 at column 5 (af_heart)");
        // The damaged body is not written to the cache.
        EXPECT_FALSE(fs::exists(repo / local));
    }
}

TEST_F(KokoroVoiceDownloads, ACutShortCachedVoiceThatCannotBeFetchedAgainIsReportedAsDamaged) {
    // A listed voice whose cached file is cut short: when no whole copy can be had, the error says that the
    // cached file is damaged and why no fresh copy came, never that the voice does not exist.
    struct Row {
        std::string label;
        KokoroAneVariant variant;
        std::string voice;
        bool offline;
        bool hubUnreachable;  // else the hub answers, without the voice
        std::string after;    // what follows the cached file's fault
    };
    const std::vector<Row> rows{
        {"the hub unreachable", KokoroAneVariant::english, "af_nova", false, true,
         "; no fresh copy could be fetched: ANE/af_nova.bin: "},
        {"the hub without it", KokoroAneVariant::english, "af_nova", false, false,
         "; no fresh copy could be fetched: ANE/af_nova.bin: "},
        {"the hub without it, no JSON form", KokoroAneVariant::japanese, "jf_alpha", false, false,
         "; no fresh copy could be fetched: ANE-ja/voices/jf_alpha.bin: "},
        {"offline", KokoroAneVariant::english, "af_nova", true, false, "; offline mode is on, so no fresh copy was fetched"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path repo = KokoroAneResourceDownloader::repositoryDirectory(row.variant, models);
        const fs::path cached = repo / ((kokoro_ane_variant::useVoicesSubdir(row.variant) ? "voices/" : "") + row.voice + ".bin");
        // A cut-short cached voice of 4096 bytes, all 0x01.
        writeFile(cached, std::string(4096, '\x01'));
        // Port 1 on the loopback address, so every request to the hub fails to connect.
        if (row.hubUnreachable) ModelRegistry::setBaseURL("http://127.0.0.1:1");
        HFClient::setOfflineMode(row.offline);
        const auto error = voiceError([&] { KokoroAneResourceDownloader::ensureVoicePack(row.voice, repo, row.variant); });
        // Both settings are reset before the assertions, so an early return from ASSERT_TRUE
        // leaves neither one changed.
        HFClient::setOfflineMode(false);
        ModelRegistry::setBaseURL(hub.baseURL());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), KokoroAneError::Code::invalidVoicePack) << error->what();
        // The cached file's path and its actual and expected sizes come first, then the reason why
        // no fresh copy came.
        const std::string expected = "KokoroAne voice pack is invalid: cached voice pack '" + row.voice + "' at " + cached.string() +
                                     " is 4096 bytes, not 522240" + row.after;
        const std::string message = error->what();
        EXPECT_EQ(message.substr(0, expected.size()), expected);
        if (!row.offline) {
            // Online rows append the fetch's own failure after the expected beginning.
            EXPECT_GT(message.size(), expected.size()) << "the fetch's failure";
            // Only english, whose repository has JSON voices, also reports the failed JSON path.
            EXPECT_EQ(message.find("voices/" + row.voice + ".json: ") != std::string::npos, row.variant == KokoroAneVariant::english)
                << message;
        }
        // The wording of an unknown voice must not appear.
        EXPECT_EQ(message.find("not available"), std::string::npos) << message;
        // A failed refetch does not touch the damaged cached copy.
        EXPECT_EQ(readFile(cached), std::string(4096, '\x01')) << "the damaged copy stays as it was";
    }
}

TEST(KokoroModelsDirectory, TheDefaultIsTheSynthesisCachesModelsFolder) {
    testsupport::TemporaryDirectory home;
    // HOME points into a temporary folder for this test only.
    const platform::Environment::Scoped scopedHome("HOME", home.path().string());
    // Without a models root, the folder is derived from HOME/.cache/murmel/Models.
    EXPECT_EQ(KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::japanese),
              home.path() / ".cache" / "murmel" / "Models" / "kokoro-82m-coreml" / "ANE-ja");
    // Asking for the default folder creates the murmel cache root but not Models or anything below
    // it.
    EXPECT_TRUE(fs::is_directory(home.path() / ".cache" / "murmel"));  // the root is made, nothing below it
    EXPECT_FALSE(fs::exists(home.path() / ".cache" / "murmel" / "Models"));
}

}  // namespace kokoro_download_tests
