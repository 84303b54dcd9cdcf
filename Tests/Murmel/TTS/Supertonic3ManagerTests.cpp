// The Supertonic-3 engine over the tiny ONNX repository on the test hub: the audio against the NumPy
// reference of the flow for a seeded source (every vector-estimator option), what is fetched and when,
// the repair of damaged cached files, the vector-estimator buckets, compute units, voice styles, and the
// manager's lifecycle.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadProgress.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3ModelStore.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"
#include "Murmel/TTS/FailuresOfEachCall.hpp"
#include "Murmel/TTS/TinySupertonic3.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/ManualClock.hpp"
#include "Support/OddFiles.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace supertonic3_manager_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
using testsupport::writeFile;
namespace fs = std::filesystem;

// Returns true only when the exception is a Supertonic3Error carrying the given code; any other
// exception type, such as a CancellationError or a plain std::runtime_error, gives false, so the
// expectation fails and prints its what().
bool supertonic3Is(const std::exception& error, Supertonic3Error::Code code) {
    const auto* engine = dynamic_cast<const Supertonic3Error*>(&error);
    return engine && engine->code() == code;
}

// Runs the statement and records a failure if it returns normally. Catching std::exception rather
// than Supertonic3Error means a wrong exception type is reported through supertonic3Is instead of
// escaping the test. An argument with a top-level comma would be split by the preprocessor, so
// such a statement must be wrapped in parentheses.
#define EXPECT_SUPERTONIC3_ERROR(statement, errorCode)                                           \
    try {                                                                                        \
        statement;                                                                               \
        ADD_FAILURE() << #statement " did not fail";                                            \
    } catch (const std::exception& supertonic3Error) {                                           \
        EXPECT_TRUE(supertonic3Is(supertonic3Error, errorCode)) << supertonic3Error.what();      \
    }

// Each test gets its own hub, a hub environment bound to it, a temporary directory and a log
// capture. Members are built in declaration order, so each may use those declared above it.
class Supertonic3Hub : public ::testing::Test {
protected:
    // Declared before environment, which takes its address during construction.
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    // Relies on directory being constructed first; repo then relies on base.
    fs::path base = directory / "Models";
    fs::path repo = base / "supertonic-3";
    // messages() reads from this capture; tests call log->clear() so that a check sees only the
    // lines written after that point.
    testsupport::ScopedLogCapture log;

    // The whole tiny repository on the hub; false (test skipped by the caller) when it cannot be made.
    void publish(const fs::path& tiny) {
        // The staging folder is removed when this function returns, so the repository is both
        // written and published within this call.
        testsupport::TemporaryDirectory staging;
        tinysupertonic3::writeRepository(tiny, staging.path());
        tinysupertonic3::publish(hub, staging.path());
    }

    // Counts the hub requests whose path contains "/resolve/" and the given substring. For
    // example, fetched(".mlmodelc") counts files under every model folder, while
    // fetched("VectorEstimator_v2_int8") does not match the L512_int4 variant. Requests without
    // "/resolve/" are never counted.
    std::size_t fetched(const std::string& pathPart) const {
        std::size_t count = 0;
        for (const auto& request : hub.requests()) {
            if (request.path.find("/resolve/") != std::string::npos && request.path.find(pathPart) != std::string::npos) ++count;
        }
        return count;
    }

    std::vector<std::string> messages(const std::string& category) const { return log->messages(category); }
};

