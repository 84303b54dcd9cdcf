#pragma once
// Constants that every synthesis engine shares.

namespace murmel {

struct TtsConstants {
    // The voice recommended when a caller names none.
    static constexpr const char* recommendedVoice = "af_heart";
};

}  // namespace murmel
