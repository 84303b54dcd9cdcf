#pragma once
// The tiny cache-aware streaming models of Tests/Fixtures/asr/tiny_streaming.py as model folders of each
// recogniser family, and its NumPy reference of each family's chunk pipeline. The graphs are made once per
// generator version with Debian's /usr/bin/python3 and kept in the temporary folder; a reference run
// writes the samples to a file beside them and reads the JSON the script prints.
#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <sstream>
#include <span>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

namespace tinystreaming {

namespace fs = std::filesystem;

inline fs::path script() {
    return fs::path(__FILE__).parent_path().parent_path() / "Fixtures" / "asr" / "tiny_streaming.py";
}

// The folder holding the generated graphs, or nothing with `whyNot` set.
inline std::optional<fs::path> graphs(std::string& whyNot) {
    return testsupport::generatedFixture({.script = script(), .folderName = "quillo-tiny-streaming", .marker = "unified/vocab.json"},
                                         whyNot);
}

inline void compile(const fs::path& onnx, const fs::path& compiledFolder) {
    platform::OnnxModelKind::writeCompiledFolder(compiledFolder, onnx, platform::OnnxModelKind::describe(onnx));
}

// An end-of-utterance model folder ("eou160" or "eou1280"), with the fused model when asked.
inline void writeEouFolder(const fs::path& graphs, const std::string& family, const fs::path& folder, bool fused = true) {
    fs::create_directories(folder);
    const fs::path from = graphs / family;
    compile(from / "streaming_encoder.onnx", folder / "streaming_encoder.mlmodelc");
    compile(from / "decoder.onnx", folder / "decoder.mlmodelc");
    compile(from / "joint_decision.onnx", folder / "joint_decision.mlmodelc");
    if (fused) compile(from / "decoder_joint_decision_fused.onnx", folder / "decoder_joint_decision_fused.mlmodelc");
    fs::copy_file(from / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
}

// An English Nemotron model folder; its geometry comes from "metadata.json".
inline void writeNemotronFolder(const fs::path& graphs, const fs::path& folder, bool fused = false) {
    fs::create_directories(folder / "encoder");
    const fs::path from = graphs / "nemotron";
    compile(from / "encoder.onnx", folder / "encoder" / "encoder_int8.mlmodelc");
    compile(from / "decoder.onnx", folder / "decoder.mlmodelc");
    compile(from / "joint.onnx", folder / "joint.mlmodelc");
    if (fused) compile(from / "decoder_joint.onnx", folder / "decoder_joint.mlmodelc");
    for (const char* file : {"tokenizer.json", "metadata.json"}) {
        fs::copy_file(from / file, folder / file, fs::copy_options::overwrite_existing);
    }
}

// A multilingual Nemotron model folder of `family` ("multilingual" or "multilingual-words") holding the
// compiled models named in `models` (file stems: "encoder", "decoder", "joint", "decoder_joint",
// "decoder_joint_argmax", "decoder_joint_noencproj", "joint_noencproj_batched"), "metadata.json" and
// "tokenizer.json".
// Each graph is compiled once beside the graphs and its files hard-linked into the folders that hold it
// (copied where links cannot be made), so the many folder variants cost little disk.
inline void writeMultilingualFolder(const fs::path& graphs, const std::string& family, const fs::path& folder,
                                    const std::vector<std::string>& models) {
    fs::create_directories(folder);
    const fs::path from = graphs / family;
    for (const auto& model : models) {
        const fs::path compiled = from / "compiled" / (model + ".mlmodelc");
        if (!fs::exists(compiled)) {
            const fs::path staging = from / "compiled" / (model + ".staging-" + std::to_string(getpid()));
            fs::remove_all(staging);
            fs::create_directories(staging.parent_path());
            compile(from / (model + ".onnx"), staging);
            std::error_code error;
            fs::rename(staging, compiled, error);
            if (error) fs::remove_all(staging);  // another process made it first
        }
        fs::create_directories(folder / (model + ".mlmodelc"));
        for (const auto& entry : fs::directory_iterator(compiled)) {
            const fs::path target = folder / (model + ".mlmodelc") / entry.path().filename();
            std::error_code error;
            fs::create_hard_link(entry.path(), target, error);
            if (error) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        }
    }
    for (const char* file : {"tokenizer.json", "metadata.json"}) {
        fs::copy_file(from / file, folder / file, fs::copy_options::overwrite_existing);
    }
}

// The unified geometry of the tiny models: 10 left, 4 chunk and 2 right frames of 1280 samples.
inline constexpr int unifiedLeft = 10, unifiedChunk = 4, unifiedRight = 2;

// A unified model folder: the int8 streaming encoder for the tiny geometry, the int8 offline encoder,
// the decoder, the joint decision and the vocabulary.
inline void writeUnifiedFolder(const fs::path& graphs, const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path from = graphs / "unified";
    const std::string suffix = std::to_string(unifiedLeft) + "_" + std::to_string(unifiedChunk) + "_" + std::to_string(unifiedRight);
    compile(from / "streaming_encoder.onnx", folder / ("parakeet_unified_encoder_streaming_" + suffix + "_int8.mlmodelc"));
    compile(from / "offline_encoder.onnx", folder / "parakeet_unified_encoder_int8.mlmodelc");
    compile(from / "decoder.onnx", folder / "parakeet_unified_decoder.mlmodelc");
    compile(from / "joint_decision.onnx", folder / "parakeet_unified_joint_decision_single_step.mlmodelc");
    fs::copy_file(from / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
}

// Adds every file under `folder` to `remote` on the hub, below `prefix` (a repository's sub-path).
inline void publish(testsupport::TestHub& hub, const std::string& remote, const fs::path& folder,
                    const std::string& prefix = "") {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string path = fs::relative(entry.path(), folder).generic_string();
        hub.addFile(remote, prefix.empty() ? path : prefix + "/" + path, std::move(content));
    }
}

// The reference's JSON for `family` on `samples`; a null value when the script failed.
inline nlohmann::json reference(const fs::path& graphs, const std::string& family, const std::vector<float>& samples) {
    const fs::path input = graphs / ("input-" + std::to_string(getpid()) + "-" +
                                     std::to_string(std::hash<std::string>{}(family + std::to_string(samples.size()))) + ".f32");
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }
    const auto result = testsupport::runCommand({"/usr/bin/python3", script().string(), "reference", family, graphs.string(), input.string()});
    fs::remove(input);
    if (result.status != 0) return nullptr;
    return platform::parseJSON(result.output);
}

inline std::vector<std::int64_t> tokens(const nlohmann::json& reference) {
    return reference.at("tokens").get<std::vector<std::int64_t>>();
}

// `seconds` of faint noise with tone bursts of several pitches: varied mel frames for the random
// models, reproducible from the seed.
inline std::vector<float> burstRecording(double seconds, unsigned seed = 7) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = 0.003f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    const double pitches[] = {300, 700, 1500, 2500, 3500, 900, 1800, 1100};
    for (int k = 0;; ++k) {
        const auto start = static_cast<std::size_t>((0.2 + 0.37 * k) * 16000);
        const auto length = static_cast<std::size_t>(0.25 * 16000);
        if (start + length > samples.size()) break;
        for (std::size_t i = 0; i < length; ++i) {
            samples[start + i] += 0.3f * static_cast<float>(std::sin(2 * M_PI * pitches[k % 8] * static_cast<double>(i) / 16000));
        }
    }
    return samples;
}