TEST_F(Supertonic3Hub, TheAudioEqualsTheNumPyReferenceOfTheFlowForEveryVectorEstimator) {
    // The macro introduces the `tiny` path used below and skips the test when it cannot provide
    // it.
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    const std::string text = "Hello there, friend.\n\nHow are you today?";
    struct Case {
        const char* label;
        Supertonic3VectorEstimator option;
        std::int64_t steps;
        float speed;
        float silence;
        std::uint32_t seed;
    };
    // The first two cases differ only in the option, so any gap between them comes from the vector
    // estimator alone. The third case changes steps, speed, pause and seed together.
    const Case cases[] = {
        {"flexible int8", Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8), 8, 1.05f, 0.05f, 11},
        // The bucket model runs the latent padded to 128 steps with the mask saying which are real.
        {"bucketed int4", Supertonic3VectorEstimator::defaultOption(), 8, 1.05f, 0.05f, 11},
        {"half precision, slower, longer pause", Supertonic3VectorEstimator::fp16Dynamic(), 3, 0.8f, 0.2f, 4242},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The manager is built with the case's seed, and the same seed goes into the reference
        // request, so both sides draw the same noise.
        Supertonic3Manager manager(base, platform::MLComputeUnits::cpuOnly, c.option, tinysupertonic3::lcgFactory(c.seed));
        manager.initialize();
        const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, base);
        // Steps, speed and silence are passed straight through so that they match request.steps,
        // request.speed and request.silence.
        const auto result = manager.synthesize(text, "en", style, c.steps, c.speed, c.silence);

        tinysupertonic3::Request request;
        request.chunks = {"<en>Hello there, friend.</en>", "<en>How are you today?</en>"};
        request.steps = c.steps;
        request.speed = c.speed;
        request.silence = c.silence;
        request.seed = c.seed;
        std::string whyNot;
        // whyNot is filled only when no reference can be produced; the ASSERT then ends this case
        // and prints that reason.
        const auto expected = tinysupertonic3::reference(tiny, directory.path(), request, whyNot);
        ASSERT_TRUE(expected) << whyNot;
        // The lengths must match before the per-sample comparison, which indexes expected->samples
        // with result's indices.
        ASSERT_EQ(result.samples.size(), expected->samples.size());
        float worst = 0;
        for (std::size_t k = 0; k < result.samples.size(); ++k) {
            worst = std::max(worst, std::fabs(result.samples[k] - expected->samples[k]));
        }
        // This is the largest absolute difference over all samples, not an average, so a single
        // diverging sample fails the case.
        EXPECT_LT(worst, 2e-4f);
        EXPECT_FLOAT_EQ(result.duration, expected->duration);
        // Two chunks, each on a latent grid of its own.
        ASSERT_EQ(expected->durations.size(), 2u);
        // The pause is silence seconds times the sample rate, truncated to whole samples. For a
        // rate of 24000 Hz, 0.05 s gives 1200 samples and 0.2 s gives 4800. The loop below
        // requires exact zeros over that many samples, starting right after the first chunk's
        // audio.
        const auto pause = static_cast<std::size_t>(c.silence * tinysupertonic3::sampleRate);
        const auto first = static_cast<std::size_t>(expected->durations[0] * tinysupertonic3::sampleRate);
        for (std::size_t k = first; k < first + pause; ++k) ASSERT_EQ(result.samples[k], 0.0f) << k;
        // Each case releases its manager's models before the next case constructs a new one over
        // the same folder.
        manager.cleanup();
    }
}

