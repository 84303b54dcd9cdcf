#pragma once
// The error of every operation of the bucketed Kokoro pipeline: bad input, a model output that is
// missing or not what it must be, or a model that is not available. It carries one text.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class KokoroAneV3Error : public platform::RuntimeError {
public:
    enum class Code { invalidInput, missingOutput, missingModel };

    // A message such as "Expected 1...4000 finite F0 frames".
    static KokoroAneV3Error invalidInput(std::string message);
    // The name of an output feature that a prediction did not return as it must be.
    static KokoroAneV3Error missingOutput(std::string name);
    // The name of a model file or stage that is not available.
    static KokoroAneV3Error missingModel(std::string name);

    Code code() const noexcept { return code_; }
    const std::string& text() const noexcept { return text_; }

private:
    KokoroAneV3Error(Code code, std::string text);
    Code code_;
    std::string text_;
};

}  // namespace murmel
