/*
 * Gives recognised words speakers by running the diarizer on its own thread while the
 * transcription runs, then turning the diarizer's 10 ms probability matrix into one speaker index
 * per word. speakers averages every 8 diarizer frames into one encoder frame and uses align to cut
 * or pad the result to the encoder's frame count. dropShortSpeakers then zeros speakers that are
 * rarely active, and each word takes the strongest active speaker nearest its start. Every matrix
 * is frame-major with speakerCount values per frame. The audio and the cancellation token are
 * shared between the two threads.
 */
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"

#include "Murmel/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include "Platform/Net/Clock.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

namespace murmel {

namespace {

// Each matrix helper calls this first, because the speaker count is the divisor that turns a value
// count into a frame count.
void requireSpeakers(int speakers) {
    if (speakers < 1) throw platform::InvalidArgument("a speaker matrix needs at least one speaker per frame");
}

double secondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Each 10 ms frame is 160 samples at 16 kHz, and 8 frames make one encoder frame, rounded up. For
// example, 16000 samples give 100 frames and (100 + 7) / 8 = 13; 159 samples give 0.
int NemotronTranscribeLiteSpeakers::encoderFrames(std::size_t sampleCount) {
    return static_cast<int>((sampleCount / 160 + 7) / 8);
}

// A negative targetFrames counts as 0 and gives an empty result. A trailing partial frame is
// ignored. For example, with 8 speakers, 3 frames and a target of 5, frames 0–2 are copied and
// frame 2 is appended twice more.
std::vector<float> NemotronTranscribeLiteSpeakers::align(std::span<const float> matrix, int speakers, int targetFrames) {
    requireSpeakers(speakers);
    const std::size_t k = static_cast<std::size_t>(speakers);
    const std::size_t target = static_cast<std::size_t>(std::max(targetFrames, 0));
    const std::size_t frames = matrix.size() / k;
    if (frames == 0) return std::vector<float>(target * k, 0.0f);
    if (frames >= target) return std::vector<float>(matrix.begin(), matrix.begin() + static_cast<std::ptrdiff_t>(target * k));
    std::vector<float> out(matrix.begin(), matrix.begin() + static_cast<std::ptrdiff_t>(frames * k));
    out.reserve(target * k);
    // The last complete frame, which is the one repeated as padding.
    const auto last = matrix.subspan((frames - 1) * k, k);
    for (std::size_t f = frames; f < target; ++f) out.insert(out.end(), last.begin(), last.end());
    return out;
}

// The matrix is taken by value, so the caller's copy is untouched. Activity is counted per speaker
// column over all frames. With minFrames 25, a speaker active in 24 frames has its whole column
// zeroed, including its values below the threshold. A minFrames of 0 or less zeros nothing.
std::vector<float> NemotronTranscribeLiteSpeakers::dropShortSpeakers(std::vector<float> matrix, int speakers,
                                                                     float threshold, int minFrames) {
    requireSpeakers(speakers);
    const std::size_t k = static_cast<std::size_t>(speakers);
    const std::size_t frames = matrix.size() / k;
    if (frames == 0) return matrix;
    for (std::size_t s = 0; s < k; ++s) {
        int active = 0;
        for (std::size_t f = 0; f < frames; ++f) active += matrix[f * k + s] > threshold ? 1 : 0;
        if (active >= minFrames) continue;
        for (std::size_t f = 0; f < frames; ++f) matrix[f * k + s] = 0.0f;
    }
    return matrix;
}

std::vector<int> NemotronTranscribeLiteSpeakers::speakers(const std::vector<NemotronTranscribeLiteWord>& words,
                                                          std::span<const float> probabilities, int diarizerFrames,
                                                          int encoderFrames, int speakers) {
    requireSpeakers(speakers);
    const std::size_t k = static_cast<std::size_t>(speakers);
    // Pool the 10 ms frames by 8 (the last group only over the frames that exist).
    const std::size_t available = std::min(static_cast<std::size_t>(std::max(diarizerFrames, 0)), probabilities.size() / k);
    // Ceiling division: 20 frames give 3 groups, and the last group averages frames 16–19 over 4.
    // The divisor last − first is never 0, because first < available.
    const std::size_t groups = (available + framesPerEncoderFrame - 1) / framesPerEncoderFrame;
    std::vector<float> pooled(groups * k, 0.0f);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * framesPerEncoderFrame;
        const std::size_t last = std::min(first + framesPerEncoderFrame, available);
        for (std::size_t s = 0; s < k; ++s) {
            float sum = 0.0f;
            for (std::size_t f = first; f < last; ++f) sum += probabilities[f * k + s];
            pooled[g * k + s] = sum / static_cast<float>(last - first);
        }
    }
    // align runs first, so short speakers are counted over exactly the encoder frames the words
    // are placed on.
    const auto matrix =
        dropShortSpeakers(align(pooled, speakers, encoderFrames), speakers, activityThreshold, minSpeakerFrames);
    const std::size_t frames = matrix.size() / k;
    std::vector<int> result;
    result.reserve(words.size());
    // align pads an empty matrix with zeros, so no frames remain only when encoderFrames is 0 or
    // less.
    if (frames == 0) {
        result.assign(words.size(), 0);
        return result;
    }
    // Returns the speaker with the highest value above the threshold, or −1 when none is active.
    // On a tie the lower index wins, because only a strictly greater value replaces it.
    const auto activeIn = [&](std::size_t frame) -> int {
        int best = -1;
        for (std::size_t s = 0; s < k; ++s) {
            const float value = matrix[frame * k + s];
            if (value > activityThreshold && (best < 0 || value > matrix[frame * k + static_cast<std::size_t>(best)])) {
                best = static_cast<int>(s);
            }
        }
        return best;
    };
    // Starting at 0 means words before the first successful match get speaker 0. After that, a
    // word with no active speaker in reach inherits the previous word's speaker.
    int previous = 0;
    for (const auto& word : words) {
        // The start in encoder frames: 1.0 s gives 12.5, so frame 12. Negative starts clamp to
        // frame 0, and starts at or beyond the last frame clamp to it.
        const double position = word.start / encoderFrameSeconds;
        std::size_t frame = frames - 1;
        if (position < static_cast<double>(frames - 1)) frame = position > 0 ? static_cast<std::size_t>(position) : 0;
        int chosen = -1;
        // The search widens one step at a time and checks the earlier frame before the later one
        // at each distance, stopping at the first hit. For example, from frame 12 with nothing
        // active until distance 3, frame 9 is checked before frame 15.
        for (int d = 0; d <= searchFrames && chosen < 0; ++d) {
            const auto offset = static_cast<std::size_t>(d);
            // The guard keeps the unsigned subtraction from wrapping below frame 0.
            if (frame >= offset) chosen = activeIn(frame - offset);
            if (chosen < 0 && d > 0 && frame + offset < frames) chosen = activeIn(frame + offset);
        }
        previous = chosen >= 0 ? chosen : previous;
        result.push_back(previous);
    }
    return result;
}

NemotronTranscribeLiteResult NemotronTranscribeLiteSpeakers::transcribeWithSpeakers(std::span<const float> audio,
                                                                                     const Transcribe& transcribe,
                                                                                     const Diarize& diarize) {
    // totalSeconds uses the platform clock, while the diarizer times itself with steady_clock.
    const auto clock = platform::Clock::current();
    const auto start = clock->now();
    const platform::CancellationToken cancellation;
    // diarize is captured by reference and the audio span by value; both refer to the caller's
    // objects. Each exit path below waits for the task, so those objects outlive it.
    auto diarization = std::async(std::launch::async, [&diarize, audio, cancellation] { return diarize(audio, cancellation); });
    NemotronTranscribeLiteResult result;
    // On a transcription failure, the diarization is cancelled and waited for before rethrowing,
    // so its thread stops using the audio first. wait does not rethrow a diarizer error, so the
    // transcription's error is the one thrown.
    try {
        result = transcribe(audio);
    } catch (...) {
        cancellation.cancel();
        diarization.wait();
        throw;
    }
    // get rethrows an exception from the diarizer.
    const Diarization speakers = diarization.get();
    // Gives one label per word, in word order, which the indexed loop below relies on.
    const auto labels = NemotronTranscribeLiteSpeakers::speakers(result.words, speakers.probabilities,
                                                                 speakers.frameCount, encoderFrames(audio.size()),
                                                                 speakerCount);
    for (std::size_t i = 0; i < result.words.size(); ++i) result.words[i].speaker = labels[i];
    // This is the diarizer's own elapsed time, while totalSeconds spans both jobs from the shared
    // start.
    result.timings.diarizerSeconds = speakers.seconds;
    result.timings.totalSeconds = secondsBetween(start, clock->now());
    return result;
}

// The models are loaded on every call, so seconds includes any download and the load as well as
// the processing.
NemotronTranscribeLiteSpeakers::Diarization NemotronTranscribeLiteSpeakers::diarize(
    std::span<const float> audio, platform::MLComputeUnits computeUnits, const platform::CancellationToken& cancellation,
    const std::optional<std::filesystem::path>& cacheDirectory) {
    const auto start = std::chrono::steady_clock::now();
    const auto config = Nemotron3Config::offline();
    auto models = Nemotron3Models::loadFromHuggingFace(config, cacheDirectory, computeUnits);
    Nemotron3Diarizer diarizer(config, std::move(models));
    auto result = diarizer.processComplete(audio, std::nullopt, cancellation);
    Diarization diarization;
    diarization.probabilities = std::move(result.probabilities);
    diarization.frameCount = result.frameCount;
    diarization.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return diarization;
}

}  // namespace murmel
