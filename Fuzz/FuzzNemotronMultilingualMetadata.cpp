// The multilingual Nemotron model folder's "metadata.json" reader (NemotronMultilingualStreamingConfig::
// fromFile), with the prompt lookup and the tokenizer check of a cached variant over the same document.
//
// Property: a file is refused with the parser's error or ASRError (processingFailed, only for a document
// that is not an object), or read; a read configuration's prompt table holds only whole numbers the
// document gives (or its default); the prompt of any language code is the default or one of the table's;
// the geometry check and the corrupt-blank check of the same file as a tokenizer never fail.
#include "FuzzSupport.hpp"

#include "Murmel/ASR/Streaming/Multilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Murmel/ASR/Streaming/Multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto folder = fuzz::freshFolder("nemotron-multilingual-metadata");
    fuzz::writeFile(folder / "metadata.json", text);
    fuzz::writeFile(folder / "tokenizer.json", text);
    // Never fails, whatever the two files hold.
    (void)StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(folder / "tokenizer.json", folder / "metadata.json");
    std::optional<NemotronMultilingualStreamingConfig> config;
    try {
        config = NemotronMultilingualStreamingConfig::fromFile(folder / "metadata.json");
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const ASRError& error) {
        FUZZ_EXPECT(error.code() == ASRError::Code::processingFailed, std::string("refused with ") + error.what());
        const auto document = platform::parseJSONOrDiscarded(text);
        FUZZ_EXPECT(!document.is_discarded() && !document.is_object(), "an object was refused as not an object");
        return 0;
    }
    const auto document = platform::parseJSON(text);
    FUZZ_EXPECT(document.is_object(), "a document that is not an object was read");
    const NemotronMultilingualStreamingConfig defaults;
    if (config->promptDictionary != defaults.promptDictionary) {
        const auto found = document.find("prompt_dictionary");
        FUZZ_EXPECT(found != document.end() && found->is_object() && found->size() == config->promptDictionary.size(),
                    "the prompt table is neither the default nor the document's");
    }
    // Every key of the document, and a few shapes of code, as a language: the default or a table entry.
    std::vector<std::string> codes{"", "-", "--", "_", "en", "EN_us", "-en-"};
    for (const auto& [key, value] : document.items()) codes.push_back(key);
    for (const auto& code : codes) {
        const auto id = config->promptId(code);
        const bool known = id == config->defaultPromptId ||
                           std::any_of(config->promptDictionary.begin(), config->promptDictionary.end(),
                                       [&](const auto& entry) { return entry.second == id; });
        FUZZ_EXPECT(known, "a prompt id from nowhere for " + code);
    }
    (void)config->geometryProblem();
    return 0;
}
