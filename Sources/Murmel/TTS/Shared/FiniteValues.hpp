#pragma once
// What a synthesis engine loads and what it hands back holds numbers only: a table read from a file is
// refused at load when it is empty or holds a value that is not finite (naming the file), and audio a
// stage produced is refused when a sample is not finite (naming the stage), so neither ends as silence
// or garbage reported as success. Each engine throws its own error with the description given here.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace murmel {

class FiniteValues {
public:
    FiniteValues() = delete;

    // The position of the first value that is not finite, or nothing.
    static std::optional<std::size_t> firstNonFinite(std::span<const float> values);

    // Why values cannot be used, or nothing: "holds nan at 3 of 32 values" (`unit` names what they are).
    static std::optional<std::string> valuesFault(std::span<const float> values, const char* unit = "values");
    // The same, and "is empty" for a table without values.
    static std::optional<std::string> tableFault(std::span<const float> values, const char* unit = "values");
    // Why audio cannot be handed back, or nothing: "returned a non-finite sample (nan at 17 of 2400)".
    static std::optional<std::string> audioFault(std::span<const float> samples);

    // Throws makeError(file, fault) when the table from `file` is empty or not finite.
    template <class MakeError>
    static void requireTable(std::span<const float> values, std::string_view file, MakeError&& makeError) {
        if (auto fault = tableFault(values)) throw makeError(std::string(file), std::move(*fault));
    }
    // Throws makeError(file, fault) when a value from `file` is not finite (an empty list passes).
    template <class MakeError>
    static void requireValues(std::span<const float> values, std::string_view file, MakeError&& makeError) {
        if (auto fault = valuesFault(values)) throw makeError(std::string(file), std::move(*fault));
    }
    // Throws makeError(stage, fault) when a sample the stage made is not finite.
    template <class MakeError>
    static void requireAudio(std::span<const float> samples, std::string_view stage, MakeError&& makeError) {
        if (auto fault = audioFault(samples)) throw makeError(std::string(stage), std::move(*fault));
    }
};

}  // namespace murmel
