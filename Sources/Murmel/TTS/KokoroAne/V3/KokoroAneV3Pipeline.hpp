#pragma once
// The bucketed Kokoro generation's acoustic chain: one object that owns the models of one verified asset
// root (seven stage models with flexible lengths, fixed-length text encoders and decoders, and a
// generator) and the CPU harmonic source, and turns one phoneme chunk (token ids, a 256-value style, a
// speed) into 24 kHz audio. Each model lives beside its package as a compiled folder, made from the
// package once and reused; a compiled-only model is never deleted. One synthesis runs at a time (the
// object's lock is held for the whole of it); any number of threads may call.
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace murmel {

class KokoroAneV3Pipeline {
public:
    struct Result {
        std::vector<float> samples;                    // 24000 Hz, exactly 600 × acousticFrames, all finite
        std::int64_t acousticFrames = 0;               // T, the sum of predictedDurations: 2 to 2000
        std::vector<std::int32_t> predictedDurations;  // frames per token id, each at least 1
        std::map<std::string, double> timings;         // milliseconds by model key, plus "NativeSource"
        bool usedFastVocoder = false;                  // generator path (true) or Noise–Vocoder–Tail (false)
    };

    static constexpr int sampleRate = 24000;
    static constexpr int samplesPerFrame = 600;  // audio samples per acoustic frame
    static constexpr int maxFrames = 2000;
    static constexpr int minTokens = 2;
    static constexpr int maxTokens = 512;
    static constexpr int maxTokenId = 177;
    static constexpr int styleLength = 256;  // timbre half (128) then prosody half (128)
    static constexpr int hiddenWidth = 768;  // channels of the text encoder's "bert_dur"

    // Loads "native-source.json" of `fastDirectory`, finds the buckets ("KokoroAlbert_<B>" in the fast
    // folder, "KokoroDecoderPre_<D>" in the decoder folder) and opens every model (openModel). Throws the
    // source's errors, the listing's filesystem_error, KokoroAneV3Error::missingModel "Static buckets"
    // when a bucket list is empty, and openModel's errors.
    KokoroAneV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                        const std::filesystem::path& decoderDirectory);
    KokoroAneV3Pipeline(const KokoroAneV3Pipeline&) = delete;
    KokoroAneV3Pipeline& operator=(const KokoroAneV3Pipeline&) = delete;

    // One chunk: `inputIds` 2 to 512 ids in 0…177; `style` 256 finite floats (timbre half first);
    // `speed` finite, in [2⁻²⁴, 65504]. Throws KokoroAneV3Error::invalidInput "Expected 2...512 valid
    // tokens, finite 256-value style and positive speed", the chain's KokoroAneV3Error values, the
    // models' errors unchanged, and platform::CancellationError when `cancellation` is set before a
    // prediction. A failure leaves the pipeline usable.
    Result synthesize(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed,
                      const platform::CancellationToken& cancellation = {});

    const std::vector<std::int64_t>& albertBuckets() const noexcept { return albertBuckets_; }
    const std::vector<std::int64_t>& decoderBuckets() const noexcept { return decoderBuckets_; }
    const KokoroAneV3NativeSource& source() const noexcept { return source_; }
    // The loaded model under a key ("Albert", "Albert_32", "Decoder_120", "SourceGenerator", …), or null.
    std::shared_ptr<platform::MLModel> model(const std::string& key) const;
    // Every key, sorted.
    std::vector<std::string> modelKeys() const;

    // The ascending, distinct numbers after `prefix` of the ".mlpackage" and ".mlmodelc" entries (an
    // optional sign allowed; anything else after the prefix is skipped).
    static std::vector<std::int64_t> buckets(const std::vector<std::filesystem::path>& entries, const std::string& prefix);
    // Opens `name` from `folder`: the compiled folder "<name>.mlmodelc" when it is complete and loads;
    // otherwise compiled from "<name>.mlpackage" into a staging copy moved into place (a folder another
    // process moved there first is loaded instead), then loaded. A compiled folder that does not load is
    // removed only when the package is there to make it again; without one its load error is thrown and
    // the folder stays. Throws KokoroAneV3Error::missingModel(name) when there is neither, and the
    // compiler's, the file system's and the loader's errors.
    static std::shared_ptr<platform::MLModel> openModel(const std::filesystem::path& folder, const std::string& name,
                                                        platform::MLComputeUnits units, bool lowPrecision);
    // A new row-major half-precision array: `array` (half precision, rank 2 or 3, first dimension 1,
    // any strides) with its last axis cut to `length` or padded with zeros. Throws invalidInput "Invalid
    // resize shape" for another array or a length below 1.
    static KokoroAneV3Arrays::Pointer resizeTime(const platform::MLMultiArray& array, std::int64_t length);

private:
    using Timings = std::map<std::string, double>;
    using Inputs = std::map<std::string, KokoroAneV3Arrays::Pointer>;

    Result run(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed,
               const platform::CancellationToken& cancellation);
    std::shared_ptr<platform::MLFeatureProvider> predict(const std::string& key, Inputs inputs, Timings& timings,
                                                         const platform::CancellationToken& cancellation);

    std::map<std::string, std::shared_ptr<platform::MLModel>> models_;
    std::vector<std::int64_t> albertBuckets_;
    std::vector<std::int64_t> decoderBuckets_;
    KokoroAneV3NativeSource source_;
    std::mutex lock_;
};

}  // namespace murmel
