// The Japanese front end's dictionary files (JapaneseMecabDictionary: "sys.dic", "unk.dic", "char.bin",
// "matrix.bin") and the lattice tokenizer over them. The input holds the two lexicons as they are, then
// either a raw "char.bin" or a generated one (its category count, names and sixteen category words
// repeated over the code points), either a raw "matrix.bin" or one of the lexicon's context counts with
// costs from the input, and finally the text to tokenize.
//
// Property: the files are either refused with KokoroAneError or loaded; over a loaded dictionary every
// lookup stays inside the files (the sanitizers watch), prefix matches grow and never pass the key, exact
// keys match whole, and the tokenizer's words cover the text in order, every character outside them
// being whitespace.
#include "FuzzSupport.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"

#include <algorithm>

using namespace murmel;
using Bytes = JapaneseMecabDictionary::Bytes;

namespace {

std::span<const std::uint8_t> view(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void put32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

std::uint32_t headerWord(const std::string& lexicon, std::size_t offset) {
    if (lexicon.size() < offset + 4) return 1;
    return JapaneseMecabDictionary::load32(reinterpret_cast<const std::uint8_t*>(lexicon.data()) + offset);
}

std::string charBin(fuzz::ByteReader& reader) {
    if (reader.flag()) return reader.string(1 << 20);
    const std::uint32_t categories = 1 + reader.below(8);
    std::string bytes(4 + 32 * categories + 4 * 65535, '\0');
    put32(bytes, 0, categories);
    for (std::uint32_t i = 0; i < categories; ++i) {
        const std::string name = reader.string(32);
        std::copy(name.begin(), name.end(), bytes.begin() + 4 + 32 * i);
    }
    std::uint32_t words[16];
    for (auto& word : words) {
        word = 0;
        for (int i = 0; i < 4; ++i) word |= static_cast<std::uint32_t>(reader.byte()) << (8 * i);
    }
    for (std::uint32_t p = 0; p < 65535; ++p) put32(bytes, 4 + 32 * categories + 4 * p, words[p % 16]);
    return bytes;
}

std::string matrixBin(fuzz::ByteReader& reader, const std::string& system) {
    if (reader.flag()) return reader.string(1 << 20);
    // The lexicon's own counts, kept small; a count above 64 makes a mismatch that loading must refuse.
    const std::uint32_t left = std::clamp<std::uint32_t>(headerWord(system, 16), 1, 65);
    const std::uint32_t right = std::clamp<std::uint32_t>(headerWord(system, 20), 1, 65);
    std::string bytes(4 + 2 * left * right, '\0');
    bytes[0] = static_cast<char>(left), bytes[2] = static_cast<char>(right);
    for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>(reader.byte());
    return bytes;
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without its whitespace characters.
std::string withoutWhiteSpace(std::string_view text) {
    std::string kept;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!isWhiteSpace(c)) kept.append(text.substr(i, length));
        i += length;
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    const std::string system = reader.string(1 << 20);
    const std::string unknown = reader.string(1 << 20);
    const std::string characters = charBin(reader);
    const std::string matrix = matrixBin(reader, system);
    const std::string text = reader.rest();

    std::shared_ptr<const JapaneseMecabDictionary> dictionary;
    try {
        dictionary = std::make_shared<const JapaneseMecabDictionary>(Bytes::copy(view(system)), Bytes::copy(view(unknown)),
                                                                     Bytes::copy(view(characters)), Bytes::copy(view(matrix)));
    } catch (const KokoroAneError&) {
        for (const auto& [name, bytes] : {std::pair{"sys.dic", &system}, {"unk.dic", &unknown}, {"char.bin", &characters},
                                          {"matrix.bin", &matrix}}) {
            try {
                JapaneseMecabDictionary::validateAssetBytes(name, view(*bytes));
            } catch (const KokoroAneError&) {
            }
        }
        return 0;
    }

    const auto key = view(text);
    for (std::size_t from = 0; from <= std::min<std::size_t>(key.size(), 8); ++from) {
        std::int64_t previous = -1;
        for (const auto& [value, length] : dictionary->system().commonPrefixSearch(key, from)) {
            FUZZ_EXPECT(value >= 0, "a negative stored value");
            FUZZ_EXPECT(length > previous, "prefix lengths do not grow");
            FUZZ_EXPECT(from + static_cast<std::size_t>(length) <= key.size(), "a prefix passes the key's end");
            previous = length;
        }
        for (const auto& entry : dictionary->system().entries(key, from)) dictionary->system().feature(entry.featureOffset);
    }
    for (const auto& entry : dictionary->unknown().entries(std::string_view(text).substr(0, 16))) {
        FUZZ_EXPECT(entry.byteLength == static_cast<std::int64_t>(std::min<std::size_t>(text.size(), 16)),
                    "an exact-key entry of another length");
        dictionary->unknown().feature(entry.featureOffset);
    }

    if (!fuzz::isValidUTF8(text)) return 0;
    const JapaneseTokenizer tokenizer(dictionary);
    const auto words = tokenizer.tokenize(text);
    if (words.empty()) return 0;
    std::string covered;
    for (const auto& word : words) covered += word.surface;
    FUZZ_EXPECT(withoutWhiteSpace(covered) == withoutWhiteSpace(text), "the words do not cover the text in order");
    return 0;
}
