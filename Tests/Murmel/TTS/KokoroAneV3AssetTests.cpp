// The pinned file set of the bucketed Kokoro generation through the test hub: a pinned manifest and its
// files, the base bundles verified against the hub's paged listing, the English vocabulary and the
// default voice; what an offline run, a damaged cache, bad bytes and bad listings do.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "Murmel/TTS/OverlappingRepairs.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/FileContents.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>

namespace kokoro_v3_asset_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
using testsupport::writeFile;
namespace fs = std::filesystem;

// The repository the hub really serves; the pinned id is mapped onto it, so any request that forgets
// the mapping finds nothing.
constexpr const char* v3AssetPinnedRepo = "Tidewell/kokoro-82m-coreml";
constexpr const char* v3AssetServedRepo = "Mirror/kokoro-v3";
constexpr const char* v3AssetManifestRev = "m1";
constexpr const char* v3AssetBaseRev = "b1";

std::string v3AssetSha256(const std::string& text) {
    return platform::Digest::hex(platform::Digest::Algorithm::sha256, text);
}

std::span<const std::byte> v3AssetBytes(const std::string& text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// A raw voice pack (510 × 256 little-endian floats) whose value at (row, column) is row + column / 256.
std::string v3AssetRawVoice() {
    std::string out;
    for (int row = 1; row <= 510; ++row) {
        for (int column = 0; column < 256; ++column) {
            const float v = static_cast<float>(row) + static_cast<float>(column) / 256.0f;
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((bits >> (8 * b)) & 0xFF));
        }
    }
    return out;
}

// The same voice as JSON rows "1"…"510"; `edit` may change the rows before they are written.
std::string v3AssetJsonVoice(const std::function<void(int row, std::vector<std::string>& values)>& edit = {}) {
    std::string out = "{";
    for (int row = 1; row <= 510; ++row) {
        std::vector<std::string> values;
        for (int column = 0; column < 256; ++column) {
            // column / 256 written out exactly: eight decimals of column × 0.00390625.
            std::string fraction = std::to_string(column * 390625);
            fraction.insert(0, 8 - fraction.size(), '0');
            values.push_back(std::to_string(row) + "." + fraction);
        }
        if (edit) edit(row, values);
        out += (row > 1 ? ",\"" : "\"") + std::to_string(row) + "\":[";
        for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
        out += "]";
    }
    return out + "}";
}

struct V3AssetFile {
    std::string path;
    std::string content;
};