TEST_F(Supertonic3Hub, OnlyTheOptionsFilesAreFetchedAndACompleteFolderIsUsedWithoutTheHub) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    {
        Supertonic3Manager manager(base, platform::MLComputeUnits::cpuOnly,
                                   Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
        manager.initialize();
        EXPECT_TRUE(manager.isAvailable());
    }
    // Only the requested int8 dynamic estimator is downloaded; the bucketed variant, the plain
    // VectorEstimator_v2 folder and the voice styles are not.
    EXPECT_TRUE(fs::exists(repo / "VectorEstimatorVariants" / "VectorEstimator_v2_int8.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(repo / "VectorEstimatorVariants" / "VectorEstimator_v2_L128_int4.mlmodelc"));
    EXPECT_FALSE(fs::exists(repo / "VectorEstimator_v2.mlmodelc"));
    EXPECT_FALSE(fs::exists(repo / "voice_styles"));

    // Requests and log are cleared so that the checks below see only the second pass. With the
    // folder complete, that pass makes no hub request and writes a single cache line.
    hub.clearRequests();
    log->clear();
    const auto ready = Supertonic3Manager::downloadAndCreate(base, platform::MLComputeUnits::cpuOnly,
                                                             Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    EXPECT_TRUE(ready->isAvailable());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(messages("Supertonic3ResourceDownloader"),
              std::vector<std::string>{"Supertonic-3 assets found in cache at " + repo.string()});

    // Another option needs its own vector estimators: only those are fetched.
    hub.clearRequests();
    // The shared models are already on disk, so switching the option downloads only the bucketed
    // L512 int4 files. The int8 estimator is not fetched again either.
    Supertonic3Manager bucketed(base, platform::MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::defaultOption());
    bucketed.initialize();
    EXPECT_EQ(fetched("TextEncoder_v2"), 0u);
    EXPECT_GT(fetched("VectorEstimator_v2_L512_int4"), 0u);
    EXPECT_EQ(fetched("VectorEstimator_v2_int8"), 0u);
}

TEST_F(Supertonic3Hub, AMissingOrUnreadableCompanionFileIsFetchedAgain) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    const auto option = Supertonic3VectorEstimator::fp16Dynamic();
    // A throwaway store fills the folder first; the two snapshots then serve as the expected
    // contents after each repair.
    Supertonic3ModelStore(base, platform::MLComputeUnits::cpuOnly, option).loadIfNeeded();
    const std::string indexer = readFile(repo / "unicode_indexer.json");
    const std::string config = readFile(repo / "tts.json");

    struct Case {
        const char* label;
        const char* file;
        std::function<void(const fs::path&)> damage;
    };
    const Case cases[] = {
        {"indexer missing", "unicode_indexer.json", [](const fs::path& file) { fs::remove(file); }},
        {"indexer cut off", "unicode_indexer.json", [](const fs::path& file) { writeFile(file, "[0, 1, 2"); }},
        {"configuration not JSON", "tts.json", [](const fs::path& file) { writeFile(file, "{ae: 1"); }},
        // A FIFO (or any file that is no regular one) in a file's place is damage too, read without waiting.
        {"indexer a FIFO", "unicode_indexer.json", [](const fs::path& file) { testsupport::replaceWithFifo(file); }},
        {"configuration a FIFO", "tts.json", [](const fs::path& file) { testsupport::replaceWithFifo(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.damage(repo / c.file);
        hub.clearRequests();
        Supertonic3Manager manager(base, platform::MLComputeUnits::cpuOnly, option);
        // returnsWithoutAWriter fails if initialize blocks opening the FIFO for reading, because
        // no writer ever opens it.
        EXPECT_TRUE(testsupport::returnsWithoutAWriter(repo / c.file, [&] { manager.initialize(); })) << "waited on a FIFO";
        // Exactly one download of the damaged file and no model folder at all: the repair touches
        // only what is broken.
        EXPECT_EQ(fetched(c.file), 1u);
        EXPECT_EQ(fetched(".mlmodelc"), 0u);
        EXPECT_EQ(readFile(repo / "unicode_indexer.json"), indexer);
        EXPECT_EQ(readFile(repo / "tts.json"), config);
    }

    // Offline, the damaged file cannot be replaced: the configuration falls back with a warning.
    writeFile(repo / "tts.json", "not json");
    // Offline mode is turned on here and is not turned off again in this test.
    HFClient::setOfflineMode(true);
    log->clear();
    Supertonic3ModelStore offline(base, platform::MLComputeUnits::cpuOnly, option);
    offline.loadIfNeeded();
    // The damaged configuration cannot be replaced, so defaults are used, and the prefix check
    // must match exactly one warning rather than one per attempt.
    EXPECT_EQ(offline.config(), Supertonic3Config::defaults());
    const auto warnings = messages("Supertonic3ModelStore");
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& m) { return m.starts_with("Failed to decode tts.json ("); }),
              1);
}

TEST_F(Supertonic3Hub, AMalformedConfigurationOnTheHubKeepsTheDefaults) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    // One key missing makes the whole configuration unreadable.
    hub.addFile(tinysupertonic3::remoteRepo, "tts.json", R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256},
                                                             "ttl": {"chunk_compress_factor": 4}})");
    Supertonic3ModelStore store(base, platform::MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::fp16Dynamic());
    // Defaults are already reported before loadIfNeeded reads any file.
    EXPECT_EQ(store.config(), Supertonic3Config::defaults());
    store.loadIfNeeded();
    EXPECT_EQ(store.config(), Supertonic3Config::defaults());
    const auto warnings = messages("Supertonic3ModelStore");
    // The warning must both start with the decode prefix and end with the defaults suffix, and it
    // must appear once.
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& m) {
                                return m.starts_with("Failed to decode tts.json (") && m.ends_with("); using compile-time defaults");
                            }),
              1);
    // A bad configuration does not stop the models from loading.
    EXPECT_NO_THROW(store.textEncoder());
}

TEST_F(Supertonic3Hub, AMalformedIndexerFailsInitialisationAndALaterOneStartsOver) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    // A good table is kept from the tiny source so it can be served again at the end.
    const std::string good = readFile(tiny / "unicode_indexer.json");
    Supertonic3Manager manager(base, platform::MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::fp16Dynamic());
    // Three tables with the wrong shape: an object instead of an array, a string element, and a
    // fractional element. Removing the cached copy each time makes the manager take the table the
    // hub now serves.
    for (const char* malformed : {R"({"a": 1})", "[1, 2, \"three\"]", "[1.5]"}) {
        SCOPED_TRACE(malformed);
        hub.addFile(tinysupertonic3::remoteRepo, "unicode_indexer.json", malformed);
        fs::remove(repo / "unicode_indexer.json");
        EXPECT_SUPERTONIC3_ERROR(manager.initialize(), Supertonic3Error::Code::unicodeIndexerLoadFailed);
        EXPECT_FALSE(manager.isAvailable());
    }
    // A table that parses yet cannot be used: an empty one maps every character to no id (the models then
    // spoke NaN), an id beyond 32 bits would be cut to another character's.
    for (const auto& [table, reason] : {std::pair<std::string, std::string>{"[]", "the character table is empty"},
                                        std::pair<std::string, std::string>{"[0, 4294967296]", "id 4294967296 at 1 does not fit 32 bits"}}) {
        SCOPED_TRACE(table);
        hub.addFile(tinysupertonic3::remoteRepo, "unicode_indexer.json", table);
        fs::remove(repo / "unicode_indexer.json");
        // Only Supertonic3Error is caught here, so any other exception type escapes and fails the
        // test.
        try {
            manager.initialize();
            ADD_FAILURE() << "the table was taken";
        } catch (const Supertonic3Error& error) {
            // The hub has just served it: it is not fetched again before cleanup(), and the error says so.
            EXPECT_EQ(std::string(error.what()), "Supertonic3 unicode_indexer.json load failed: " + reason + "; " +
                                                     TtsCachedModelLoader::fetchedBeforeNote);
        }
        EXPECT_FALSE(manager.isAvailable());
    }
    // The malformed file the hub served is not fetched again before cleanup(); after it, it is.
    hub.addFile(tinysupertonic3::remoteRepo, "unicode_indexer.json", good);
    hub.clearRequests();
    EXPECT_SUPERTONIC3_ERROR(manager.initialize(), Supertonic3Error::Code::unicodeIndexerLoadFailed);
    EXPECT_EQ(fetched("unicode_indexer.json"), 0u);
    manager.cleanup();
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(readFile(repo / "unicode_indexer.json"), good);
    EXPECT_EQ(fetched("unicode_indexer.json"), 1u);
}

