// The synthesis managers' shared contract (see SynthesisConformance.hpp for the list and for how an
// engine joins); the rows live in the engines' own files.
#include "Murmel/TTS/SynthesisConformance.hpp"

#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Shared/SynthesisAudioFile.hpp"
#include "Murmel/TTS/OverlappingRepairs.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Support/FileContents.hpp"
#include "Support/ManualClock.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <future>
#include <thread>

// Rows join from other files; a build without any row is not an error.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SynthesisConformance);

namespace synthesis_conformance_suite {

using synthesistest::ManagerUnderTest;
using synthesistest::SynthesisEngine;
namespace fs = std::filesystem;

// Managers of one test, each in a folder of its own.
class ConformanceWorkspace {
public:
    explicit ConformanceWorkspace(const SynthesisEngine& row) : row_(row) {}

    // A fresh manager, or nothing with the reason in whyNot().
    std::unique_ptr<ManagerUnderTest> make() {
        const fs::path folder = directory_ / ("manager-" + std::to_string(++count_));
        fs::create_directories(folder);
        auto manager = row_.make(folder, whyNot_);
        if (!manager && whyNot_.empty()) whyNot_ = "the row made no manager";
        return manager;
    }
    const std::string& whyNot() const { return whyNot_; }
    fs::path output() const { return directory_ / "output"; }
    // The workspace of the manager made last.
    fs::path lastWorkspace() const { return directory_ / ("manager-" + std::to_string(count_)); }
    // Another manager over the files of the manager made last, as the next process would make it.
    std::unique_ptr<ManagerUnderTest> makeOverLast() { return row_.make(lastWorkspace(), whyNot_); }
    // What the process remembers of the hub's answers is the workspace's own: nothing of it stays.
    ~ConformanceWorkspace() { murmel::TtsCachedModelLoader::forgetFetches(directory_.path()); }

private:
    const SynthesisEngine& row_;
    testsupport::TemporaryDirectory directory_;
    int count_ = 0;
    std::string whyNot_;
};

// Offline mode for a scope.
class ConformanceOffline {
public:
    ConformanceOffline() { murmel::HFClient::setOfflineMode(true); }
    ~ConformanceOffline() { murmel::HFClient::setOfflineMode(false); }
    ConformanceOffline(const ConformanceOffline&) = delete;
    ConformanceOffline& operator=(const ConformanceOffline&) = delete;
};

// The hub serves `content` in place of a file until the scope ends, then the file as it was.
class ConformanceServedFile {
public:
    ConformanceServedFile(testsupport::TestHub& hub, const SynthesisEngine::CachedFile& file, std::string whole,
                          const std::string& content)
        : hub_(hub), file_(file), whole_(std::move(whole)) {
        hub_.addFile(file_.repo, file_.path, content, false, file_.revision);
    }
    ~ConformanceServedFile() { restore(); }
    void restore() { hub_.addFile(file_.repo, file_.path, whole_, false, file_.revision); }
    ConformanceServedFile(const ConformanceServedFile&) = delete;
    ConformanceServedFile& operator=(const ConformanceServedFile&) = delete;

private:
    testsupport::TestHub& hub_;
    SynthesisEngine::CachedFile file_;
    std::string whole_;
};

// The manager's first load and a synthesis: what a caller of a fresh manager does.
std::vector<float> conformanceLoadAndSpeak(ManagerUnderTest& manager, const SynthesisEngine& row,
                                           const platform::CancellationToken& cancellation = {}) {
    manager.initialize(cancellation);
    return manager.synthesize(row.text, cancellation);
}

// The failure's text, "(cancelled)" for the cancellation, or "" when `run` succeeds.
std::string conformanceFailure(const std::function<void()>& run) {
    try {
        run();
    } catch (const platform::CancellationError&) {
        return "(cancelled)";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Waits for `condition`, polling; false when it never holds (the wait is only bounded so that a fault
// cannot hang the suite).
bool conformanceEventually(const std::function<bool()>& condition) {
    for (int k = 0; k < 6000; ++k) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

#define SYNTHESIS_CONFORMANCE_HUB(row)                                                             \
    if (!(row).hub || !(row).modelFile) GTEST_SKIP() << "the row's managers fetch from no test hub"

// The part of a request's path that asks for `path` of a repository at `revision`.
std::string conformanceResolve(const std::string& revision, const std::string& path) { return "/resolve/" + revision + "/" + path; }

// How often the hub was asked for a file of a repository.
std::size_t conformanceFetches(testsupport::TestHub& hub, const SynthesisEngine::CachedFile& file) {
    return hub.countRequests(file.repo + conformanceResolve(file.revision, file.path));
}

#define SYNTHESIS_CONFORMANCE_MANAGER(workspace, variable)         \
    auto variable = (workspace).make();                           \
    if (!variable) GTEST_SKIP() << (workspace).whyNot()

void expectAudio(const std::vector<float>& samples, const std::string& when) {
    EXPECT_FALSE(samples.empty()) << when;
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); })) << when;
}

// The row's model file as `manager` fetched it with a whole set: where it lies, its bytes, and a
// damaged copy of them (the first half: a graph cut off, as an interrupted write leaves it).
struct ConformanceModelFile {
    fs::path file;
    std::string whole;
    std::string damaged;
};
ConformanceModelFile conformanceFetchedModelFile(ManagerUnderTest& manager, const ConformanceWorkspace& workspace,
                                                 const SynthesisEngine& row) {
    expectAudio(conformanceLoadAndSpeak(manager, row), "a manager that fetched a whole set");
    ConformanceModelFile model;
    model.file = workspace.lastWorkspace() / row.modelFile->cached;
    model.whole = testsupport::readFile(model.file);
    model.damaged = model.whole.substr(0, model.whole.size() / 2);
    return model;
}

// The file through the manager's own operation, or the shared writer.
void synthesizeFile(ManagerUnderTest& manager, const SynthesisEngine& row, const fs::path& destination,
                    const platform::CancellationToken& cancellation) {
    if (manager.writesFiles()) {
        manager.synthesizeToFile(row.text, destination, cancellation);
    } else {
        murmel::SynthesisAudioFile::writeWAV(manager.synthesize(row.text, cancellation), row.sampleRate, false, destination);
    }
}

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int k = width - 1; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

TEST_P(SynthesisConformance, Lifecycle) {
    const auto& row = GetParam();
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    testsupport::PredictionTap tap;
    manager->initialize();
    expectAudio(manager->synthesize(row.text, {}), "after initialize");
    EXPECT_GT(tap.predictions(), 1) << "the row's text should take several model calls";
    manager->cleanup();
    EXPECT_NO_THROW(manager->cleanup());
    manager->initialize();
    EXPECT_NO_THROW(manager->initialize());
    expectAudio(manager->synthesize(row.text, {}), "after a second initialize");
    manager->cleanup();
}

TEST_P(SynthesisConformance, NotInitialized) {
    const auto& row = GetParam();
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    testsupport::PredictionTap tap;
    const auto check = [&](const std::string& when) {
        if (row.loadsOnDemand) {
            expectAudio(manager->synthesize(row.text, {}), when);
            return;
        }
        ASSERT_TRUE(row.isNotInitialized) << "a row that does not load on demand says how its error looks";
        const long predictions = tap.predictions();
        try {
            manager->synthesize(row.text, {});
            ADD_FAILURE() << when << ": synthesis succeeded";
        } catch (const std::exception& error) {
            EXPECT_TRUE(row.isNotInitialized(error)) << when << ": " << error.what();
        }
        EXPECT_EQ(tap.predictions(), predictions) << when << ": no model runs";
    };
    check("before initialize");
    manager->initialize();
    expectAudio(manager->synthesize(row.text, {}), "initialised");
    manager->cleanup();
    check("after cleanup");
}

TEST_P(SynthesisConformance, BlankText) {
    const auto& row = GetParam();
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    manager->initialize();
    for (const std::string blank : {"", " ", "   ", "\t\n \r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(blank));
        if (row.isBlankTextError) {
            try {
                manager->synthesize(blank, {});
                ADD_FAILURE() << "blank text gave audio";
            } catch (const std::exception& error) {
                EXPECT_TRUE(row.isBlankTextError(error)) << error.what();
            }
        } else if (row.blankTextIsSpoken) {
            expectAudio(manager->synthesize(blank, {}), "blank text");
        } else {
            EXPECT_TRUE(manager->synthesize(blank, {}).empty());
        }
    }
    expectAudio(manager->synthesize(row.text, {}), "after blank texts");
}

TEST_P(SynthesisConformance, CancellationMidway) {
    const auto& row = GetParam();
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    testsupport::PredictionTap tap;
    manager->initialize();
    tap.reset();
    const auto whole = manager->synthesize(row.text, {});
    const long calls = tap.predictions();
    ASSERT_GT(calls, 1);

    const platform::CancellationToken cancellation;
    tap.reset();
    tap.setAfter([&](long prediction) {
        if (prediction == 1) cancellation.cancel();
    });
    EXPECT_THROW(manager->synthesize(row.text, cancellation), platform::CancellationError);
    tap.setAfter({});
    EXPECT_LT(tap.predictions(), calls) << "the synthesis went on after the cancellation";

    const auto again = manager->synthesize(row.text, {});
    expectAudio(again, "after the cancelled synthesis");
    if (row.deterministic) {
        EXPECT_EQ(again, whole);
    }
}

TEST_P(SynthesisConformance, EightThreadsAtOnce) {
    const auto& row = GetParam();
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, single);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, shared);
    testsupport::PredictionTap tap;
    const auto firstCall = [&](ManagerUnderTest& manager) {
        if (!row.loadsOnDemand) manager.initialize();
        return manager.synthesize(row.text, {});
    };
    const auto alone = firstCall(*single);
    const long loadsAlone = tap.loads();
    ASSERT_GT(loadsAlone, 0);

