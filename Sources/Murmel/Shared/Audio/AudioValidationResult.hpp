#pragma once
// Whether a block of audio is fit for diarization, and if not, why.
#include <string>
#include <vector>

namespace murmel {

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0.0f;     // sample count ÷ 16000
    std::vector<std::string> issues;  // what is wrong, in a fixed order; empty exactly when isValid
};

}  // namespace murmel
