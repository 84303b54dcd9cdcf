#pragma once
// A speaker's conditioning tensors: the voice-style file as stored ("style_ttl" for the text encoder and
// the vector estimator, "style_dp" for the duration predictor, each with "data", "dims" and "type"), and
// the loaded, flattened form the synthesizer takes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct Supertonic3VoiceStyleData {
    struct Component {
        // The tensor's values nested by dimension, outermost first (three levels).
        std::vector<std::vector<std::vector<float>>> data;
        // The tensor's shape, outermost first.
        std::vector<std::int64_t> dims;
        // A label; required in the file, kept, not interpreted.
        std::string type;
        bool operator==(const Component&) const = default;
    };

    Component styleTtl;  // "style_ttl"
    Component styleDp;   // "style_dp"

    bool operator==(const Supertonic3VoiceStyleData&) const = default;

    // Both components and their three keys are required; other keys are ignored. Numbers are read as
    // 32-bit floats, and one that does not fit one (it would read as infinity) is refused. Throws
    // JSONDecodingError naming what is wrong.
    static Supertonic3VoiceStyleData decode(std::string_view json);
    std::string encode() const;
};

struct Supertonic3VoiceStyle {
    std::string name;                  // the style file's name without folder and extension ("F1")
    std::vector<float> ttlValues;      // "style_ttl" values, row-major (12,800 for [1, 50, 256])
    std::vector<std::int64_t> ttlDims; // "style_ttl" dims as read
    std::vector<float> dpValues;       // "style_dp" values, row-major (128 for [1, 8, 16])
    std::vector<std::int64_t> dpDims;  // "style_dp" dims as read

    bool operator==(const Supertonic3VoiceStyle&) const = default;

    // The accepted shapes: [1, 50, 256] and [1, 8, 16].
    static std::vector<std::int64_t> expectedTtlDims();
    static std::vector<std::int64_t> expectedDpDims();

    // The most bytes a style file of the accepted shapes can take: 64 bytes for each of its 12,928 values
    // (a float's longest decimal form with its separator and the indentation of a pretty-printed file,
    // with room to spare) and 256 KiB for the keys, dims, type labels and keys other than the two.
    static std::uintmax_t maxFileBytes();

    // Reads and checks one voice-style file. Throws Supertonic3Error: voiceStyleLoadFailed (the file
    // cannot be read; it is larger than maxFileBytes(), refused before a byte of it is read; or "decode: "
    // + what is wrong with its JSON), voiceStyleShapeMismatch ("style_ttl" checked first, then
    // "style_dp"). The number of values is not compared with the dims here: the synthesizer's tensor
    // construction refuses a mismatch.
    static Supertonic3VoiceStyle load(const std::filesystem::path& file);
};

}  // namespace murmel