    tap.reset();
    constexpr int threads = 8;
    std::vector<std::vector<float>> outputs(threads);
    std::vector<std::string> failures(threads);
    std::barrier start(threads);
    std::vector<std::thread> workers;
    for (int k = 0; k < threads; ++k) {
        workers.emplace_back([&, k] {
            start.arrive_and_wait();
            try {
                outputs[k] = firstCall(*shared);
            } catch (const std::exception& error) {
                failures[k] = error.what();
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(tap.loads(), loadsAlone) << "the first calls loaded the models more than once";
    for (int k = 0; k < threads; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(failures[k], "");
        expectAudio(outputs[k], "thread " + std::to_string(k));
        if (row.deterministic) {
            EXPECT_EQ(outputs[k], alone);
        }
    }
}

TEST_P(SynthesisConformance, WavFile) {
    const auto& row = GetParam();
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    manager->initialize();
    const fs::path folder = workspace.output();
    fs::create_directories(folder);
    const fs::path destination = folder / "speech.wav";
    testsupport::writeFile(destination, "an older file");
    synthesizeFile(*manager, row, destination, {});
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"speech.wav"});

    const std::string wav = testsupport::readFile(destination);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(littleEndian(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(littleEndian(wav, 20, 2), 1u);   // PCM
    EXPECT_EQ(littleEndian(wav, 22, 2), 1u);   // mono
    EXPECT_EQ(littleEndian(wav, 24, 4), static_cast<std::uint32_t>(row.sampleRate));
    EXPECT_EQ(littleEndian(wav, 28, 4), static_cast<std::uint32_t>(row.sampleRate) * 2);
    EXPECT_EQ(littleEndian(wav, 34, 2), 16u);  // bits per sample
    EXPECT_EQ(wav.substr(36, 4), "data");
    const std::uint32_t dataBytes = littleEndian(wav, 40, 4);
    EXPECT_EQ(dataBytes, wav.size() - 44);
    EXPECT_GT(dataBytes, 0u);
    if (row.deterministic && !manager->writesFiles()) {
        const auto samples = manager->synthesize(row.text, {});
        EXPECT_EQ(dataBytes, samples.size() * 2);
    }
}

TEST_P(SynthesisConformance, NothingLeftOnFailure) {
    const auto& row = GetParam();
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    testsupport::PredictionTap tap;
    manager->initialize();
    const fs::path folder = workspace.output();
    fs::create_directories(folder);
    const fs::path destination = folder / "speech.wav";

    struct Case {
        std::string label;
        bool cancel;
        bool oldFile;
    };
    for (const Case& c : {Case{"a model fails midway", false, false}, Case{"cancelled midway", true, false},
                          Case{"a model fails midway over an old file", false, true},
                          Case{"cancelled midway over an old file", true, true}}) {
        SCOPED_TRACE(c.label);
        fs::remove(destination);
        if (c.oldFile) testsupport::writeFile(destination, "an older file");
        const platform::CancellationToken cancellation;
        tap.reset();
        if (c.cancel) {
            tap.setAfter([&](long prediction) {
                if (prediction == 1) cancellation.cancel();
            });
        } else {
            tap.setBefore([](long prediction) {
                if (prediction == 2) throw std::runtime_error("the model failed");
            });
        }
        EXPECT_ANY_THROW(synthesizeFile(*manager, row, destination, cancellation));
        tap.setBefore({});
        tap.setAfter({});
        if (c.oldFile) {
            EXPECT_EQ(testsupport::readFile(destination), "an older file");
            EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"speech.wav"});
        } else {
            EXPECT_TRUE(folderEntries(folder).empty()) << ::testing::PrintToString(folderEntries(folder));
        }
    }
    expectAudio(manager->synthesize(row.text, {}), "after the failures");
}

TEST_P(SynthesisConformance, NonFiniteSetting) {
    const auto& row = GetParam();
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    testsupport::PredictionTap tap;
    manager->initialize();
    const auto settings = manager->settings();
    ASSERT_FALSE(settings.empty()) << "every engine takes a numeric setting";
    ASSERT_TRUE(row.isInvalidSetting) << "the row says how the engine's invalid-argument error looks";
    for (const auto& setting : settings) {
        for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(setting + " = " + std::to_string(value));
            manager->useSetting(setting, value);
            tap.reset();
            try {
                manager->synthesize(row.text, {});
                ADD_FAILURE() << "the setting was taken";
            } catch (const std::exception& error) {
                EXPECT_TRUE(row.isInvalidSetting(error, setting)) << error.what();
                EXPECT_NE(std::string(error.what()).find(setting), std::string::npos) << error.what();
            }
            EXPECT_EQ(tap.predictions(), 0) << "a model ran for a request that could not succeed";
            manager->useSetting(setting, std::nullopt);
        }
    }
    expectAudio(manager->synthesize(row.text, {}), "after the refused settings");
}

// Every floating-point output replaced by an array of its shape and type holding NaN alone.
void conformanceOutputsOfNan(platform::MLFeatureDictionary& outputs) {
    for (auto& entry : outputs) {
        auto& value = entry.second;
        const auto& array = value.multiArrayValue();
        if (!array || array->dataType() == platform::MLMultiArrayDataType::int32) continue;
        value = platform::MLMultiArray::make(array->shape(), array->dataType(),
                                             std::vector<double>(static_cast<std::size_t>(array->count()),
                                                                 std::numeric_limits<double>::quiet_NaN()));
    }
}

TEST_P(SynthesisConformance, NonFiniteAudio) {
    const auto& row = GetParam();
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    testsupport::PredictionTap tap;
    manager->initialize();
    // The model a request calls last makes its audio, or the values the audio is made of.
    std::string audioModel;
    tap.setOutputs([&audioModel](long, const std::string& model, platform::MLFeatureDictionary&) { audioModel = model; });
    expectAudio(manager->synthesize(row.text, {}), "before");
    ASSERT_FALSE(audioModel.empty()) << "no model ran";
    // That model answers with NaN: the request is an error, never samples that are not numbers (nor
    // silence made of them) reported as success.
    tap.reset();
    long audioCalls = 0;
    tap.setOutputs([&](long, const std::string& model, platform::MLFeatureDictionary& outputs) {
        if (model != audioModel) return;
        ++audioCalls;
        conformanceOutputsOfNan(outputs);
    });
    try {
        const auto samples = manager->synthesize(row.text, {});
        ADD_FAILURE() << "audio was returned (" << samples.size() << " samples, "
                      << std::count_if(samples.begin(), samples.end(), [](float v) { return !std::isfinite(v); })
                      << " not finite) after " << audioCalls << " calls of " << audioModel;
    } catch (const platform::CancellationError&) {
        ADD_FAILURE() << "reported as a cancellation";
    } catch (const std::exception& error) {
        EXPECT_STRNE(error.what(), "");
    }
    EXPECT_GT(audioCalls, 0) << audioModel << " was not called";
    tap.setOutputs({});
    expectAudio(manager->synthesize(row.text, {}), "after the failure");
}

TEST_P(SynthesisConformance, DamagedCacheOffline) {
    const auto& row = GetParam();
    SYNTHESIS_CONFORMANCE_HUB(row);
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    auto& hub = *row.hub();
    const auto [file, whole, damaged] = conformanceFetchedModelFile(*manager, workspace, row);
    manager->cleanup();
    manager = workspace.makeOverLast();
    ASSERT_TRUE(manager);
    testsupport::writeFile(file, damaged);
    {
        const ConformanceOffline offline;
        hub.clearRequests();
        const auto failure = conformanceFailure([&] { conformanceLoadAndSpeak(*manager, row); });
        EXPECT_NE(failure, "") << "the damaged file loaded";
        EXPECT_NE(failure.find(row.modelFile->named), std::string::npos) << "the load's own error names the model: " << failure;
        EXPECT_TRUE(hub.requests().empty());
        EXPECT_EQ(testsupport::readFile(file), damaged) << "the file stays as it was";
    }
    hub.clearRequests();
    if (row.mendsCachedFiles) {
        expectAudio(conformanceLoadAndSpeak(*manager, row), "online, after the repair");
        EXPECT_EQ(testsupport::readFile(file), whole);
        EXPECT_EQ(conformanceFetches(hub, *row.modelFile), 1u);
    } else {
        EXPECT_NE(conformanceFailure([&] { conformanceLoadAndSpeak(*manager, row); }), "");
        EXPECT_EQ(testsupport::readFile(file), damaged);
        EXPECT_EQ(conformanceFetches(hub, *row.modelFile), 0u);
    }
}

TEST_P(SynthesisConformance, ServedDamagedOnce) {
    const auto& row = GetParam();
    SYNTHESIS_CONFORMANCE_HUB(row);
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, donor);
    auto& hub = *row.hub();
    const auto [donorFile, whole, damaged] = conformanceFetchedModelFile(*donor, workspace, row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
    const fs::path file = workspace.lastWorkspace() / row.modelFile->cached;
    ConformanceServedFile served(hub, *row.modelFile, whole, damaged);
    hub.clearRequests();
    const auto first = conformanceFailure([&] { conformanceLoadAndSpeak(*manager, row); });
    EXPECT_NE(first, "") << "the damaged file loaded";
    EXPECT_NE(first.find(row.modelFile->named), std::string::npos) << first;
    EXPECT_EQ(conformanceFetches(hub, *row.modelFile), 1u) << "fetched once by the first request";
    if (row.refusesDamagedFetch) {
        // Refused by the fetch's own check: never kept.
        EXPECT_FALSE(fs::exists(file) && testsupport::readFile(file) == damaged);
        return;
    }
    EXPECT_EQ(testsupport::readFile(file), damaged);
    EXPECT_NE(conformanceFailure([&] { conformanceLoadAndSpeak(*manager, row); }), "");
    EXPECT_EQ(conformanceFetches(hub, *row.modelFile), 1u) << "not fetched again by the next request";
    manager->cleanup();
    EXPECT_NE(conformanceFailure([&] { conformanceLoadAndSpeak(*manager, row); }), "");
    EXPECT_EQ(conformanceFetches(hub, *row.modelFile), row.mendsCachedFiles ? 2u : 1u) << "after cleanup()";
    served.restore();
    manager->cleanup();
    if (row.mendsCachedFiles) {
        expectAudio(conformanceLoadAndSpeak(*manager, row), "once the hub serves the whole file");
        EXPECT_EQ(testsupport::readFile(file), whole);
    }
}

TEST_P(SynthesisConformance, ALoadMeetingARepairWaitsForIt) {
    // Two managers of one cache meet its damaged model file: the second begins to load before the
    // first's repair sets the file aside, and looks for it while it is aside. It must wait for that
    // repair and load what it fetched, not fail for a file that is only away, nor fetch it again.
    const auto& row = GetParam();
    SYNTHESIS_CONFORMANCE_HUB(row);
    if (!row.mendsCachedFiles) GTEST_SKIP() << "the row's engine keeps a damaged file as it is: no repair to wait for";
    ConformanceWorkspace workspace(row);
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, donor);
    auto& hub = *row.hub();
    const auto [file, whole, damaged] = conformanceFetchedModelFile(*donor, workspace, row);
    donor->cleanup();
    donor.reset();
    testsupport::writeFile(file, damaged);
    auto repairing = workspace.makeOverLast();
    auto meeting = workspace.makeOverLast();
    ASSERT_TRUE(repairing && meeting) << workspace.whyNot();
    hub.clearRequests();
    std::vector<float> repaired;
    std::vector<float> met;
    testsupport::OverlappingRepairs overlap;
    const auto [repairFailure, meetingFailure] =
        overlap.meetRepair([&] { repaired = conformanceLoadAndSpeak(*repairing, row); },
                           [&] { met = conformanceLoadAndSpeak(*meeting, row); });
    EXPECT_EQ(repairFailure, "");
    EXPECT_EQ(meetingFailure, "") << "the second manager failed while the first repaired the file";
    EXPECT_TRUE(overlap.secondWaited()) << "the second manager did not wait for the repair";
    expectAudio(repaired, "the repairing manager");
    expectAudio(met, "the meeting manager");
    if (row.deterministic) {
        EXPECT_EQ(met, repaired);
    }
    EXPECT_EQ(conformanceFetches(hub, *row.modelFile), 1u) << "fetched once, by the repair";
    EXPECT_EQ(testsupport::readFile(file), whole);
}

