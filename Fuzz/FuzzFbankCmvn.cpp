// The CMVN statistics reader of the filter-bank front end (FbankCmvn::parse): an <AddShift> and a
// <Rescale> component, each with a bracketed list of numbers.
//
// Property: the text is either refused with std::invalid_argument or read into two lists of the same,
// non-zero length holding finite numbers only; what was read reads back the same from its own text form,
// and a front end accepts it exactly when its width is that of the features.
#include "FuzzSupport.hpp"

#include "Murmel/Shared/Audio/FbankCmvn.hpp"
#include "Murmel/Shared/Audio/FbankFrontEnd.hpp"

#include <cmath>
#include <stdexcept>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FbankCmvn cmvn;
    try {
        cmvn = FbankCmvn::parse(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    FUZZ_EXPECT(!cmvn.shift.empty() && cmvn.shift.size() == cmvn.scale.size(), "lists of different or no length");
    for (std::size_t i = 0; i < cmvn.shift.size(); ++i) {
        FUZZ_EXPECT(std::isfinite(cmvn.shift[i]) && std::isfinite(cmvn.scale[i]), "a value that is not finite");
    }
    FUZZ_EXPECT(FbankCmvn::parse(cmvn.text()) == cmvn, "the text form reads back differently");

    FbankFrontEndConfig config;
    config.melBins = 1;
    config.lfrM = 1;
    config.lfrN = 1;
    bool accepted = true;
    try {
        const FbankFrontEnd frontEnd(config, cmvn);
        const auto features = frontEnd.stackAndNormalise(std::vector<float>{1.0f, 2.0f}, 2);
        FUZZ_EXPECT(features.size() == 2, "two frames stack into other than two features");
    } catch (const std::invalid_argument&) {
        accepted = false;
    }
    FUZZ_EXPECT(accepted == (cmvn.shift.size() == 1), "the front end's acceptance does not follow the width");
    return 0;
}
