/*
 * Reads the MeCab binary files and gives lookups over them, failing with
 * KokoroAneError::modelNotLoaded on any bad file. Bytes pairs a view with an owner, a file mapping
 * or a heap copy, which keeps the viewed storage alive. Each file's size must match the equation
 * its header implies before any offset from it is used. The dictionary builds sys.dic, then
 * unk.dic, then reads and checks char.bin, then matrix.bin. It fails if either lexicon's context
 * sizes differ from the matrix. Lexicon lookups walk the double-array through forEachPrefix and
 * expand each hit into 16-byte token records.
 */
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/AudioIO/MappedFile.hpp"
#include "Platform/Text/UTF8.hpp"

namespace murmel {
namespace {

// Lexicon header: version at byte 4, six nonzero 32-bit fields at 12...32, including the sizes of
// the three sections that follow.
constexpr std::int64_t headerSize = 72;
// The char.bin map after the category names: 65535 entries of 4 bytes.
constexpr std::int64_t charMapBytes = 4 * 65535;

std::uint32_t readUInt32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return JapaneseMecabDictionary::load32(bytes.data() + offset);
}

// UTF-8 text of `bytes` with every malformed sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes) {
    // Valid input is returned as a copy, unchanged.
    if (platform::utf8::isValid(bytes)) return std::string(bytes);
    std::u32string scalars;
    platform::utf8::decode(bytes, false, scalars);
    std::string text;
    for (const char32_t c : scalars) platform::utf8::append(text, c);
    return text;
}

[[noreturn]] void fail(const std::string& message) { throw KokoroAneError::modelNotLoaded(message); }

}  // namespace

// MARK: - Bytes

JapaneseMecabDictionary::Bytes JapaneseMecabDictionary::Bytes::read(const std::filesystem::path& path) {
    // The mapping travels inside Bytes, so `bytes` stays valid as long as the returned value
    // lives.
    auto mapping = platform::MappedFile::map(path);
    const auto bytes = mapping->bytes();
    return {std::move(mapping), bytes};
}

JapaneseMecabDictionary::Bytes JapaneseMecabDictionary::Bytes::copy(std::span<const std::uint8_t> bytes) {
    // The copy owns its storage, so the caller's buffer need not outlive the result.
    auto storage = std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    const std::span<const std::uint8_t> view(storage->data(), storage->size());
    return {std::move(storage), view};
}

// MARK: - Validation

void JapaneseMecabDictionary::validateLexicon(std::span<const std::uint8_t> bytes, const std::string& name) {
    // Checked first, so the reads at offsets 4...35 below stay inside the buffer.
    if (bytes.size() < static_cast<std::size_t>(headerSize)) fail("MeCab dictionary " + name + " is truncated");
    const std::uint32_t version = readUInt32At(bytes, 4);
    if (version != 102) {
        fail("MeCab dictionary " + name + " has version " + std::to_string(version) + ", expected 102");
    }
    for (const std::size_t offset : {12, 16, 20, 24, 28, 32}) {
        if (readUInt32At(bytes, offset) == 0) fail("MeCab dictionary " + name + " has an empty section");
    }
    // The byte sizes of the double-array, the token table and the feature strings, widened to 64
    // bits so their sum cannot overflow.
    const std::uint64_t d = readUInt32At(bytes, 24), t = readUInt32At(bytes, 28), f = readUInt32At(bytes, 32);
    // The double-array is made of 8-byte units and the token table of 16-byte records; a ragged
    // size reuses the "empty section" message.
    if (d % 8 != 0 || t % 16 != 0) fail("MeCab dictionary " + name + " has an empty section");
    // Example: d = 800, t = 160, f = 100 give 72 + 800 + 160 + 100 = 1132 bytes, and the file must
    // be exactly that long.
    const std::uint64_t implied = headerSize + d + t + f;
    if (bytes.size() != implied) {
        fail("MeCab dictionary " + name + " is " + std::to_string(bytes.size()) + " bytes, header implies " +
             std::to_string(implied));
    }
}

