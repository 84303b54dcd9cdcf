#pragma once
// The feature names of a loaded Mimi decoder, found once from its description: the audio output and,
// for every streaming state input, the output that carries its next value (same name first, otherwise
// an output of the same shape in the canonical state order).
#include "Platform/PrintableError.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class MLModel;
struct MLModelDescription;
}  // namespace platform

namespace murmel {

struct PocketTtsMimiKeys {
    struct StatePair {
        std::string input;
        std::string output;
        bool operator==(const StatePair&) const = default;
    };

    class DiscoveryError : public platform::RuntimeError {
    public:
        enum class Code { unmatchedStateInput, missingAudioOutput };
        // "PocketTTS Mimi decoder: no output of shape [a, b] for state input '<name>'".
        static DiscoveryError unmatchedStateInput(std::string name, std::vector<std::int64_t> shape);
        // "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output".
        static DiscoveryError missingAudioOutput();

        Code code() const noexcept { return code_; }
        const std::string& name() const noexcept { return name_; }
        const std::vector<std::int64_t>& shape() const noexcept { return shape_; }

    private:
        DiscoveryError(Code code, std::string name, std::vector<std::int64_t> shape, const std::string& description);
        Code code_;
        std::string name_;
        std::vector<std::int64_t> shape_;
    };

    std::string audioOutput;                                      // the [1, 1, 1920] output
    std::vector<StatePair> stateMapping;                          // in canonical state order
    std::map<std::string, std::vector<std::int64_t>> stateShapes; // every multi-array input but "latent"

    bool operator==(const PocketTtsMimiKeys&) const = default;

    // The 24 state names in the order that fixes `stateMapping`.
    static const std::array<const char*, 24>& canonicalStateOrder();

    // Reads only the description; throws DiscoveryError. Of several [1, 1, 1920] outputs the first by
    // name is the audio and the others are state candidates.
    static PocketTtsMimiKeys discover(const platform::MLModel& model);
    static PocketTtsMimiKeys discover(const platform::MLModelDescription& description);
};

}  // namespace murmel