TEST_P(SynthesisConformance, CancelledStalledFetch) {
    const auto& row = GetParam();
    SYNTHESIS_CONFORMANCE_HUB(row);
    ConformanceWorkspace workspace(row);
    std::vector<std::string> stalled{conformanceResolve(row.modelFile->revision, row.modelFile->path)};
    for (const auto& path : row.stalledFetches) stalled.push_back(conformanceResolve("main", path));
    for (const auto& path : stalled) {
        SCOPED_TRACE(path);
        SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
        auto& hub = *row.hub();
        hub.clearRequests();
        EXPECT_EQ(synthesistest::cancelledWhileStalled(hub, path,
                                                       [&](const platform::CancellationToken& cancellation) {
                                                           conformanceLoadAndSpeak(*manager, row, cancellation);
                                                       }),
                  "(cancelled)");
        expectAudio(conformanceLoadAndSpeak(*manager, row), "after the cancelled load");
    }
}

// The files of `cached` (a file, or a folder and all below it) by their paths relative to it, with their bytes.
std::map<std::string, std::string> conformanceContents(const fs::path& cached) {
    std::map<std::string, std::string> contents;
    if (fs::is_regular_file(cached)) {
        contents[""] = testsupport::readFile(cached);
    } else if (fs::is_directory(cached)) {
        for (const auto& entry : fs::recursive_directory_iterator(cached)) {
            if (entry.is_regular_file()) contents[entry.path().lexically_relative(cached).generic_string()] = testsupport::readFile(entry.path());
        }
    }
    return contents;
}

