/*
 * Makes the tiny Sortformer graphs by running the fixture script once for each distinct script
 * text, caching them in a temporary folder. It writes any of them as a compiled model folder,
 * reads back the script's NumPy reference of a streaming run, and makes synthetic tone audio.
 * ScriptedSortformer stands in for the network with a fixed rule, so tests can trace exactly which
 * cache, FIFO and chunk frames reach each call. All copies of its prediction closure share one
 * call counter and one optional hook, which a test can swap at any time.
 */
#pragma once
// The tiny Sortformer graphs of Tests/Fixtures/diarizer/tiny_sortformer.py (fixed random weights) as
// compiled model folders, the script's NumPy reference of a streaming run, a scripted Sortformer model
// for exact control-flow traces, and test signals. The graphs are made once per generator version with
// Debian's /usr/bin/python3 and kept in the temporary folder.
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerModels.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/RunCommand.hpp"
#include "Support/ScriptedModel.hpp"

#include <atomic>
#include <cstring>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace sortformertest {

inline std::filesystem::path script() {
    // The script is resolved from this header's own path, so it is found in the source tree
    // whatever the working directory is.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures" / "diarizer" /
           "tiny_sortformer.py";
}

// The folder holding the three graphs, or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> graphs(std::string& whyNot) {
    namespace fs = std::filesystem;
    std::ifstream in(script());
    std::stringstream source;
    source << in.rdbuf();
    // An unreadable or empty script stops here with a reason, before its text could name a cache
    // folder.
    if (source.str().empty()) {
        whyNot = "cannot read " + script().string();
        return std::nullopt;
    }
    const fs::path folder =
        fs::temp_directory_path() / ("quillo-tiny-sortformer-" + std::to_string(std::hash<std::string>{}(source.str())));
    // The offline graph marks a complete folder, since the folder only gets its hashed name
    // through the rename below, after the generator succeeded.
    if (fs::exists(folder / "sortformer-offline.onnx")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny Sortformer models";
        return std::nullopt;
    }
    // A staging folder per process keeps parallel test runs apart until the finished set is moved
    // in with one rename.
    const fs::path staging = fs::temp_directory_path() / ("quillo-tiny-sortformer-" + std::to_string(getpid()));
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "make", staging.string()}).status != 0) {
        fs::remove_all(staging);
        whyNot = "the tiny Sortformer model generator failed";
        return std::nullopt;
    }
    std::error_code error;
    fs::rename(staging, folder, error);
    // A failed rename, as when another run already put its folder there, discards this copy and
    // returns the existing path.
    if (error) fs::remove_all(staging);
    return folder;
}

// The configuration a geometry of the script stands for.
inline murmel::SortformerConfig configFor(const std::string& geometry) {
    // Any geometry other than "small", including "default", keeps the default configuration;
    // "small" sets the FIFO to 8, the cache to 32 and the update period to 6.
    auto config = murmel::SortformerConfig::defaultConfig();
    if (geometry == "small") {
        config.fifoLen = 8;
        config.spkcacheLen = 32;
        config.spkcacheUpdatePeriod = 6;
    }
    return config;
}

// Writes the compiled folder of a graph ("sortformer-default", "-small", "-offline") with `metadata`
// as its creator-defined entries; returns its path.
inline std::filesystem::path writeModel(const std::filesystem::path& graphFolder, const std::filesystem::path& folder,
                                        const std::string& graph,
                                        const std::map<std::string, std::string>& metadata = {}) {
    const auto onnx = graphFolder / (graph + ".onnx");
    auto description = platform::OnnxModelKind::describe(onnx);
    // The given map replaces the whole creator-defined map from the description, so the default
    // empty map leaves no creator entries.
    description.metadata.creatorDefined = metadata;
    return platform::OnnxModelKind::writeCompiledFolder(folder / (graph + ".mlmodelc"), onnx, description);
}

// One chunk of the reference run and the state after it.
struct ReferenceChunk {
    bool streaming = false;
    int left = 0, right = 0;
    std::vector<float> confirmed, tentative;
    int spkcacheLength = 0, fifoLength = 0, silenceFrameCount = 0;
    std::vector<float> spkcache, fifo, fifoPreds, mean;
    // Stays unset when the script wrote null, whereas the other arrays turn null into empty
    // vectors.
    std::optional<std::vector<float>> spkcachePreds;
};

