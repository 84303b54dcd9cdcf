#pragma once
// The Japanese front end's morphological dictionary: the four files of a dictionary compiled for the
// MeCab analyser with UTF-8 keys (format version 102, little-endian): "sys.dic" (the system lexicon),
// "unk.dic" (the unknown-word lexicon), "char.bin" (character categories) and "matrix.bin" (connection
// costs). The files are memory-mapped and never parsed into objects: loading validates their sizes once,
// and every lookup reads integers straight out of the bytes, so a bad file is rejected before any lookup
// could read outside it. Immutable after creation; any number of threads may look up at once.
// Every failure is KokoroAneError::modelNotLoaded with the message of the check; errors of reading a
// file (missing, unreadable) are passed on as the platform reports them (platform::DomainError).
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmel {

class JapaneseMecabDictionary {
public:
    // The bytes of one dictionary file: a read-only mapping or a copy in memory, kept alive by `owner`.
    struct Bytes {
        std::shared_ptr<const void> owner;
        std::span<const std::uint8_t> bytes;

        // Maps the whole file read-only; throws platform::DomainError when it cannot be opened or mapped.
        static Bytes read(const std::filesystem::path& path);
        static Bytes copy(std::span<const std::uint8_t> bytes);
    };

    // One lexicon candidate: `byteLength` is the length of the matched surface in bytes; the rest comes
    // from the token record.
    struct Entry {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        bool operator==(const Entry&) const = default;
    };

    // The first three comma-separated fields of a feature string; a field that is exactly "*" and a
    // missing field are empty.
    struct Feature {
        std::string first;
        std::string second;
        std::string third;
        bool operator==(const Feature&) const = default;
    };

    // One lexicon file ("sys.dic" or "unk.dic"): a 72-byte header, the double-array trie, the token
    // records and the feature strings.
    class Lexicon {
    public:
        // Reads and validates the file; its last path component names it in messages.
        explicit Lexicon(const std::filesystem::path& url);
        // Validates bytes already read; `name` names the file in messages.
        Lexicon(Bytes data, const std::string& name);

        // Every prefix of key[from...] that is a key of the trie, shortest first, as (value, length in
        // bytes). Follows bytes only, never character boundaries. Never reads outside the file.
        std::vector<std::pair<std::int64_t, std::int64_t>> commonPrefixSearch(std::span<const std::uint8_t> key,
                                                                               std::size_t from) const;
        // The entries of every matching prefix, shortest prefix first, records in file order.
        std::vector<Entry> entries(std::span<const std::uint8_t> key, std::size_t from) const;
        // The same, appended to `out` (the tokenizer's allocation-free path).
        void appendEntries(std::span<const std::uint8_t> key, std::size_t from, std::vector<Entry>& out) const;
        // The entries of `key` only when the whole text is a key of the trie.
        std::vector<Entry> entries(std::string_view forExactKey) const;
        // The feature string at `offset` (relative to the feature section); three empty fields past it.
        Feature feature(std::int64_t offset) const;

        std::int64_t tokenCount() const noexcept { return tokenCount_; }
        std::int64_t leftSize() const noexcept { return leftSize_; }
        std::int64_t rightSize() const noexcept { return rightSize_; }

        // Calls visit(value, length) for each prefix that is a key, shortest first.
        template <class Visit>
        void forEachPrefix(std::span<const std::uint8_t> key, std::size_t from, Visit&& visit) const;

    private:
        std::pair<std::int32_t, std::uint32_t> unit(std::int64_t index) const {
            const std::uint8_t* p = data_.bytes.data() + dartsOffset_ + 8 * index;
            return {static_cast<std::int32_t>(load32(p)), load32(p + 4)};
        }
        void appendRun(std::int64_t value, std::int64_t length, std::vector<Entry>& out) const;

        Bytes data_;
        std::int64_t dartsOffset_ = 72;
        std::int64_t dartsUnits_ = 0;
        std::int64_t tokensOffset_ = 0;
        std::int64_t tokenCount_ = 0;
        std::int64_t featuresOffset_ = 0;
        std::int64_t featuresLength_ = 0;
        std::int64_t leftSize_ = 0;
        std::int64_t rightSize_ = 0;
    };

    // Loads "sys.dic", "unk.dic", "char.bin" and "matrix.bin" from the folder; the first failure is thrown.
    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);
    // The same from the four files' bytes (tests and fuzzing).
    JapaneseMecabDictionary(Bytes system, Bytes unknown, Bytes charData, Bytes matrix);

    const Lexicon& system() const noexcept { return system_; }
    const Lexicon& unknown() const noexcept { return unknown_; }
    // L and R of "matrix.bin".
    std::int64_t leftSize() const noexcept { return leftSize_; }
    std::int64_t rightSize() const noexcept { return rightSize_; }

    // The cost of a word with right context id `previousRightID` followed by one with left context id
    // `nextLeftID`; 0 when either id is out of the matrix's range.
    std::int32_t connectionCost(std::int64_t previousRightID, std::int64_t nextLeftID) const noexcept {
        if (previousRightID < 0 || nextLeftID < 0 || previousRightID >= leftSize_ || nextLeftID >= rightSize_) return 0;
        const std::uint8_t* p = matrix_.bytes.data() + 4 + 2 * (previousRightID + leftSize_ * nextLeftID);
        return static_cast<std::int16_t>(load16(p));
    }

    // The matrix costs of every preceding right id before a word with left id `nextLeftID`, which must be
    // below rightSize(): signed 16-bit little-endian values indexed by the right id (below leftSize()).
    const std::uint8_t* connectionColumn(std::int64_t nextLeftID) const noexcept {
        return matrix_.bytes.data() + 4 + 2 * leftSize_ * nextLeftID;
    }

    // The 32-bit category word of a Unicode scalar value (bits 0-17 category mask, 18-25 default category,
    // 26-29 length, 30 group, 31 invoke); values from U+FFFF upward use the word of U+0000.
    std::uint32_t charInfo(char32_t scalar) const noexcept {
        const std::uint32_t p = scalar >= 0xFFFF ? 0 : static_cast<std::uint32_t>(scalar);
        return load32(charData_.bytes.data() + charMapOffset_ + 4 * static_cast<std::int64_t>(p));
    }

    // The name of category `index`, or "DEFAULT" past the last one.
    const std::string& categoryName(std::int64_t index) const;
    std::int64_t categoryCount() const noexcept { return static_cast<std::int64_t>(categoryNames_.size()); }

    // Checks one downloaded asset by its name: the lexicon headers of "sys.dic" and "unk.dic", the sizes
    // of "char.bin" and "matrix.bin", and that any other file is not empty. Throws the reading error or
    // KokoroAneError::modelNotLoaded.
    static void validateAsset(std::string_view named, const std::filesystem::path& at);
    // The same check of bytes already read.
    static void validateAssetBytes(std::string_view named, std::span<const std::uint8_t> bytes);

    static std::uint32_t load32(const std::uint8_t* p) noexcept {
        std::uint32_t value;
        std::memcpy(&value, p, 4);
        if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
        return value;
    }
    static std::uint16_t load16(const std::uint8_t* p) noexcept {
        std::uint16_t value;
        std::memcpy(&value, p, 2);
        if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap16(value);
        return value;
    }

private:
    // Files are read and checked in this order: sys.dic, unk.dic, char.bin, matrix.bin.
    JapaneseMecabDictionary(Lexicon system, Lexicon unknown, const std::function<Bytes()>& readCharData,
                            const std::function<Bytes()>& readMatrix);
    static void validateLexicon(std::span<const std::uint8_t> bytes, const std::string& name);
    static void validateCharCategories(std::span<const std::uint8_t> bytes);
    static void validateConnectionMatrix(std::span<const std::uint8_t> bytes);

    Lexicon system_;
    Lexicon unknown_;
    Bytes charData_;
    std::vector<std::string> categoryNames_;
    std::int64_t charMapOffset_ = 0;
    Bytes matrix_;
    std::int64_t leftSize_ = 0;
    std::int64_t rightSize_ = 0;
};

template <class Visit>
void JapaneseMecabDictionary::Lexicon::forEachPrefix(std::span<const std::uint8_t> key, std::size_t from,
                                                     Visit&& visit) const {
    if (dartsUnits_ < 1) return;
    std::int64_t b = unit(0).first;
    std::size_t i = from;
    const std::size_t n = key.size();
    auto emitIfValue = [&](std::size_t end) {
        if (b >= 0 && b < dartsUnits_) {
            const auto [base, check] = unit(b);
            if (static_cast<std::int64_t>(check) == b && base < 0) {
                visit(-static_cast<std::int64_t>(base) - 1, static_cast<std::int64_t>(end - from));
            }
        }
    };
    while (i < n) {
        emitIfValue(i);
        const std::int64_t p = b + key[i] + 1;
        if (p < 0 || p >= dartsUnits_) return;
        const auto [base, check] = unit(p);
        if (static_cast<std::int64_t>(check) != b) return;
        b = base;
        ++i;
    }
    emitIfValue(i);
}

}  // namespace murmel