// A damaged character table or voice style that cannot be mended: the caller gets its own error once, with
// why no fresh copy helped beside it (offline, the hub unreachable), not the log alone.
TEST_F(Supertonic3Hub, ADamagedIndexerOrVoiceStyleThatCannotBeMendedSaysWhyBesideItsOwnError) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    // The Scoped guard keeps the manual clock installed until the test ends.
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scopedClock{clock};
    const auto option = Supertonic3VectorEstimator::fp16Dynamic();
    // This fills the folder and downloads F2, so that only the two damaged files can cause a
    // failure below.
    Supertonic3ModelStore(base, platform::MLComputeUnits::cpuOnly, option).loadIfNeeded();
    const fs::path style = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2, base);
    const std::string indexerFault = "Supertonic3 unicode_indexer.json load failed: the character table is empty";
    std::string styleFault;
    // Loading the truncated style directly, without the downloader, yields the style's own message
    // with no note appended; it is compared by prefix on the next line.
    try {
        writeFile(style, "{\"style_ttl\": ");
        Supertonic3VoiceStyle::load(style);
    } catch (const Supertonic3Error& error) {
        styleFault = error.what();
    }
    ASSERT_EQ(styleFault.rfind("Supertonic3 voice style load failed at " + style.string() + ": ", 0), 0u) << styleFault;
    // The downloads above are forgotten; otherwise the messages would carry fetchedBeforeNote
    // instead of the offline or fetch-failure note checked here.
    TtsCachedModelLoader::forgetFetches(base);
    const struct {
        const char* label;
        bool offline;
        // Offline rows compare the whole message; for the unreachable hub only this prefix is
        // fixed, because the fetch's own error follows it.
        std::string note;  // the whole note, or its beginning when the fetch failed
    } rows[] = {
        {"offline", true, TtsCachedModelLoader::offlineNote},
        {"the hub unreachable", false, "no fresh copy could be fetched: "},
    };
    // Returns the Supertonic3Error text, or a marker when nothing was thrown; other exception
    // types propagate and fail the test.
    const auto failure = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const Supertonic3Error& error) {
            return std::string(error.what());
        }
        return std::string("(no Supertonic3 error)");
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Both files are damaged again in every row, so no row depends on what the previous one
        // left behind.
        writeFile(repo / "unicode_indexer.json", "[]");
        writeFile(style, "{\"style_ttl\": ");
        HFClient::setOfflineMode(row.offline);
        // Fetches go to a different base URL instead of the test hub, so the download attempt
        // itself fails.
        if (!row.offline) ModelRegistry::setBaseURL("http://127.0.0.1:1");
        Supertonic3Manager manager(base, platform::MLComputeUnits::cpuOnly, option);
        const std::string indexer = failure([&] { manager.initialize(); });
        const std::string voice = failure([&] { Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f2, base); });
        // Both settings are restored before the checks, so the next row and later tests talk to
        // the test hub online.
        HFClient::setOfflineMode(false);
        ModelRegistry::setBaseURL(hub.baseURL());
        // Each message must be its own error, then "; ", then the row's note. When the hub is
        // unreachable, it must also be strictly longer than that prefix, the rest being the
        // fetch's failure.
        for (const auto& [message, own] : {std::pair{indexer, indexerFault}, std::pair{voice, styleFault}}) {
            if (row.offline) {
                EXPECT_EQ(message, own + "; " + row.note);
            } else {
                EXPECT_EQ(message.rfind(own + "; " + row.note, 0), 0u) << message;
                EXPECT_GT(message.size(), (own + "; " + row.note).size()) << "the fetch's failure";
            }
        }
        EXPECT_EQ(readFile(repo / "unicode_indexer.json"), "[]") << "the damaged copy stays";
    }
}

