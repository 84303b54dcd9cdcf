#pragma once
// Which vector-estimator model the store downloads and runs: one flexible-length model of a weight
// precision ("dynamic"), three fixed-length bucket models of a precision for the Neural Engine
// ("aneBucketed", buckets 128, 256 and 512 latent steps), or the half-precision flexible model at the
// repository root ("fp16Dynamic").
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

// Weight precision of the vector-estimator variants; the raw value is the file-name suffix.
enum class Supertonic3Quantization { int8, int6, int4 };
inline constexpr std::array<Supertonic3Quantization, 3> allSupertonic3Quantizations = {
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};
// "int8", "int6", "int4".
const char* rawValue(Supertonic3Quantization quantization);
// Exactly one of the raw values (case-sensitive); nothing for any other text.
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view rawValue);

struct Supertonic3VectorEstimator {
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    Kind kind = Kind::aneBucketed;
    // The precision of `dynamic` and `aneBucketed`; not part of `fp16Dynamic` (ignored there).
    Supertonic3Quantization quantization = Supertonic3Quantization::int4;

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int4}; }
    // aneBucketed(int4).
    static Supertonic3VectorEstimator defaultOption() { return aneBucketed(Supertonic3Quantization::int4); }

    // "dyn-" + precision, "ane-" + precision, or nothing for fp16Dynamic: the variant text of the
    // repository's required-file list.
    std::optional<std::string> downloadVariant() const;

    // Same case and, for the two cases with a precision, the same precision.
    bool operator==(const Supertonic3VectorEstimator& other) const;
};

}  // namespace murmel