// The words of the tiny unified model and the pitch of the tone that sounds each.
inline const std::vector<std::pair<std::string, float>>& unifiedWords() {
    static const std::vector<std::pair<std::string, float>> words{
        {"alpha", 600.0f}, {"bravo", 1200.0f}, {"charlie", 2000.0f}, {"delta", 3000.0f}, {"echo", 4500.0f}};
    return words;
}

// `seconds` of faint noise with a word's tone in one encoder frame (1280 samples) every `spacing` frames
// from `firstFrame` on, cycling through the words; the text is the words in order.
inline std::pair<std::vector<float>, std::string> wordRecording(double seconds, int spacing, int firstFrame = 3,
                                                                unsigned seed = 5) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = 0.02f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    std::string text;
    const int frames = static_cast<int>(samples.size() / 1280);
    for (int frame = firstFrame, k = 0; frame < frames - 1; frame += spacing, ++k) {
        const auto& [word, pitch] = unifiedWords()[static_cast<std::size_t>(k) % unifiedWords().size()];
        for (int i = 0; i < 1280; ++i) {
            samples[static_cast<std::size_t>(frame * 1280 + i)] +=
                static_cast<float>(0.5 * std::sin(2 * M_PI * pitch * static_cast<double>(i) / 16000.0));
        }
        text += (text.empty() ? "" : " ") + word;
    }
    return {samples, text};
}

