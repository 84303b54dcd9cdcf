// The compiled-model manifest ("coremldata.bin").
//
// Property: a text is either refused with MLModelError (parameters) or read into a manifest that writes
// back to JSON and reads again into the same manifest (a round trip); the file read from a folder gives
// the same manifest as the text; and what is accepted really says format version 1.
#include "FuzzSupport.hpp"

#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLModelManifest.hpp"

#include <nlohmann/json.hpp>

using namespace platform;

namespace {

// Two manifests count as equal when their scalar fields match and their functions match pairwise
// in the same order, so a reordered function list counts as a change.
bool sameManifest(const MLModelManifest& a, const MLModelManifest& b) {
    if (a.formatVersion != b.formatVersion || a.kind != b.kind || a.description != b.description ||
        a.defaultFunctionName != b.defaultFunctionName || a.functions.size() != b.functions.size()) {
        return false;
    }
    // Parameters are compared as parsed JSON, not as text, so two texts that differ only in
    // spacing or key order count as the same parameters.
    const auto sameParameters = [](const std::string& x, const std::string& y) {
        return platform::parseJSON(x) == platform::parseJSON(y);
    };
    if (!sameParameters(a.parametersJSON, b.parametersJSON)) return false;
    for (std::size_t i = 0; i < a.functions.size(); ++i) {
        const auto& f = a.functions[i];
        const auto& g = b.functions[i];
        if (f.name != g.name || f.description != g.description || !sameParameters(f.parametersJSON, g.parametersJSON)) {
            return false;
        }
    }
    return true;
}

// Any refusal of an input must carry the parameters code; any other code fails the run, naming
// where it happened and the message.
void expectParametersError(const MLModelError& error, const char* where) {
    FUZZ_EXPECT(error.code() == MLModelError::Code::parameters,
                std::string(where) + " failed with another code than parameters: " + error.what());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    MLModelManifest manifest;
    try {
        manifest = MLModelManifest::fromJSON(text, "/fuzz/Fuzz.mlmodelc");
    } catch (const MLModelError& error) {
        expectParametersError(error, "reading the text");
        return 0;
    }

    // The text was accepted, so it parses again here. The version must be an integer equal to
    // currentFormatVersion, so an accepted "formatVersion": 1.0 fails, because the JSON parser
    // reads 1.0 as a floating-point number.
    const auto version = platform::parseJSON(text).at("formatVersion");
    FUZZ_EXPECT(version.is_number_integer() && version == nlohmann::json(MLModelManifest::currentFormatVersion),
                "a manifest of format version " + platform::dumpJSON(version) + " was accepted");

    std::string written;
    try {
        // Writing a manifest that was just read must not throw.
        written = manifest.toJSON();
    } catch (const MLModelError& error) {
        fuzz::fail(std::string("a manifest that was read cannot be written: ") + error.what());
    }
    MLModelManifest again;
    try {
        again = MLModelManifest::fromJSON(written, "/fuzz/Fuzz.mlmodelc");
    } catch (const MLModelError& error) {
        fuzz::fail(std::string("the manifest written does not read back: ") + error.what() + "\n" + written);
    }
    // The manifest read, written and read again must equal the first one. Writing the reread
    // manifest must also give exactly the same text, so the written form is stable.
    FUZZ_EXPECT(sameManifest(manifest, again), "the manifest changed on its round trip:\n" + written);
    FUZZ_EXPECT(again.toJSON() == written, "writing the manifest twice gives two texts");

    // The original text is stored under the compiled file name in a folder ending in ".mlmodelc".
    // Reading that folder must give the same manifest as reading the text directly.
    const auto folder = fuzz::freshFolder("manifest") / "Fuzz.mlmodelc";
    std::filesystem::create_directories(folder);
    fuzz::writeFile(folder / MLModelManifest::compiledFileName, text);
    try {
        FUZZ_EXPECT(sameManifest(MLModelManifest::read(folder), manifest), "the file reads otherwise than the text");
    } catch (const MLModelError& error) {
        fuzz::fail(std::string("the file of an accepted text is refused: ") + error.what());
    }
    return 0;
}
