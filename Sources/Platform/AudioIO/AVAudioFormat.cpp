/*
 * Builds, converts and prints AVAudioFormat values. Both make overloads funnel into the
 * four-argument make, the only caller of the private constructor, so each format it returns has a
 * PCM sample type, a finite positive rate and 1 to 64 channels. streamDescription and the
 * description-based make map between the two representations, and a format made from
 * streamDescription() compares equal to the one it came from.
 */
#include "Platform/AudioIO/AVAudioFormat.hpp"

#include <cmath>
#include <locale>
#include <sstream>

namespace platform {

std::optional<AVAudioFormat> AVAudioFormat::make(AVAudioCommonFormat commonFormat, double sampleRate,
                                                 std::uint32_t channels, bool interleaved) {
    if (commonFormat == AVAudioCommonFormat::otherFormat) return std::nullopt;
    // NaN would slip past `<= 0` alone, since every comparison with NaN is false; isfinite also
    // rejects infinities.
    if (!std::isfinite(sampleRate) || sampleRate <= 0) return std::nullopt;
    if (channels == 0 || channels > maximumChannelCount) return std::nullopt;
    // One channel has no interleaving to speak of; it is always described as non-interleaved.
    return AVAudioFormat(commonFormat, sampleRate, channels, interleaved && channels > 1);
}

std::optional<AVAudioFormat> AVAudioFormat::make(const AudioStreamBasicDescription& d) {
    if (d.formatID != AudioStreamBasicDescription::FormatID::linearPCM) return std::nullopt;
    // Float types need only isFloat, integer types need isSignedInteger too, so unsigned integers
    // and 8-bit or 24-bit samples stay otherFormat and are refused.
    const bool isFloat = (d.formatFlags & AudioStreamBasicDescription::isFloat) != 0;
    const bool isSigned = (d.formatFlags & AudioStreamBasicDescription::isSignedInteger) != 0;
    const bool nonInterleaved = (d.formatFlags & AudioStreamBasicDescription::isNonInterleaved) != 0;
    AVAudioCommonFormat common = AVAudioCommonFormat::otherFormat;
    if (isFloat && d.bitsPerChannel == 32) common = AVAudioCommonFormat::pcmFormatFloat32;
    else if (isFloat && d.bitsPerChannel == 64) common = AVAudioCommonFormat::pcmFormatFloat64;
    else if (!isFloat && isSigned && d.bitsPerChannel == 16) common = AVAudioCommonFormat::pcmFormatInt16;
    else if (!isFloat && isSigned && d.bitsPerChannel == 32) common = AVAudioCommonFormat::pcmFormatInt32;
    if (common == AVAudioCommonFormat::otherFormat || d.channelsPerFrame == 0) return std::nullopt;
    // Packed size of one frame in one buffer: 16-bit stereo gives 2 * 2 = 4 bytes interleaved, 2
    // bytes non-interleaved; any padding makes bytesPerFrame differ and the description is
    // refused.
    const std::uint32_t expectedBytes = d.bitsPerChannel / 8 * (nonInterleaved ? 1 : d.channelsPerFrame);
    if (d.bytesPerFrame != expectedBytes) return std::nullopt;  // only packed layouts
    return make(common, d.sampleRate, d.channelsPerFrame, !nonInterleaved);
}

std::optional<AVAudioFormat> AVAudioFormat::standard(double sampleRate, std::uint32_t channels) {
    return make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, channels, false);
}

// Returns 0 only for otherFormat, which make never produces, so a size computed from any made
// format is nonzero.
std::uint32_t AVAudioFormat::bytesPerSample() const {
    switch (commonFormat_) {
        case AVAudioCommonFormat::pcmFormatFloat32: return 4;
        case AVAudioCommonFormat::pcmFormatFloat64: return 8;
        case AVAudioCommonFormat::pcmFormatInt16: return 2;
        case AVAudioCommonFormat::pcmFormatInt32: return 4;
        case AVAudioCommonFormat::otherFormat: break;
    }
    return 0;
}

AudioStreamBasicDescription AVAudioFormat::streamDescription() const {
    AudioStreamBasicDescription d;
    d.sampleRate = sampleRate_;
    const bool isFloat = commonFormat_ == AVAudioCommonFormat::pcmFormatFloat32 ||
                         commonFormat_ == AVAudioCommonFormat::pcmFormatFloat64;
    d.formatFlags = (isFloat ? AudioStreamBasicDescription::isFloat : AudioStreamBasicDescription::isSignedInteger) |
                    (interleaved_ ? 0u : AudioStreamBasicDescription::isNonInterleaved);
    d.bitsPerChannel = bytesPerSample() * 8;
    d.channelsPerFrame = channelCount_;
    // Counts all channels when interleaved and one otherwise, the same rule the description-based
    // make checks: 2 ch Int32 gives 8 bytes interleaved, 4 deinterleaved.
    d.bytesPerFrame = bytesPerSample() * (interleaved_ ? channelCount_ : 1);
    return d;
}

std::string AVAudioFormat::description() const {
    const char* type = "Other";
    switch (commonFormat_) {
        case AVAudioCommonFormat::pcmFormatFloat32: type = "Float32"; break;
        case AVAudioCommonFormat::pcmFormatFloat64: type = "Float64"; break;
        case AVAudioCommonFormat::pcmFormatInt16: type = "Int16"; break;
        case AVAudioCommonFormat::pcmFormatInt32: type = "Int32"; break;
        case AVAudioCommonFormat::otherFormat: break;
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());  // "24000 Hz" under any process locale
    // The rate uses the stream's default precision, so 44100 prints as "44100" and 22050.5 as
    // "22050.5".
    out << channelCount_ << " ch, " << sampleRate_ << " Hz, " << type << ", "
        << (interleaved_ ? "interleaved" : "deinterleaved");
    return out.str();
}

}  // namespace platform
