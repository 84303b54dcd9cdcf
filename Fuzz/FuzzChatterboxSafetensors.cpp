// The Chatterbox safetensors reader (SafetensorsFile over the strict index) and its typed reads.
//
// Properties: a file is indexed, or refused with ChatterboxError (malformedAsset) or the JSON parser's
// error, never anything else; whatever the strict reading accepts the lenient index accepts too; every
// indexed range lies inside the file; every typed read of every tensor either gives its values (a table
// holds rows x cols of them) or refuses with malformedAsset.
#include "FuzzSupport.hpp"

#include "Murmel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Murmel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Shared/SafetensorsHeader.hpp"

#include <nlohmann/json.hpp>

#include <optional>

using namespace murmel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::optional<SafetensorsFile> file;
    try {
        file.emplace(bytes, "fuzz.safetensors");
    } catch (const ChatterboxError& error) {
        FUZZ_EXPECT(error.code() == ChatterboxError::Code::malformedAsset, std::string("another error case: ") + error.what());
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    bool lenient = true;
    try {
        SafetensorsHeader::parse(bytes);
    } catch (const SafetensorsFormatError&) {
        lenient = false;
    }
    FUZZ_EXPECT(lenient, "the strict reading accepts a file the lenient index refuses");
    for (const auto& [name, entry] : file->entries) {
        FUZZ_EXPECT(entry.begin >= 0 && entry.begin <= entry.end && file->dataStart + entry.end <= static_cast<std::int64_t>(size),
                    "an entry outside the file: " + name);
        try {
            const auto table = file->table(name);
            FUZZ_EXPECT(table.rows >= 0 && table.cols >= 0 &&
                            table.values.size() == static_cast<std::size_t>(table.rows) * static_cast<std::size_t>(table.cols),
                        "a table that does not hold rows x cols values: " + name);
        } catch (const ChatterboxError& error) {
            FUZZ_EXPECT(error.code() == ChatterboxError::Code::malformedAsset, std::string("another error case: ") + error.what());
        }
        try {
            const auto values = file->int32Values(name);
            FUZZ_EXPECT(static_cast<std::int64_t>(values.size()) * 4 == entry.end - entry.begin, "Int32 values lost: " + name);
        } catch (const ChatterboxError& error) {
            FUZZ_EXPECT(error.code() == ChatterboxError::Code::malformedAsset, std::string("another error case: ") + error.what());
        }
    }
    return 0;
}