TEST_P(SynthesisConformance, CancelledStalledFetchOnUse) {
    const auto& row = GetParam();
    SYNTHESIS_CONFORMANCE_HUB(row);
    if (row.stalledOnUse.empty()) GTEST_SKIP() << row.noFetchOnUse;
    ConformanceWorkspace workspace(row);
    for (const auto& onUse : row.stalledOnUse) {
        SCOPED_TRACE(onUse.path);
        const std::string text = onUse.text.empty() ? row.text : onUse.text;
        const auto speak = [&](ManagerUnderTest& manager, const platform::CancellationToken& cancellation) {
            manager.initialize(cancellation);
            return manager.synthesize(text, cancellation);
        };
        {
            SYNTHESIS_CONFORMANCE_MANAGER(workspace, filler);
            expectAudio(speak(*filler, {}), "with a complete cache");
        }
        const fs::path cached = workspace.lastWorkspace() / onUse.cached;
        const auto whole = conformanceContents(cached);
        ASSERT_FALSE(whole.empty()) << "not fetched by a request: " << cached;
        fs::remove_all(cached);
        // The next process: nothing of it is remembered in memory either.
        auto manager = workspace.makeOverLast();
        ASSERT_TRUE(manager) << workspace.whyNot();
        auto& hub = *row.hub();
        EXPECT_EQ(synthesistest::cancelledWhileStalled(hub, conformanceResolve(onUse.revision, onUse.path),
                                                       [&](const platform::CancellationToken& cancellation) {
                                                           speak(*manager, cancellation);
                                                       }),
                  "(cancelled)");
        hub.clearRequests();
        expectAudio(speak(*manager, {}), "after the cancelled fetch");
        EXPECT_GE(hub.countRequests(conformanceResolve(onUse.revision, onUse.path)), 1u) << "fetched by the next request";
        EXPECT_EQ(conformanceContents(cached), whole);
    }
}

