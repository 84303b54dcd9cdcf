#pragma once
// The contract every speech-synthesis manager honours, as one table-driven suite (SynthesisConformance.cpp):
//
//   Lifecycle                initialize, synthesize, cleanup (twice), initialize and synthesize again
//   NotInitialized           before initialize and after cleanup: the engine's not-initialised error, or
//                            a load on demand, as the engine's row says
//   BlankText                "", spaces, tabs and line breaks: the engine's error for them, no audio, or
//                            (for an engine that speaks a fixed sentence for them) audio
//   CancellationMidway       a cancellation after the first model call reaches the caller as
//                            platform::CancellationError, no later model call is made past the engine's
//                            next check, and the manager goes on working
//   EightThreadsAtOnce       eight threads making the first calls together load the models no more often
//                            than one caller does, and (for deterministic engines) get one caller's audio
//   WavFile                  the file holds 16-bit mono PCM at the engine's rate and replaces the old one whole
//   NothingLeftOnFailure     a model failing midway or a cancellation leaves no file and no temporary file,
//                            and an old file at the destination as it was
//   NonFiniteSetting         each of the engine's numeric settings given as NaN, +inf or -inf is refused with
//                            the engine's invalid-argument error naming it, before any model runs, and the
//                            manager then speaks with its defaults again
//   NonFiniteAudio           when the model a request calls last (the one that makes or feeds its audio)
//                            answers with NaN, the request fails with the engine's error, never with samples
//                            that are not numbers, and the manager then speaks again
//
// and, for rows whose managers fetch from a test hub (row.hub), the contract on cached files:
//
//   DamagedCacheOffline      a damaged cached model file, offline: the load fails with its own error
//                            naming the model, asks the hub nothing and leaves the file as it was; online
//                            the next load mends it (one fetch), unless the engine keeps its files
//   ServedDamagedOnce        a file the hub serves damaged fails right after its fetch and is fetched
//                            neither again by that request nor by the next one, but again after cleanup()
//   ALoadMeetingARepairWaitsForIt  two managers of one cache meet a damaged model file: the second, whose
//                            load looks for the file while the first's repair has it aside, waits for that
//                            repair and loads what it fetched (one fetch), unless the engine keeps its files
//   CancelledStalledFetch    a cancellation while a fetch of the row's files stalls reaches the caller as
//                            platform::CancellationError before the stall ends, and the manager goes on
//   CancelledStalledFetchOnUse  the same for a voice (or another file or model folder a request fetches
//                            when it finds it missing) taken out of a complete cache; the next request
//                            fetches it whole
//   OfflineAsksNothing       offline, a complete cache serves without a request, and a manager with
//                            nothing cached (or without the files it fetches on use) asks the hub nothing
//   ARefusedFileIsAskedForOncePerProcess  a file not yet cached (the model file in an empty cache, each file
//                            fetched on use taken out of a complete one) that the hub serves as something the
//                            download client refuses (an HTML page) or, for a file fetched on use, cut short:
//                            the request that first asks for it fails (or, for a file it can go without,
//                            goes on without it); the later ones do the same at once, asking the hub
//                            nothing, until cleanup(); once the hub serves the file whole, the first
//                            request after cleanup() fetches it and speaks
//
// A row that fetches from the hub names why any of these tests does not apply to it (a test skips with
// that reason): an engine that keeps its cached files as they are (mendsCachedFiles) has no repair to
// wait for, and one that fetches nothing a request needs later says so (noFetchOnUse).
//
// Model calls are watched through testsupport::PredictionTap, which wraps every model kind of the process:
// the suite needs nothing from an engine but its public manager, so an engine's models may come from any
// source (the test hub, files the row writes, scripted kinds).
//
// How an engine joins: add one file Tests/Murmel/TTS/<Engine>SynthesisConformance.cpp that defines an
// adapter (a ManagerUnderTest over the engine's manager) and its row, and instantiates the suite with it:
//
//   namespace myengine_conformance {
//   class MyEngineUnderTest : public synthesistest::ManagerUnderTest { ... };
//   synthesistest::SynthesisEngine myEngineRow() {
//       synthesistest::SynthesisEngine row;
//       row.name = "MyEngine";
//       row.sampleRate = 24000;
//       row.text = "a text that takes several model calls";
//       row.make = [](const std::filesystem::path& workspace, std::string& whyNot) -> std::unique_ptr<...> { ... };
//       row.isNotInitialized = [](const std::exception& e) { ... };   // or row.loadsOnDemand = true
//       row.isBlankTextError = [](const std::exception& e) { ... };   // or leave empty: no audio
//       row.isInvalidSetting = [](const std::exception& e, const std::string& setting) { ... };
//       return row;
//   }
//   INSTANTIATE_TEST_SUITE_P(MyEngine, SynthesisConformance, ::testing::Values(myEngineRow()),
//                            synthesistest::rowName);
//   }  // namespace myengine_conformance
//
// Each test makes its managers with row.make in fresh folders; nothing is shared between tests but what the
// row itself keeps (a test hub made once, for example).
#include "Platform/Net/CancellationToken.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {
class TestHub;
}