// Something that is no file in a voice style's place (a FIFO, a folder) is a damaged style: offline, the
// style's own error says what stands there and why no fresh copy came, not only that a fetch was blocked.
TEST_F(Supertonic3Hub, AnOddFileInAVoiceStylesPlaceSaysWhatItIsAndWhyItWasNotFetchedAgain) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    const fs::path style = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2, base);
    // remove_all clears whatever the previous kind left, including a folder, before makeOddFile
    // puts the next kind there.
    for (const std::string kind : {"a FIFO", "a folder"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(style);
        std::string whyNot;
        ASSERT_TRUE(testsupport::makeOddFile(style, kind, whyNot)) << whyNot;
        // Forgetting earlier fetches and going offline makes the offline note, not the
        // fetched-before note, the reason the message gives.
        TtsCachedModelLoader::forgetFetches(base);
        HFClient::setOfflineMode(true);
        std::string message = "(loaded)";
        try {
            Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f2, base);
        } catch (const std::exception& error) {
            message = error.what();
        }
        HFClient::setOfflineMode(false);
        EXPECT_EQ(message.rfind("Supertonic3 voice style load failed at " + style.string() + ": ", 0), 0u) << message;
        // The kind text, "a FIFO" or "a folder", has to appear in the message.
        EXPECT_NE(message.find(kind), std::string::npos) << message;
        EXPECT_NE(message.find(TtsCachedModelLoader::offlineNote), std::string::npos) << message;
        // symlink_status inspects the entry without following it, so a FIFO or folder still counts
        // as present; it must not have been replaced.
        EXPECT_TRUE(fs::exists(fs::symlink_status(style)) && !fs::is_regular_file(style)) << "what stands there stays";
    }
    // Online, it is mended as any damaged style.
    EXPECT_NO_THROW(Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f2, base));
    EXPECT_TRUE(fs::is_regular_file(style));
}

// A load that failed part way is no load: the next call loads the models still missing (and fails the same
// way while it cannot), never reporting a store without its later models.
TEST_F(Supertonic3Hub, ACallAfterALoadThatFailedPartWayLoadsWhatIsMissing) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    const auto option = Supertonic3VectorEstimator::fp16Dynamic();
    // The folder is completed first, then only the vocoder's graph is damaged, so every other
    // model loads.
    Supertonic3ModelStore(base, platform::MLComputeUnits::cpuOnly, option).loadIfNeeded();
    const fs::path graph = repo / "Vocoder.mlmodelc" / "model.onnx";
    const std::string whole = readFile(graph);
    writeFile(graph, "not a graph");
    Supertonic3ModelStore store(base, platform::MLComputeUnits::cpuOnly, option);
    HFClient::setOfflineMode(true);
    // Offline, the damage cannot be repaired; both calls are run and their errors collected, and
    // two entries mean both calls failed.
    const auto failures = testsupport::failuresOfEachCall<Supertonic3Error>(2, [&] { store.loadIfNeeded(); });
    HFClient::setOfflineMode(false);
    ASSERT_EQ(failures.size(), 2u);
    for (const auto& failure : failures) EXPECT_EQ(failure.code(), Supertonic3Error::Code::corruptedModel) << failure.what();
    // The second call repeats the first failure word for word instead of reporting a store that
    // looks loaded.
    EXPECT_STREQ(failures[1].what(), failures[0].what());
    // The vocoder stays unavailable after a partial load.
    EXPECT_SUPERTONIC3_ERROR((void)store.vocoder(), Supertonic3Error::Code::notInitialized);
    writeFile(graph, whole);
    testsupport::PredictionTap tap;
    store.loadIfNeeded();
    // Only two loads happen because the models loaded before the vocoder in the failed calls are
    // kept.
    EXPECT_EQ(tap.loads(), 2) << "the vocoder and the vector estimator after it";
    EXPECT_NE(store.vocoder(), nullptr);
}

TEST_F(Supertonic3Hub, AModelThatDoesNotLoadIsFetchedOnceAgain) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    const auto option = Supertonic3VectorEstimator::fp16Dynamic();
    Supertonic3ModelStore(base, platform::MLComputeUnits::cpuOnly, option).loadIfNeeded();
    writeFile(repo / "Vocoder.mlmodelc" / "model.onnx", "not a graph");
    hub.clearRequests();
    log->clear();
    Supertonic3ModelStore store(base, platform::MLComputeUnits::cpuOnly, option);
    // Online, the store downloads the vocoder folder again and loads it; the text encoder is not
    // fetched.
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.vocoder());
    EXPECT_GT(fetched("Vocoder.mlmodelc"), 0u);
    EXPECT_EQ(fetched("TextEncoder_v2"), 0u);

    // Offline the damage cannot be repaired: the load names the model.
    writeFile(repo / "Vocoder.mlmodelc" / "model.onnx", "not a graph");
    HFClient::setOfflineMode(true);
    Supertonic3ModelStore offline(base, platform::MLComputeUnits::cpuOnly, option);
    try {
        offline.loadIfNeeded();
        ADD_FAILURE() << "the damaged vocoder loaded";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.code(), Supertonic3Error::Code::corruptedModel);
        // subject() names the model folder, and the message begins with the same name.
        EXPECT_EQ(error.subject(), "Vocoder.mlmodelc");
        EXPECT_TRUE(std::string(error.what()).starts_with("Supertonic3 model appears corrupted: Vocoder.mlmodelc (")) << error.what();
    }
    EXPECT_NO_THROW(offline.textEncoder());  // what loaded before the failure stays loaded
}