TEST_P(SynthesisConformance, OfflineAsksNothing) {
    const auto& row = GetParam();
    SYNTHESIS_CONFORMANCE_HUB(row);
    ConformanceWorkspace workspace(row);
    {
        SYNTHESIS_CONFORMANCE_MANAGER(workspace, manager);
        auto& hub = *row.hub();
        const auto online = conformanceLoadAndSpeak(*manager, row);
        manager->cleanup();
        const ConformanceOffline offline;
        hub.clearRequests();
        const auto cached = conformanceLoadAndSpeak(*manager, row);
        expectAudio(cached, "offline from a complete cache");
        if (row.deterministic) {
            EXPECT_EQ(cached, online);
        }
        EXPECT_TRUE(hub.requests().empty());
        // Without the files it fetches when first needed: it goes on or fails, but asks nothing.
        manager->cleanup();
        for (const auto& file : row.fetchedOnUse) fs::remove_all(workspace.lastWorkspace() / file);
        (void)conformanceFailure([&] { conformanceLoadAndSpeak(*manager, row); });
        EXPECT_TRUE(hub.requests().empty());
    }
    SYNTHESIS_CONFORMANCE_MANAGER(workspace, empty);
    auto& hub = *row.hub();
    const ConformanceOffline offline;
    hub.clearRequests();
    EXPECT_NE(conformanceFailure([&] { conformanceLoadAndSpeak(*empty, row); }), "") << "a manager without files spoke";
    EXPECT_TRUE(hub.requests().empty());
}