// One English asset set on the hub: the manifest's files, a manifest listing them, the seven base
// bundles and what lies beside them, the vocabulary and the default voice.
class KokoroV3Assets : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    fs::path models = directory / "Models";
    fs::path root = models / "kokoro-82m-coreml" / "ANE-v3" / v3AssetManifestRev / "en";
    std::vector<V3AssetFile> manifestFiles{
        {"fast/KokoroAlbert_32.mlpackage/Manifest.json", "albert32"},
        {"fast/KokoroAlbert_32.mlpackage/Data/weights.bin", "albert32 weights"},
        {"fast/KokoroAlbert_64.mlpackage/Manifest.json", "albert64"},
        {"fast/KokoroSourceGenerator.mlpackage/Manifest.json", "sourcegen"},
        {"decoder/KokoroDecoderPre_120.mlpackage/Manifest.json", "pre120"},
        {"decoder/KokoroDecoderPre_200.mlpackage/Manifest.json", "pre200"},
        {"fast/native-source.json", "{\"linear_bias\":0}"},
        {"fast/notes.txt", "not selected"},
        {"extra/af_other.bin", "not selected either"},
    };
    std::string vocab = "{\"a\":1}";
    std::string voice = v3AssetRawVoice();
    std::string manifest;

    void SetUp() override {
        ModelRegistry::setRepoOverrides({{v3AssetPinnedRepo, v3AssetServedRepo}});
        for (const auto& f : manifestFiles) hub.addFile(v3AssetServedRepo, "ANE-v3/" + f.path, f.content, false, v3AssetManifestRev);
        manifest = manifestText(1, "en", "ANE", manifestFiles);
        hub.addFile(v3AssetServedRepo, "ANE-v3/manifest.json", manifest, false, v3AssetManifestRev);
        for (const std::string bundle : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroNoise_v2",
                                         "KokoroVocoder"}) {
            hub.addFile(v3AssetServedRepo, "ANE/" + bundle + ".mlpackage/Manifest.json", bundle, false, v3AssetBaseRev);
            hub.addFile(v3AssetServedRepo, "ANE/" + bundle + ".mlpackage/Data/com.apple.CoreML/model.mlmodel",
                        bundle + " model", false, v3AssetBaseRev);
            // Weights come from large-file storage: listed with their SHA-256.
            hub.addFile(v3AssetServedRepo, "ANE/" + bundle + ".mlpackage/Data/com.apple.CoreML/weights/weight.bin",
                        bundle + " weights", true, v3AssetBaseRev);
        }
        for (const std::string bundle : {"KokoroProsody_v2", "KokoroTail_v2"}) {
            for (const std::string file : {"coremldata.bin", "model.mil", "weights/weight.bin"}) {
                hub.addFile(v3AssetServedRepo, "ANE/" + bundle + ".mlmodelc/" + file, bundle + " " + file, false, v3AssetBaseRev);
            }
        }
        hub.addFile(v3AssetServedRepo, "ANE/KokoroVocoder_old.mlpackage/Manifest.json", "outside", false, v3AssetBaseRev);
        hub.addFile(v3AssetServedRepo, "ANE/vocab.json", vocab, false, v3AssetBaseRev);
        hub.addFile(v3AssetServedRepo, "ANE/af_heart.bin", voice, true, v3AssetBaseRev);
        hub.setPageSize(7);  // the base listing comes in several linked pages
        pin(manifest);
    }
    void TearDown() override { KokoroAneV3Assets::setPins(std::nullopt); }

    void pin(const std::string& englishManifest) {
        auto pins = KokoroAneV3Assets::builtInPins();
        pins.manifestRevision = v3AssetManifestRev;
        pins.baseRevision = v3AssetBaseRev;
        pins.manifestSHA256[KokoroAneVariant::english] = v3AssetSha256(englishManifest);
        pins.englishVocabBytes = static_cast<std::int64_t>(vocab.size());
        pins.englishVocabSHA256 = v3AssetSha256(vocab);
        KokoroAneV3Assets::setPins(pins);
    }

    static std::string manifestText(int schema, const std::string& language, const std::string& baseDirectory,
                                    const std::vector<V3AssetFile>& files, const std::string& baseRevision = v3AssetBaseRev) {
        std::string out = "{\"schema_version\":" + std::to_string(schema) + ",\"language\":\"" + language +
                          "\",\"base\":{\"repo_id\":\"" + v3AssetPinnedRepo + "\",\"revision\":\"" + baseRevision +
                          "\",\"directory\":\"" + baseDirectory +
                          "\",\"models\":[\"KokoroAlbert\",\"KokoroPostAlbert\",\"KokoroAlignment\",\"KokoroProsody\","
                          "\"KokoroNoise_v2\",\"KokoroVocoder\",\"KokoroTail\",\"KokoroTail\"]},\"files\":[";
        for (std::size_t i = 0; i < files.size(); ++i) {
            out += std::string(i ? "," : "") + "{\"path\":\"" + files[i].path + "\",\"bytes\":" +
                   std::to_string(files[i].content.size()) + ",\"sha256\":\"" + v3AssetSha256(files[i].content) + "\"}";
        }
        return out + "]}";
    }

    // Runs ensure and returns the KokoroAneError's description ("" when it succeeded).
    std::string ensureError(KokoroAneVariant variant = KokoroAneVariant::english) {
        try {
            KokoroAneV3Assets::ensure(variant, models);
            return "";
        } catch (const KokoroAneError& error) {
            return error.what();
        }
    }
};

