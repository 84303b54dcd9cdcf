// The English Nemotron model folder's "metadata.json" reader (NemotronStreamingConfig::fromFile).
//
// Property: a file is refused with the parser's error or ASRError (processingFailed, only for a document
// that is not an object), or read; every field of a read configuration is either its fallback value or
// the whole number (or list of whole numbers) the document gives for its key; the geometry check of the
// chunk pipeline never fails.
#include "FuzzSupport.hpp"

#include "Murmel/ASR/Streaming/NemotronStreamingConfig.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

using namespace murmel;

namespace {

// `value` is a JSON number whose whole value is `number`.
bool wholeNumber(const nlohmann::json& value, std::int64_t number) {
    // A number stored as unsigned but larger than INT64_MAX cannot equal any int64 field, so it is
    // refused before get<std::int64_t> would wrap it.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX) && value.get<std::int64_t>() == number;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>() == number;
    // A float counts only when it holds a whole value exactly: 16000.0 matches a field of 16000,
    // while 16000.5 matches nothing.
    return value.is_number_float() && value.get<double>() == static_cast<double>(number);
}

void expectField(const nlohmann::json& document, const char* key, std::int64_t field, std::int64_t fallback) {
    const auto found = document.find(key);
    // A field equal to its fallback passes whatever the document holds for its key, including a
    // missing key or a value of another type.
    if (field == fallback) return;
    // Any other value must come from the document: for example, a field of 8000 passes against
    // "sample_rate": 8000 or 8000.0, and fails when the key is absent.
    FUZZ_EXPECT(found != document.end() && wholeNumber(*found, field),
                std::string(key) + " is neither its fallback nor the document's whole number");
}

void expectShape(const nlohmann::json& document, const char* key, const std::vector<std::int64_t>& field,
                 const std::vector<std::int64_t>& fallback) {
    const auto found = document.find(key);
    // As with a single field, a list equal to its fallback passes without looking at the document.
    if (field == fallback) return;
    // Otherwise the key must hold an array of exactly the field's length, and each element must
    // then be the same whole number at the same index.
    FUZZ_EXPECT(found != document.end() && found->is_array() && found->size() == field.size(),
                std::string(key) + " is neither its fallback nor the document's list");
    for (std::size_t i = 0; i < field.size(); ++i) {
        FUZZ_EXPECT(wholeNumber((*found)[i], field[i]), std::string(key) + " differs from the document's list");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Logging is silenced once, before the first input, so that runs do not spend time writing
    // logs.
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each input goes into a fresh folder, so the reader sees only this input's bytes.
    const auto file = fuzz::freshFolder("nemotron-metadata") / "metadata.json";
    fuzz::writeFile(file, text);
    std::optional<NemotronStreamingConfig> config;
    try {
        config = NemotronStreamingConfig::fromFile(file);
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const ASRError& error) {
        FUZZ_EXPECT(error.code() == ASRError::Code::processingFailed, std::string("refused with ") + error.what());
        // The text is parsed again without throwing; unparseable text comes back discarded, so an
        // ASRError for it also fails the check below.
        const auto document = platform::parseJSONOrDiscarded(text);
        FUZZ_EXPECT(!document.is_discarded() && !document.is_object(), "an object was refused as not an object");
        return 0;
    }
    const auto document = platform::parseJSON(text);
    // A configuration that was read must come from a JSON object.
    FUZZ_EXPECT(document.is_object(), "a document that is not an object was read");
    // Each field is compared against the same fallback configuration the reader uses for keys it
    // cannot use.
    const auto fallback = NemotronStreamingConfig::fallback();
    expectField(document, "sample_rate", config->sampleRate, fallback.sampleRate);
    expectField(document, "mel_features", config->melFeatures, fallback.melFeatures);
    expectField(document, "chunk_mel_frames", config->chunkMelFrames, fallback.chunkMelFrames);
    expectField(document, "chunk_ms", config->chunkMs, fallback.chunkMs);
    expectField(document, "pre_encode_cache", config->preEncodeCache, fallback.preEncodeCache);
    expectField(document, "total_mel_frames", config->totalMelFrames, fallback.totalMelFrames);
    expectField(document, "vocab_size", config->vocabSize, fallback.vocabSize);
    expectField(document, "blank_idx", config->blankIdx, fallback.blankIdx);
    expectField(document, "encoder_dim", config->encoderDim, fallback.encoderDim);
    expectField(document, "decoder_hidden", config->decoderHidden, fallback.decoderHidden);
    expectField(document, "decoder_layers", config->decoderLayers, fallback.decoderLayers);
    expectShape(document, "cache_channel_shape", config->cacheChannelShape, fallback.cacheChannelShape);
    expectShape(document, "cache_time_shape", config->cacheTimeShape, fallback.cacheTimeShape);
    (void)config->geometryProblem();
    return 0;
}
