#pragma once
// The harmonic excitation of the bucketed Kokoro decoder, computed on the CPU: from the predicted pitch
// curve a 24 kHz harmonic-plus-noise waveform (nine harmonics, a learned linear mix, tanh), and from the
// waveform its 22-row short-time spectrum (11 magnitude rows, 11 phase rows) through a learned Fourier
// basis. Immutable; every operation is a pure function, safe from any number of threads.
#include <filesystem>
#include <span>
#include <vector>

namespace murmel {

class KokoroAneV3NativeSource {
public:
    struct Parameters {
        std::vector<float> linearWeights;  // 9: weight of harmonic h at h − 1
        float linearBias = 0;
        std::vector<float> realBasis;  // 11 × 20 row-major: bin k over one 20-sample frame
        std::vector<float> imagBasis;  // same layout, imaginary part
    };

    static constexpr int sampleRate = 24000;
    static constexpr int samplesPerFrame = 300;  // per F0 value
    static constexpr int maxFrames = 4000;
    static constexpr int bins = 11;
    static constexpr int frameLength = 20;
    static constexpr int hop = 5;

    // Reads "native-source.json" ("linear_weights", "linear_bias", "real_basis", "imag_basis"). Throws the
    // file's and the JSON decoder's errors unchanged, and KokoroAneV3Error::invalidInput
    // "Invalid native source parameters" for wrong counts or a non-finite number.
    explicit KokoroAneV3NativeSource(const std::filesystem::path& parametersURL);
    // Validates as above.
    explicit KokoroAneV3NativeSource(Parameters parameters);

    const Parameters& parameters() const noexcept { return parameters_; }

    // 300 samples per F0 value (Hz, one per frame), at 24 kHz. Throws invalidInput
    // "Expected 1...4000 finite F0 frames".
    std::vector<float> waveform(std::span<const float> f0) const;
    // 22 × F values row-major (rows 0…10 magnitudes of bins 0…10, rows 11…21 their phases), F = ⌊n / 5⌋ + 1
    // for n samples. Throws invalidInput "Expected finite nonempty waveform".
    std::vector<float> spectrum(std::span<const float> waveform) const;

private:
    Parameters parameters_;
};

}  // namespace murmel
