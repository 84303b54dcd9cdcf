// The three JSON files the Supertonic3 engine reads from a download: "tts.json" (Supertonic3Config),
// "unicode_indexer.json" and a voice-style file (Supertonic3VoiceStyleData). The first byte picks the
// reader, the rest is the file.
//
// Properties: a file is decoded or refused with JSONDecodingError, never anything else; a decoded
// configuration holds only fields from 1 to maximumField (the engine divides by them and sizes tensors
// with them) and reads back equal from its own encoding; a decoded voice style reads back equal from its
// own encoding.
#include "FuzzSupport.hpp"

#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

using namespace murmel;

namespace {

bool supertonic3FuzzFieldInRange(std::int64_t value) {
    return value >= 1 && value <= Supertonic3Config::maximumField;
}

void supertonic3FuzzConfig(std::string_view json) {
    Supertonic3Config config;
    try {
        config = Supertonic3Config::decode(json);
    } catch (const JSONDecodingError&) {
        return;
    }
    FUZZ_EXPECT(supertonic3FuzzFieldInRange(config.ae.sampleRate) && supertonic3FuzzFieldInRange(config.ae.baseChunkSize) &&
                    supertonic3FuzzFieldInRange(config.ttl.chunkCompressFactor) && supertonic3FuzzFieldInRange(config.ttl.latentDim),
                "a configuration field outside 1 ... maximumField was accepted");
    FUZZ_EXPECT(Supertonic3Config::decode(config.encode()) == config, "the configuration does not read back from its encoding");
}

void supertonic3FuzzIndexer(std::string_view json) {
    try {
        (void)Supertonic3UnicodeProcessor::decodeIndexer(json);
    } catch (const JSONDecodingError&) {
    }
}

void supertonic3FuzzVoiceStyle(std::string_view json) {
    Supertonic3VoiceStyleData style;
    try {
        style = Supertonic3VoiceStyleData::decode(json);
    } catch (const JSONDecodingError&) {
        return;
    }
    FUZZ_EXPECT(Supertonic3VoiceStyleData::decode(style.encode()) == style, "the voice style does not read back from its encoding");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view json(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: supertonic3FuzzConfig(json); break;
    case 1: supertonic3FuzzIndexer(json); break;
    default: supertonic3FuzzVoiceStyle(json); break;
    }
    return 0;
}
