// The readers of JSON files that come from a download or from the user's disk, given a document nested
// far deeper than any of their files: each refuses it with its own error. A 200 kB voice style,
// "tts.json" or "unicode_indexer.json" of 100000 nested arrays followed by another key ended the
// process on the stack's bound.
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/Shared/JSONFields.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "Murmel/TTS/Shared/SafetensorsHeader.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds valid JSON whose only problem is its nesting: depth opening brackets, as many closing
// ones, then a further key. For example, depth 2 gives {"a":[[]],"later":1}.
std::string deeplyNested(const std::string& key, int depth) {
    return "{\"" + key + "\":" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + R"(,"later":1})";
}

// A safetensors file whose header is `header`.
std::string deeplyNestedSafetensors(const std::string& header) {
    std::string bytes(8, '\0');
    std::uint64_t length = header.size();
    // The header length is written as 8 bytes, least significant first, ahead of the header
    // itself.
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes + header;
}

std::vector<std::byte> deeplyNestedBytes(const std::string& text) {
    std::vector<std::byte> bytes(text.size());
    // Copies the text byte for byte for the readers that take std::byte buffers.
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<std::byte>(text[i]);
    return bytes;
}

// Whether an error is an `Error` for which `check` holds.
template <class Error, class Check>
std::function<bool(std::exception_ptr)> deeplyNestedIs(Check check) {
    // Rethrows to find the error's type. Any other type returns false, so a wrong exception fails
    // the check instead of escaping the test.
    return [check](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            return check(e);
        } catch (...) {
            return false;
        }
    };
}

}  // namespace

TEST(DeeplyNestedJSONTest, EveryReaderRefusesItWithItsOwnError) {
    // 100000 levels, far beyond any real file these readers take.
    const int depth = 100000;
    struct Reader {
        std::string name;
        std::function<void()> read;
        std::function<bool(std::exception_ptr)> isItsError;
    };
    // The murmel readers must report dataCorrupted specifically, not just any JSONDecodingError.
    const auto decoding = deeplyNestedIs<murmel::JSONDecodingError>(
        [](const murmel::JSONDecodingError& e) { return e.code() == murmel::JSONDecodingError::Code::dataCorrupted; });
    // The Kokoro readers pass nlohmann's own parse_error through, and any parse_error is accepted.
    const auto parser = deeplyNestedIs<nlohmann::json::parse_error>([](const nlohmann::json::parse_error&) { return true; });
    const std::vector<Reader> readers = {
        {"records (JSONFields)", [&] { murmel::jsonfields::parseObject(deeplyNested("a", depth)); }, decoding},
        {"Supertonic3 tts.json", [&] { murmel::Supertonic3Config::decode(deeplyNested("ae", depth)); }, decoding},
        {"Supertonic3 unicode_indexer.json",
         [&] { murmel::Supertonic3UnicodeProcessor::decodeIndexer(std::string(depth, '[') + std::string(depth, ']')); }, decoding},
        {"Supertonic3 voice style", [&] { murmel::Supertonic3VoiceStyleData::decode(deeplyNested("style_ttl", depth)); }, decoding},
        {"Kokoro voice pack", [&] { murmel::KokoroAneVoicePack::fromJSON(deeplyNested("af", depth), "test"); }, parser},
        {"Kokoro V3 English voice",
         [&] { murmel::KokoroAneV3Assets::decodeEnglishVoice(deeplyNestedBytes(deeplyNested("1", depth))); }, parser},
        {"Kokoro V3 manifest",
         [&] { murmel::KokoroAneV3Assets::decodeManifest(deeplyNestedBytes(deeplyNested("files", depth))); }, parser},
        {"Kokoro V3 listing",
         [&] {
             // Built from text like the others, then converted to bytes.
             murmel::KokoroAneV3Assets::decodeTreeFiles(
                 deeplyNestedBytes(std::string(depth, '[') + std::string(depth, ']')));
         },
         parser},
        {"safetensors header",
         [&] { murmel::SafetensorsHeader::parse(deeplyNestedSafetensors(deeplyNested("__metadata__", depth))); },
         deeplyNestedIs<murmel::SafetensorsFormatError>([](const murmel::SafetensorsFormatError& e) {
             // The safetensors reader must wrap the failure as a header JSON error, not pass the
             // parser's exception through.
             return e.code() == murmel::SafetensorsFormatError::Code::headerJSON;
         })},
    };
    // SCOPED_TRACE names the reader in any failure. catch (...) sends every exception, including a
    // wrong type, to that reader's own check.
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        try {
            reader.read();
            // Reached only when the reader returned normally.
            ADD_FAILURE() << "read";
        } catch (...) {
            EXPECT_TRUE(reader.isItsError(std::current_exception()));
        }
    }
}