// The generated graphs and the references computed so far, shared by the tests of one binary run.
class Shared {
public:
    static Shared& instance() {
        static Shared* shared = new Shared;
        return *shared;
    }
    bool available() const { return graphs_.has_value(); }
    const std::string& whyNot() const { return whyNot_; }
    const fs::path& graphFolder() const { return *graphs_; }
    // A model folder made once by `write(graphs, folder)` under `name`, beside the graphs (so it is made
    // once per generator version, like them, and shared by the test processes of a run).
    fs::path folder(const std::string& name, const std::function<void(const fs::path&, const fs::path&)>& write) {
        const fs::path path = *graphs_ / "folders" / name;
        if (fs::exists(path)) return path;
        const fs::path staging = *graphs_ / "folders" / (name + ".staging-" + std::to_string(getpid()));
        fs::remove_all(staging);
        fs::create_directories(staging.parent_path());
        write(*graphs_, staging);
        std::error_code error;
        fs::rename(staging, path, error);
        if (error) fs::remove_all(staging);  // another process made it first
        return path;
    }
    // The reference of `family` on burstRecording(seconds, seed), computed once.
    const nlohmann::json& reference(const std::string& family, double seconds, unsigned seed) {
        return reference(family, "bursts/" + std::to_string(seconds) + "/" + std::to_string(seed),
                         [&] { return burstRecording(seconds, seed); });
    }
    // The reference of `family` on the samples `make` gives, computed once per key.
    const nlohmann::json& reference(const std::string& family, const std::string& key,
                                    const std::function<std::vector<float>()>& make) {
        auto found = references_.find(family + "/" + key);
        if (found == references_.end()) {
            found = references_.emplace(family + "/" + key, tinystreaming::reference(*graphs_, family, make())).first;
        }
        return found->second;
    }

private:
    Shared() { graphs_ = graphs(whyNot_); }
    std::optional<fs::path> graphs_;
    std::string whyNot_;
    std::map<std::string, nlohmann::json> references_;
};

// A recogniser whose model calls are watched: outputs recorded by model folder and output name, and
// failures injected at a chosen call.
template <class Manager>
class Observed : public Manager {
public:
    using Manager::Manager;

    // The `occurrence`-th prediction (1 = the next) of the model in folder `modelFile` throws.
    void failPrediction(std::string modelFile, int occurrence) {
        failModel_ = std::move(modelFile);
        failCountdown_ = occurrence;
    }
    // The call of `modelFile` right after its next output that `isEmission` accepts throws: the chunk
    // has already taken that token into its decoding state.
    void failAfterEmission(std::string modelFile, std::function<bool(const platform::MLFeatureProvider&)> isEmission) {
        emissionModel_ = std::move(modelFile);
        isEmission_ = std::move(isEmission);
    }
    // The next output of `modelFile` comes without `outputName`.
    void dropOutputOnce(std::string modelFile, std::string outputName) {
        dropModel_ = std::move(modelFile);
        dropOutput_ = std::move(outputName);
    }
    // Records every value of `outputName` that `modelFile` returns.
    void record(std::string modelFile, std::string outputName) { recorded_[{std::move(modelFile), std::move(outputName)}]; }
    const std::vector<std::vector<float>>& recorded(const std::string& modelFile, const std::string& outputName) {
        return recorded_[{modelFile, outputName}];
    }
    int calls(const std::string& modelFile) const {
        const auto found = calls_.find(modelFile);
        return found == calls_.end() ? 0 : found->second;
    }
    // The folders of every model that predicted so far.
    const std::set<std::filesystem::path>& modelFolders() const { return folders_; }

protected:
    std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                         const platform::MLFeatureProvider& input) override {
        const std::string name = model.url().filename().string();
        ++calls_[name];
        folders_.insert(model.url().parent_path());
        if (name == failModel_ && failCountdown_ > 0 && --failCountdown_ == 0) {
            failModel_.clear();
            throw std::runtime_error("injected failure of " + name);
        }
        auto output = Manager::predict(model, input);
        if (name == emissionModel_ && isEmission_ && isEmission_(*output)) {
            emissionModel_.clear();
            failPrediction(name, 1);
        }
        for (auto& [key, values] : recorded_) {
            if (key.first == name) values.push_back(output->featureValue(key.second)->multiArrayValue()->floatValues());
        }
        if (name == dropModel_) {
            dropModel_.clear();
            auto values = std::dynamic_pointer_cast<platform::MLDictionaryFeatureProvider>(output)->dictionary();
            values.erase(dropOutput_);
            return std::make_shared<platform::MLDictionaryFeatureProvider>(values);
        }
        return output;
    }

