#pragma once
// The CMVN statistics of a filter-bank front end, as the text file "am.mvn" holds them: a network
// description in which an <AddShift> component carries the values added to every feature (the negated
// means) and a <Rescale> component the factors they are then multiplied by (the inverse standard
// deviations), each as a bracketed list of decimal numbers:
//
//   <Nnet>
//   <AddShift> 560 560
//   <LearnRateCoef> 0 [ -8.3 -8.6 ... ]
//   <Rescale> 560 560
//   <LearnRateCoef> 0 [ 0.15 0.15 ... ]
//   </Nnet>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct FbankCmvn {
    static constexpr const char* defaultFileName = "am.mvn";

    std::vector<float> shift;  // added to each value
    std::vector<float> scale;  // then multiplied with it; as many as `shift`

    // Throws std::invalid_argument naming what is wrong: a component missing, a list without its
    // brackets, a value that is not a finite decimal number, lists of different or zero length.
    static FbankCmvn parse(std::string_view text);
    // parse() of the file's text; an unreadable file is std::runtime_error naming it, and parse errors
    // name the file too.
    static FbankCmvn read(const std::filesystem::path& file);
    // The text form parse() reads.
    std::string text() const;

    bool operator==(const FbankCmvn&) const = default;
};

}  // namespace murmel