namespace synthesistest {

// One manager of the engine, through the operations the suite drives. Every operation may be called
// from several threads at once, as the engine's own manager may.
class ManagerUnderTest {
public:
    virtual ~ManagerUnderTest() = default;
    void initialize() { initialize({}); }
    virtual void initialize(const platform::CancellationToken& cancellation) = 0;
    virtual void cleanup() = 0;
    // The engine's audio for `text`: mono samples at the row's sample rate. Throws what the engine throws.
    virtual std::vector<float> synthesize(const std::string& text, const platform::CancellationToken& cancellation) = 0;
    // An engine whose manager writes files itself answers true and writes through its own operation; for
    // the others the suite writes the samples with murmel::SynthesisAudioFile.
    virtual bool writesFiles() const { return false; }
    virtual void synthesizeToFile(const std::string& /*text*/, const std::filesystem::path& /*destination*/,
                                  const platform::CancellationToken& /*cancellation*/) {
        throw std::logic_error("this manager writes no files");
    }
    // The numeric settings a caller of the engine gives, by the names the engine's errors use.
    virtual std::vector<std::string> settings() const = 0;
    // Later syntheses give `value` for the setting `name`, the others their defaults; nothing gives its
    // default again. An engine that takes its settings at construction makes a fresh manager for it.
    virtual void useSetting(const std::string& name, std::optional<double> value) = 0;
};

// The settings a test gave an adapter, for the adapter's calls to read (set only while no synthesis runs).
class SettingOverrides {
public:
    void set(const std::string& name, std::optional<double> value) {
        if (value) values_[name] = *value;
        else values_.erase(name);
    }
    // The given value, or nothing.
    std::optional<float> find(const std::string& name) const {
        const auto found = values_.find(name);
        if (found == values_.end()) return std::nullopt;
        return static_cast<float>(found->second);
    }
    float value(const std::string& name, float fallback) const { return find(name).value_or(fallback); }

private:
    std::map<std::string, double> values_;
};

// One row of the suite: an engine and what its manager promises.
struct SynthesisEngine {
    // The instantiation's name in test names: letters and digits only.
    std::string name;
    // Hz of every output.
    int sampleRate = 24000;
    // A text the engine speaks with several model calls.
    std::string text;
    // A fresh manager whose files live below `workspace` (a new, empty folder for each manager). It may
    // start a hub, write model files or register model kinds, but loads no model: loads belong to
    // initialize() or, for engines that load on demand, to synthesis. Nothing, with `whyNot` set, when
    // the engine's models cannot be made on this machine: the test then skips with that reason.
    std::function<std::unique_ptr<ManagerUnderTest>(const std::filesystem::path& workspace, std::string& whyNot)> make;
    // Synthesis before initialize() and after cleanup() loads what it needs (true), or fails with the
    // engine's not-initialised error, which isNotInitialized recognises (false).
    bool loadsOnDemand = false;
    std::function<bool(const std::exception&)> isNotInitialized;
    // Blank text fails with the engine's error, which isBlankTextError recognises; when it is not set,
    // blank text gives no audio, or audio when blankTextIsSpoken is set.
    std::function<bool(const std::exception&)> isBlankTextError;
    bool blankTextIsSpoken = false;
    // The engine's invalid-argument error for `setting` (its case, and a description naming the setting).
    std::function<bool(const std::exception&, const std::string& setting)> isInvalidSetting;
    // The same text gives the same samples every time (no random draws without a fixed seed).
    bool deterministic = true;