void JapaneseMecabDictionary::validateCharCategories(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) fail("MeCab char.bin is truncated");
    const std::uint64_t count = readUInt32At(bytes, 0);
    // Example: 5 categories need 32·5 + 4 + 262140 = 262304 bytes; count is 64-bit, so the product
    // cannot overflow.
    if (count == 0 || bytes.size() != 32 * count + 4 + charMapBytes) {
        fail("MeCab char.bin is " + std::to_string(bytes.size()) + " bytes with " + std::to_string(count) +
             " categories");
    }
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) fail("MeCab matrix.bin is truncated");
    // Two 16-bit context counts, followed by one 2-byte cell per pair; for example, 3 × 4 contexts
    // need 2·12 + 4 = 28 bytes.
    const std::uint64_t left = load16(bytes.data()), right = load16(bytes.data() + 2);
    if (left == 0 || right == 0 || bytes.size() != 2 * left * right + 4) {
        fail("MeCab matrix.bin is " + std::to_string(bytes.size()) + " bytes for " + std::to_string(left) + "\u00D7" +
             std::to_string(right) + " contexts");
    }
}

// Other asset names are only checked for being non-empty.
void JapaneseMecabDictionary::validateAssetBytes(std::string_view named, std::span<const std::uint8_t> bytes) {
    if (named == "sys.dic" || named == "unk.dic") {
        validateLexicon(bytes, std::string(named));
    } else if (named == "char.bin") {
        validateCharCategories(bytes);
    } else if (named == "matrix.bin") {
        validateConnectionMatrix(bytes);
    } else if (bytes.empty()) {
        fail("Japanese G2P asset " + std::string(named) + " is empty");
    }
}

void JapaneseMecabDictionary::validateAsset(std::string_view named, const std::filesystem::path& at) {
    const Bytes file = Bytes::read(at);
    validateAssetBytes(named, file.bytes);
}

// MARK: - Lexicon

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url)
    : Lexicon(Bytes::read(url), url.filename().string()) {}

// Validation comes first, so every offset computed below lies within the data.
JapaneseMecabDictionary::Lexicon::Lexicon(Bytes data, const std::string& name) : data_(std::move(data)) {
    validateLexicon(data_.bytes, name);
    const std::int64_t d = readUInt32At(data_.bytes, 24), t = readUInt32At(data_.bytes, 28), f = readUInt32At(data_.bytes, 32);
    leftSize_ = readUInt32At(data_.bytes, 16);
    rightSize_ = readUInt32At(data_.bytes, 20);
    dartsOffset_ = headerSize;
    // The double-array is counted in 8-byte units.
    dartsUnits_ = d / 8;
    tokensOffset_ = headerSize + d;
    tokenCount_ = t / 16;
    featuresOffset_ = headerSize + d + t;
    featuresLength_ = f;
}

std::vector<std::pair<std::int64_t, std::int64_t>> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::span<const std::uint8_t> key, std::size_t from) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> results;
    forEachPrefix(key, from, [&](std::int64_t value, std::int64_t length) { results.emplace_back(value, length); });
    return results;
}

void JapaneseMecabDictionary::Lexicon::appendRun(std::int64_t value, std::int64_t length, std::vector<Entry>& out) const {
    // A trie value packs the record count into its low 8 bits and the first record index above
    // them; for example, 0x0503 means 3 records starting at index 5.
    const std::int64_t count = value & 255;
    const std::int64_t first = value >> 8;
    for (std::int64_t j = 0; j < count; ++j) {
        const std::int64_t index = first + j;
        // Indexes past the token table are skipped, not read.
        if (index >= tokenCount_) continue;
        const std::uint8_t* record = data_.bytes.data() + tokensOffset_ + 16 * index;
        // Each 16-byte record gives unsigned 16-bit values at offsets 0 and 2, a signed 16-bit
        // value at 6 and a 32-bit value at 8.
        out.push_back(Entry{length, load16(record), load16(record + 2), static_cast<std::int16_t>(load16(record + 6)),
                            load32(record + 8)});
    }
}

void JapaneseMecabDictionary::Lexicon::appendEntries(std::span<const std::uint8_t> key, std::size_t from,
                                                     std::vector<Entry>& out) const {
    forEachPrefix(key, from, [&](std::int64_t value, std::int64_t length) { appendRun(value, length, out); });
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::span<const std::uint8_t> key,
                                                                                      std::size_t from) const {
    std::vector<Entry> out;
    appendEntries(key, from, out);
    return out;
}