TEST(KokoroV3AssetRules, PathsDigestsAndLocations) {
    struct Case {
        std::string path;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"fast/a.bin", true},  {"..a/b", true},  {"", false},        {"/abs", false},   {"a\\b", false},
        {"a?b", false},        {"a#b", false},   {"a%20b", false},   {"a//b", false},   {"a/", false},
        {"./a", false},        {"a/../b", false}, {"a/.", false},
    };
    for (const auto& c : cases) {
        try {
            KokoroAneV3Assets::validatePath(c.path);
            EXPECT_TRUE(c.accepted) << "accepted: '" << c.path << "'";
        } catch (const KokoroAneError& error) {
            EXPECT_FALSE(c.accepted) << "rejected: '" << c.path << "'";
            EXPECT_EQ(error.code(), KokoroAneError::Code::downloadFailed);
            EXPECT_EQ(error.text(), "Unsafe asset path: " + c.path);
        }
    }

    // The git blob id of "abc" as `printf abc | git hash-object --stdin` gives it.
    const std::string abc = "abc";
    using TreeFile = KokoroAneV3Assets::TreeFile;
    EXPECT_TRUE(KokoroAneV3Assets::matches(v3AssetBytes(abc),
                                           TreeFile{"file", "x", 3, "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f", {}}));
    EXPECT_FALSE(KokoroAneV3Assets::matches(v3AssetBytes(abc), TreeFile{"file", "x", std::nullopt,
                                                                         "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f", {}}));
    EXPECT_FALSE(KokoroAneV3Assets::matches(v3AssetBytes(abc), TreeFile{"file", "x", 3, std::nullopt, {}}));
    // With a large-file entry only its SHA-256 counts (sha256("abc") from the standard's test vector).
    const std::string abcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_TRUE(KokoroAneV3Assets::matches(v3AssetBytes(abc), TreeFile{"file", "x", 3, "wrong", TreeFile::LFS{abcSha256}}));
    EXPECT_FALSE(KokoroAneV3Assets::matches(
        v3AssetBytes(abc), TreeFile{"file", "x", 3, "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f", TreeFile::LFS{"00"}}));
    EXPECT_TRUE(KokoroAneV3Assets::matches(v3AssetBytes(abc), KokoroAneV3Assets::File{"x", 3, abcSha256}));
    EXPECT_FALSE(KokoroAneV3Assets::matches(v3AssetBytes(abc), KokoroAneV3Assets::File{"x", 4, abcSha256}));

    EXPECT_EQ(KokoroAneV3Assets::prefix(KokoroAneVariant::english), "ANE-v3");
    EXPECT_EQ(KokoroAneV3Assets::prefix(KokoroAneVariant::mandarin), "ANE-v3/zh");
    EXPECT_EQ(KokoroAneV3Assets::cacheDirectory(KokoroAneVariant::japanese, fs::path("/m")),
              fs::path("/m/kokoro-82m-coreml/ANE-v3/6c0750dd02ef9d981fb82f147d784a3f171755ee/ja"));

    // Files come from the repository the registry maps the pinned one onto.
    testsupport::HubTestEnvironment environment;
    ModelRegistry::setBaseURL("http://hub.test");
    ModelRegistry::setRepoOverrides({{v3AssetPinnedRepo, v3AssetServedRepo}});
    EXPECT_EQ(KokoroAneV3Assets::remoteURL("fast/a.bin", "r1").absoluteString(),
              "http://hub.test/Mirror/kokoro-v3/resolve/r1/fast/a.bin");
    EXPECT_THROW(KokoroAneV3Assets::remoteURL("../a", "r1"), KokoroAneError);
}

