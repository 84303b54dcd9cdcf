/*
 * Reads, writes and checks the model's JSON configuration. metadataFields, the `integers` array in
 * decode() and the `values` array in encode() run in parallel, in the struct's declaration order,
 * with index 1 as the one float field. decode() renames every key to camel case, looks up each
 * field, checks its type and range, then calls validate(). validate() checks ranges first, then
 * derived sizes computed in 64 bits or through product(), which reports overflow as −1.
 */
#include "Murmel/Diarizer/LSEEND/LSEENDMetadata.hpp"

#include "Murmel/Diarizer/LSEEND/LSEENDError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace murmel {

namespace {

struct Field {
    const char* name;       // the field name, as written in lower camel case
    const char* snakeName;  // the key encoding writes
};

// Order matters: decode() and encode() index their arrays by position in this table.
constexpr Field metadataFields[] = {
    {"chunkSize", "chunk_size"},       {"frameDurationSeconds", "frame_duration_seconds"},
    {"maxSpeakers", "max_speakers"},   {"sampleRate", "sample_rate"},
    {"maxNspks", "max_nspks"},         {"hopLength", "hop_length"},
    {"winLength", "win_length"},       {"nMels", "n_mels"},
    {"contextSize", "context_size"},   {"subsampling", "subsampling"},
    {"convDelay", "conv_delay"},       {"nUnits", "n_units"},
    {"nHeads", "n_heads"},             {"encNLayers", "enc_n_layers"},
    {"decNLayers", "dec_n_layers"},    {"convKernelSize", "conv_kernel_size"},
};

// snake_case to lowerCamelCase: the words after the first capitalised (first letter upper, the rest
// lower); leading and trailing underscores kept; a key without an inner underscore is left as it is.
std::string camelFromSnake(const std::string& key) {
    // Examples: "chunk_size" becomes "chunkSize", "_n_mels_" becomes "_nMels_", "CHUNK_SIZE"
    // becomes "CHUNKSize" (the first word is left untouched), "subsampling" stays as it is, and an
    // all-underscore key is returned unchanged.
    const auto first = key.find_first_not_of('_');
    if (first == std::string::npos) return key;
    const auto last = key.find_last_not_of('_');
    const std::string core = key.substr(first, last - first + 1);
    if (core.find('_') == std::string::npos) return key;
    std::string out = key.substr(0, first);
    bool firstWord = true;
    std::size_t at = 0;
    while (at <= core.size()) {
        const auto end = std::min(core.find('_', at), core.size());
        std::string word = core.substr(at, end - at);
        if (!word.empty()) {
            if (!firstWord) {
                for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            }
            out += word;
            firstWord = false;
        }
        at = end + 1;
    }
    return out + key.substr(last + 1);
}

std::int64_t product(std::initializer_list<std::int64_t> values) {
    std::int64_t result = 1;
    for (const auto v : values) {
        // Returns −1 as soon as the running product would pass INT32_MAX. For 70000 × 70000, 70000
        // > 2147483647 / 70000 = 30678, so the result is −1. A zero factor makes the product 0.
        if (v != 0 && result > std::numeric_limits<std::int32_t>::max() / v) return -1;
        result *= v;
    }
    return result;
}

}  // namespace

int LSEENDMetadata::melFrames() const {
    // Example: chunkSize 10, subsampling 10 and contextSize 7 give 9 × 10 + 14 + 1 = 105 frames.
    return (chunkSize - 1) * subsampling + 2 * contextSize + 1;
}

int LSEENDMetadata::nFFT() const {
    if (winLength <= 0) return 0;
    int n = 1;
    while (n < winLength) n *= 2;
    return n;
}

int LSEENDMetadata::headDim() const { return nHeads == 0 ? 0 : nUnits / nHeads; }

LSEENDMetadata LSEENDMetadata::decode(std::string_view json) {
    const auto parsed = platform::parseJSONOrDiscarded(json);
    if (!parsed.is_object()) throw LSEENDError::initializationFailed("The model's `config` is not a JSON object");
    std::map<std::string, const nlohmann::json*> byField;
    // Snake-case and camel-case spellings map to the same field. If both appear, the key met later
    // in the object's iteration wins.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) byField[camelFromSnake(it.key())] = &it.value();
    LSEENDMetadata m;
    // The null entry sits at the position of frameDurationSeconds, which is read as a float.
    int* integers[] = {&m.chunkSize,   nullptr,       &m.maxSpeakers, &m.sampleRate, &m.maxNspks,   &m.hopLength,
                       &m.winLength,   &m.nMels,      &m.contextSize, &m.subsampling, &m.convDelay, &m.nUnits,
                       &m.nHeads,      &m.encNLayers, &m.decNLayers,  &m.convKernelSize};
    for (std::size_t i = 0; i < std::size(metadataFields); ++i) {
        const auto found = byField.find(metadataFields[i].name);
        if (found == byField.end()) {
            throw LSEENDError::initializationFailed(std::string("The model's `config` has no value for ") +
                                                    metadataFields[i].snakeName);
        }
        const auto& value = *found->second;
        const auto wrongType = [&](const char* expected) {
            return LSEENDError::initializationFailed(std::string("The model's `config` value of ") + metadataFields[i].snakeName +
                                                     " is not " + expected);
        };
        if (!integers[i]) {
            if (!value.is_number()) throw wrongType("a number");
            m.frameDurationSeconds = value.get<float>();
            continue;
        }
        if (!value.is_number_integer()) throw wrongType("an integer");
        // Unsigned values above INT_MAX become empty and are refused below; all others are read as
        // 64-bit and range-checked.
        const auto wide = value.is_number_unsigned() ? (value.get<std::uint64_t>() > std::numeric_limits<int>::max()
                                                            ? std::optional<std::int64_t>{}
                                                            : std::optional<std::int64_t>{value.get<std::int64_t>()})
                                                     : std::optional<std::int64_t>{value.get<std::int64_t>()};
        if (!wide || *wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max()) {
            throw wrongType("a 32-bit integer");
        }
        *integers[i] = static_cast<int>(*wide);
    }
    m.validate();
    return m;
}

