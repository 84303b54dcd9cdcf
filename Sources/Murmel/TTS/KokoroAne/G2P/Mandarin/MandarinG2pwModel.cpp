/*
 * Wraps a loaded ML model that picks one reading for a polyphonic character from the sentence
 * around it. The constructor checks the model's declared inputs and outputs against the polyphone
 * catalogue and takes the token length the model declares in place of the argument. disambiguate
 * tokenizes the sentence once into three int32 arrays that every prediction shares. For each
 * target it then adds a candidate mask, a character id and a token position, runs one prediction,
 * and keeps the catalogue label of the best-scoring candidate. Failures surface as InferenceError
 * values that carry a code and a detail string.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"

#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/PrintableError.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace murmel {
namespace {

using platform::MLMultiArrayDataType;

// Formats a shape for error messages: {1, 512} becomes "[1, 512]".
std::string g2pwShapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

template <class T>
std::shared_ptr<platform::MLMultiArray> makeArrayOf(const std::vector<T>& values, const std::vector<std::int64_t>& shape,
                                                    MLMultiArrayDataType dataType) {
    // The element count is the product of the dimensions, so an empty shape expects exactly one
    // value. For example, shape {1, 6} needs six values.
    std::int64_t count = 1;
    for (auto dimension : shape) count *= dimension;
    if (count != static_cast<std::int64_t>(values.size()))
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(count) + " elements for shape " +
                                                               g2pwShapeText(shape) + ", got " + std::to_string(values.size()));
    // An empty shape is stored as a one-element array of shape {1}, which matches the count of 1
    // computed above.
    auto array = platform::MLMultiArray::make(shape.empty() ? std::vector<std::int64_t>{1} : shape, dataType);
    // Raw memcpy is used only when the C++ element type matches the requested array type. Any
    // other pairing goes element by element through setValue as a double.
    if (dataType == MLMultiArrayDataType::float32 && std::is_same_v<T, float>) {
        std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    } else if (dataType == MLMultiArrayDataType::int32 && std::is_same_v<T, std::int32_t>) {
        std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), static_cast<double>(values[i]));
    }
    return array;
}

// The model takes 32-bit ids. A character id or position outside that range raises shapeMismatch
// instead of being truncated into a wrong index.
std::int32_t narrowed(std::int64_t value, const char* what) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw MandarinG2pwModel::InferenceError::shapeMismatch(std::string(what) + " " + std::to_string(value) +
                                                               " does not fit a 32-bit integer");
    return static_cast<std::int32_t>(value);
}

}  // namespace

struct MandarinG2pwModel::SentenceInputs {
    std::shared_ptr<platform::MLMultiArray> inputIds, attentionMask, tokenTypeIds;
};

const char* MandarinG2pwModel::rawValue(Feature feature) {
    switch (feature) {
    case Feature::inputIds: return "input_ids";
    case Feature::attentionMask: return "attention_mask";
    case Feature::tokenTypeIds: return "token_type_ids";
    case Feature::phonemeMask: return "phoneme_mask";
    case Feature::charIds: return "char_ids";
    case Feature::positionIds: return "position_ids";
    case Feature::probs: return "probs";
    }
    // Reached only for a value outside the declared enumerators.
    return "";
}

// Linear search over all seven features; a name that matches none gives nullopt.
std::optional<MandarinG2pwModel::Feature> MandarinG2pwModel::featureFromRawValue(const std::string& value) {
    for (auto feature : {Feature::inputIds, Feature::attentionMask, Feature::tokenTypeIds, Feature::phonemeMask,
                         Feature::charIds, Feature::positionIds, Feature::probs})
        if (value == rawValue(feature)) return feature;
    return std::nullopt;
}

// A function-local static, built once on first use; the C++ language guarantees the initialisation
// is thread-safe.
const std::vector<MandarinG2pwModel::Feature>& MandarinG2pwModel::inputs() {
    static const std::vector<Feature> list{Feature::inputIds, Feature::attentionMask, Feature::tokenTypeIds,
                                           Feature::phonemeMask, Feature::charIds, Feature::positionIds};
    return list;
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(const std::string& name) {
    return InferenceError(Code::missingOutput, name, "g2pW model output '" + name + "' is missing");
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(const std::string& detail) {
    return InferenceError(Code::shapeMismatch, detail, "g2pW shape mismatch: " + detail);
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::signatureMismatch(const std::string& detail) {
    return InferenceError(Code::signatureMismatch, detail, "g2pW model signature mismatch: " + detail);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<const platform::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {
    // Checked before validate, which dereferences the model.
    if (!model_) throw platform::InvalidArgument("MandarinG2pwModel: no model");
    // A token length declared on input_ids overrides the maxLength argument. When nothing usable
    // is declared, the argument stays.
    if (const auto declared = validate(*model_, catalog_.labels().size())) maxLength_ = *declared;
    // One token goes to [CLS] and one to [SEP], so a length below 2 leaves nothing for the
    // sentence.
    if (maxLength_ < 2) throw InferenceError::shapeMismatch("token length " + std::to_string(maxLength_) + " leaves no room for [CLS] and [SEP]");
}

std::optional<int> MandarinG2pwModel::validate(const platform::MLModel& model, std::size_t labelCount) {
    const auto& description = model.modelDescription();
    for (const auto feature : inputs())
        if (!description.inputDescriptionsByName.count(rawValue(feature)))
            throw InferenceError::signatureMismatch(std::string("missing input '") + rawValue(feature) + "'");
    const auto probs = description.outputDescriptionsByName.find(rawValue(Feature::probs));
    if (probs == description.outputDescriptionsByName.end()) throw InferenceError::signatureMismatch("missing output 'probs'");
    // The label count is compared only when probs declares a shape. Its last dimension must equal
    // the number of catalogue labels; for example, a declared {1, N} needs N labels.
    if (probs->second.multiArrayConstraint && !probs->second.multiArrayConstraint->shape.empty()) {
        const auto last = probs->second.multiArrayConstraint->shape.back();
        if (last != static_cast<std::int64_t>(labelCount))
            throw InferenceError::signatureMismatch("model emits " + std::to_string(last) + " labels but POLYPHONIC_CHARS.txt defines " +
                                                    std::to_string(labelCount));
    }
    // at cannot throw here, because the loop above has already thrown if input_ids were missing.
    const auto& ids = description.inputDescriptionsByName.at(rawValue(Feature::inputIds));
    if (ids.multiArrayConstraint && !ids.multiArrayConstraint->shape.empty()) {
        const auto last = ids.multiArrayConstraint->shape.back();
        // Only a positive last dimension that fits an int is returned. A flexible or non-positive
        // dimension such as -1 gives nullopt.
        if (last > 0 && last <= std::numeric_limits<int>::max()) return static_cast<int>(last);
    }
    return std::nullopt;
}

std::map<std::ptrdiff_t, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                                      const std::vector<std::ptrdiff_t>& targets) const {
    std::map<std::ptrdiff_t, std::string> result;
    // With no targets the sentence is never tokenized, and no prediction runs.
    if (targets.empty()) return result;
    // The sentence is encoded once, and its three arrays are reused for every target. Only the
    // mask, char id and position change between predictions.
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    // Batch of one: {1, number of tokens}.
    const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(encoded.inputIds.size())};
    const SentenceInputs sentence{makeArray(encoded.inputIds, shape, MLMultiArrayDataType::int32),
                                  makeArray(encoded.attentionMask, shape, MLMultiArrayDataType::int32),
                                  makeArray(encoded.tokenTypeIds, shape, MLMultiArrayDataType::int32)};
    const std::size_t labelCount = catalog_.labels().size();
    for (const auto p : targets) {
        // Skips positions outside the sentence and characters the tokenizer cut off at maxLength_,
        // because these have no token position.
        if (p < 0 || p >= static_cast<std::ptrdiff_t>(chars.size()) ||
            p >= static_cast<std::ptrdiff_t>(encoded.tokenPositionForChar.size()))
            continue;
        const auto& character = chars[static_cast<std::size_t>(p)];
        const auto candidates = catalog_.candidatesByChar().find(character);
        const auto charIndex = catalog_.charIndex().find(character);
        // Characters without candidates or without a char index get no prediction and stay out of
        // the result.
        if (candidates == catalog_.candidatesByChar().end() || candidates->second.empty() || charIndex == catalog_.charIndex().end())
            continue;
        const auto scores = runOne(sentence, phonemeMask(candidates->second, labelCount), charIndex->second,
                                   encoded.tokenPositionForChar[static_cast<std::size_t>(p)]);
        // Argmax restricted to the catalogue's candidates. The first candidate is the fallback if
        // no candidate index falls inside scores. With strict >, ties keep the earlier candidate.
        // Example: candidates {3, 7} with scores[3] = 0.2 and scores[7] = 0.5 pick 7.
        std::ptrdiff_t best = candidates->second.front();
        float bestScore = -std::numeric_limits<float>::infinity();
        for (const auto c : candidates->second) {
            if (c >= 0 && c < static_cast<std::ptrdiff_t>(scores.size()) && scores[static_cast<std::size_t>(c)] > bestScore) {
                best = c;
                bestScore = scores[static_cast<std::size_t>(c)];
            }
        }
        // A label index without a bopomofo string leaves the position out of the result.
        if (const auto label = catalog_.bopomofo(best)) result[p] = *label;
    }
    return result;
}

std::vector<float> MandarinG2pwModel::runOne(const SentenceInputs& sentence, const std::vector<float>& mask, std::int64_t charId,
                                             std::int64_t targetPosition) const {
    // Three of the six inputs are the shared sentence arrays. The mask has shape {1, labelCount},
    // and char_ids and position_ids each have shape {1}.
    platform::MLFeatureDictionary features{
        {rawValue(Feature::inputIds), platform::MLFeatureValue::withMultiArray(sentence.inputIds)},
        {rawValue(Feature::attentionMask), platform::MLFeatureValue::withMultiArray(sentence.attentionMask)},
        {rawValue(Feature::tokenTypeIds), platform::MLFeatureValue::withMultiArray(sentence.tokenTypeIds)},
        {rawValue(Feature::phonemeMask),
         platform::MLFeatureValue::withMultiArray(makeArray(mask, {1, static_cast<std::int64_t>(mask.size())}, MLMultiArrayDataType::float32))},
        {rawValue(Feature::charIds),
         platform::MLFeatureValue::withMultiArray(makeArray(std::vector<std::int32_t>{narrowed(charId, "char id")}, {1}, MLMultiArrayDataType::int32))},
        {rawValue(Feature::positionIds),
         platform::MLFeatureValue::withMultiArray(
             makeArray(std::vector<std::int32_t>{narrowed(targetPosition, "position")}, {1}, MLMultiArrayDataType::int32))},
    };
    const platform::MLDictionaryFeatureProvider provider(std::move(features));
    const auto output = model_->prediction(provider);
    // A prediction that returns no output and one that lacks a multi-array probs both end in
    // missingOutput.
    const auto probs = output ? output->featureValue(rawValue(Feature::probs)) : std::nullopt;
    if (!probs || probs->type() != platform::MLFeatureType::multiArray || !probs->multiArrayValue())
        throw InferenceError::missingOutput(rawValue(Feature::probs));
    // disambiguate reads index c of the flattened scores as the score of catalogue label c.
    return flatten(*probs->multiArrayValue());
}

std::shared_ptr<platform::MLMultiArray> MandarinG2pwModel::makeArray(const std::vector<float>& values, const std::vector<std::int64_t>& shape,
                                                                     MLMultiArrayDataType dataType) {
    return makeArrayOf(values, shape, dataType);
}

std::shared_ptr<platform::MLMultiArray> MandarinG2pwModel::makeArray(const std::vector<std::int32_t>& values,
                                                                     const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    return makeArrayOf(values, shape, dataType);
}

std::vector<float> MandarinG2pwModel::phonemeMask(const std::vector<std::ptrdiff_t>& candidates, std::size_t labelCount) {
    // One slot per catalogue label. Candidate indices outside 0..labelCount-1 are ignored rather
    // than written.
    std::vector<float> mask(labelCount, 0.0f);
    for (const auto c : candidates)
        if (c >= 0 && static_cast<std::size_t>(c) < labelCount) mask[static_cast<std::size_t>(c)] = 1.0f;
    return mask;
}

std::vector<float> MandarinG2pwModel::flatten(const platform::MLMultiArray& array) { return array.floatValues(); }

}  // namespace murmel
