// The safetensors index (SafetensorsHeader::parse), the PocketTts reader over it and its voice-snapshot
// reader.
//
// Properties: a file is either indexed or refused with SafetensorsFormatError, and the PocketTts reader
// refuses exactly those files (with its LoadError); every indexed range lies inside the file; the
// snapshot reader either reads a snapshot whose layers hold what their tensors held or refuses with a
// LoadError, never reading outside the bytes.
#include "FuzzSupport.hpp"

#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/TTS/Shared/SafetensorsHeader.hpp"

#include <optional>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<SafetensorsHeader> header;
    try {
        header = SafetensorsHeader::parse(bytes);
    } catch (const SafetensorsFormatError&) {
    }
    if (header) {
        FUZZ_EXPECT(header->dataStart == 8 + static_cast<std::int64_t>(header->headerLength), "the data region does not follow the header");
        for (const auto& entry : header->entries) {
            FUZZ_EXPECT(entry.begin >= 0 && entry.begin <= entry.end, "an entry's range is reversed or negative: " + entry.name);
            FUZZ_EXPECT(entry.fileOffset(*header) + entry.byteCount() <= static_cast<std::int64_t>(size),
                        "an entry reaches past the file: " + entry.name);
        }
    }

    std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor> tensors;
    try {
        tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, "fuzz");
        FUZZ_EXPECT(header.has_value(), "the PocketTts reader accepts a file the index refuses");
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        FUZZ_EXPECT(!header.has_value(), std::string("the PocketTts reader refuses a file the index accepts: ") + error.what());
        FUZZ_EXPECT(error.text().rfind("fuzz.safetensors: ", 0) == 0, "a message without its label: " + error.text());
        return 0;
    }
    FUZZ_EXPECT(tensors.size() == header->entries.size(), "the PocketTts reader lost or invented tensors");
    for (const auto& [name, tensor] : tensors) {
        FUZZ_EXPECT(tensor.byteOffset >= 8 && tensor.byteCount >= 0 && tensor.byteOffset + tensor.byteCount <= static_cast<std::int64_t>(size),
                    "a tensor outside the file: " + name);
    }

    const auto file = fuzz::scratchFolder() / "voice.safetensors";
    fuzz::writeFile(file, bytes);
    try {
        const auto snapshot = PocketTtsConstantsLoader::loadVoiceSnapshot(file, "fuzz");
        FUZZ_EXPECT(!snapshot.layers.empty(), "a snapshot without layers");
        for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
            const auto& cache = tensors.at("transformer.layers." + std::to_string(i) + ".self_attn/cache");
            FUZZ_EXPECT(static_cast<std::int64_t>(snapshot.layers[i].cache.size()) == cache.byteCount / 4,
                        "a layer's cache does not hold its tensor's floats");
        }
    } catch (const PocketTtsConstantsLoader::LoadError&) {
    }
    return 0;
}