// Only prefix hits that span the whole key contribute, which turns the common-prefix walk into an
// exact lookup.
std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view forExactKey) const {
    const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(forExactKey.data()), forExactKey.size());
    std::vector<Entry> out;
    forEachPrefix(key, 0, [&](std::int64_t value, std::int64_t length) {
        if (length == static_cast<std::int64_t>(key.size())) appendRun(value, length, out);
    });
    return out;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const {
    // An offset outside the feature section yields an empty Feature.
    if (offset < 0 || offset >= featuresLength_) return {};
    const char* begin = reinterpret_cast<const char*>(data_.bytes.data() + featuresOffset_ + offset);
    const std::size_t available = static_cast<std::size_t>(featuresLength_ - offset);
    // The search for the terminator is bounded, so an unterminated string runs to the end of the
    // section.
    const void* nul = std::memchr(begin, 0, available);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : available;
    std::string repaired;
    std::string_view text(begin, length);
    if (!platform::utf8::isValid(text)) {
        repaired = repairedUTF8(text);
        text = repaired;
    }

    // Only the first three comma fields are kept; "*" and missing fields stay empty, so "a,*,b,c"
    // gives {"a", "", "b"}.
    std::string fields[3];
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', start);
        const std::string_view field = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (field != "*") fields[i] = field;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return {std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

// MARK: - Dictionary

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory)
    // Braces: the lexicons are read and checked left to right, sys.dic first.
    : JapaneseMecabDictionary{Lexicon(directory / "sys.dic"), Lexicon(directory / "unk.dic"),
                              [&] { return Bytes::read(directory / "char.bin"); },
                              [&] { return Bytes::read(directory / "matrix.bin"); }} {}

// The lambdas move the buffers out only when the delegated constructor calls them, in the same
// order as the file path.
JapaneseMecabDictionary::JapaneseMecabDictionary(Bytes system, Bytes unknown, Bytes charData, Bytes matrix)
    : JapaneseMecabDictionary{Lexicon(std::move(system), "sys.dic"), Lexicon(std::move(unknown), "unk.dic"),
                              [&] { return std::move(charData); }, [&] { return std::move(matrix); }} {}

// char.bin is read and validated before readMatrix is called, so matrix.bin is never read when
// char.bin fails.
JapaneseMecabDictionary::JapaneseMecabDictionary(Lexicon system, Lexicon unknown,
                                                 const std::function<Bytes()>& readCharData,
                                                 const std::function<Bytes()>& readMatrix)
    : system_(std::move(system)), unknown_(std::move(unknown)), charData_(readCharData()) {
    validateCharCategories(charData_.bytes);
    const std::uint32_t count = readUInt32At(charData_.bytes, 0);
    categoryNames_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* slot = reinterpret_cast<const char*>(charData_.bytes.data() + 4 + 32 * static_cast<std::size_t>(i));
        // Names sit in 32-byte NUL-padded slots; a slot with no NUL is taken whole.
        const void* nul = std::memchr(slot, 0, 32);
        const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - slot) : 32;
        categoryNames_.push_back(repairedUTF8(std::string_view(slot, length)));
    }
    // The character map starts right after the names.
    charMapOffset_ = 32 * static_cast<std::int64_t>(count) + 4;

    matrix_ = readMatrix();
    validateConnectionMatrix(matrix_.bytes);
    leftSize_ = load16(matrix_.bytes.data());
    rightSize_ = load16(matrix_.bytes.data() + 2);

    // Context ids from either lexicon index the matrix, so both lexicons must agree with its
    // dimensions.
    for (const Lexicon* lexicon : {&system_, &unknown_}) {
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_) {
            fail("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + "\u00D7" +
                 std::to_string(lexicon->rightSize()) + " do not match matrix.bin " + std::to_string(leftSize_) +
                 "\u00D7" + std::to_string(rightSize_));
        }
    }
}

const std::string& JapaneseMecabDictionary::categoryName(std::int64_t index) const {
    // An index outside the loaded categories yields "DEFAULT".
    static const std::string fallback = "DEFAULT";
    if (index < 0 || index >= static_cast<std::int64_t>(categoryNames_.size())) return fallback;
    return categoryNames_[static_cast<std::size_t>(index)];
}

}  // namespace murmel
