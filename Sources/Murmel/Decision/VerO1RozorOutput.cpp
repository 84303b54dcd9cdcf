/*
 * Validates the scorer's 32-slot logits and probabilities in a fixed order and keeps the first
 * optionCount slots of each. It then takes a softmax over those live logits to choose the option.
 * The model's own probabilities are only checked and passed on, never used for the choice.
 */
#include "Murmel/Decision/VerO1RozorOutput.hpp"

#include "Murmel/Decision/VerO1RozorError.hpp"
#include "Murmel/Decision/VerO1RozorManager.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

VerO1RozorOutput::VerO1RozorOutput(const std::vector<float>& allLogits, const std::vector<float>& allRawProbabilities, int optionCount) {
    constexpr auto slots = static_cast<std::size_t>(VerO1RozorManager::maximumOptions);
    if (optionCount < 2 || optionCount > VerO1RozorManager::maximumOptions || allLogits.size() != slots || allRawProbabilities.size() != slots) {
        throw VerO1RozorError::invalidOutput("Unexpected output size");
    }
    const auto finite = [](float value) { return std::isfinite(value); };
    if (!std::all_of(allLogits.begin(), allLogits.end(), finite) || !std::all_of(allRawProbabilities.begin(), allRawProbabilities.end(), finite)) {
        throw VerO1RozorError::invalidOutput("Model outputs contain a nonfinite value");
    }
    if (std::any_of(allRawProbabilities.begin(), allRawProbabilities.end(), [](float p) { return p < 0.0f || p > 1.0f; })) {
        throw VerO1RozorError::invalidOutput("Probabilities must be between zero and one");
    }
    const auto live = static_cast<std::size_t>(optionCount);
    // Slots past the live options must hold a probability of exactly 0. Their logits are only
    // required to be finite.
    if (std::any_of(allRawProbabilities.begin() + static_cast<std::ptrdiff_t>(live), allRawProbabilities.end(), [](float p) { return p != 0.0f; })) {
        throw VerO1RozorError::invalidOutput("Padded options received probability mass");
    }
    logits.assign(allLogits.begin(), allLogits.begin() + static_cast<std::ptrdiff_t>(live));
    rawProbabilities.assign(allRawProbabilities.begin(), allRawProbabilities.begin() + static_cast<std::ptrdiff_t>(live));
    // Subtracting the largest logit keeps exp from overflowing without changing the result. Logits
    // [2, 1] give exponentials 1 and 0.368, a sum of 1.368, and probabilities 0.731 and 0.269.
    const double largest = *std::max_element(logits.begin(), logits.end());
    std::vector<double> exponentials(live);
    double sum = 0.0;
    for (std::size_t i = 0; i < live; ++i) {
        exponentials[i] = std::exp(static_cast<double>(logits[i]) - largest);
        sum += exponentials[i];
    }
    probabilities.resize(live);
    for (std::size_t i = 0; i < live; ++i) {
        probabilities[i] = static_cast<float>(exponentials[i] / sum);
        // The strict > starts from index 0 and keeps the lowest index among equal probabilities.
        if (probabilities[i] > probabilities[static_cast<std::size_t>(selectedIndex)]) selectedIndex = static_cast<int>(i);
    }
}

}  // namespace murmel
