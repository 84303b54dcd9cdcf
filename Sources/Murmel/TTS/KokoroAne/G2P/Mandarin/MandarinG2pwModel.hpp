#pragma once
// The g2pW polyphone model: a BERT-style encoder reads the sentence and a classifier scores every label
// of the polyphone catalogue for one target character, restricted to its candidate readings. One
// prediction per decided character; the model, tokenizer and catalogue are fixed at creation, and every
// call keeps its arrays in its own locals, so calls from several threads never mix.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
enum class MLMultiArrayDataType : std::int32_t;
}  // namespace platform

namespace murmel {

class MandarinG2pwModel {
public:
    enum class Feature { inputIds, attentionMask, tokenTypeIds, phonemeMask, charIds, positionIds, probs };
    // "input_ids", "attention_mask", "token_type_ids", "phoneme_mask", "char_ids", "position_ids", "probs".
    static const char* rawValue(Feature feature);
    static std::optional<Feature> featureFromRawValue(const std::string& rawValue);
    // Every feature but `probs`, in declaration order.
    static const std::vector<Feature>& inputs();

    class InferenceError : public platform::RuntimeError {
    public:
        enum class Code { missingOutput, shapeMismatch, signatureMismatch };
        // "g2pW model output '" + name + "' is missing"
        static InferenceError missingOutput(const std::string& name);
        // "g2pW shape mismatch: " + detail
        static InferenceError shapeMismatch(const std::string& detail);
        // "g2pW model signature mismatch: " + detail
        static InferenceError signatureMismatch(const std::string& detail);
        Code code() const noexcept { return code_; }
        const std::string& detail() const noexcept { return detail_; }

    private:
        InferenceError(Code code, std::string detail, const std::string& description)
            : platform::RuntimeError(description), code_(code), detail_(std::move(detail)) {}
        Code code_;
        std::string detail_;
    };

    // Checks the model against the catalogue (validate); a token length the model declares replaces
    // `maxLength` (512 in the store; must be at least 2). Throws InferenceError (signatureMismatch).
    MandarinG2pwModel(std::shared_ptr<const platform::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int maxLength = MandarinBertTokenizer::defaultMaxLength);

    // The chosen label for each decidable position of `targets` in `chars` (the sentence's characters).
    // Positions out of range, cut off by the tokenizer or unknown to the catalogue are missing. Throws
    // the prediction's error (the results gathered so far are dropped).
    std::map<std::ptrdiff_t, std::string> disambiguate(const std::vector<std::string>& chars,
                                                       const std::vector<std::ptrdiff_t>& targets) const;

    // A contiguous array of `shape` holding `values`; throws shapeMismatch when the counts differ.
    static std::shared_ptr<platform::MLMultiArray> makeArray(const std::vector<float>& values, const std::vector<std::int64_t>& shape,
                                                             platform::MLMultiArrayDataType dataType);
    static std::shared_ptr<platform::MLMultiArray> makeArray(const std::vector<std::int32_t>& values,
                                                             const std::vector<std::int64_t>& shape,
                                                             platform::MLMultiArrayDataType dataType);
    // labelCount zeros with 1.0 at each candidate index in range.
    static std::vector<float> phonemeMask(const std::vector<std::ptrdiff_t>& candidates, std::size_t labelCount);
    // Every element as a 32-bit float, in storage order.
    static std::vector<float> flatten(const platform::MLMultiArray& array);
    // Throws signatureMismatch for a missing input or output or a label count other than the
    // catalogue's; returns the token length that "input_ids" declares, if any.
    static std::optional<int> validate(const platform::MLModel& model, std::size_t labelCount);

    int maxLength() const noexcept { return maxLength_; }
    const MandarinBertTokenizer& tokenizer() const noexcept { return tokenizer_; }
    const MandarinPolyphoneCatalog& catalog() const noexcept { return catalog_; }

private:
    struct SentenceInputs;
    std::vector<float> runOne(const SentenceInputs& sentence, const std::vector<float>& phonemeMask, std::int64_t charId,
                              std::int64_t targetPosition) const;

    std::shared_ptr<const platform::MLModel> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    int maxLength_;
};

}  // namespace murmel
