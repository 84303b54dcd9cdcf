#pragma once
// Inputs AudioWAV cannot represent in a WAV file.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace murmel {

class AudioWAVError : public platform::RuntimeError {
public:
    enum class Code {
        invalidSampleRate,  // payload: the rate; not finite, below 1 Hz, or twice it beyond 32 bits
        dataTooLarge,       // payload: the sample count; the file's 32-bit size fields cannot hold it
    };

    static AudioWAVError invalidSampleRate(double sampleRate);
    static AudioWAVError dataTooLarge(std::uint64_t sampleCount);

    Code code() const noexcept { return code_; }
    double sampleRate() const noexcept { return sampleRate_; }
    std::uint64_t sampleCount() const noexcept { return sampleCount_; }

private:
    AudioWAVError(Code code, const std::string& description, double sampleRate, std::uint64_t sampleCount)
        : platform::RuntimeError(description), code_(code), sampleRate_(sampleRate), sampleCount_(sampleCount) {}

    Code code_;
    double sampleRate_;
    std::uint64_t sampleCount_;
};

}  // namespace murmel
