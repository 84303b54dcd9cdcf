#pragma once
// A caller's numeric setting of a synthesis call (a temperature, a speed, a blend weight), checked before
// any model runs. A setting that cannot work (not a number, infinite, or outside what the engine defines)
// would otherwise run every model and come back as garbage audio reported as success; each engine throws
// its own invalid-argument error with the setting's name and the reason given here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

class SynthesisSetting {
public:
    SynthesisSetting() = delete;

    // The values a setting takes: always finite; above (or at least) `lowest` and below (or at most)
    // `highest` where those are given.
    struct Range {
        std::optional<double> lowest;
        bool lowestIncluded = true;
        std::optional<double> highest;
        bool highestIncluded = true;
    };
    // Any finite value.
    static constexpr Range finite() { return {}; }
    // Finite and > 0.
    static constexpr Range positive() { return {0.0, false, std::nullopt, true}; }
    // Finite and ≥ `lowest`.
    static constexpr Range atLeast(double lowest) { return {lowest, true, std::nullopt, true}; }
    // Finite and < `highest` (or ≤ when `highestIncluded`).
    static constexpr Range below(double highest, bool highestIncluded) { return {std::nullopt, true, highest, highestIncluded}; }
    // Finite, > `lowest` (or ≥ when `lowestIncluded`) and < `highest` (or ≤ when `highestIncluded`).
    static constexpr Range between(double lowest, bool lowestIncluded, double highest, bool highestIncluded) {
        return {lowest, lowestIncluded, highest, highestIncluded};
    }

    // Why `value` is not in `range`, or nothing when it is: the lower bound is tested first (so that a NaN
    // reads "must be > 0, got nan" where there is one), then the upper bound, then finiteness
    // ("must be finite, got inf"). Numbers are written in their shortest round-trip form, whatever the
    // process locale says.
    static std::optional<std::string> whyNot(float value, const Range& range);
    // The same for an integer setting (a count of steps, a top-k).
    static std::optional<std::string> whyNot(std::int64_t value, const Range& range);

    // Throws makeError(name, reason) when `value` is not in `range`; makeError returns the engine's error.
    template <class Value, class MakeError>
    static void require(std::string_view name, Value value, const Range& range, MakeError&& makeError) {
        if (auto reason = whyNot(value, range)) throw makeError(std::string(name), std::move(*reason));
    }
};

}  // namespace murmel