// A file not yet cached that the hub serves refused: the request that first needs it asks for it and fails;
// the later ones fail the same way without asking, until cleanup(); and once the hub serves it whole, the
// first request after cleanup() fetches it and speaks. The model file is taken from an empty cache, each
// file fetched on use out of a complete one; the hub serves an HTML page in its place (the download client
// refuses it) or, for a file fetched on use, its first half (the engine's check or its reader refuses it).
TEST_P(SynthesisConformance, ARefusedFileIsAskedForOncePerProcess) {
    const auto& row = GetParam();
    SYNTHESIS_CONFORMANCE_HUB(row);
    // The hub client tries a refused body again within one request, after a back-off: no real waiting.
    const platform::Clock::Scoped clock{std::make_shared<testsupport::ManualClock>()};
    ConformanceWorkspace workspace(row);
    auto& hub = *row.hub();
    struct Served {
        std::string label;
        std::string repo;
        std::string revision;
        std::string path;
        fs::path cached;   // relative to the workspace; taken out of a complete cache when `onUse`
        bool onUse = false;
        std::string text;  // the request's text
        bool html = true;  // else its first half
    };
    std::vector<Served> cases{{"the model file as an HTML page", row.modelFile->repo, row.modelFile->revision, row.modelFile->path,
                               row.modelFile->cached, false, row.text}};
    for (const auto& onUse : row.stalledOnUse) {
        for (const bool html : {true, false}) {
            cases.push_back({onUse.path + (html ? " as an HTML page" : " cut short"), onUse.repo.empty() ? row.modelFile->repo : onUse.repo,
                             onUse.revision, onUse.path, onUse.cached, true, onUse.text.empty() ? row.text : onUse.text, html});
        }
    }
    for (const auto& served : cases) {
        SCOPED_TRACE(served.label);
        const std::string asked = conformanceResolve(served.revision, served.path);
        std::unique_ptr<ManagerUnderTest> manager;
        std::string whole;
        {
            SYNTHESIS_CONFORMANCE_MANAGER(workspace, filler);
            if (served.onUse) {
                filler->initialize();
                expectAudio(filler->synthesize(served.text, {}), "with a complete cache");
                const fs::path cached = workspace.lastWorkspace() / served.cached;
                if (fs::is_regular_file(cached)) whole = testsupport::readFile(cached);
                fs::remove_all(cached);
                manager = workspace.makeOverLast();
            } else {
                manager = std::move(filler);
            }
        }
        ASSERT_TRUE(manager) << workspace.whyNot();
        if (served.html) {
            hub.addFault({.fault = testsupport::TestHub::Fault::htmlPage, .pathContains = asked});
        } else {
            if (whole.empty()) continue;  // a folder fetched on use: its files are the download client's to check
            hub.setAnswer("/" + served.repo + asked,
                          {200, whole.substr(0, whole.size() / 2), "application/octet-stream"});
        }
        const auto speak = [&] {
            manager->initialize();
            return manager->synthesize(served.text, {});
        };
        hub.clearRequests();
        // A file the engine can go on without (a lexicon) leaves the request to succeed without it; the
        // others fail it.
        const std::string first = conformanceFailure(speak);
        EXPECT_NE(first, "(cancelled)");
        if (!served.onUse) {
            EXPECT_NE(first, "") << "the refused file served";
        }
        const std::size_t firstAsks = hub.countRequests(asked);
        EXPECT_GE(firstAsks, 1u) << "the first request asked for it";
        // The same failure (a model whose other files arrived fails its load, with the refusal beside it).
        const auto sameFailure = [&](const std::string& failure) {
            return first.empty() ? failure.empty() : failure.find(first) != std::string::npos;
        };
        for (int later = 0; later < 2; ++later) {
            const auto again = conformanceFailure(speak);
            EXPECT_TRUE(sameFailure(again)) << again << "\n  first: " << first;
            EXPECT_EQ(hub.countRequests(asked), firstAsks) << "asked for again before cleanup()";
        }
        manager->cleanup();
        const auto afterCleanup = conformanceFailure(speak);
        EXPECT_TRUE(sameFailure(afterCleanup)) << afterCleanup << "\n  first: " << first;
        EXPECT_GT(hub.countRequests(asked), firstAsks) << "not asked for again after cleanup()";
        hub.clearFaults();
        hub.clearAnswers();
        manager->cleanup();
        expectAudio(speak(), "once the hub serves the file whole");
    }
}

