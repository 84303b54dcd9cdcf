// The PLDA parameter file of the offline diarizer (OfflineDiarizerModels::loadPLDAPsi): a JSON document
// whose "tensors" → "psi" → "data_base64" holds little-endian floats in Base64.
//
// Property: a file is either refused with the diarizer's error or a JSON syntax error, or read as at
// least one finite value, never more than its Base64 text can hold; line breaks inserted into the Base64
// text change nothing.
#include "FuzzSupport.hpp"

#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto folder = fuzz::freshFolder("plda");
    fuzz::writeFile(folder / "plda-parameters.json", text);
    std::vector<double> values;
    try {
        values = OfflineDiarizerModels::loadPLDAPsi(folder);
    } catch (const OfflineDiarizationError&) {
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    FUZZ_EXPECT(!values.empty(), "an accepted file gave no values");
    for (double value : values) FUZZ_EXPECT(std::isfinite(value), "an accepted value is not finite");
    auto json = platform::parseJSON(text);
    auto& encoded = json["tensors"]["psi"]["data_base64"];
    const auto original = encoded.get<std::string>();
    FUZZ_EXPECT(values.size() <= original.size() * 3 / 16 + 1, "more values than the Base64 text holds");
    // Line breaks after every fifth character, only between two ASCII characters, so that the text
    // stays valid UTF-8.
    std::string wrapped;
    for (std::size_t i = 0; i < original.size(); ++i) {
        wrapped += original[i];
        const bool asciiPair = static_cast<unsigned char>(original[i]) < 0x80 && i + 1 < original.size() &&
                               static_cast<unsigned char>(original[i + 1]) < 0x80;
        if (i % 5 == 4 && asciiPair) wrapped += "\r\n";
    }
    encoded = wrapped;
    fuzz::writeFile(folder / "plda-parameters.json", platform::dumpJSON(json));
    FUZZ_EXPECT(OfflineDiarizerModels::loadPLDAPsi(folder) == values, "line breaks in the Base64 text changed the values");
    return 0;
}