TEST_F(KokoroV3Assets, AFullCacheIsMadeThroughTheMappedRepositoryAndThenNeedsNoNetwork) {
    const fs::path result = KokoroAneV3Assets::ensure(KokoroAneVariant::english, models);
    EXPECT_EQ(result, root);
    for (const auto& f : manifestFiles) {
        const bool selected = f.path.rfind("fast/notes.txt", 0) != 0 && f.path.rfind("extra/", 0) != 0;
        EXPECT_EQ(fs::exists(root / f.path), selected) << f.path;
        if (selected) { EXPECT_EQ(readFile(root / f.path), f.content); }
    }
    EXPECT_EQ(readFile(root / "base/KokoroAlbert.mlpackage/Data/com.apple.CoreML/weights/weight.bin"), "KokoroAlbert weights");
    EXPECT_EQ(readFile(root / "base/KokoroTail_v2.mlmodelc/weights/weight.bin"), "KokoroTail_v2 weights/weight.bin");
    EXPECT_FALSE(fs::exists(root / "base/KokoroVocoder_old.mlpackage"));
    EXPECT_EQ(readFile(root / "vocab.json"), vocab);
    EXPECT_EQ(readFile(root / "voices/af_heart.bin"), voice);
    EXPECT_EQ(readFile(root / "manifest.json"), manifest);
    // The index holds only the files of the seven bundles (5 × 3 + 2 × 3), folders and strays dropped.
    const auto index = KokoroAneV3Assets::decodeTreeFiles(v3AssetBytes(readFile(root / "base-index-v3.json")));
    EXPECT_EQ(index.size(), 21u);
    for (const auto& entry : index) EXPECT_EQ(entry.type, "file") << entry.path;
    EXPECT_GT(hub.countRequests("/api/models/Mirror/kokoro-v3/tree/b1/ANE"), 2u) << "the listing was not paged";
    EXPECT_EQ(hub.countRequests("Tidewell"), 0u);

    // A complete cache in offline mode: no request at all.
    hub.clearRequests();
    HFClient::setOfflineMode(true);
    EXPECT_EQ(KokoroAneV3Assets::ensure(KokoroAneVariant::english, models), root);
    EXPECT_TRUE(hub.requests().empty());

    // One base file missing, offline: the fetch names the file's tree path.
    fs::remove(root / "base/KokoroVocoder.mlpackage/Manifest.json");
    try {
        KokoroAneV3Assets::ensure(KokoroAneVariant::english, models);
        ADD_FAILURE() << "a missing file was not noticed offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.code(), DownloadError::Code::networkDisabled);
        EXPECT_NE(std::string(error.what()).find("fetchFile(Kokoro ANE-v3 ANE/KokoroVocoder.mlpackage/Manifest.json)"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(hub.requests().empty());

    // An index that does not decode is replaced after a fresh listing.
    HFClient::setOfflineMode(false);
    writeFile(root / "base-index-v3.json", "{not json");
    EXPECT_EQ(ensureError(), "");
    EXPECT_GT(hub.countRequests("/api/models/"), 0u);
    EXPECT_EQ(KokoroAneV3Assets::decodeTreeFiles(v3AssetBytes(readFile(root / "base-index-v3.json"))).size(), 21u);
}

TEST_F(KokoroV3Assets, DamagedFilesAreRepairedAndBadBytesNeverReplaceAFile) {
    ASSERT_EQ(ensureError(), "");
    const std::string albert = "fast/KokoroAlbert_64.mlpackage/Manifest.json";
    writeFile(root / albert, "albert6X");  // same size, other bytes
    writeFile(root / "manifest.json", manifest + " ");
    hub.clearRequests();
    ASSERT_EQ(ensureError(), "");
    EXPECT_EQ(readFile(root / albert), "albert64");
    EXPECT_EQ(readFile(root / "manifest.json"), manifest);
    EXPECT_EQ(hub.countRequests("/resolve/"), 2u);  // the manifest and the damaged file, nothing else

    // The hub now serves wrong bytes: the present file stays and the error names the local path, with
    // the fetch's failure beside it.
    const std::string pre = "decoder/KokoroDecoderPre_120.mlpackage/Manifest.json";
    hub.setAnswer(std::string("/") + v3AssetServedRepo + "/resolve/m1/ANE-v3/" + pre, {200, "pre12X", "application/octet-stream"});
    writeFile(root / pre, "pre12Y");
    const std::string mismatch = "KokoroAne download failed: Checksum mismatch: " + pre;
    const std::string unmended = mismatch + "; no fresh copy could be fetched: " + mismatch;
    EXPECT_EQ(ensureError(), unmended);
    EXPECT_EQ(readFile(root / pre), "pre12Y");

    // A package whose compiled form is beside it is neither checked nor fetched; a folder without
    // "coremldata.bin" does not count.
    fs::create_directories(root / "decoder/KokoroDecoderPre_120.mlmodelc");
    EXPECT_EQ(ensureError(), unmended);
    writeFile(root / "decoder/KokoroDecoderPre_120.mlmodelc/coremldata.bin", "{}");
    EXPECT_EQ(ensureError(), "");
}

TEST_F(KokoroV3Assets, ManifestsThatDoNotFitAreRefusedAndKeepThePresentOne) {
    auto without = [&](const std::string& path) {
        auto files = manifestFiles;
        std::erase_if(files, [&](const V3AssetFile& f) { return f.path == path; });
        return files;
    };
    auto doubled = manifestFiles;
    doubled.push_back(manifestFiles.front());
    struct Case {
        std::string manifest;
        std::string error;
    };
    const std::vector<Case> cases{
        {manifestText(2, "en", "ANE", manifestFiles), "Unsupported v3 manifest"},
        {manifestText(1, "en", "ANE", doubled), "Incomplete v3 manifest"},
        {manifestText(1, "en", "ANE", without("fast/native-source.json")), "Incomplete v3 manifest"},
        {manifestText(1, "en", "ANE", without("decoder/KokoroDecoderPre_200.mlpackage/Manifest.json")), "Incomplete v3 manifest"},
        {manifestText(1, "en", "ANE", {{"fast/../x.bin", "x"}}), "Unsafe asset path: fast/../x.bin"},
        {manifestText(1, "ja", "ANE", manifestFiles), "Unexpected v3 checkpoint dependencies"},
        {manifestText(1, "en", "ANE-zh", manifestFiles), "Unexpected v3 checkpoint dependencies"},
        {manifestText(1, "en", "ANE", manifestFiles, "other"), "Unexpected v3 checkpoint dependencies"},
    };
    for (const auto& c : cases) {
        hub.setAnswer(std::string("/") + v3AssetServedRepo + "/resolve/m1/ANE-v3/manifest.json",
                      {200, c.manifest, "application/octet-stream"});
        pin(c.manifest);
        EXPECT_EQ(ensureError(), "KokoroAne download failed: " + c.error);
        EXPECT_FALSE(fs::exists(root / "manifest.json"));
    }

    // A fetched manifest whose digest is not the pinned one; a present manifest stays untouched.
    pin(manifest);
    writeFile(root / "manifest.json", "old");
    hub.setAnswer(std::string("/") + v3AssetServedRepo + "/resolve/m1/ANE-v3/manifest.json", {200, manifest + "\n", "application/json"});
    EXPECT_EQ(ensureError(), "KokoroAne download failed: Invalid pinned v3 manifest checksum");
    EXPECT_EQ(readFile(root / "manifest.json"), "old");

    // Spanish and French are not served, and nothing is created for them.
    try {
        KokoroAneV3Assets::ensure(KokoroAneVariant::spanish, models);
        ADD_FAILURE();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::inputProcessingFailed);
        EXPECT_EQ(error.text(), "ANE-v3 currently supports English, Japanese and Mandarin");
    }
    EXPECT_FALSE(fs::exists(models / "kokoro-82m-coreml" / "ANE-v3" / v3AssetManifestRev / "es"));
}

TEST_F(KokoroV3Assets, BaseListingsThatGoWrongAreRefused) {
    const std::string listing = std::string("/api/models/") + v3AssetServedRepo + "/tree/b1/ANE";
    const std::string first = hub.baseURL() + listing + "?recursive=true&limit=1000";
    auto page = [](const std::string& next) {
        TestHub::Answer answer{200, "[]", "application/json"};
        answer.headers.push_back({"Link", "<" + next + ">; rel=\"next\""});
        return answer;
    };
    struct Case {
        TestHub::Answer answer;
        std::string error;
    };
    const std::vector<Case> cases{
        {{404, "{}", "application/json"}, "Unable to list pinned base packages"},
        {page(first), "Repeated asset listing page"},
        {page(hub.baseURL() + "/api/models/Tidewell/kokoro-82m-coreml/tree/b1/ANE?cursor=1"), "Invalid pagination URL"},
        {page("http://elsewhere.test" + listing + "?cursor=1"), "Invalid pagination URL"},
        {{200, "[]", "application/json"}, "Pinned base packages are incomplete"},
    };
    for (const auto& c : cases) {
        hub.setAnswer(listing, c.answer);
        EXPECT_EQ(ensureError(), "KokoroAne download failed: " + c.error);
        EXPECT_FALSE(fs::exists(root / "base-index-v3.json"));
    }
}

TEST(KokoroV3VoiceRules, NamesAndTheJsonForm) {
    struct Case {
        std::string name;
        KokoroAneVariant variant;
        std::string error;  // "" when accepted
    };
    const std::vector<Case> cases{
        {"af_heart", KokoroAneVariant::english, ""},
        {"bm_lewis2", KokoroAneVariant::english, ""},
        {"jf_alpha", KokoroAneVariant::japanese, ""},
        {"zm_010", KokoroAneVariant::mandarin, ""},
        {"AF_heart", KokoroAneVariant::english, "Voice 'AF_heart' does not belong to english"},
        {"af-heart", KokoroAneVariant::english, "Voice 'af-heart' does not belong to english"},
        {"af_heart.bin", KokoroAneVariant::english, "Voice 'af_heart.bin' does not belong to english"},
        {"af_h\xC3\xA9" "art", KokoroAneVariant::english, "Voice 'af_h\xC3\xA9" "art' does not belong to english"},
        {"", KokoroAneVariant::english, "Voice '' does not belong to english"},
        {"zf_001", KokoroAneVariant::english, "Voice 'zf_001' does not belong to english"},
        {"af_heart", KokoroAneVariant::mandarin, "Voice 'af_heart' does not belong to mandarin"},
        {"ef_dora", KokoroAneVariant::spanish, "Unsupported ANE-v3 language"},
        {"ff_siwis", KokoroAneVariant::french, "Unsupported ANE-v3 language"},
    };
    for (const auto& c : cases) {
        try {
            KokoroAneV3Assets::validateVoice(c.name, c.variant);
            EXPECT_EQ(c.error, "") << c.name;
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.code(), KokoroAneError::Code::invalidVoicePack);
            EXPECT_EQ(error.text(), c.error) << c.name;
        }
    }

    // The JSON rows give exactly the raw pack's bytes.
    const std::string raw = v3AssetRawVoice();
    const auto converted = KokoroAneV3Assets::decodeEnglishVoice(v3AssetBytes(v3AssetJsonVoice()));
    ASSERT_EQ(converted.size(), raw.size());
    EXPECT_EQ(std::memcmp(converted.data(), raw.data(), raw.size()), 0);
    EXPECT_TRUE(KokoroAneV3Assets::validVoiceData(converted));

    auto rowError = [](const std::string& json) {
        try {
            KokoroAneV3Assets::decodeEnglishVoice(v3AssetBytes(json));
            return std::string("accepted");
        } catch (const KokoroAneError& error) {
            return error.text();
        }
    };
    EXPECT_EQ(rowError(v3AssetJsonVoice([](int row, std::vector<std::string>& v) {
                  if (row == 7) v.pop_back();
                  if (row == 9) v.clear();
              })),
              "Invalid English voice row 7");
    std::string upTo509 = v3AssetJsonVoice();
    upTo509 = upTo509.substr(0, upTo509.find(",\"510\":")) + "}";
    EXPECT_EQ(rowError(upTo509), "Invalid English voice row 510");
    std::string withText = v3AssetJsonVoice();
    withText.insert(1, "\"name\":\"heart\",");
    EXPECT_THROW(KokoroAneV3Assets::decodeEnglishVoice(v3AssetBytes(withText)), std::exception);

    // Size and non-finite values decide validity.
    std::string nan = raw;
    const std::uint32_t nanBits = 0x7FC00000u;
    std::memcpy(nan.data() + 4000, &nanBits, 4);
    EXPECT_FALSE(KokoroAneV3Assets::validVoiceData(v3AssetBytes(nan)));
    EXPECT_FALSE(KokoroAneV3Assets::validVoiceData(v3AssetBytes(raw + "abcd")));
    EXPECT_FALSE(KokoroAneV3Assets::validVoiceData(v3AssetBytes(raw.substr(4))));
}

TEST_F(KokoroV3Assets, VoicesAreFoundOrFetchedFromTheirLanguagesFolder) {
    fs::create_directories(root);
    // English voices other than the default come as JSON and are stored raw.
    hub.addFile(v3AssetServedRepo, "voices/am_adam.json", v3AssetJsonVoice(), false, v3AssetBaseRev);
    EXPECT_EQ(KokoroAneV3Assets::ensureVoice("am_adam", KokoroAneVariant::english, root), root / "voices/am_adam.bin");
    EXPECT_EQ(readFile(root / "voices/am_adam.bin"), voice);

    // Mandarin and Japanese voices come raw from their folders.
    hub.addFile(v3AssetServedRepo, "ANE-zh/voices/zf_001.bin", voice, false, v3AssetBaseRev);
    hub.addFile(v3AssetServedRepo, "ANE-ja/voices/jf_alpha.bin", voice, false, v3AssetBaseRev);
    EXPECT_EQ(KokoroAneV3Assets::ensureVoice("zf_001", KokoroAneVariant::mandarin, root), root / "voices/zf_001.bin");
    EXPECT_EQ(KokoroAneV3Assets::ensureVoice("jf_alpha", KokoroAneVariant::japanese, root), root / "voices/jf_alpha.bin");

    // A valid file at the top of the root wins; a damaged one under voices/ is fetched again.
    writeFile(root / "af_bella.bin", voice);
    writeFile(root / "voices/af_bella.bin", "short");
    hub.clearRequests();
    EXPECT_EQ(KokoroAneV3Assets::ensureVoice("af_bella", KokoroAneVariant::english, root), root / "af_bella.bin");
    EXPECT_TRUE(hub.requests().empty());
    writeFile(root / "voices/am_adam.bin", voice.substr(4));
    EXPECT_EQ(KokoroAneV3Assets::ensureVoice("am_adam", KokoroAneVariant::english, root), root / "voices/am_adam.bin");
    EXPECT_EQ(readFile(root / "voices/am_adam.bin"), voice);

    // A fetched raw voice of the wrong length is refused and nothing is written.
    hub.addFile(v3AssetServedRepo, "ANE-ja/voices/jm_kumo.bin", voice + "abcd", false, v3AssetBaseRev);
    try {
        KokoroAneV3Assets::ensureVoice("jm_kumo", KokoroAneVariant::japanese, root);
        ADD_FAILURE();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.text(), "Invalid downloaded voice size");
    }
    EXPECT_FALSE(fs::exists(root / "voices/jm_kumo.bin"));
}

