#pragma once
// The character (extended grapheme cluster) services of the Mandarin front end, over UTF-8 texts. Chinese
// text is almost always one scalar per character, so that case is answered without a break iterator.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace murmel::mandarintext {

// The characters of `text`, as they stand in it. In text made only of scalars that never join, a stray
// byte of invalid UTF-8 is a character of its own; in other text it reads as U+FFFD.
std::vector<std::string> characters(std::string_view text);
// The number of characters of `text`.
std::size_t characterCount(std::string_view text);
// The first Unicode scalar of `character` (U+FFFD for invalid UTF-8, 0 for an empty text).
char32_t firstScalar(std::string_view character);
// True when `text` is exactly one Unicode scalar.
bool isSingleScalar(std::string_view text);

// The whole file's bytes; throws std::filesystem::filesystem_error when it cannot be read. For a file
// the caller names.
std::string readFile(const std::filesystem::path& file);
// The whole of a file the engine keeps in its cache, opened once and never waited on
// (platform::RegularFile): anything but a regular file (a FIFO, a device) is refused at once. Throws
// std::filesystem::filesystem_error ("Cannot read the file", with platform::RegularFile::NotRegular for
// what is no regular file).
std::string readCachedFile(const std::filesystem::path& file);
// A cached file (readCachedFile) as UTF-8 text; also throws std::filesystem::filesystem_error (illegal
// byte sequence) when the bytes are not valid UTF-8.
std::string readUTF8File(const std::filesystem::path& file);

}  // namespace murmel::mandarintext