// Returns an empty list when the script fails. Otherwise it reads one flat float file and a JSON
// list of per-chunk entries, whose arrays are [offset, count] pairs in floats, or null.
inline std::vector<ReferenceChunk> referenceStream(const std::filesystem::path& scratch, const std::string& geometry,
                                                   const std::vector<float>& audio) {
    const auto in = scratch / "reference-audio.f32";
    const auto out = scratch / "reference-stream";
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
    }
    if (testsupport::runCommand({"/usr/bin/python3", script().string(), "stream", geometry, in.string(), out.string()})
            .status != 0) {
        return {};
    }
    std::ifstream blob(out.string() + ".f32", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(blob)), std::istreambuf_iterator<char>());
    // Trailing bytes short of a whole float are dropped.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    std::ifstream indexFile(out.string() + ".json");
    std::stringstream text;
    text << indexFile.rdbuf();
    const auto index = platform::parseJSON(text.str());
    // A null entry gives no vector at all, which lets a caller tell "absent" from "empty".
    const auto slice = [&values](const nlohmann::json& entry) -> std::optional<std::vector<float>> {
        if (entry.is_null()) return std::nullopt;
        const auto at = entry.at(0).get<std::size_t>();
        const auto count = entry.at(1).get<std::size_t>();
        return std::vector<float>(values.begin() + static_cast<std::ptrdiff_t>(at),
                                  values.begin() + static_cast<std::ptrdiff_t>(at + count));
    };
    std::vector<ReferenceChunk> chunks;
    for (std::size_t i = 0; i < index.size(); ++i) {
        const auto& e = index.at(i);
        const auto integer = [&e](const char* key) { return e.at(key).get<int>(); };
        ReferenceChunk c;
        c.streaming = e.at("streaming").get<bool>();
        c.left = integer("left");
        c.right = integer("right");
        // Null arrays become empty vectors; only spkcachePreds below keeps the absent case apart.
        c.confirmed = slice(e.at("confirmed")).value_or(std::vector<float>{});
        c.tentative = slice(e.at("tentative")).value_or(std::vector<float>{});
        c.spkcacheLength = integer("spkcacheLength");
        c.fifoLength = integer("fifoLength");
        c.silenceFrameCount = integer("silenceFrameCount");
        c.spkcache = slice(e.at("spkcache")).value_or(std::vector<float>{});
        c.fifo = slice(e.at("fifo")).value_or(std::vector<float>{});
        c.fifoPreds = slice(e.at("fifoPreds")).value_or(std::vector<float>{});
        c.mean = slice(e.at("mean")).value_or(std::vector<float>{});
        c.spkcachePreds = slice(e.at("spkcachePreds"));
        chunks.push_back(std::move(c));
    }
    return chunks;
}

inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // Vectors of different lengths count as infinitely far apart, so any tolerance check fails;
    // two empty vectors give 0.
    if (a.size() != b.size()) return INFINITY;
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// 16 kHz test audio: a tone per second (the voice of `slots[i]` in second i: a pitch per slot of the
// scripted model, 0 for silence) over a little noise.
inline std::vector<float> voices(const std::vector<int>& slots, double secondsEach = 1.0, unsigned seed = 1) {
    // Slots index this table, so a slot may be at most 4; 0 or any negative slot gives silence,
    // because the tone is only read for slots above 0.
    static const double pitch[] = {0.0, 250.0, 1200.0, 3000.0, 6000.0};
    std::vector<float> samples;
    // A seeded linear congruential generator makes the noise, so a given seed reproduces the same
    // signal sample for sample.
    unsigned state = seed;
    for (const int slot : slots) {
        const auto count = static_cast<std::size_t>(secondsEach * 16000);
        for (std::size_t i = 0; i < count; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state scale into [0, 1), then are centred and scaled into
            // [-0.005, 0.005).
            const float noise = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.01f;
            // Time counts from the start of the whole signal, not of each slot, so a tone's phase
            // carries on across repeated slots.
            const double t = static_cast<double>(samples.size()) / 16000.0;
            const float tone = slot > 0 ? 0.3f * static_cast<float>(std::sin(2 * M_PI * pitch[slot] * t)) : 0.0f;
            samples.push_back(tone + noise);
        }
    }
    return samples;
}

