#pragma once
// The speech-synthesis engines of the library, in declaration order.

namespace murmel {

enum class TtsBackend {
    pocketTts,
    pocketTtsSmall,
    kokoroAne,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    varerov,
    chatterbox,
    chatterboxNano,
    rodozaz,
};

}  // namespace murmel