    // The contract on cached files; a row without a hub leaves these empty and those tests skip.
    // The hub the row's managers fetch from (one for the process).
    std::function<testsupport::TestHub*()> hub;
    // A file the engine fetches and keeps: below a manager's workspace, and on the hub.
    struct CachedFile {
        std::filesystem::path cached;  // relative to the manager's workspace
        std::string repo;              // hub repository, "owner/name"
        std::string path;              // its path in the repository
        std::string named;             // what the load's error names (the model folder or the file)
        std::string revision = "main";  // the revision the engine fetches it at
    };
    // A compiled model's graph, damaged in the cache and served damaged by the hub.
    std::optional<CachedFile> modelFile;
    // Files whose fetch the cancellation test stalls in turn (hub paths at "main"; the model file's is added).
    std::vector<std::string> stalledFetches;
    // Files that the engine fetches when first needed (relative to the workspace): the offline test
    // removes them from a complete cache.
    std::vector<std::filesystem::path> fetchedOnUse;
    // What a request fetches when it finds it missing (a voice, a lexicon, a model folder), each where it
    // is cached and the hub path of a file of it: the cancellation test takes one out of a complete cache
    // and stalls that file's fetch.
    struct OnUseFile {
        std::filesystem::path cached;  // a file or a folder, relative to the manager's workspace
        std::string path;              // the path in the repository of the file (of the folder) to stall
        std::string text{};            // a text whose request needs it; empty: the row's text
        std::string revision = "main";  // the revision the engine fetches it at
        std::string repo{};            // its hub repository, "owner/name"; empty: the model file's
    };
    std::vector<OnUseFile> stalledOnUse;
    // Why the engine fetches nothing when a request needs it (stalledOnUse is then empty).
    std::string noFetchOnUse;
    // A damaged cached file is fetched again when online (false: the engine keeps its files as they are).
    bool mendsCachedFiles = true;
    // The engine checks a fetched file's content against a pinned digest, so a damaged one is refused by
    // the fetch itself and never kept.
    bool refusesDamagedFetch = false;
};

// The instantiation's test-name part: the row's name.
inline std::string rowName(const ::testing::TestParamInfo<SynthesisEngine>& info) { return info.param.name; }

inline void PrintTo(const SynthesisEngine& row, std::ostream* out) { *out << row.name; }

// Runs `request` on another thread with a fresh token while `hub` holds every answer whose path contains
// `pathContains` after its first byte, cancels the token once such a path was asked for (again), and returns how
// the request ended: "(cancelled)" for platform::CancellationError, the error's text, or "" for success,
// after "(after the stall ended) " when it ended only once the stall let go (by itself, or released here
// when the request did not end within 60 s: a failure of the test then). The hub is left without faults.
std::string cancelledWhileStalled(testsupport::TestHub& hub, const std::string& pathContains,
                                  const std::function<void(const platform::CancellationToken&)>& request);

}  // namespace synthesistest

class SynthesisConformance : public ::testing::TestWithParam<synthesistest::SynthesisEngine> {};
