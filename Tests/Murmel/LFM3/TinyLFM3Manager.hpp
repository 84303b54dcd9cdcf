#pragma once
// A pack for the LFM3-Audio manager, whose control flow turns on the model's fixed special token ids
// (125014 ends a chunk and is fed back as the next chunk's first row, 125012 opens audio, 124900 ends
// text). A table reaching those ids has 125,040 rows of 2048 half values (512 MB), so the pack's
// embedding table is a sparse file: only the rows of the ids the pack uses (0 to 319 and 124890 to
// 125039) are written, and the rest read as zeros without taking disk or memory.
//
// The backbone is a scripted model (one stage with a state that records every row fed, and a head) that
// behaves like a tiny recogniser and speaker, so a trace is known exactly:
//   - every row is classified when it is written: a token row (value 0 is −7776, values 1 and 2 the id
//     in base 256), a codebook frame row (value 0 is 3000), a zero row (padding), or an audio row, whose
//     class is the index of the largest of its values 1 to 4;
//   - with audio rows in the context, the next token is the word of the first audio row not yet
//     answered (`wordsPerRow` words per audio row, in order, counting the words after the first audio
//     row), and 125014 once every audio row has its words;
//   - without audio rows (speech synthesis), the hidden row carries a flag in value 5 once `spanFrames`
//     frame rows followed the last 125012, which makes the tiny depth decoder end the audio span; the
//     next text token is 125012 until `spans` spans were opened, then 125014.
// The audio encoder, tokenizer words and speech-output set are the ONNX models of the two generators.
#include "Murmel/LFM3/TinyLFM3.hpp"
#include "Platform/ML/Float16.hpp"
#include "Support/ScriptedModel.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <map>

namespace tinylfm3 {

inline constexpr std::int64_t managerVocab = 125040;
inline constexpr std::int64_t managerCache = 2048;
inline constexpr float tokenMarker = -7776.0f;
inline constexpr float frameMarker = 3000.0f;

// The words the scripted recogniser says for audio classes 0 to 3.
inline const std::array<std::string, 4>& words() {
    static const std::array<std::string, 4> words = {"Ġhello", "Ġworld", "Ġspeech", "Ġthe"};
    return words;
}

class ManagerPack {
public:
    // Knobs of the scripted speaker (read at every prediction).
    std::atomic<int> spanFrames{4};
    std::atomic<int> spans{1};
    // Words the scripted recogniser says for each audio row.
    std::atomic<int> wordsPerRow{1};
    // When set, every prediction of the stage throws (a failing backbone).
    std::atomic<bool> failing{false};
    // Backbone calls that started a new context (written at slot 0).
    std::atomic<int> contextStarts{0};

    long stagePredictions() const { return stage_.predictionCount(); }

    // Makes the next stage prediction wait inside the model until release(); waitUntilHeld() returns once
    // a prediction waits there.
    void holdNext() {
        std::lock_guard lock(gateMutex_);
        holdNext_ = true;
        held_ = false;
        released_ = false;
    }
    void waitUntilHeld() {
        std::unique_lock lock(gateMutex_);
        gate_.wait(lock, [&] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(gateMutex_);
            released_ = true;
        }
        gate_.notify_all();
    }

    // Writes the pack into `pack`; `speech` adds the speech-output set (made by tiny_lfm3_speech.py).
    // Returns false with `whyNot` set when a generator cannot run.
    bool write(const fs::path& pack, bool speech, std::string& whyNot) {
        const auto graphs = generated(whyNot);
        if (!graphs) return false;
        writeModels(*graphs, pack);
        if (speech) {
            const auto speechGraphs = generatedBy(fixture("tiny_lfm3_speech.py"), whyNot);
            if (!speechGraphs) return false;
            writeModels(*speechGraphs, pack);
            fs::create_directories(pack / "assets");
            for (const char* table : {"depth_tables.f16.bin", "codebook_embedding.f16.bin", "codec_head.f32.bin"}) {
                fs::create_symlink(*speechGraphs / "assets" / table, pack / "assets" / table);
            }
        }
        writeTokenizer(*graphs, pack);
        writeEmbedding(pack / "assets" / "embed_tokens.f16.bin");
        writeConfig(pack / "assets" / "config.json");
        stage_.writeCompiled(pack / "coreml", "Scripted-Stage.mlmodelc");
        head_.writeCompiled(pack / "coreml", "Scripted-Head.mlmodelc");
        return true;
    }

    // The ids of words() in the pack's tokenizer.
    const std::array<std::int32_t, 4>& wordIds() const { return wordIds_; }

    ManagerPack() { script(); }

private:
    static std::uint16_t half(float value) { return platform::Float16::fromFloat(value); }
    static float single(std::uint16_t bits) { return platform::Float16::toFloat(bits); }

