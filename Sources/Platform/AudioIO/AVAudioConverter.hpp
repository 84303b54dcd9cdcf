#pragma once
// Converts PCM audio between formats: sample type, interleaving, channel count and sample rate. Input is
// pulled through a callback, so one converter can run over a whole stream and keep its resampling state
// between calls. Rates are converted with libsoxr.
//
// Channel mapping: many channels to one is their average; one channel to many copies it to each; equal
// counts map one to one; other counts keep the first channels and leave the rest silent.
#include "Platform/AudioIO/AVAudioFormat.hpp"
#include "Platform/DomainError.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class AVAudioPCMBuffer;

enum class AVAudioConverterInputStatus { haveData, noDataNow, endOfStream };
enum class AVAudioConverterOutputStatus { haveData, inputRanDry, endOfStream, error };
enum class AVSampleRateConverterAlgorithm { normal, mastering, minimumPhase };

// Rate-converter quality, 0 (fastest) to 127 (best).
struct AVAudioQuality {
    static constexpr int min = 0;
    static constexpr int low = 32;
    static constexpr int medium = 64;
    static constexpr int high = 96;
    static constexpr int max = 127;
};

// Asked for input: `packetCount` frames would be welcome. Sets `status`; with haveData it returns a
// buffer in the converter's input format that stays valid until the callback is asked again.
using AVAudioConverterInputBlock =
    std::function<const AVAudioPCMBuffer*(std::uint32_t packetCount, AVAudioConverterInputStatus& status)>;

class AVAudioConverter {
public:
    static constexpr const char* errorDomain = "AudioConverter";

    // nullptr when either format cannot be converted (not PCM).
    static std::unique_ptr<AVAudioConverter> make(const AVAudioFormat& from, const AVAudioFormat& to);
    ~AVAudioConverter();
    AVAudioConverter(const AVAudioConverter&) = delete;
    AVAudioConverter& operator=(const AVAudioConverter&) = delete;

    const AVAudioFormat& inputFormat() const { return inputFormat_; }
    const AVAudioFormat& outputFormat() const { return outputFormat_; }

    // Settings of the rate converter; they take effect until the first conversion after construction or
    // reset(). Mastering at quality 127 is the best filter (28-bit, linear phase); the default is normal
    // at high quality (20-bit).
    AVSampleRateConverterAlgorithm sampleRateConverterAlgorithm() const { return algorithm_; }
    void setSampleRateConverterAlgorithm(AVSampleRateConverterAlgorithm algorithm) { algorithm_ = algorithm; }
    int sampleRateConverterQuality() const { return quality_; }
    void setSampleRateConverterQuality(int quality);

    // Fills `output` (in the output format) from its frame 0 with as many frames as fit, pulling input
    // as needed. Returns haveData when frames were produced and more may follow; inputRanDry when the
    // callback had no data now and nothing was produced; endOfStream once the input ended and every
    // frame has been returned (output may hold the last frames); error with `error` set when the
    // input or output buffer has the wrong format or the rate converter fails. After the input reported
    // endOfStream the callback is not asked again until reset().
    AVAudioConverterOutputStatus convert(AVAudioPCMBuffer& output, std::optional<DomainError>& error,
                                         const AVAudioConverterInputBlock& inputBlock);

    // Forgets buffered audio and the end of the input, ready for a new stream.
    void reset();

private:
    AVAudioConverter(const AVAudioFormat& from, const AVAudioFormat& to);
    struct State;

    AVAudioFormat inputFormat_;
    AVAudioFormat outputFormat_;
    AVSampleRateConverterAlgorithm algorithm_ = AVSampleRateConverterAlgorithm::normal;
    int quality_ = AVAudioQuality::high;
    std::unique_ptr<State> state_;
};

}  // namespace platform