TEST_F(Supertonic3Hub, DownloadFailuresAndCancellationReachTheCaller) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    {
        // Offline with an empty folder there is nothing to load, so the failure is a download
        // error; offline mode is switched back off before the block ends.
        HFClient::setOfflineMode(true);
        Supertonic3Manager manager(base, platform::MLComputeUnits::cpuOnly);
        try {
            manager.initialize();
            ADD_FAILURE() << "initialised offline without files";
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.code(), Supertonic3Error::Code::downloadFailed);
            EXPECT_TRUE(std::string(error.what()).starts_with("Supertonic3 download failed: ")) << error.what();
        }
        EXPECT_FALSE(manager.isAvailable());
        HFClient::setOfflineMode(false);
    }
    {
        const platform::CancellationToken cancelled;
        // The token is cancelled before any call, so both initialize and downloadVoiceStyle must
        // throw CancellationError rather than a Supertonic3Error.
        cancelled.cancel();
        Supertonic3Manager manager(base, platform::MLComputeUnits::cpuOnly);
        EXPECT_THROW(manager.initialize(cancelled), platform::CancellationError);
        EXPECT_FALSE(manager.isAvailable());
        EXPECT_THROW(Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2, base, {}, cancelled),
                     platform::CancellationError);
    }
    {
        // Cancelled once the download has begun: the hub client's cancellation is passed on as it is.
        const platform::CancellationToken midway;
        std::size_t reports = 0;
        // Downloads into a fresh folder so that a transfer really starts. The progress callback
        // cancels at its first report, and the hub client's CancellationError must reach this call
        // unchanged.
        EXPECT_THROW(Supertonic3ResourceDownloader::ensureModels(
                         directory / "Elsewhere", std::nullopt,
                         [&](const DownloadProgress&) {
                             ++reports;
                             midway.cancel();
                         },
                         midway),
                     platform::CancellationError);
        // At least one report shows the cancellation came mid-download, not before it.
        EXPECT_GE(reports, 1u);
    }
    // Still usable afterwards.
    Supertonic3Manager manager(base, platform::MLComputeUnits::cpuOnly);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
}

TEST_F(Supertonic3Hub, VoiceStylesComeOneAtATime) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    // Only F2 is downloaded, to voice_styles/F2.json under the repository folder, with the same
    // bytes as the source; M1 stays absent.
    const fs::path f2 = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2, base);
    EXPECT_EQ(f2, repo / "voice_styles" / "F2.json");
    EXPECT_EQ(readFile(f2), readFile(tiny / "voice_styles" / "F2.json"));
    EXPECT_FALSE(fs::exists(repo / "voice_styles" / "M1.json"));

    hub.clearRequests();
    log->clear();
    // A second request for a cached style makes no hub request and logs one cache line.
    EXPECT_EQ(Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2, base), f2);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(messages("Supertonic3ResourceDownloader"), std::vector<std::string>{"Supertonic-3 voice F2 found in cache"});

    const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f2, base);
    EXPECT_EQ(style.name, "F2");
    // 12800 is the ttl value count of the tiny repository's F2 style.
    EXPECT_EQ(style.ttlValues.size(), 12800u);

    // A damaged cached style is fetched again; a voice the hub lacks is an error.
    writeFile(f2, "{\"style_ttl\": ");
    EXPECT_EQ(Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f2, base), style);
    try {
        // M5 is absent from the hub, so the download reports it missing rather than returning a
        // path.
        Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m5, base);
        ADD_FAILURE() << "a voice the hub lacks was found";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(std::string(error.what()), "Supertonic3 download failed: voice M5 missing after download");
    }
}

