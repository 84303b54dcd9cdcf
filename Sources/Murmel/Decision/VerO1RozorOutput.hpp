#pragma once
// The option scorer's two outputs, checked strictly, and the option chosen from probabilities computed
// from the live options' logits (the model's own probabilities are only checked and passed on).
#include <vector>

namespace murmel {

struct VerO1RozorOutput {
    int selectedIndex = 0;
    std::vector<float> logits;            // the live slots' logits
    std::vector<float> probabilities;     // softmax of the live logits
    std::vector<float> rawProbabilities;  // the model's probabilities of the live slots

    // 32 logits and 32 probabilities for `optionCount` live options. Throws VerO1RozorError::invalidOutput:
    // "Unexpected output size", "Model outputs contain a nonfinite value", "Probabilities must be between
    // zero and one", "Padded options received probability mass", in that order.
    VerO1RozorOutput(const std::vector<float>& allLogits, const std::vector<float>& allRawProbabilities, int optionCount);
};

}  // namespace murmel
