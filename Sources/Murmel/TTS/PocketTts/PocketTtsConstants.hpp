#pragma once
// The fixed numbers of the PocketTts engine. Sizes that tests shrink (layer counts, cache lengths) are
// construction parameters elsewhere, with these values as their defaults.
#include <cstdint>

namespace murmel::PocketTtsConstants {

inline constexpr int audioSampleRate = 24000;           // Hz, every synthesised sample
inline constexpr int samplesPerFrame = 1920;            // samples per generated frame (80 ms, 12.5 frames/s)
inline constexpr int latentDim = 32;                    // values of one latent frame and of "bos_emb"
inline constexpr int transformerDim = 1024;             // width of the flow language model's hidden state
inline constexpr int embeddingDim = 1024;               // width of one text-embedding row and "bos_before_voice"
inline constexpr int vocabSize = 4001;                  // SentencePiece text vocabulary
inline constexpr int numLsdSteps = 8;                   // flow-decoder steps per frame (inside the fused model)
inline constexpr int condPrefillMaxTokens = 256;        // conditioning rows per prefill prediction
inline constexpr float temperature = 0.7f;              // default sampling temperature
inline constexpr float eosThreshold = -4.0f;            // a logit above this marks the end of speech
inline constexpr int shortTextWordThreshold = 5;        // fewer words than this count as a short text
inline constexpr int shortTextPadFrames = 3;            // frames after end of speech for a short text
inline constexpr int longTextExtraFrames = 1;           // frames after end of speech for a longer text
inline constexpr int extraFramesAfterDetection = 2;     // further frames once end of speech is detected
inline constexpr int preferredTokensPerChunk = 50;      // preferred text tokens per chunk
inline constexpr int maxTokensPerChunk = 512;           // upper bound of text tokens per chunk
inline constexpr int kvCacheMaxLen = 512;               // positions of the flow language model's KV cache
inline constexpr int voicePromptLength = 125;           // frames in a voice prompt
inline constexpr const char* defaultVoice = "alba";     // voice used when the caller names none
inline constexpr const char* defaultModelsSubdirectory = "Models";

// Heads and values per head of one cache position (16 x 64 = transformerDim).
inline constexpr int kvHeads = 16;
inline constexpr int kvHeadDim = 64;

}  // namespace murmel::PocketTtsConstants
