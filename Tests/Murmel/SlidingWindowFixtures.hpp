#pragma once
// A scripted batch model set for the sliding-window recogniser: five words, each sounded by a tone of
// its own pitch in one encoder frame, so a recording decodes to its words wherever a window cuts it.
#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowAsrManager.hpp"
#include "Murmel/ScriptedAsrSet.hpp"
#include "Murmel/StreamingConformance.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace slidingtest {

inline const std::vector<std::pair<int, float>> kWords{{100, 600.0f}, {101, 1200.0f}, {102, 2000.0f}, {103, 3000.0f},
                                                       {104, 4500.0f}};
inline const std::map<int, std::string> kPieces{{100, "\u2581alpha"}, {101, "\u2581bravo"}, {102, "\u2581charlie"},
                                                {103, "\u2581delta"}, {104, "\u2581echo"}};

// `seconds` of silence with a word every `spacing` frames from `firstFrame` on, cycling through the words.
inline streamingtest::Recording toneRecording(double seconds, int spacing, int firstFrame = 5) {
    streamingtest::Recording recording;
    recording.samples.assign(static_cast<std::size_t>(seconds * 16000), 0.0f);
    const int frames = static_cast<int>(recording.samples.size() / 1280);
    for (int frame = firstFrame, k = 0; frame < frames - 2; frame += spacing, ++k) {
        const auto& [token, pitch] = kWords[static_cast<std::size_t>(k) % kWords.size()];
        asrtest::addTone(recording.samples, frame, pitch);
        recording.text += (recording.text.empty() ? "" : " ") + kPieces.at(token).substr(3);
    }
    return recording;
}

// A 16 kHz mono float buffer holding the samples.
inline std::unique_ptr<platform::AVAudioPCMBuffer> monoBuffer(std::span<const float> samples) {
    const auto format = *platform::AVAudioFormat::standard(16000, 1);
    auto buffer = platform::AVAudioPCMBuffer::make(format, static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

// Three 16-bit channels: a layout the converter refuses.
inline std::unique_ptr<platform::AVAudioPCMBuffer> unconvertibleBuffer() {
    const auto format = *platform::AVAudioFormat::make(platform::AVAudioCommonFormat::pcmFormatInt16, 16000, 3, false);
    auto buffer = platform::AVAudioPCMBuffer::make(format, 160);
    buffer->setFrameLength(160);
    return buffer;
}

// The scripted set written to a temporary folder and loaded.
class ScriptedSet {
public:
    ScriptedSet() {
        for (const auto& [token, pitch] : kWords) set.bandTokens()[asrtest::ScriptedAsrSet::dominantBand(pitch)] = token;
        if (set.bandTokens().size() != kWords.size()) throw std::logic_error("two word tones share a mel band");
        set.writeTo(directory / "parakeet");
        models = murmel::AsrModels::loadLocal(directory / "parakeet", murmel::AsrModelVersion::ultra);
    }
    // The next encoder run fails (set while no decode runs).
    void failNextEncode() {
        auto armed = std::make_shared<std::atomic<bool>>(true);
        set.onEncode() = [armed] {
            if (armed->exchange(false)) throw std::runtime_error("scripted encoder failure");
        };
    }

    testsupport::TemporaryDirectory directory;
    asrtest::ScriptedAsrSet set{asrtest::ScriptedAsrSet::Options{
        .blank = 8192, .timeline = {}, .pieces = kPieces, .confidence = 0.9f, .emptyUnlessFullMel = false}};
    std::optional<murmel::AsrModels> models;
};

}  // namespace slidingtest
