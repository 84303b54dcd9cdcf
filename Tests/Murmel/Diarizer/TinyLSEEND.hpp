#pragma once
// The tiny LS-EEND graph of Tests/Fixtures/diarizer/tiny_lseend.py (fixed random weights) as a compiled
// model folder, the script's NumPy reference of a streaming run, a scripted LS-EEND model for exact
// control-flow traces, and pulsed test voices. The graph is made once per generator version with
// Debian's /usr/bin/python3 and kept in the temporary folder.
#include "Murmel/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDState.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/RunCommand.hpp"
#include "Support/ScriptedModel.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace lseendtest {

inline std::filesystem::path fixtures() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Fixtures" / "diarizer";
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder holding lseend.onnx and lseend.json, or nothing with `whyNot` set.
inline std::optional<std::filesystem::path> graphs(std::string& whyNot) {
    namespace fs = std::filesystem;
    const std::string source = readText(fixtures() / "tiny_lseend.py") + readText(fixtures() / "tiny_sortformer.py");
    const fs::path folder = fs::temp_directory_path() / ("quillo-tiny-lseend-" + std::to_string(std::hash<std::string>{}(source)));
    if (fs::exists(folder / "lseend.json")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to make the tiny LS-EEND model";
        return std::nullopt;
    }
    const fs::path staging = fs::temp_directory_path() / ("quillo-tiny-lseend-" + std::to_string(getpid()));
    fs::create_directories(staging);
    if (testsupport::runCommand({"/usr/bin/python3", (fixtures() / "tiny_lseend.py").string(), "make", staging.string()})
            .status != 0) {
        fs::remove_all(staging);
        whyNot = "the tiny LS-EEND model generator failed";
        return std::nullopt;
    }
    std::error_code error;
    fs::rename(staging, folder, error);
    if (error) fs::remove_all(staging);
    return folder;
}

// Writes "<folder>/<name>" as the compiled folder of the tiny graph with `config` as its "config"
// metadata (the generator's configuration when none is given).
inline std::filesystem::path writeModel(const std::filesystem::path& graphFolder, const std::filesystem::path& folder,
                                        const std::string& name = "lseend.mlmodelc",
                                        std::optional<std::string> config = std::nullopt) {
    auto description = platform::OnnxModelKind::describe(graphFolder / "lseend.onnx");
    description.metadata.creatorDefined["config"] = config.value_or(readText(graphFolder / "lseend.json"));
    return platform::OnnxModelKind::writeCompiledFolder(folder / name, graphFolder / "lseend.onnx", description);
}

struct ReferenceChunk {
    int warmup = 0;
    std::vector<float> features, mask, probs, state;
};

inline std::vector<ReferenceChunk> referenceStream(const std::filesystem::path& scratch, const std::vector<float>& audio) {
    const auto in = scratch / "lseend-audio.f32";
    const auto out = scratch / "lseend-stream";
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
    }
    if (testsupport::runCommand(
            {"/usr/bin/python3", (fixtures() / "tiny_lseend.py").string(), "stream", in.string(), out.string()})
            .status != 0) {
        return {};
    }
    const std::string bytes = readText(out.string() + ".f32");
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    const auto index = platform::parseJSON(readText(out.string() + ".json"));
    const auto slice = [&values](const nlohmann::json& entry) {
        const auto at = entry.at(0).get<std::size_t>();
        const auto count = entry.at(1).get<std::size_t>();
        return std::vector<float>(values.begin() + static_cast<std::ptrdiff_t>(at),
                                  values.begin() + static_cast<std::ptrdiff_t>(at + count));
    };
    std::vector<ReferenceChunk> chunks;
    for (const auto& e : index) {
        chunks.push_back({e.at("warmup").get<int>(), slice(e.at("features")), slice(e.at("mask")), slice(e.at("probs")),
                          slice(e.at("state"))});
    }
    return chunks;
}

inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// The configuration of the scripted model: 0.1 s frames in chunks of 2, one frame of convolution delay,
// 20 mel bands, four speakers.
inline murmel::LSEENDMetadata scriptedMetadata() {
    return murmel::LSEENDMetadata::decode(
        R"({"chunk_size": 2, "frame_duration_seconds": 0.1, "max_speakers": 4, "sample_rate": 16000,
            "max_nspks": 4, "hop_length": 160, "win_length": 400, "n_mels": 20, "context_size": 7,
            "subsampling": 10, "conv_delay": 1, "n_units": 8, "n_heads": 2, "enc_n_layers": 1,
            "dec_n_layers": 1, "conv_kernel_size": 2})");
}

// The centre frequency (Hz) of mel band `band` of `bands` from 0 to 8 kHz on the Slaney scale.
inline double bandCentre(int band, int bands) {
    const auto mel = [](double f) { return f < 1000 ? f / 66.666664 : 15.000001 + std::log(f / 1000) / 0.068751775; };
    const auto hz = [](double m) { return m < 15.000001 ? m * 66.666664 : 1000 * std::exp((m - 15.000001) * 0.068751775); };
    return hz(mel(8000.0) * (band + 1) / (bands + 1));
}

// 16 kHz audio: for each entry of `slots` `secondsEach` of the voice of that slot of the scripted model
// (a tone at the centre of band 2 + 5 × slot, pulsed 100 ms on and 200 ms off, as syllables), or of
// silence for -1, over a little noise.
inline std::vector<float> voices(const std::vector<int>& slots, double secondsEach = 1.0, unsigned seed = 1) {
    std::vector<float> samples;
    unsigned state = seed;
    for (const int slot : slots) {
        const auto count = static_cast<std::size_t>(secondsEach * 16000);
        const double pitch = slot >= 0 ? bandCentre(2 + 5 * slot, 20) : 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            state = state * 1664525u + 1013904223u;
            const float noise = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.006f;
            const double t = static_cast<double>(samples.size()) / 16000.0;
            const bool on = slot >= 0 && (i % 4800) < 1600;
            samples.push_back(noise + (on ? 0.3f * static_cast<float>(std::sin(2 * M_PI * pitch * t)) : 0.0f));
        }
    }
    return samples;
}

// A scripted LS-EEND model. Output frame j of a chunk looks at feature frames 10j ... 10j + 14: when
// the largest value there stands above 2.5, the speaker is the quarter of the mel bands it lies in;
// otherwise the speaker of the last active frame holds on for up to 2 frames (the state carries the
// speaker and the countdown in "cnn_window"); otherwise silence. Probabilities: 0.9 for the speaker,
// 0.02 for the rest, times the mask. "enc_scale" counts calls, "dec_kv" counts active frames per speaker.
// `beforePrediction` runs before every call with its number (from 1) and may throw or cancel.
class ScriptedLSEEND {
public:
    ScriptedLSEEND() : metadata_(scriptedMetadata()) {
        using platform::MLFeatureDescription;
        const auto f32 = platform::MLMultiArrayDataType::float32;
        const auto& m = metadata_;
        platform::MLModelDescription description;
        description.addInput(MLFeatureDescription::multiArray("features", {1, m.melFrames(), m.nMels}, f32))
            .addInput(MLFeatureDescription::multiArray("valid_mask", {m.chunkSize}, f32))
            .addOutput(MLFeatureDescription::multiArray("probs", {1, m.chunkSize, m.maxSpeakers}, f32));
        const murmel::LSEENDState shapes(m);
        const auto arrays = shapes.arrays();
        for (std::size_t i = 0; i < arrays.size(); ++i) {
            description.addInput(MLFeatureDescription::multiArray(murmel::LSEENDState::inputNames[i], arrays[i]->shape(), f32));
            description.addOutput(MLFeatureDescription::multiArray(murmel::LSEENDState::outputNames[i], arrays[i]->shape(), f32));
        }
        auto control = control_;
        const auto md = metadata_;
        model_ = std::make_unique<testsupport::ScriptedModel>(
            description, [control, md](const platform::MLFeatureProvider& in, platform::MLState*) {
                const long call = ++control->calls;
                {
                    std::lock_guard guard(control->mutex);
                    if (control->beforePrediction) control->beforePrediction(call);
                }
                return predict(in, md);
            });
        model_->setCreatorMetadata({{"config", metadata_.encode()}});
    }

