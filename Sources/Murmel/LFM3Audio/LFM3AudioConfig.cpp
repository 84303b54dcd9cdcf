/*
 * Implements the audio model's shared vocabulary: token and width tables built on first call as
 * function-local statics, the backend's string round trip, the two chat prompts, the cut of long
 * audio at quiet points, and the free-disk probe. The probe may be replaced by an override held in
 * a function-local function object behind one mutex. freeDiskBytes asks that override first and
 * otherwise runs statvfs on the caches folder.
 */
#include "Murmel/LFM3Audio/LFM3AudioConfig.hpp"

#include "Platform/Environment.hpp"
#include "Platform/Paths.hpp"

#include <filesystem>
#include <mutex>
#include <sys/statvfs.h>

namespace murmel {
namespace {

// Held both while the override is replaced and while it runs, so a probe runs under this lock and
// must not call setFreeDiskBytesProbe itself.
std::mutex probeMutex;
std::function<std::optional<std::int64_t>()>& probeOverride() {
    static std::function<std::optional<std::int64_t>()> probe;
    return probe;
}

std::optional<std::int64_t> volumeAvailableBytes() {
    namespace fs = std::filesystem;
    fs::path folder;
    // $XDG_CACHE_HOME counts only when it is an absolute path; a relative value falls back to
    // ~/.cache exactly like an unset one.
    if (auto cache = platform::Environment::get("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute()) {
        folder = *cache;
    } else {
        folder = platform::Paths::homeDirectory() / ".cache";
    }
    std::error_code error;
    // When exists reports an error rather than a plain absence, error stays set and the check
    // below returns nothing instead of probing the temporary folder.
    if (!fs::exists(folder, error)) folder = platform::Paths::temporaryDirectory();
    struct statvfs stats {};
    if (error || statvfs(folder.c_str(), &stats) != 0) return std::nullopt;
    // f_bavail counts the blocks free to unprivileged users and f_frsize gives their size; both
    // are widened to 64 bits before the product.
    return static_cast<std::int64_t>(stats.f_bavail) * static_cast<std::int64_t>(stats.f_frsize);
}

}  // namespace

std::string rawValue(LFM3AudioBackend backend) { return backend == LFM3AudioBackend::coreML ? "coreml" : "coreai"; }

std::optional<LFM3AudioBackend> lfm3AudioBackend(const std::string& rawValue) {
    if (rawValue == "coreml") return LFM3AudioBackend::coreML;
    if (rawValue == "coreai") return LFM3AudioBackend::coreAI;
    return std::nullopt;
}

const std::vector<LFM3AudioBackend>& allLFM3AudioBackends() {
    static const std::vector<LFM3AudioBackend> all = {LFM3AudioBackend::coreML, LFM3AudioBackend::coreAI};
    return all;
}

const std::set<int>& LFM3AudioConfig::deferredPrefillRows() {
    static const std::set<int> rows = {13, 16};
    return rows;
}

const std::vector<int>& LFM3AudioConfig::offlineEncoderTokens() {
    static const std::vector<int> tokens = {96, 375};
    return tokens;
}

const std::set<std::int32_t>& LFM3AudioConfig::Token::placeholders() {
    static const std::set<std::int32_t> ids = {125031, 125032};
    return ids;
}

const std::set<std::int32_t>& LFM3AudioConfig::Token::eos() {
    static const std::set<std::int32_t> ids = {124900, 125014};
    return ids;
}

LFM3AudioConfig::Prompt LFM3AudioConfig::asrPrompt(const std::optional<std::string>& language) {
    const std::string instruction = language ? "Perform ASR in " + *language + "." : std::string("Perform ASR.");
    return {"<|startoftext|><|im_start|>system\n" + instruction + "<|im_end|>\n<|im_start|>user\n",
            "<|im_end|>\n<|im_start|>assistant\n"};
}

std::string LFM3AudioConfig::ttsPrompt(const std::string& text, const std::string& language, const std::string& voice) {
    return "<|startoftext|><|im_start|>system\nPerform TTS in " + language + " using a " + voice +
           " voice.<|im_end|>\n<|im_start|>user\n" + text + "<|im_end|>\n<|im_start|>assistant\n<|audio_start|>";
}

std::vector<std::span<const float>> LFM3AudioConfig::splitLongAudio(std::span<const float> samples, double maxSegment,
                                                                    double singlePass, double search, int sampleRate) {
    const double rate = static_cast<double>(sampleRate);
    const auto toSamples = [rate](double seconds) { return static_cast<std::int64_t>(seconds * rate); };
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n <= toSamples(singlePass)) return {samples};
    const std::int64_t m = toSamples(maxSegment);
    const std::int64_t s = toSamples(search);
    // w is the 20 ms energy window and h is its half; at 16000 Hz they are 320 and 160 samples.
    const std::int64_t w = toSamples(0.02);
    const std::int64_t h = w / 2;
    if (n <= m) return {samples};

    std::vector<std::span<const float>> pieces;
    std::int64_t start = 0;
    // Each pass aims at start + m and searches windows whose first sample lies in [target - s,
    // target - w], so no window reaches past target - 1. The loop continues only while more than m
    // samples remain, which keeps target inside the input.
    while (true) {
        const std::int64_t target = start + m;
        const std::int64_t from = target - s;
        const std::int64_t last = target - w;
        // Callers keep 0.02 s < search ≤ maxSegment; a range that would leave the piece or hold no
        // window is clamped rather than read out of bounds.
        const std::int64_t u = std::max(from, start);
        std::int64_t best = u;
        if (w > 0 && last >= u) {
            double energy = 0.0;
            for (std::int64_t i = u; i < u + w; ++i) {
                const float value = samples[static_cast<std::size_t>(i)];
                energy += static_cast<double>(value * value);
            }
            double bestEnergy = energy;
            // Slides the window one sample at a time, adding the entering square and removing the
            // leaving one; strict < keeps the earliest of equal minima.
            for (std::int64_t p = u + 1; p <= last; ++p) {
                const float entering = samples[static_cast<std::size_t>(p + w - 1)];
                const float leaving = samples[static_cast<std::size_t>(p - 1)];
                energy += static_cast<double>(entering * entering) - static_cast<double>(leaving * leaving);
                if (energy < bestEnergy) {
                    bestEnergy = energy;
                    best = p;
                }
            }
        }
        // The cut falls at the middle of the quietest window. With m 480000, s 80000 and w 320, a
        // quietest window starting at 450000 cuts at 450160. start + 1 keeps every piece
        // non-empty.
        const std::int64_t cut = std::max(best + h, start + 1);
        pieces.push_back(samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(cut - start)));
        start = cut;
        // Stops once the rest fits in one segment; that rest becomes the final piece.
        if (n - cut <= m) break;
    }
    pieces.push_back(samples.subspan(static_cast<std::size_t>(start)));
    return pieces;
}

std::optional<std::int64_t> LFM3AudioConfig::freeDiskBytes() {
    {
        std::lock_guard lock(probeMutex);
        if (probeOverride()) return probeOverride()();
    }
    return volumeAvailableBytes();
}

void LFM3AudioConfig::setFreeDiskBytesProbe(std::function<std::optional<std::int64_t>()> probe) {
    std::lock_guard lock(probeMutex);
    probeOverride() = std::move(probe);
}

}  // namespace murmel
