#pragma once
// The interface every live recogniser offers: load, append audio as it arrives, decode what is due,
// read or receive the partial transcript, finish for the final text, then reset for a new stream or
// clean up. A recogniser serialises its own calls; the interface adds no locking.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class AVAudioPCMBuffer;
}

namespace murmel {

class StreamingAsrManager {
public:
    // Receives the whole transcript so far (never a delta); called synchronously inside the call that
    // produced it, so it must be safe on any thread and must not wait for the same recogniser.
    using PartialTranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrManager() = default;

    // A fixed label naming the model family and this instance's chunk duration.
    virtual std::string displayName() const = 0;
    // Makes sure the variant's model files are in the default cache folder (downloading what is
    // missing), loads them and prepares the decoding state. Throws the download's or loader's error.
    virtual void loadModels() = 0;
    // Converts the buffer to 16 kHz mono float and appends it to the pending samples; never decodes.
    // Throws the conversion error, and then appends nothing.
    virtual void appendAudio(const platform::AVAudioPCMBuffer& buffer) = 0;
    // Decodes every complete chunk pending, in order; a partial chunk stays pending.
    virtual void processBufferedAudio() = 0;
    // Decodes what is still pending (the last chunk padded where chunks are fixed) and returns the final
    // transcript.
    virtual std::string finish() = 0;
    // Back to the state right after a successful load: pending audio, tokens, texts, counters and decoder
    // state cleared; models, configuration and callback kept. The next stream starts at position 0.
    virtual void reset() = 0;
    // reset(), then releases the models; loadModels() must run again before decoding. Never fails.
    virtual void cleanup() = 0;
    // Replaces the callback.
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    // The transcript decoded so far, without decoding anything; "" before a load.
    virtual std::string getPartialTranscript() const = 0;
};

// Per-token detail some recognisers can give; callers ask with dynamic_cast.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // Start time in milliseconds of every token since the token lists were last cleared, in order.
    virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // The raw vocabulary piece (word marker included) of every such token.
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // Audio times in milliseconds at which an end of utterance was confirmed.
    virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace murmel
