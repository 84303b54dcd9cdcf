/*
 * Cuts UTF-8 text into user-perceived characters and reads scalars and files for the Mandarin
 * front end. sequenceLength decodes one scalar at a position, and standsAlone decides whether that
 * scalar can ever join a neighbour. characters uses both to cut the text one scalar at a time, and
 * hands the whole text to vocabtext::graphemes as soon as a joining scalar appears. firstScalar
 * and isSingleScalar reuse sequenceLength, and readUTF8File adds a whole-text validity check to
 * readCachedFile.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Text/UTF8.hpp"

#include <unicode/uchar.h>

#include <system_error>

namespace murmel::mandarintext {
namespace {

// Length of the UTF-8 sequence at `p` when it is well formed, else 0.
std::size_t sequenceLength(std::string_view text, std::size_t p, char32_t& scalar) {
    const auto byte = static_cast<unsigned char>(text[p]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A continuation byte or any other lead byte gives 0.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || p + length > text.size()) return 0;
    if (length == 1) {
        scalar = byte;
        return 1;
    }
    std::u32string decoded;
    // The sequence must decode to exactly one scalar, which rejects bad continuation bytes even
    // when the lead byte fits.
    if (!platform::utf8::decode(text.substr(p, length), true, decoded) || decoded.size() != 1) return 0;
    scalar = decoded[0];
    return length;
}

// A scalar that never joins a neighbour into one character: grapheme break class Other or a control
// other than the carriage return (only CR LF joins among controls).
bool standsAlone(char32_t c) {
    if (c < 0x80) return c != '\r';
    const auto kind = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    // Extended pictographics are in class Other but join through ZWJ sequences, so they send the
    // text to the general path.
    if (kind == U_GCB_OTHER) return !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
    return kind == U_GCB_CONTROL;
}

}  // namespace

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> result;
    result.reserve(text.size());
    for (std::size_t p = 0; p < text.size();) {
        char32_t scalar = 0;
        std::size_t length = sequenceLength(text, p, scalar);
        if (length == 0) {
            length = 1;  // a stray byte stays a character of its own
        } else if (!standsAlone(scalar)) {
            return vocabtext::graphemes(text);
        }
        result.emplace_back(text.substr(p, length));
        p += length;
    }
    return result;
}

std::size_t characterCount(std::string_view text) { return characters(text).size(); }

char32_t firstScalar(std::string_view character) {
    if (character.empty()) return 0;
    char32_t scalar = 0;
    // Only the first sequence is decoded; any bytes after it are ignored.
    return sequenceLength(character, 0, scalar) == 0 ? U'\uFFFD' : scalar;
}

bool isSingleScalar(std::string_view text) {
    char32_t scalar = 0;
    return !text.empty() && sequenceLength(text, 0, scalar) == text.size();
}

std::string readFile(const std::filesystem::path& file) {
    return platform::RegularFile::read(file, platform::RegularFile::unbounded, "Cannot read the file");
}

std::string readCachedFile(const std::filesystem::path& file) {
    return platform::RegularFile::read(file, platform::RegularFile::unbounded, "Cannot read the file");
}

std::string readUTF8File(const std::filesystem::path& file) {
    std::string text = readCachedFile(file);
    // The whole text is checked, so a single bad byte anywhere makes the read fail.
    if (!platform::utf8::isValid(text))
        throw platform::FileSystemError("The file is not valid UTF-8", file,
                                                std::make_error_code(std::errc::illegal_byte_sequence));
    return text;
}

}  // namespace murmel::mandarintext