    void writeTokenizer(const fs::path& graphs, const fs::path& pack) {
        auto tokenizer = platform::parseJSON(fileText(graphs / "assets" / "tokenizer.json"));
        const std::map<std::string, int> ids = {{"<|im_end|>", 125014}, {"<|audio_start|>", 125012}, {"<|text_end|>", 125015}};
        for (auto& added : tokenizer["added_tokens"]) {
            if (auto found = ids.find(added["content"].template get<std::string>()); found != ids.end()) added["id"] = found->second;
        }
        for (std::size_t i = 0; i < words().size(); ++i) wordIds_[i] = tokenizer["model"]["vocab"][words()[i]].template get<std::int32_t>();
        writeText(pack / "assets" / "tokenizer.json", platform::dumpJSON(tokenizer));
    }

    static void writeEmbedding(const fs::path& file) {
        fs::create_directories(file.parent_path());
        const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0) throw std::runtime_error("cannot write " + file.string());
        const std::int64_t rowBytes = 2048 * 2;
        if (::ftruncate(fd, managerVocab * rowBytes) != 0) throw std::runtime_error("cannot size " + file.string());
        std::vector<std::uint16_t> row(2048, 0);
        const auto writeRow = [&](std::int64_t id) {
            row[0] = half(tokenMarker);
            row[1] = half(static_cast<float>(id / 256));
            row[2] = half(static_cast<float>(id % 256));
            for (int i = 8; i < 2048; ++i) row[i] = half(0.01f * static_cast<float>((id * 7 + i) % 13));
            if (::pwrite(fd, row.data(), rowBytes, id * rowBytes) != rowBytes) throw std::runtime_error("cannot write a row");
        };
        for (std::int64_t id = 0; id < 320; ++id) writeRow(id);
        for (std::int64_t id = 124890; id < managerVocab; ++id) writeRow(id);
        ::close(fd);
    }

    static void writeConfig(const fs::path& file) {
        nlohmann::json functions = nlohmann::json::array();
        functions.push_back({{"name", "decode"}, {"q", 1}, {"role", "decode"}, {"span", managerCache}});
        for (const int q : {4, 13, 16}) functions.push_back({{"name", "prefill" + std::to_string(q)}, {"q", q}, {"role", "prefill"}});
        const nlohmann::json config = {
            {"hidden_size", 2048}, {"vocab_size", managerVocab}, {"head_dim", 16}, {"cache_len", managerCache},
            {"fifo_len", 4}, {"sliding_window", 5},
            {"rope", {{"full", {{"theta", 10000.0}, {"pairs", 8}}}, {"sliding", {{"theta", 500.0}, {"pairs", 6}}}}},
            {"embedding", {{"file", "embed_tokens.f16.bin"}, {"shape", {managerVocab, 2048}}}},
            {"stages", {{{"package", "Scripted-Stage"}, {"functions", functions}}}},
            {"prefill", {{"buckets", {16, 13, 4}}, {"pad_first", true}}},
            {"topk", {{"k", 1}, {"chunks", 1}, {"chunk_size", managerVocab}}},
            {"head", {{"package", "Scripted-Head"}}},
        };
        writeText(file, config.dump(1));
    }

    // What the scripted stage records per slot: kind and value.
    static constexpr float pad = 0, token = 1, audio = 2, frame = 3;

    std::int32_t decide(const float* slots, std::int64_t filled, float& flag) const {
        std::int64_t audioRows = 0;
        std::int64_t firstAudio = -1;
        for (std::int64_t s = 0; s < filled; ++s) {
            if (slots[s * 2] == audio) {
                if (firstAudio < 0) firstAudio = s;
                ++audioRows;
            }
        }
        flag = 0;
        if (audioRows > 0) {
            std::int64_t answered = 0;
            for (std::int64_t s = firstAudio; s < filled; ++s) {
                if (slots[s * 2] != token) continue;
                const auto id = static_cast<std::int32_t>(slots[s * 2 + 1]);
                if (std::find(wordIds_.begin(), wordIds_.end(), id) != wordIds_.end()) ++answered;
            }
            const int repeat = wordsPerRow.load();
            if (answered >= audioRows * repeat) return 125014;
            for (std::int64_t s = firstAudio, seen = 0; s < filled; ++s) {
                if (slots[s * 2] != audio) continue;
                if (seen++ == answered / repeat) return wordIds_[static_cast<std::size_t>(slots[s * 2 + 1])];
            }
            return 125014;
        }
        int opened = 0;
        std::int64_t framesSinceOpen = 0;
        for (std::int64_t s = 0; s < filled; ++s) {
            if (slots[s * 2] == token && slots[s * 2 + 1] == 125012) {
                ++opened;
                framesSinceOpen = 0;
            } else if (slots[s * 2] == frame) {
                ++framesSinceOpen;
            }
        }
        if (framesSinceOpen >= spanFrames.load()) flag = 1;
        return opened < spans.load() ? 125012 : 125014;
    }