TEST_F(Supertonic3Hub, AVoiceStyleTheHubServesDamagedIsFetchedOncePerProcess) {
    // A damaged cached style whose copy on the hub is damaged too: the first request fetches it once and
    // fails; the later ones fail at once with the same error (which says that the hub served it earlier),
    // asking the hub nothing, until the manager's cleanup() forgets what was fetched.
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    const fs::path f2 = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2, base);
    const std::string whole = readFile(f2);
    const std::string damaged = "{\"style_ttl\": ";
    // The resolve path of F2 on the hub; countRequests with it counts that file's downloads alone.
    const std::string served = std::string("/") + tinysupertonic3::remoteRepo + "/resolve/main/voice_styles/F2.json";
    const auto failure = [&] {
        try {
            Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f2, base);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("(loaded)");
    };
    writeFile(f2, damaged);
    TtsCachedModelLoader::forgetFetches(base);  // as the manager's cleanup() does
    // The hub now serves the same damaged text, so a fresh copy cannot help.
    hub.addFile(tinysupertonic3::remoteRepo, "voice_styles/F2.json", damaged);
    hub.clearRequests();
    // The first call fetches once and fails with freshCopyFailedNote; stripping that note leaves
    // the style's own message, which later messages are built from.
    const std::string first = failure();
    const std::string fresh = std::string("; ") + TtsCachedModelLoader::freshCopyFailedNote;
    ASSERT_TRUE(first.ends_with(fresh)) << first;
    const std::string own = first.substr(0, first.size() - fresh.size());
    EXPECT_EQ(own.rfind("Supertonic3 voice style load failed at " + f2.string() + ": ", 0), 0u) << first;
    EXPECT_EQ(hub.countRequests(served), 1u);
    // Later calls reuse the own message with fetchedBeforeNote and add no request.
    for (int later = 0; later < 2; ++later) {
        EXPECT_EQ(failure(), own + "; " + TtsCachedModelLoader::fetchedBeforeNote);
        EXPECT_EQ(hub.countRequests(served), 1u) << "fetched again while the hub serves the damaged copy";
    }
    // After forgetting, the first behaviour returns exactly, including a second request.
    TtsCachedModelLoader::forgetFetches(base);
    EXPECT_EQ(failure(), first);
    EXPECT_EQ(hub.countRequests(served), 2u) << "fetched again after cleanup()";
    // With a good copy served and fetches forgotten, the load succeeds and the cached file is
    // restored.
    hub.addFile(tinysupertonic3::remoteRepo, "voice_styles/F2.json", whole);
    TtsCachedModelLoader::forgetFetches(base);
    EXPECT_EQ(failure(), "(loaded)");
    EXPECT_EQ(readFile(f2), whole);
}

TEST_F(Supertonic3Hub, BucketsAreChosenByLatentLengthAndLoadedOnce) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    Supertonic3ModelStore store(base, platform::MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::defaultOption());
    // Before loadIfNeeded, asking for an estimator throws notInitialized.
    EXPECT_SUPERTONIC3_ERROR(store.vectorEstimator(1), Supertonic3Error::Code::notInitialized);
    store.loadIfNeeded();
    // loadIfNeeded loads no bucket; each bucket loads on first request.
    EXPECT_TRUE(store.loadedBuckets().empty());
    struct Case {
        std::int64_t length;
        std::int64_t padded;
    };
    // The padded length is the smallest bucket that holds the latent: 1 and 128 give 128, 129
    // gives 256, and 512 gives 512. A bucket's bound is inclusive.
    for (const Case c : {Case{1, 128}, Case{128, 128}, Case{129, 256}, Case{512, 512}}) {
        SCOPED_TRACE(c.length);
        const auto choice = store.vectorEstimator(c.length);
        EXPECT_EQ(choice.paddedLength, c.padded);
        ASSERT_TRUE(choice.model);
        EXPECT_EQ(choice.model->url().filename(), "VectorEstimator_v2_L" + std::to_string(c.padded) + "_int4.mlmodelc");
        // Bucket models follow the requested cpuOnly units.
        EXPECT_EQ(choice.model->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    }
    // Lengths 100 and 2 share the 128 bucket and get the same loaded model, not a second load.
    EXPECT_EQ(store.vectorEstimator(100).model, store.vectorEstimator(2).model);
    // Only the three buckets requested above are listed, in ascending order.
    EXPECT_EQ(store.loadedBuckets(), (std::vector<std::int64_t>{128, 256, 512}));
    try {
        // 513 exceeds the largest bucket, so the call throws; the message points to a dynamic
        // estimator.
        store.vectorEstimator(513);
        ADD_FAILURE() << "a latent past the largest bucket ran";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
                  "dynamic VectorEstimator");
    }
    // unload drops every model and bucket but keeps repoDir.
    store.unload();
    EXPECT_TRUE(store.loadedBuckets().empty());
    EXPECT_SUPERTONIC3_ERROR(store.vectorEstimator(1), Supertonic3Error::Code::notInitialized);
    EXPECT_SUPERTONIC3_ERROR(store.vocoder(), Supertonic3Error::Code::notInitialized);
    EXPECT_EQ(store.repoDir(), repo);
    // Loaded again from the folder; the configuration read before stays.
    hub.clearRequests();
    // Reloading reads from the folder without the hub, and the configuration read earlier is still
    // in effect.
    store.loadIfNeeded();
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_NO_THROW(store.vocoder());
    EXPECT_EQ(store.config().ae.sampleRate, tinysupertonic3::sampleRate);
    EXPECT_EQ(store.vectorEstimator(1).paddedLength, 128);

    Supertonic3ModelStore flexible(base, platform::MLComputeUnits::cpuOnly,
                                   Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    flexible.loadIfNeeded();
    // A dynamic estimator pads nothing: the padded length equals the requested 900, with the
    // single int8 model.
    const auto choice = flexible.vectorEstimator(900);
    EXPECT_EQ(choice.paddedLength, 900);
    EXPECT_EQ(choice.model->url().filename(), "VectorEstimator_v2_int8.mlmodelc");
}