#undef SYNTHESIS_CONFORMANCE_HUB

#undef SYNTHESIS_CONFORMANCE_MANAGER

}  // namespace synthesis_conformance_suite

std::string synthesistest::cancelledWhileStalled(testsupport::TestHub& hub, const std::string& pathContains,
                                                 const std::function<void(const platform::CancellationToken&)>& request) {
    using synthesis_conformance_suite::conformanceEventually;
    using synthesis_conformance_suite::conformanceFailure;
    hub.addFault({.fault = testsupport::TestHub::Fault::stallAfterHeaders, .pathContains = pathContains, .afterBytes = 1});
    const platform::CancellationToken cancellation;
    std::atomic<bool> released{false};
    // A fetch that does not hear the cancellation waits until the hub's stall runs out by itself, and a
    // later check of the token may then still end the request as cancelled: that is no answer before the
    // stall ended either.
    const auto runOutBefore = hub.stallsRunOut();
    const auto askedBefore = hub.countRequests(pathContains);
    auto running = std::async(std::launch::async, [&] {
        const auto failure = conformanceFailure([&] { request(cancellation); });
        return released || hub.stallsRunOut() != runOutBefore ? "(after the stall ended) " + failure : failure;
    });
    const bool reached = conformanceEventually([&] { return hub.countRequests(pathContains) > askedBefore; });
    EXPECT_TRUE(reached) << "the stalled file was never asked for: " << pathContains;
    cancellation.cancel();
    // Bounded only so that a cancellation that never arrives fails the test instead of hanging it.
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the cancellation did not reach the caller while the fetch stalled";
    }
    released = true;
    hub.releaseStalls();
    hub.clearFaults();
    return running.get();
}
