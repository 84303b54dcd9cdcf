// Flow decoding with seeded noise and the small numeric steps around it.
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsArrayReading.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr int flowLatentDim = PocketTtsConstants::latentDim;

const AppLogger& flowLogger() {
    static const AppLogger logger("PocketTtsSynthesizer");
    return logger;
}

// Copies count floats from values into a new float32 array of the given shape; count must not
// exceed the shape's element count, and each caller here passes flowLatentDim for a shape of
// exactly that many elements.
PocketTtsSynthesizer::Array flowArrayOf(MLMultiArray::Shape shape, const float* values, std::size_t count) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    std::memcpy(array->data<float>(), values, count * sizeof(float));
    return array;
}

// Only a lower bound: a vector with more than flowLatentDim values passes, and callers then copy
// just its first flowLatentDim.
void flowRequireLatent(const std::vector<float>& values, const std::string& what) {
    if (values.size() < static_cast<std::size_t>(flowLatentDim)) {
        throw PocketTTSError::processingFailed(what + " has " + std::to_string(values.size()) + " values, expected " +
                                               std::to_string(flowLatentDim));
    }
}

}  // namespace

std::vector<float> PocketTtsSynthesizer::flowDecode(const MLMultiArray& transformerOut, float temperature,
                                                    const platform::MLModel& model, SeededRNG& rng) {
    // The noise drawn from rng, with temperature handed to fillGaussian, is sent as latent_init
    // beside the flattened transformer output.
    float noise[flowLatentDim];
    rng.fillGaussian(noise, flowLatentDim, temperature);
    platform::MLFeatureDictionary features;
    features["transformer_out"] = reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim);
    features["latent_init"] = flowArrayOf({1, flowLatentDim}, noise, flowLatentDim);
    const auto outputs = model.prediction(platform::MLDictionaryFeatureProvider(std::move(features)), platform::MLPredictionOptions{});
    // The output is looked up by name first; without latent_final, the first name featureNames
    // yields is used, and with no names an empty name is looked up, so the check below throws
    // unless that gives an array.
    static const std::string finalName = "latent_final";
    std::string_view name = finalName;
    auto value = outputs->featureValue(finalName);
    std::string other;
    if (!value) {
        const auto names = outputs->featureNames();
        other = names.empty() ? std::string() : *names.begin();
        name = other;
        value = outputs->featureValue(other);
    }
    if (!value || !value->multiArrayValue()) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    std::vector<float> latent(flowLatentDim);
    // Both branches read flowLatentDim floats; they differ only in the error label, which names
    // the output actually used.
    if (name == "latent_final") {
        PocketTtsArrayReading::readFloats(*value->multiArrayValue(), latent.size(), latent.data(), "Fused flow decoder latent_final output");
    } else {
        PocketTtsArrayReading::readFloats(*value->multiArrayValue(), latent.size(), latent.data(),
                                          "Fused flow decoder " + other + " output");
    }
    return latent;
}

PocketTtsSynthesizer::Array PocketTtsSynthesizer::reshapeToFlat(const MLMultiArray& array, int dim) {
    // Copies the first dim floats of array into a new [1, dim] float32 array; readFloats gets the
    // label for its errors.
    auto flat = MLMultiArray::make({1, dim}, MLMultiArrayDataType::float32);
    PocketTtsArrayReading::readFloats(array, static_cast<std::size_t>(dim), flat->data<float>(), "PocketTTS transformer output");
    return flat;
}

std::vector<std::vector<float>> PocketTtsSynthesizer::embedTokens(const std::vector<std::int64_t>& ids,
                                                                  const PocketTtsConstantsBundle& constants) {
    constexpr auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
    // Integer division drops any trailing partial row, so a table holding 2.5 rows of floats
    // counts as 2 rows.
    const auto rows = static_cast<std::int64_t>(constants.textEmbedTable.size() / width);
    std::vector<std::vector<float>> embeddings;
    if (ids.empty()) return embeddings;
    // The loader refuses such a table; a bundle made otherwise must not clamp to row -1.
    if (rows == 0) throw PocketTTSError::processingFailed("PocketTTS text embedding table has no rows");
    embeddings.reserve(ids.size());
    for (const std::int64_t id : ids) {
        std::int64_t row = id;
        // Out-of-range ids are clamped, not rejected, with one warning each: with 4 rows, id -3
        // reads row 0 and id 9 reads row 3.
        if (id < 0 || id >= rows) {
            flowLogger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) + "), clamping");
            row = std::clamp<std::int64_t>(id, 0, rows - 1);
        }
        const auto start = constants.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * width);
        embeddings.emplace_back(start, start + static_cast<std::ptrdiff_t>(width));
    }
    return embeddings;
}

PocketTtsSynthesizer::Array PocketTtsSynthesizer::createSequenceFromLatent(const std::vector<float>& latent) {
    flowRequireLatent(latent, "PocketTTS latent");
    // Shape [1, 1, flowLatentDim] is a sequence of one step; only the first flowLatentDim values
    // of latent are used.
    return flowArrayOf({1, 1, flowLatentDim}, latent.data(), flowLatentDim);
}

PocketTtsSynthesizer::Array PocketTtsSynthesizer::createNaNSequence() {
    auto array = MLMultiArray::make({1, 1, flowLatentDim}, MLMultiArrayDataType::float32);
    // Every element gets the same float built from that bit pattern by std::bit_cast, so the value
    // does not depend on any float literal or arithmetic.
    std::fill_n(array->data<float>(), flowLatentDim, std::bit_cast<float>(0x7FC00000u));
    return array;
}

PocketTtsSynthesizer::Array PocketTtsSynthesizer::createBosEmbedding(const std::vector<float>& embedding) {
    flowRequireLatent(embedding, "PocketTTS bos_emb");
    return flowArrayOf({flowLatentDim}, embedding.data(), flowLatentDim);
}

std::int64_t PocketTtsSynthesizer::estimateMaxFrames(std::string_view text) {
    // Words are runs of characters other than the space character, so repeated spaces add no
    // words, while tabs and newlines count as part of a word.
    std::int64_t words = 0;
    bool inWord = false;
    for (const char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    // Two words are added before scaling by 12.5 and the product is truncated: "hello world" gives
    // (2 + 2) * 12.5 = 50, one word gives 37.5 cut to 37, and empty text gives 25.
    return static_cast<std::int64_t>((static_cast<double>(words) + 2.0) * 12.5);
}

void PocketTtsSynthesizer::validateGenerationCompleted(std::int64_t generatedFrameLimit, std::int64_t cachePosition,
                                                       std::optional<std::int64_t> eosStep, std::int64_t framesAfterEos,
                                                       std::int64_t cacheLen) {
    // The check applies only when the frame limit equals the cache space left, with negative space
    // counted as 0; a limit that differs from it returns at once.
    const std::int64_t remaining = cacheLen - cachePosition;
    if (std::max<std::int64_t>(remaining, 0) != generatedFrameLimit) return;
    // When the cache bounds the limit, generation must have reached EOS with its trailing frames
    // inside it: with limit 100 and 3 frames after EOS, EOS at step 97 passes and at step 98
    // throws.
    if (eosStep && *eosStep + framesAfterEos <= generatedFrameLimit) return;
    throw PocketTTSError::processingFailed("PocketTTS generation exhausted the KV cache before completing the text: "
                                           "conditioning ended at position " +
                                           std::to_string(cachePosition) + ", capacity " + std::to_string(cacheLen));
}

}  // namespace murmel
