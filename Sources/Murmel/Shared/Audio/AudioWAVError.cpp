/*
 * Builds AudioWAVError values with a readable message, keeping the offending value as payload and
 * 0 in the other field.
 */
#include "Murmel/Shared/Audio/AudioWAVError.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"

namespace murmel {

AudioWAVError AudioWAVError::invalidSampleRate(double sampleRate) {
    return AudioWAVError(Code::invalidSampleRate,
                         "A WAV file cannot have a sample rate of " + shortestDecimal(sampleRate) + " Hz", sampleRate, 0);
}

AudioWAVError AudioWAVError::dataTooLarge(std::uint64_t sampleCount) {
    return AudioWAVError(Code::dataTooLarge,
                         "Audio of " + std::to_string(sampleCount) + " samples is too long for one WAV file", 0,
                         sampleCount);
}

}  // namespace murmel
