#pragma once
// The fixed tables of a PocketTts language pack and its tokenizer.
#include "Murmel/Shared/SentencePieceTokenizer.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace murmel {

struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // latentDim (32) values: the flow LM's start-of-speech latent
    std::vector<float> textEmbedTable;  // rows of embeddingDim (1024) values, one per token id; at least one row
    std::shared_ptr<const SentencePieceTokenizer> tokenizer;
    std::optional<std::vector<float>> bosBeforeVoice;  // 1024 values put before a voice prompt, when shipped
};

}  // namespace murmel