TEST_F(KokoroV3Assets, AVoiceTheHubServesDamagedIsFetchedOncePerProcess) {
    // A damaged cached voice whose copy on the hub is refused too: the first request fetches it once and
    // fails; the later ones fail at once with the same error, asking the hub nothing, until the store's
    // cleanup() forgets what was fetched; once the hub serves a whole copy, the next request after that
    // mends the file.
    const fs::path cached = root / "voices" / "am_adam.bin";
    const std::string damaged = voice.substr(4);
    writeFile(cached, damaged);
    const std::string served = std::string("/") + v3AssetServedRepo + "/resolve/" + v3AssetBaseRev + "/voices/am_adam.json";
    hub.addFile(v3AssetServedRepo, "voices/am_adam.json", "{\"1\": [0.5]}", false, v3AssetBaseRev);
    const auto failure = [&] {
        try {
            KokoroAneV3Assets::ensureVoice("am_adam", KokoroAneVariant::english, root);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("(found)");
    };
    hub.clearRequests();
    const std::string first = failure();
    const std::string fault = "KokoroAne voice pack is invalid: cached voice 'am_adam' at " + cached.string() + " is damaged (";
    EXPECT_EQ(first.rfind(fault, 0), 0u) << first;
    EXPECT_NE(first.find("; no fresh copy could be fetched: "), std::string::npos) << first;
    EXPECT_EQ(hub.countRequests(served), 1u);
    for (int later = 0; later < 2; ++later) {
        EXPECT_EQ(failure(), first);
        EXPECT_EQ(hub.countRequests(served), 1u) << "fetched again while the hub serves the refused copy";
    }
    EXPECT_EQ(readFile(cached), damaged);

    TtsCachedModelLoader::forgetFetches(models);  // what the store's cleanup() does
    EXPECT_EQ(failure(), first);
    EXPECT_EQ(hub.countRequests(served), 2u) << "fetched again after cleanup()";
    hub.addFile(v3AssetServedRepo, "voices/am_adam.json", v3AssetJsonVoice(), false, v3AssetBaseRev);
    TtsCachedModelLoader::forgetFetches(models);
    EXPECT_EQ(failure(), "(found)");
    EXPECT_EQ(readFile(cached), voice);
}

// A voice whose cached copy is cut, asked for by several threads and processes while the hub serves a whole
// copy: every request gets the whole voice. A request that meets another's repair of the voice waits for
// that repair and loads what it fetched: it neither comes back without a voice nor fetches the voice
// outside the folder's turn while the cut copy is aside.
TEST_F(KokoroV3Assets, RequestsMeetingARepairOfAVoiceWaitForIt) {
    const fs::path cached = root / "voices" / "am_adam.bin";
    hub.addFile(v3AssetServedRepo, "voices/am_adam.json", v3AssetJsonVoice(), false, v3AssetBaseRev);
    const std::string served = std::string("/") + v3AssetServedRepo + "/resolve/" + v3AssetBaseRev + "/voices/am_adam.json";
    const auto request = [&] {
        const auto file = KokoroAneV3Assets::ensureVoice("am_adam", KokoroAneVariant::english, root);
        return readFile(file) == voice ? std::string() : "not the whole voice at " + file.string();
    };
    {
        SCOPED_TRACE("a thread meeting another's repair");
        writeFile(cached, voice.substr(4));
        hub.clearRequests();
        std::string repaired = "(no call)";
        std::string met = "(no call)";
        testsupport::OverlappingRepairs overlap;
        const auto [repairFailure, meetingFailure] = overlap.meetRepair([&] { repaired = request(); }, [&] { met = request(); });
        EXPECT_EQ(repairFailure, "");
        EXPECT_EQ(meetingFailure, "") << "the request failed while another repaired the voice";
        EXPECT_EQ(repaired, "");
        EXPECT_EQ(met, "");
        EXPECT_TRUE(overlap.secondWaited()) << "the request did not wait for the repair";
        EXPECT_EQ(readFile(cached), voice);
        EXPECT_EQ(hub.countRequests(served), 1u) << "fetched once, by the repair";
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("threads and processes at once, round " + std::to_string(round));
        TtsCachedModelLoader::forgetFetches(models);
        writeFile(cached, voice.substr(4));
        std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
        for (int k = 0; k < 3; ++k) {
            children.push_back(std::make_unique<testsupport::ChildProcess>(
                std::vector<std::string>{QUILLO_KOKORO_REPAIR_CHILD, hub.baseURL(), "v3-voice", root.string(), "am_adam", v3AssetBaseRev,
                                         v3AssetPinnedRepo, v3AssetServedRepo},
                std::map<std::string, std::string>{{"HOME", directory.path().string()}}, true));
        }
        std::vector<std::future<std::string>> threads;
        for (int k = 0; k < 3; ++k) {
            threads.push_back(std::async(std::launch::async, [&] {
                try {
                    return request();
                } catch (const std::exception& error) {
                    return std::string(error.what());
                }
            }));
        }
        for (auto& thread : threads) EXPECT_EQ(thread.get(), "");
        for (auto& child : children) EXPECT_EQ(child->wait(std::chrono::seconds(60)), 0) << child->output();
        EXPECT_EQ(readFile(cached), voice);
    }
}

// A cached voice that is damaged when no whole copy can be had: the error says that the cached file is
// damaged, and why no fresh copy came (offline, the hub unreachable), never only that a fetch was blocked.
TEST_F(KokoroV3Assets, ADamagedCachedVoiceThatCannotBeFetchedAgainSaysSo) {
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scopedClock{clock};
    const fs::path cached = root / "voices" / "am_adam.bin";
    const std::string damaged = voice.substr(4);
    const std::string fault = "KokoroAne voice pack is invalid: cached voice 'am_adam' at " + cached.string() + " is damaged (" +
                              std::to_string(damaged.size()) + " bytes, not " + std::to_string(voice.size()) + ")";
    const struct {
        const char* label;
        bool offline;
        std::string after;  // the whole rest of the message, or its beginning when the fetch failed
    } rows[] = {
        {"offline", true, "; offline mode is on, so no fresh copy was fetched"},
        {"the hub unreachable", false, "; no fresh copy could be fetched: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(cached, damaged);
        HFClient::setOfflineMode(row.offline);
        if (!row.offline) ModelRegistry::setBaseURL("http://127.0.0.1:1");
        std::string message = "(no error)";
        try {
            KokoroAneV3Assets::ensureVoice("am_adam", KokoroAneVariant::english, root);
        } catch (const KokoroAneError& error) {
            message = error.what();
        } catch (const std::exception& error) {
            message = std::string("not a voice error: ") + error.what();
        }
        HFClient::setOfflineMode(false);
        ModelRegistry::setBaseURL(hub.baseURL());
        if (row.offline) {
            EXPECT_EQ(message, fault + row.after);
        } else {
            EXPECT_EQ(message.rfind(fault + row.after, 0), 0u) << message;
            EXPECT_GT(message.size(), (fault + row.after).size()) << "the fetch's failure";
        }
        EXPECT_EQ(readFile(cached), damaged) << "the damaged copy stays as it was";
    }
}

}  // namespace kokoro_v3_asset_tests