// A scripted Sortformer model with the streaming contract: the embedding of an output frame holds, for
// each quarter of the mel bands, the mean over its 8 mel frames of the loudest band (then zeros); the
// prediction of any frame (cache, FIFO or chunk) is 0.9 for the speaker of its loudest quarter when that
// stands above the noise floor, 0.02 otherwise. So each pitch of voices() is one speaker. `beforePrediction` runs before every call with the
// call's number (from 1) and may throw or cancel.
class ScriptedSortformer {
public:
    // The inputs take cache and FIFO lengths from the configuration with 512-wide rows, and the
    // chunk takes the configuration's mel frame count of 128 bands. The closure captures only the
    // shared control block and that frame count.
    explicit ScriptedSortformer(murmel::SortformerConfig config) : config_(std::move(config)) {
        using platform::MLFeatureDescription;
        using platform::MLMultiArrayDataType;
        const auto f32 = MLMultiArrayDataType::float32;
        const auto i32 = MLMultiArrayDataType::int32;
        const std::int64_t m = config_.chunkMelFrames();
        platform::MLModelDescription description;
        description.addInput(MLFeatureDescription::multiArray("chunk", {1, m, 128}, f32))
            .addInput(MLFeatureDescription::multiArray("chunk_lengths", {1}, i32))
            .addInput(MLFeatureDescription::multiArray("spkcache", {1, config_.spkcacheLen, 512}, f32))
            .addInput(MLFeatureDescription::multiArray("spkcache_lengths", {1}, i32))
            .addInput(MLFeatureDescription::multiArray("fifo", {1, config_.fifoLen, 512}, f32))
            .addInput(MLFeatureDescription::multiArray("fifo_lengths", {1}, i32))
            .addOutput(MLFeatureDescription::multiArray("speaker_preds", {1, 1, 4}, f32))
            .addOutput(MLFeatureDescription::multiArray("chunk_pre_encoder_embs", {1, m / 8, 512}, f32))
            .addOutput(MLFeatureDescription::multiArray("chunk_pre_encoder_lengths", {1}, i32));
        // Copying the shared_ptr into the closure keeps the counter and hook alive as long as the
        // model, and lets beforePrediction() replace the hook after the model is built.
        auto control = control_;
        model_ = std::make_unique<testsupport::ScriptedModel>(
            description, [control, m](const platform::MLFeatureProvider& in, platform::MLState*) {
                // The counter rises before the hook runs, so the first call sees 1, and a call
                // whose hook throws is still counted.
                const long call = ++control->calls;
                {
                    // The mutex orders hook calls with each other and with a hook being replaced
                    // through beforePrediction().
                    std::lock_guard guard(control->mutex);
                    if (control->beforePrediction) control->beforePrediction(call);
                }
                return predict(in, m);
            });
    }

    murmel::SortformerModels models(const std::filesystem::path& directory, const std::string& name = "Scripted.mlmodelc",
                                    const std::map<std::string, std::string>& metadata = {}) {
        // Metadata is only set when some is given, so a later call with an empty map keeps what an
        // earlier call set.
        if (!metadata.empty()) model_->setCreatorMetadata(metadata);
        return murmel::SortformerModels(config_, model_->load(directory, name), 0.0);
    }
    void beforePrediction(std::function<void(long)> hook) {
        std::lock_guard guard(control_->mutex);
        control_->beforePrediction = std::move(hook);
    }
    long calls() const { return control_->calls.load(); }

    // The speaker a frame with these quarter energies gets, or -1 for silence.
    static int speakerOf(const float* quarters) {
        // Only a strictly larger value wins, so ties go to the lower quarter. For example, {-6,
        // -4, -4, -7} gives speaker 1, and when every quarter is at or below -5 the result is -1.
        int best = 0;
        for (int q = 1; q < 4; ++q) {
            if (quarters[q] > quarters[best]) best = q;
        }
        return quarters[best] > -5.0f ? best : -1;
    }

private:
    struct Control {
        std::atomic<long> calls{0};
        std::mutex mutex;
        std::function<void(long)> beforePrediction;
    };

