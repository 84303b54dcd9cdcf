#pragma once
// The generation behind one streaming synthesis: for every text chunk a fresh key/value cache from the
// voice and the chunk's text, then one flow-LM step, one flow decoding and one Mimi step per frame until
// the end of speech and its tail (or the chunk's frame budget). The Mimi state and the noise generator
// run on across chunks, so the audio continues seamlessly. It is handed everything it needs when it is
// built and never looks at the model store.
#include "Murmel/Shared/UpdateStream.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsAudioFrame.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace murmel {

class PocketTtsStreamingGenerator {
public:
    using Model = std::shared_ptr<const platform::MLModel>;

    struct Configuration {
        std::shared_ptr<const PocketTtsConstantsBundle> constants;  // shared with the store, never changed
        PocketTtsVoiceData voiceData;
        std::vector<PocketTtsSynthesizer::TextChunk> chunks;
        Model condModel;         // "cond_step": one conditioning row per prediction
        Model condPrefillModel;  // the batched prefill model, or condModel again
        bool useCondPrefill = false;
        Model stepModel;         // flow-LM step
        Model flowModel;         // fused flow decoder
        Model mimiModel;         // Mimi decoder
        PocketTtsLayerKeys condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        PocketTtsLayerKeys flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        PocketTtsSynthesizer::MimiState mimiState;  // the decoder's initial state
        PocketTtsSynthesizer::Array bosEmb;         // float32 [32]
        SeededRNG rng{0};
        float temperature = 0.7f;  // resolved
        PocketTtsLanguage language = PocketTtsLanguage::english;
    };

    // Every model must be present (std::invalid_argument otherwise).
    explicit PocketTtsStreamingGenerator(Configuration configuration);

    // The chunk and frame loops: yields every frame into `continuation` and ends it, normally after the
    // last chunk or once `cancellation` is set (checked before a chunk's frames and after every frame,
    // the end-of-generation check skipped), or with the first error of any step. Throws nothing.
    void generate(const UpdateStream<PocketTtsAudioFrame>::Continuation& continuation,
                  const platform::CancellationToken& cancellation);

private:
    void generateChunk(std::size_t index, const UpdateStream<PocketTtsAudioFrame>::Continuation& continuation,
                       const platform::CancellationToken& cancellation);

    Configuration c_;
    std::int64_t chunkCount_ = 0;
};

}  // namespace murmel
