#pragma once
// The small shared vocabulary of the audio language model: the backend choice, the fixed token ids and
// call widths, the chat prompts, the rule that cuts long recordings into pieces for batch recognition,
// and the free-disk probe of the model loader.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace murmel {

// The language-model backend of a model pack. Only coreML loads; coreAI is selectable and refused.
enum class LFM3AudioBackend { coreML, coreAI };

// "coreml", "coreai".
std::string rawValue(LFM3AudioBackend backend);
// The backend whose raw value equals `rawValue` exactly; nothing for any other text.
std::optional<LFM3AudioBackend> lfm3AudioBackend(const std::string& rawValue);
// Both cases, coreML first.
const std::vector<LFM3AudioBackend>& allLFM3AudioBackends();

struct LFM3AudioConfig {
    // Backbone call widths whose stage models load on first use (13 and 16).
    static const std::set<int>& deferredPrefillRows();
    // Rows per call of the batch encoder functions (96, 375); the live function has 12.
    static const std::vector<int>& offlineEncoderTokens();

    struct Token {
        // 125031 (one audio-encoder row in a prompt) and 125032; never chosen while decoding.
        static const std::set<std::int32_t>& placeholders();
        // 124900 and 125014: end batch text decoding.
        static const std::set<std::int32_t>& eos();
        static constexpr std::int32_t audioPlaceholder = 125031;
    };

    struct Prompt {
        std::string prefix;
        std::string suffix;
    };
    // The recognition prompt around the audio rows: "Perform ASR." without a language, else
    // "Perform ASR in <language>." (inserted unchanged).
    static Prompt asrPrompt(const std::optional<std::string>& language);
    // The speech-output prompt, ending where the model's audio begins.
    static std::string ttsPrompt(const std::string& text, const std::string& language, const std::string& voice);

    // Cuts `samples` into consecutive views without gaps or overlap. Input up to `singlePass` seconds (or
    // up to `maxSegment`) is one piece; longer input is cut at the middle of the quietest 20 ms window
    // within the last `search` seconds before every `maxSegment` seconds. Requires 0.02 s < `search` ≤
    // `maxSegment` (by at least one sample); `sampleRate` in Hz.
    static std::vector<std::span<const float>> splitLongAudio(std::span<const float> samples, double maxSegment,
                                                              double singlePass, double search, int sampleRate);

    // Available bytes of the volume holding the user's caches folder ($XDG_CACHE_HOME, else ~/.cache; the
    // temporary folder when that does not exist); nothing when it cannot be read. Never fails.
    static std::optional<std::int64_t> freeDiskBytes();
    // Replaces the probe behind freeDiskBytes (tests); an empty function restores the real one.
    static void setFreeDiskBytesProbe(std::function<std::optional<std::int64_t>()> probe);
};

}  // namespace murmel