    static platform::MLFeatureDictionary predict(const platform::MLFeatureProvider& in, std::int64_t m) {
        const auto array = [&in](const char* name) { return in.featureValue(name)->multiArrayValue(); };
        const auto chunk = array("chunk")->floatValues();
        const int chunkLength = static_cast<int>(array("chunk_lengths")->value(0));
        const int cacheLength = static_cast<int>(array("spkcache_lengths")->value(0));
        const int fifoLength = static_cast<int>(array("fifo_lengths")->value(0));
        const auto cache = array("spkcache")->floatValues();
        const auto fifo = array("fifo")->floatValues();
        // m mel frames make m / 8 output frames, and `valid` rounds the chunk length up, so 17 mel
        // frames give 3 valid outputs.
        const int frames = static_cast<int>(m / 8);
        const int valid = (chunkLength + 7) / 8;
        std::vector<float> embs(static_cast<std::size_t>(frames) * 512, 0.0f);
        // Output frame t covers mel frames 8t to 8t + 7. For each quarter of the 128 bands (32
        // bands each), the loudest band of each mel frame is averaged into element q, and elements
        // 4 to 511 stay zero.
        for (int t = 0; t < frames; ++t) {
            for (int q = 0; q < 4; ++q) {
                float sum = 0;
                for (int k = 0; k < 8; ++k) {
                    float peak = -1e30f;
                    for (int b = 0; b < 32; ++b) {
                        peak = std::max(peak, chunk[static_cast<std::size_t>((t * 8 + k) * 128 + q * 32 + b)]);
                    }
                    sum += peak;
                }
                embs[static_cast<std::size_t>(t) * 512 + static_cast<std::size_t>(q)] = sum / 8.0f;
            }
        }
        // Rows run through the cache frames, then the FIFO frames, then the valid chunk frames,
        // four speaker values each, so there are cacheLength + fifoLength + valid rows.
        std::vector<float> preds;
        const auto addFrame = [&preds](const float* quarters) {
            const int speaker = speakerOf(quarters);
            for (int s = 0; s < 4; ++s) preds.push_back(s == speaker ? 0.9f : 0.02f);
        };
        // Cache and FIFO rows are judged on their first four elements, where the embeddings put
        // the quarter means, so frames fed back from earlier outputs keep their speaker.
        for (int i = 0; i < cacheLength; ++i) addFrame(cache.data() + static_cast<std::size_t>(i) * 512);
        for (int i = 0; i < fifoLength; ++i) addFrame(fifo.data() + static_cast<std::size_t>(i) * 512);
        for (int i = 0; i < valid; ++i) addFrame(embs.data() + static_cast<std::size_t>(i) * 512);
        using platform::MLMultiArray;
        using platform::MLMultiArrayDataType;
        // The row count sets the middle dimension of speaker_preds on each call.
        auto predsArray = MLMultiArray::make({1, static_cast<std::int64_t>(preds.size() / 4), 4}, MLMultiArrayDataType::float32);
        std::copy(preds.begin(), preds.end(), predsArray->data<float>());
        auto embsArray = MLMultiArray::make({1, frames, 512}, MLMultiArrayDataType::float32);
        std::copy(embs.begin(), embs.end(), embsArray->data<float>());
        auto lengthArray = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
        // The length output reports only the valid frames, while the embeddings array always holds
        // m / 8 frames, including any built from padding.
        lengthArray->data<std::int32_t>()[0] = valid;
        return {{"speaker_preds", predsArray}, {"chunk_pre_encoder_embs", embsArray}, {"chunk_pre_encoder_lengths", lengthArray}};
    }

    murmel::SortformerConfig config_;
    std::shared_ptr<Control> control_ = std::make_shared<Control>();
    std::unique_ptr<testsupport::ScriptedModel> model_;
};

}  // namespace sortformertest
