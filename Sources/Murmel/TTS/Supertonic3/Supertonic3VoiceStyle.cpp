/*
 * Decodes and encodes voice-style JSON and loads one file into the flat form the synthesizer
 * takes. decode() parses the root object and builds both components through
 * supertonic3StyleComponent, which requires an object with a three-level array of finite floats,
 * integer dims and a type string. encode() writes the same layout back. load() reads the file
 * under a byte bound, decodes it, compares both shapes with the expected ones and flattens the
 * data row-major. Read and decode errors are rethrown as Supertonic3Error carrying the file path.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include "Murmel/Shared/JSONFields.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Shared/BoundedFileRead.hpp"

#include <cmath>

namespace murmel {
namespace {

using Supertonic3StyleJson = jsonfields::Json;

// Walks the nesting outermost first; a non-array at either of the two outer levels throws a type
// mismatch naming "data". An empty outer array gives an empty result, and the shape check in
// load() then refuses it through the dims.
std::vector<std::vector<std::vector<float>>> supertonic3StyleData(const Supertonic3StyleJson& value) {
    constexpr const char* key = "data";
    if (!value.is_array()) throw JSONDecodingError::typeMismatch(key, "an array of arrays of arrays of numbers");
    std::vector<std::vector<std::vector<float>>> outer;
    outer.reserve(value.size());
    for (const auto& middle : value) {
        if (!middle.is_array()) throw JSONDecodingError::typeMismatch(key, "an array of arrays of arrays of numbers");
        auto& rows = outer.emplace_back();
        rows.reserve(middle.size());
        for (const auto& inner : middle) {
            auto values = jsonfields::floats(inner, key);
            for (const float v : values) {
                // A number beyond single precision would reach the models as infinity.
                if (!std::isfinite(v)) throw JSONDecodingError::typeMismatch(key, "numbers within single precision");
            }
            rows.push_back(std::move(values));
        }
    }
    return outer;
}

// The object check runs before "data" is read, so a component that is not an object is reported
// under its own key rather than under "data".
Supertonic3VoiceStyleData::Component supertonic3StyleComponent(const Supertonic3StyleJson& root, const char* key) {
    const auto& object = jsonfields::required(root, key);
    if (!object.is_object()) throw JSONDecodingError::typeMismatch(key, "an object");
    Supertonic3VoiceStyleData::Component component;
    component.data = supertonic3StyleData(jsonfields::required(object, "data"));
    const auto& dims = jsonfields::required(object, "dims");
    if (!dims.is_array()) throw JSONDecodingError::typeMismatch("dims", "an array of integers");
    for (const auto& dim : dims) component.dims.push_back(jsonfields::integer(dim, "dims"));
    component.type = jsonfields::string(jsonfields::required(object, "type"), "type");
    return component;
}

Supertonic3StyleJson supertonic3StyleComponentJson(const Supertonic3VoiceStyleData::Component& component) {
    Supertonic3StyleJson data = Supertonic3StyleJson::array();
    for (const auto& middle : component.data) {
        Supertonic3StyleJson rows = Supertonic3StyleJson::array();
        for (const auto& inner : middle) rows.push_back(jsonfields::floatList(inner));
        data.push_back(std::move(rows));
    }
    Supertonic3StyleJson object;
    object["data"] = std::move(data);
    object["dims"] = component.dims;
    object["type"] = component.type;
    return object;
}

// Concatenates the innermost rows in order, which gives row-major values. The product of the dims
// only sizes the reservation: a negative dim or one above 2^24 turns reserving off, and a product
// above 2^26 values is not reserved. The values themselves come from the data alone, whatever the
// dims say.
std::vector<float> supertonic3Flattened(const Supertonic3VoiceStyleData::Component& component) {
    std::size_t reserve = 1;
    bool plausible = !component.dims.empty();
    for (const auto dim : component.dims) {
        if (dim < 0 || dim > (std::int64_t{1} << 24)) plausible = false;
        else reserve *= static_cast<std::size_t>(dim);
    }
    std::vector<float> values;
    if (plausible && reserve <= (std::size_t{1} << 26)) values.reserve(reserve);
    for (const auto& middle : component.data) {
        for (const auto& inner : middle) values.insert(values.end(), inner.begin(), inner.end());
    }
    return values;
}

}  // namespace

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view json) {
    const auto root = jsonfields::parseObject(json);
    Supertonic3VoiceStyleData data;
    data.styleTtl = supertonic3StyleComponent(root, "style_ttl");
    data.styleDp = supertonic3StyleComponent(root, "style_dp");
    return data;
}

std::string Supertonic3VoiceStyleData::encode() const {
    Supertonic3StyleJson root;
    root["style_ttl"] = supertonic3StyleComponentJson(styleTtl);
    root["style_dp"] = supertonic3StyleComponentJson(styleDp);
    return root.dump();
}

std::vector<std::int64_t> Supertonic3VoiceStyle::expectedTtlDims() {
    return {1, Supertonic3Constants::ttlStyleTokens, Supertonic3Constants::ttlStyleDim};
}

std::vector<std::int64_t> Supertonic3VoiceStyle::expectedDpDims() {
    return {1, Supertonic3Constants::dpStyleTokens, Supertonic3Constants::dpStyleDim};
}

// For [1, 50, 256] and [1, 8, 16] the counts are 12,800 and 128, so the bound is 12,928 * 64 +
// 262,144 = 1,089,536 bytes.
std::uintmax_t Supertonic3VoiceStyle::maxFileBytes() {
    std::uintmax_t values = 0;
    for (const auto& dims : {expectedTtlDims(), expectedDpDims()}) {
        std::uintmax_t count = 1;
        for (const auto dim : dims) count *= static_cast<std::uintmax_t>(dim);
        values += count;
    }
    return values * 64 + 256 * 1024;
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
    std::string bytes;
    try {
        bytes = BoundedFileRead::read(file, maxFileBytes(), "a voice style");
    } catch (const BoundedFileRead::Error& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), error.what());
    }
    Supertonic3VoiceStyleData data;
    // Only JSONDecodingError is translated here; the text gets a "decode: " prefix so it can be
    // told apart from a read failure.
    try {
        data = Supertonic3VoiceStyleData::decode(bytes);
    } catch (const JSONDecodingError& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + error.what());
    }
    // The shapes are compared only after a full decode, style_ttl before style_dp, so one file
    // reports at most its first mismatch.
    if (data.styleTtl.dims != expectedTtlDims()) {
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", expectedTtlDims(), data.styleTtl.dims);
    }
    if (data.styleDp.dims != expectedDpDims()) {
        throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", expectedDpDims(), data.styleDp.dims);
    }
    Supertonic3VoiceStyle style;
    // stem() drops the folder and the last extension, so voice_styles/F1.json gives "F1".
    style.name = file.stem().string();
    style.ttlValues = supertonic3Flattened(data.styleTtl);
    style.ttlDims = data.styleTtl.dims;
    style.dpValues = supertonic3Flattened(data.styleDp);
    style.dpDims = data.styleDp.dims;
    return style;
}

}  // namespace murmel