    std::filesystem::path write(const std::filesystem::path& directory, const std::string& name) const {
        return model_->writeCompiled(directory, name);
    }
    void beforePrediction(std::function<void(long)> hook) {
        std::lock_guard guard(control_->mutex);
        control_->beforePrediction = std::move(hook);
    }
    long calls() const { return control_->calls.load(); }
    const murmel::LSEENDMetadata& metadata() const { return metadata_; }

private:
    struct Control {
        std::atomic<long> calls{0};
        std::mutex mutex;
        std::function<void(long)> beforePrediction;
    };

    static platform::MLFeatureDictionary predict(const platform::MLFeatureProvider& in, const murmel::LSEENDMetadata& m) {
        using platform::MLMultiArray;
        const auto array = [&in](const char* name) { return in.featureValue(name)->multiArrayValue(); };
        const auto features = array("features")->floatValues();
        const auto mask = array("valid_mask")->floatValues();
        auto window = array("cnn_window")->floatValues();
        auto scale = array("enc_scale")->floatValues();
        auto counts = array("dec_kv")->floatValues();
        int speaker = static_cast<int>(window[0]) - 1;  // stored plus one, so zeros mean none
        int hold = static_cast<int>(window[1]);
        std::vector<float> probs;
        const std::size_t perSpeaker = counts.size() / static_cast<std::size_t>(m.maxNspks);
        for (int j = 0; j < m.chunkSize; ++j) {
            float best = -1e30f;
            int bestBand = 0;
            for (int t = j * m.subsampling; t <= j * m.subsampling + 2 * m.contextSize; ++t) {
                for (int b = 0; b < m.nMels; ++b) {
                    const float v = features[static_cast<std::size_t>(t * m.nMels + b)];
                    if (v > best) best = v, bestBand = b;
                }
            }
            if (best > 2.5f) {
                speaker = bestBand * m.maxSpeakers / m.nMels;
                hold = 2;
            } else if (hold > 0) {
                hold -= 1;
            } else {
                speaker = -1;
            }
            for (int s = 0; s < m.maxSpeakers; ++s) probs.push_back((s == speaker ? 0.9f : 0.02f) * mask[static_cast<std::size_t>(j)]);
            if (speaker >= 0) counts[static_cast<std::size_t>(speaker) * perSpeaker] += 1;
        }
        window[0] = static_cast<float>(speaker + 1);
        window[1] = static_cast<float>(hold);
        scale[0] += 1;
        platform::MLFeatureDictionary out;
        const auto dense = [](const MLMultiArray::Shape& shape, const std::vector<float>& values) {
            auto made = MLMultiArray::make(shape, platform::MLMultiArrayDataType::float32);
            std::copy(values.begin(), values.end(), made->data<float>());
            return platform::MLFeatureValue::withMultiArray(made);
        };
        out["probs"] = dense({1, m.chunkSize, m.maxSpeakers}, probs);
        const auto copyOf = [&](const char* name, const std::vector<float>* values) {
            const auto source = array(name);
            return dense(source->shape(), values ? *values : source->floatValues());
        };
        out["enc_kv_new"] = copyOf("enc_kv", nullptr);
        out["enc_scale_new"] = copyOf("enc_scale", &scale);
        out["enc_conv_cache_new"] = copyOf("enc_conv_cache", nullptr);
        out["cnn_window_new"] = copyOf("cnn_window", &window);
        out["dec_kv_new"] = copyOf("dec_kv", &counts);
        out["dec_scale_new"] = copyOf("dec_scale", nullptr);
        return out;
    }

    murmel::LSEENDMetadata metadata_;
    std::shared_ptr<Control> control_ = std::make_shared<Control>();
    std::unique_ptr<testsupport::ScriptedModel> model_;
};

}  // namespace lseendtest