private:
    std::string failModel_, emissionModel_, dropModel_, dropOutput_;
    int failCountdown_ = 0;
    std::function<bool(const platform::MLFeatureProvider&)> isEmission_;
    std::map<std::pair<std::string, std::string>, std::vector<std::vector<float>>> recorded_;
    std::set<std::filesystem::path> folders_;
    std::map<std::string, int> calls_;
};

// Whether every folder lies in `root` (or is it).
inline bool allWithin(const std::set<fs::path>& folders, const fs::path& root) {
    for (const auto& folder : folders) {
        const auto relative = folder.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") return false;
    }
    return !folders.empty();
}

// A copy of the model folder `folder` under `into` without its file or model folder `missing`: a reload
// from it fails once everything before that file has been loaded.
inline fs::path copyWithout(const fs::path& folder, const fs::path& into, const std::string& missing) {
    const fs::path copy = into / ("without-" + missing);
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() == missing) continue;
        fs::copy(entry.path(), copy / entry.path().filename(), fs::copy_options::recursive);
    }
    return copy;
}


// The largest difference between recorded outputs and the reference's "encoded" values (row-major
// [1, H, T] per chunk or window) from the `skip`-th recorded output on; infinity when the counts or
// sizes differ.
inline double worstDifference(const std::vector<std::vector<float>>& recorded, const nlohmann::json& encoded,
                              std::size_t skip = 0) {
    if (recorded.size() != encoded.size() + skip) return INFINITY;
    double worst = 0;
    for (std::size_t k = 0; k < encoded.size(); ++k) {
        const auto values = encoded[k].get<std::vector<double>>();
        if (values.size() != recorded[k + skip].size()) return INFINITY;
        for (std::size_t i = 0; i < values.size(); ++i) worst = std::max(worst, std::abs(recorded[k + skip][i] - values[i]));
    }
    return worst;
}

// Streams `samples` into `manager` from three threads at once: one appends 100 ms pieces (made by
// `buffer`), one processes what is buffered until the appender is done, one reads the partial transcript;
// then finishes on the calling thread. Chunk and window boundaries are sample positions, so the text
// does not depend on how the threads interleave.
template <class Manager, class MakeBuffer>
std::string streamConcurrently(Manager& manager, const std::vector<float>& samples, MakeBuffer buffer) {
    std::atomic<bool> appending{true};
    std::thread appender([&] {
        for (std::size_t at = 0; at < samples.size(); at += 1600) {
            const std::size_t n = std::min<std::size_t>(1600, samples.size() - at);
            manager.appendAudio(*buffer(std::span<const float>(samples.data() + at, n)));
        }
        appending = false;
    });
    std::thread processor([&] {
        while (appending) manager.processBufferedAudio();
    });
    std::thread reader([&] {
        std::size_t longest = 0;
        while (appending) longest = std::max(longest, manager.getPartialTranscript().size());
    });
    appender.join();
    processor.join();
    reader.join();
    return manager.finish();
}

}  // namespace tinystreaming