    void script() {
        using namespace platform;
        const auto f16 = MLMultiArrayDataType::float16;
        for (const int q : {1, 4, 13, 16}) {
            const std::string name = q == 1 ? "decode" : "prefill" + std::to_string(q);
            auto description = MLModelDescription{}
                                   .addInput(MLFeatureDescription::multiArray("x", {1, q, 2048}, f16))
                                   .addInput(MLFeatureDescription::multiArray("write_pos", {1}, MLMultiArrayDataType::int32))
                                   .addOutput(MLFeatureDescription::multiArray("h", {1, q, 2048}, f16))
                                   .addState(MLFeatureDescription::state("rows", {managerCache, 2}, MLMultiArrayDataType::float32));
            stage_.addFunction(name, description, [this, q](const MLFeatureProvider& in, MLState* state) {
                if (failing.load()) throw std::runtime_error("scripted backbone failure");
                {
                    std::unique_lock lock(gateMutex_);
                    if (holdNext_) {
                        holdNext_ = false;
                        held_ = true;
                        gate_.notify_all();
                        gate_.wait(lock, [&] { return released_; });
                    }
                }
                const auto x = in.featureValue("x")->multiArrayValue();
                const auto position = in.featureValue("write_pos")->multiArrayValue()->data<std::int32_t>()[0];
                if (position == 0) contextStarts += 1;
                float* slots = state->multiArrayLocked("rows")->data<float>();
                const auto* rows = x->data<std::uint16_t>();
                for (int i = 0; i < q; ++i) {
                    const std::uint16_t* row = rows + static_cast<std::size_t>(i) * 2048;
                    float* slot = slots + (position + i) * 2;
                    const float first = single(row[0]);
                    if (first == tokenMarker) {
                        slot[0] = token;
                        slot[1] = single(row[1]) * 256 + single(row[2]);
                    } else if (first == frameMarker) {
                        slot[0] = frame;
                    } else if (std::all_of(row, row + 2048, [](std::uint16_t v) { return (v & 0x7fff) == 0; })) {
                        slot[0] = pad;
                    } else {
                        slot[0] = audio;
                        int best = 0;
                        for (int k = 1; k < 4; ++k) {
                            if (single(row[1 + k]) > single(row[1 + best])) best = k;
                        }
                        slot[1] = static_cast<float>(best);
                    }
                }
                float flag = 0;
                const std::int32_t next = decide(slots, position + q, flag);
                auto h = MLMultiArray::make({1, q, 2048}, f16);
                std::uint16_t* last = h->data<std::uint16_t>() + static_cast<std::size_t>(q - 1) * 2048;
                last[0] = half(tokenMarker);
                last[1] = half(static_cast<float>(next / 256));
                last[2] = half(static_cast<float>(next % 256));
                last[5] = half(flag);
                for (int i = 8; i < 2048; ++i) last[i] = half(std::sin(0.37f * static_cast<float>(i) + 1.3f * static_cast<float>(position + q)));
                return MLFeatureDictionary{{"h", MLFeatureValue::withMultiArray(h)}};
            });
        }
        head_.addFunction("main",
                          MLModelDescription{}
                              .addInput(MLFeatureDescription::multiArray("h", {1, 1, 2048}, f16))
                              .addOutput(MLFeatureDescription::multiArray("topk_v", {1, 1, 1}, f16))
                              .addOutput(MLFeatureDescription::multiArray("topk_i", {1, 1, 1}, MLMultiArrayDataType::int32)),
                          [](const MLFeatureProvider& in, MLState*) {
                              const auto* h = in.featureValue("h")->multiArrayValue()->data<std::uint16_t>();
                              auto values = MLMultiArray::make({1, 1, 1}, f16);
                              auto ids = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
                              values->data<std::uint16_t>()[0] = half(1.0f);
                              ids->data<std::int32_t>()[0] = static_cast<std::int32_t>(single(h[1]) * 256 + single(h[2]));
                              return MLFeatureDictionary{{"topk_v", MLFeatureValue::withMultiArray(values)},
                                                         {"topk_i", MLFeatureValue::withMultiArray(ids)}};
                          });
    }

    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool holdNext_ = false;
    bool held_ = false;
    bool released_ = false;
    testsupport::ScriptedModel stage_;
    testsupport::ScriptedModel head_;
    std::array<std::int32_t, 4> wordIds_{};
};

}  // namespace tinylfm3
