/*
 * Maps each precision to and from its file-name suffix, and derives an estimator's download
 * variant text and its equality from its kind and precision.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"

namespace murmel {

const char* rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    // Reached only for a value outside the three enumerators, which then reads as "int4".
    return "int4";
}

std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view text) {
    for (const auto quantization : allSupertonic3Quantizations) {
        if (text == rawValue(quantization)) return quantization;
    }
    return std::nullopt;
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind) {
        // The variant is the kind prefix plus the precision's suffix: dynamic(int8) gives
        // "dyn-int8", and aneBucketed(int4) gives "ane-int4".
        case Kind::dynamic: return std::string("dyn-") + rawValue(quantization);
        case Kind::aneBucketed: return std::string("ane-") + rawValue(quantization);
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

bool Supertonic3VectorEstimator::operator==(const Supertonic3VectorEstimator& other) const {
    if (kind != other.kind) return false;
    // The precision is compared only for the two kinds that use it, so two fp16Dynamic values are
    // equal whatever precision they hold.
    return kind == Kind::fp16Dynamic || quantization == other.quantization;
}

}  // namespace murmel
