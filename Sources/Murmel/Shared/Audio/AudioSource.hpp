#pragma once
// Where captured audio comes from, so that one recognition stream can run per origin.
#include <string_view>

namespace murmel {

enum class AudioSource { microphone, system };

// The case name: "microphone" or "system".
constexpr std::string_view toString(AudioSource source) {
    return source == AudioSource::microphone ? "microphone" : "system";
}

}  // namespace murmel
