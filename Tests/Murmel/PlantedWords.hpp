#pragma once
// A 90 s espeak-ng recording of planted words for the long-audio paths of the batch recognisers: forty
// spoken words again and again, each round a little faster than the one before, every occurrence at its
// own loudness (so no two occurrences sound the same), each starting on the 10 ms grid with 120 ms of
// digital silence between neighbours.
// `speechRuns` finds the words again as runs of 10 ms frames that hold sound, and `runToken` names a
// run by its samples, so that a scripted recogniser that hears a window "says" the token of every run
// it hears, and a run cut by a window's edge comes out as another token (a garbled word). Tokens do not
// depend on where the frame grid lies.
#include "Support/GeneratedAudio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace plantedwords {

inline constexpr int frame = 160;  // samples of one 10 ms frame

struct Recording {
    std::vector<float> samples;
    std::vector<std::int64_t> starts;  // the first sample of every planted word, in order
};

inline const Recording& recording() {
    static const Recording made = [] {
        const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet",
                               "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango",
                               "uniform", "victor", "whiskey", "xray", "yankee", "zulu", "one", "two", "three", "four",
                               "five", "six", "seven", "eight", "nine", "ten", "red", "green", "blue", "black"};
        std::vector<std::filesystem::path> waves;
        for (const char* word : words) {
            waves.push_back(testsupport::SharedAudio::make(std::string("planted-") + word + ".wav",
                                                           std::string("espeak-ng -v en-us -s 240 -w {out} ") + word));
        }
        std::vector<std::vector<float>> clips;
        for (const auto& samples : testsupport::SharedAudio::decodeAllWithFfmpeg(waves, 16000)) {
            const auto loud = [](float x) { return std::abs(x) > 0.003f; };
            const auto first = std::find_if(samples.begin(), samples.end(), loud);
            const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
            clips.emplace_back(first, std::max(first, last));
        }
        Recording recording;
        const std::size_t total = 90 * 16000;
        for (std::size_t k = 0;; ++k) {
            // Silence, then the next word on the frame grid.
            std::size_t start = recording.samples.size() + 1920;
            start = (start + frame - 1) / frame * frame;
            // Every round through the words speaks them a little faster (and so higher), and every
            // occurrence has a loudness of its own.
            const auto& spoken = clips[k % clips.size()];
            const double rate = 1.0 + 0.06 * static_cast<double>(k / clips.size());
            std::vector<float> clip(static_cast<std::size_t>(static_cast<double>(spoken.size() - 1) / rate) + 1);
            for (std::size_t i = 0; i < clip.size(); ++i) {
                const double at = static_cast<double>(i) * rate;
                const auto left = std::min(static_cast<std::size_t>(at), spoken.size() - 1);
                const auto right = std::min(left + 1, spoken.size() - 1);
                const auto fraction = static_cast<float>(at - static_cast<double>(left));
                clip[i] = spoken[left] * (1.0f - fraction) + spoken[right] * fraction;
            }
            if (start + clip.size() + 1920 > total) break;
            recording.samples.resize(start, 0.0f);
            const float gain = 0.6f + 0.4f * static_cast<float>(k % 97) / 97.0f;
            for (const float x : clip) recording.samples.push_back(x * gain);
            recording.starts.push_back(static_cast<std::int64_t>(start));
        }
        recording.samples.resize(total, 0.0f);
        return recording;
    }();
    return made;
}

struct Run {
    std::int64_t start = 0;  // first frame
    std::int64_t end = 0;    // one past the last frame
};

// Runs of frames with any sample other than 0, joined across gaps of fewer than 6 silent frames.
inline std::vector<Run> speechRuns(std::span<const float> samples) {
    const auto frames = static_cast<std::int64_t>((samples.size() + frame - 1) / frame);
    std::vector<Run> runs;
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto begin = samples.begin() + t * frame;
        const auto end = samples.begin() + std::min<std::int64_t>((t + 1) * frame, static_cast<std::int64_t>(samples.size()));
        if (std::all_of(begin, end, [](float x) { return x == 0.0f; })) continue;
        if (!runs.empty() && t - runs.back().end < 6) {
            runs.back().end = t + 1;
        } else {
            runs.push_back({t, t + 1});
        }
    }
    return runs;
}

// A token id from 100 to 16099 for the samples of a run.
inline std::int64_t runToken(std::span<const float> samples, const Run& run) {
    // From its first to its last sound, so that the frame grid does not matter.
    std::size_t hash = 1469598103934665603ull;
    auto begin = run.start * frame;
    auto end = std::min<std::int64_t>(run.end * frame, static_cast<std::int64_t>(samples.size()));
    while (begin < end && samples[static_cast<std::size_t>(begin)] == 0.0f) ++begin;
    while (end > begin && samples[static_cast<std::size_t>(end - 1)] == 0.0f) --end;
    for (std::int64_t i = begin; i < end; ++i) {
        hash = (hash ^ std::hash<float>{}(samples[static_cast<std::size_t>(i)])) * 1099511628211ull;
    }
    return 100 + static_cast<std::int64_t>(hash % 16000);
}

// The tokens of every run of `samples`, in order.
inline std::vector<std::int64_t> tokens(std::span<const float> samples) {
    std::vector<std::int64_t> result;
    for (const auto& run : speechRuns(samples)) result.push_back(runToken(samples, run));
    return result;
}

}  // namespace plantedwords