TEST_F(Supertonic3Hub, ComputeUnitsFollowTheModelAndTheOption) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    using platform::MLComputeUnits;
    struct Case {
        MLComputeUnits requested;
        Supertonic3VectorEstimator option;
        MLComputeUnits vectorEstimator;
    };
    const auto dyn = Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8);
    const auto ane = Supertonic3VectorEstimator::defaultOption();
    const auto fp16 = Supertonic3VectorEstimator::fp16Dynamic();
    // The text encoder, duration predictor and vocoder take the requested units. The vector
    // estimator keeps cpuOnly and cpuAndGPU, but under `all` it runs on cpuAndGPU when dynamic and
    // on cpuAndNeuralEngine when bucketed.
    for (const Case c : {Case{MLComputeUnits::cpuOnly, dyn, MLComputeUnits::cpuOnly},
                         Case{MLComputeUnits::cpuOnly, ane, MLComputeUnits::cpuOnly},
                         Case{MLComputeUnits::all, dyn, MLComputeUnits::cpuAndGPU},
                         Case{MLComputeUnits::all, ane, MLComputeUnits::cpuAndNeuralEngine},
                         Case{MLComputeUnits::cpuAndGPU, fp16, MLComputeUnits::cpuAndGPU}}) {
        // The option kind is printed as its integer value.
        SCOPED_TRACE(platform::computeUnitsName(c.requested) + " " + std::to_string(static_cast<int>(c.option.kind)));
        Supertonic3ModelStore store(base, c.requested, c.option);
        store.loadIfNeeded();
        EXPECT_EQ(store.textEncoder()->configuration().computeUnits, c.requested);
        EXPECT_EQ(store.durationPredictor()->configuration().computeUnits, c.requested);
        EXPECT_EQ(store.vocoder()->configuration().computeUnits, c.requested);
        EXPECT_EQ(store.vectorEstimator(40).model->configuration().computeUnits, c.vectorEstimator);
    }
}

TEST_F(Supertonic3Hub, TheManagersLifecycle) {
    TINY_SUPERTONIC3_OR_SKIP(tiny);
    publish(tiny);
    Supertonic3Manager manager(base, platform::MLComputeUnits::cpuAndNeuralEngine, Supertonic3VectorEstimator::defaultOption(),
                               tinysupertonic3::lcgFactory(5));
    const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, base);
    EXPECT_FALSE(manager.isAvailable());
    try {
        // Synthesis before initialize throws, even with the default steps, speed and pause.
        manager.synthesize("Hi.", "en", style);
        ADD_FAILURE() << "a new manager spoke";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(std::string(error.what()), "Supertonic3 manager has not been initialized. Call initialize() first.");
    }
    // cleanup on a manager that never initialized does not throw and leaves it unavailable.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());

    testsupport::PredictionTap tap;  // before the models load, so that it sees them
    manager.initialize();
    // A single ready line naming the units; a second initialize on a ready manager logs nothing.
    EXPECT_EQ(messages("Supertonic3Manager"), std::vector<std::string>{"Supertonic-3 ready (compute units: cpuAndNeuralEngine)"});
    log->clear();
    manager.initialize();
    EXPECT_TRUE(messages("Supertonic3Manager").empty());
    const auto first = manager.synthesize("Hi there.", "en", style);
    EXPECT_FALSE(first.samples.empty());

    // A cleanup while a synthesis runs: the synthesis fails at its next model call.
    tap.reset();
    tap.setAfter([&](long prediction) {
        if (prediction == 1) manager.cleanup();
    });
    EXPECT_SUPERTONIC3_ERROR(manager.synthesize("Hi there.", "en", style), Supertonic3Error::Code::notInitialized);
    EXPECT_EQ(tap.predictions(), 1);
    // The hook is cleared so that later predictions run normally.
    tap.setAfter({});
    EXPECT_FALSE(manager.isAvailable());

    // Back again from the complete folder, without the hub.
    hub.clearRequests();
    // Initializing again uses only the folder, and the output must match the first synthesis
    // sample for sample.
    manager.initialize();
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(manager.synthesize("Hi there.", "en", style).samples, first.samples);
}

#undef EXPECT_SUPERTONIC3_ERROR

}  // namespace supertonic3_manager_tests
