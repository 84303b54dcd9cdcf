// The vocabulary readers: the recogniser's (AsrModels::parseVocabulary) and the one the other model
// families share (ParakeetLanguageModelSupport::loadVocabulary) read the same "vocab.json" formats.
//
// Property: the two readers agree: both give the same vocabulary, or both refuse the file with
// AsrModelsError (loadingFailed); an array gives ids 0 ... n - 1.
#include "FuzzSupport.hpp"

#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/ASR/AsrModelsError.hpp"
#include "Murmel/ASR/ParakeetLanguageModels.hpp"

using namespace murmel;

namespace {

std::optional<TokenVocabulary> read(const std::function<TokenVocabulary()>& reader, const char* which) {
    try {
        return reader();
    } catch (const AsrModelsError& error) {
        FUZZ_EXPECT(error.code() == AsrModelsError::Code::loadingFailed,
                    std::string(which) + " refused the file with another code: " + error.what());
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::freshFolder("vocabulary") / "vocab.json";
    fuzz::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    const AppLogger logger("Fuzz");

    const auto first = read([&] { return AsrModels::parseVocabulary(file); }, "AsrModels::parseVocabulary");
    const auto second = read([&] { return ParakeetLanguageModelSupport::loadVocabulary(file, "fuzz", logger); },
                             "loadVocabulary");
    FUZZ_EXPECT(first.has_value() == second.has_value(), "one reader accepts the file and the other refuses it");
    if (!first) return 0;
    FUZZ_EXPECT(*first == *second, "the two readers read different vocabularies");

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto opening = text.find_first_not_of(" \t\r\n");
    if (opening != std::string_view::npos && text[opening] == '[') {
        for (std::size_t id = 0; id < first->size(); ++id) {
            FUZZ_EXPECT(first->contains(static_cast<int>(id)), "an array's ids are not 0 ... n - 1");
        }
    }
    return 0;
}
