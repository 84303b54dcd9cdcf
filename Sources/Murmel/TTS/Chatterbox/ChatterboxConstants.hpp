#pragma once
// The Chatterbox multilingual engine's dimensions, token ids, buckets, default sampling settings and
// language lists, and the model dimensions that tests may shrink.
#include <set>
#include <string>

namespace murmel {

struct ChatterboxConstants {
    static constexpr int sampleRate = 24000;          // Hz of every output
    static constexpr int samplesPerMelFrame = 480;    // vocoder samples per mel frame
    static constexpr int prefillLength = 256;         // positions of the prefill window
    static constexpr int maxContext = 1024;           // positions of the decode context and of the key/value state
    static constexpr int hiddenSize = 1024;           // width of every embedding row
    static constexpr int layerCount = 30;             // layers of the key/value state
    static constexpr int kvHeads = 16;                // key/value heads per layer
    static constexpr int headDim = 64;                // values per head and position
    static constexpr int condLength = 34;             // conditioning rows of the shipped voice
    static constexpr int textVocabSize = 2454;        // text token ids
    static constexpr int startTextToken = 255;
    static constexpr int stopTextToken = 0;
    static constexpr int startSpeechToken = 6561;
    static constexpr int stopSpeechToken = 6562;
    static constexpr int speechVocabSize = 6561;      // ids below it are speech tokens
    static constexpr int outputVocabSize = 8194;      // logits per guidance row
    static constexpr int flowTokenBucket = 500;       // flow input tokens (prompt and generated together)
    static constexpr int melFrameBucket = 1000;       // mel frames of the flow and vocoder arrays
    static constexpr int hiftHarmonics = 9;           // rows of the vocoder's phase and noise inputs
    static constexpr float cfgWeight = 0.5f;
    static constexpr float temperature = 0.8f;
    static constexpr float repetitionPenalty = 2.0f;
    static constexpr float minP = 0.05f;
    static constexpr float topP = 1.0f;               // 1 switches nucleus filtering off
    static constexpr int maxNewTokens = 1000;         // most tokens sampled in one call

    // "ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr".
    static const std::set<std::string>& supportedLanguages();
    // "zh", "ja", "he", "ko", "ru": need language-specific text preparation this engine lacks; rejected
    // like any other code outside supportedLanguages (which alone takes part in checks).
    static const std::set<std::string>& unsupportedLanguages();
    static constexpr const char* defaultLanguage = "en";
    // The model set always loads its one voice file, whatever this says.
    static constexpr const char* defaultVoice = "default";
};

// The sizes of the loaded models and tables that the loop and the checks depend on. The defaults are the
// shipped models'; smaller values serve small test models of the same structure.
struct ChatterboxModelDimensions {
    int hiddenSize = ChatterboxConstants::hiddenSize;   // columns of every table and of condEmb
    int layerCount = ChatterboxConstants::layerCount;   // key/value state layers of the decode model
    int kvHeads = ChatterboxConstants::kvHeads;
    int headDim = ChatterboxConstants::headDim;
    int textEmbRows = ChatterboxConstants::textVocabSize;      // at least this many rows of "text_emb"
    int speechEmbRows = ChatterboxConstants::outputVocabSize;  // of "speech_emb"
    int textPosRows = ChatterboxConstants::prefillLength;      // of "text_pos_emb"
    int speechPosRows = ChatterboxConstants::maxContext;       // of "speech_pos_emb"

    // Values per layer of the key and value caches: 2 guidance rows x heads x maxContext x headDim.
    long long layerElements() const noexcept {
        return 2LL * kvHeads * ChatterboxConstants::maxContext * headDim;
    }
};

}  // namespace murmel