std::string LSEENDMetadata::encode() const {
    // The ordered JSON keeps insertion order, so keys come out in table order.
    nlohmann::ordered_json json;
    // The 0 at index 1 only keeps positions aligned; frameDurationSeconds is written in its place.
    const int values[] = {chunkSize, 0,      maxSpeakers, sampleRate, maxNspks,   hopLength, winLength,  nMels,
                          contextSize, subsampling, convDelay, nUnits, nHeads, encNLayers, decNLayers, convKernelSize};
    for (std::size_t i = 0; i < std::size(metadataFields); ++i) {
        if (i == 1) {
            json[metadataFields[i].snakeName] = frameDurationSeconds;
        } else {
            json[metadataFields[i].snakeName] = values[i];
        }
    }
    return platform::dumpJSON(json);
}

void LSEENDMetadata::validate() const {
    const auto fail = [](const std::string& what) {
        throw LSEENDError::initializationFailed("Invalid LS-EEND configuration: " + what);
    };
    const std::pair<const char*, int> positives[] = {
        {"chunk_size", chunkSize},   {"max_speakers", maxSpeakers}, {"sample_rate", sampleRate},
        {"max_nspks", maxNspks},     {"hop_length", hopLength},     {"win_length", winLength},
        {"n_mels", nMels},           {"subsampling", subsampling},  {"n_units", nUnits},
        {"n_heads", nHeads},         {"enc_n_layers", encNLayers},  {"dec_n_layers", decNLayers},
        {"conv_kernel_size", convKernelSize}};
    for (const auto& [name, value] : positives) {
        if (value < 1) fail(std::string(name) + " is " + std::to_string(value) + ", expected at least 1");
    }
    // Each check throws, so only the first failing value is reported.
    if (contextSize < 0) fail("context_size is " + std::to_string(contextSize) + ", expected at least 0");
    if (convDelay < 0) fail("conv_delay is " + std::to_string(convDelay) + ", expected at least 0");
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
        fail("frame_duration_seconds is " + fixedDecimal(frameDurationSeconds, 6) + ", expected a positive number");
    }
    if (nUnits < nHeads) fail("n_units " + std::to_string(nUnits) + " is smaller than n_heads " + std::to_string(nHeads));
    if (winLength > (1 << 24)) fail("win_length " + std::to_string(winLength) + " is too large");
    // Example: with subsampling 10, contextSize 4 fails (2 × 4 + 1 = 9 < 10), while 5 passes (11).
    if (2 * static_cast<std::int64_t>(contextSize) + 1 < subsampling) {
        fail("context_size " + std::to_string(contextSize) + " leaves a negative context around chunks of subsampling " +
             std::to_string(subsampling));
    }
    const std::int64_t hd = headDim();
    // The checked sizes are: melFrames, the audio chunk length, head-dimension products, the probs
    // array, the mask length (chunkSize + convDelay), and a bound on the flush sample count.
    // winLength bounds nFFT / 2 there, because nFFT < 2 × winLength.
    const std::int64_t sizes[] = {
        product({chunkSize - 1, subsampling}) < 0 ? -1 : product({chunkSize - 1, subsampling}) + 2 * std::int64_t{contextSize} + 1,
        product({chunkSize, subsampling, hopLength}),
        product({encNLayers, nHeads, hd, hd}),
        product({decNLayers, maxNspks, nHeads, hd, hd}),
        product({encNLayers, convKernelSize, nUnits}),
        product({nUnits, 2, convDelay}),
        product({chunkSize, maxSpeakers}),
        std::int64_t{chunkSize} + convDelay,
        product({std::int64_t{hopLength}, std::int64_t{convDelay} * subsampling + contextSize}) < 0
            ? -1
            : std::int64_t{hopLength} * (std::int64_t{convDelay} * subsampling + contextSize) + winLength,
    };
    for (const auto size : sizes) {
        if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) fail("a derived size exceeds 32-bit integers");
    }
    // The first size above is melFrames() computed in 64 bits, so by here the int result of
    // melFrames() cannot overflow.
    if (product({melFrames(), nMels}) < 0) fail("a derived size exceeds 32-bit integers");
}

}  // namespace murmel
