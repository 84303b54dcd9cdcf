#pragma once
// The per-thread tables of what searches gave, keyed by short byte strings: a piece of text and the state
// its search starts in, or the bytes a tagged token is read from. Text that is read once costs a lookup a
// word, so the lookup must be cheap: the caller hashes the key (a key that grows byte by byte is hashed
// once, as it grows), the table is open addressing over those hashes with the keys' bytes in one buffer,
// and a key is compared byte by byte only where its whole hash matches.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fst/LargeText.hpp"

namespace tp::fst {

// FNV-1a over the bytes, one at a time, so that hashing a key and then its extension costs the extension
// only; `value` mixes the bits so that the low ones serve as a table index.
class ByteHash {
public:
    void add(unsigned char byte) { h_ = (h_ ^ byte) * 0x100000001B3ull; }
    void add(std::string_view bytes) {
        for (const char c : bytes) add(static_cast<unsigned char>(c));
    }
    uint64_t value() const {
        uint64_t x = h_ ^ (h_ >> 32);
        x *= 0xD6E8FEB86659FD93ull;
        return x ^ (x >> 32);
    }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};

// A hash of a whole key at once, eight bytes a step.
inline uint64_t hashBytes(std::string_view bytes, uint64_t seed) {
    uint64_t h = seed ^ (bytes.size() * 0x9E3779B97F4A7C15ull);
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    h = (h ^ tail) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
}

// Values by (tag, bytes), each with bytes of its own beside it (`extra`: what a kept search wrote, say). Holds
// at most `most` keys: the one after that forgets all the others first, which keeps the bookkeeping trivial
// (the common keys come back first).
//
// An entry is one record in one buffer: its tag and lengths, its value, its key's bytes and its own bytes,
// one after the other. A lookup reads the slot, then the record, whose key it compares and whose value and
// bytes it gives: mostly one line of memory, or two, after the slot's (where the three lay apart, every
// lookup of text read once waited on each in turn). Values are plain (copied as bytes).
template <typename Value>
class KeyedByBytes {
    static_assert(std::is_trivially_copyable_v<Value>, "a value is kept as bytes beside its key");
    static_assert(alignof(Value) <= sizeof(uint64_t), "a record begins at a word");

public:
    explicit KeyedByBytes(size_t most) : most_(most) {}

    // The value kept for the key, and in `extra` (where given) its own bytes; nullptr where there is none.
    // Valid until the next put.
    const Value* find(uint32_t tag, std::string_view key, uint64_t hash, std::string_view* extra = nullptr) const {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.record == 0) return nullptr;
            if (slot.hash == hash) {
                const char* record = recordAt(slot.record);
                const Header h = header(record);
                if (h.tag == tag && h.keyLength == key.size() && std::memcmp(record + kKeyAt, key.data(), key.size()) == 0) {
                    if (extra != nullptr) *extra = std::string_view(record + kKeyAt + h.keyLength, h.extraLength);
                    return std::launder(reinterpret_cast<const Value*>(record + kValueAt));
                }
            }
        }
    }

    // Stores `value` and `extra` for the key, in place of what it held.
    void put(uint32_t tag, std::string_view key, uint64_t hash, const Value& value, std::string_view extra = {}) {
        if (count_ >= most_) clear();
        if (2 * (count_ + 1) > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        for (;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.record == 0) break;
            if (slot.hash != hash) continue;
            char* record = recordAt(slot.record);
            const Header h = header(record);
            if (h.tag == tag && h.keyLength == key.size() && std::memcmp(record + kKeyAt, key.data(), key.size()) == 0) {
                if (h.extraLength == extra.size()) {
                    std::memcpy(record + kValueAt, &value, sizeof(Value));
                    if (!extra.empty()) std::memcpy(record + kKeyAt + h.keyLength, extra.data(), extra.size());
                    return;
                }
                // Bytes of another length: a new record; the old one is left behind until the buffer is
                // compacted.
                garbage_ += recordWords(h.keyLength, h.extraLength);
                slot.record = append(tag, key, value, extra);
                if (garbage_ > words_.size() / 2 && words_.size() > kCompactedWords) compact();
                return;
            }
        }
        slots_[i] = Slot{hash, append(tag, key, value, extra)};
        ++count_;
    }

    size_t size() const { return count_; }

    // Forgets every key.
    void clear() {
        std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
        words_.clear();
        count_ = 0;
        garbage_ = 0;
    }

private:
    struct Slot {
        uint64_t hash;
        uint32_t record;  // where the entry's record begins in `words_`, one more (0 for an empty slot)
    };
    struct Header {
        uint32_t tag;
        uint32_t keyLength;
        uint32_t extraLength;
        uint32_t unused;
    };
    static constexpr size_t kWord = sizeof(uint64_t);
    static constexpr size_t kValueAt = sizeof(Header);
    static constexpr size_t kKeyAt = kValueAt + (sizeof(Value) + kWord - 1) / kWord * kWord;
    static constexpr size_t kCompactedWords = size_t{1} << 16;  // smaller buffers are never compacted

    static size_t recordWords(size_t keyLength, size_t extraLength) { return (kKeyAt + keyLength + extraLength + kWord - 1) / kWord; }
    static Header header(const char* record) {
        Header h;
        std::memcpy(&h, record, sizeof(Header));
        return h;
    }
    char* recordAt(uint32_t at) { return reinterpret_cast<char*>(words_.data() + (at - 1)); }
    const char* recordAt(uint32_t at) const { return reinterpret_cast<const char*>(words_.data() + (at - 1)); }

    uint32_t append(uint32_t tag, std::string_view key, const Value& value, std::string_view extra) {
        if (words_.size() + recordWords(key.size(), extra.size()) >= std::numeric_limits<uint32_t>::max()) compact();
        const size_t at = words_.size();
        const size_t wanted = words_.size() + recordWords(key.size(), extra.size());
        if (wanted > words_.capacity()) {
            // Grown as the vector would grow, into huge pages once it is large (a table of kept pieces
            // reaches megabytes).
            words_.reserve(std::max(wanted, 2 * words_.capacity()));
            if (words_.capacity() * kWord >= kHugePage) adviseHugePages(words_.data(), words_.capacity() * kWord);
        }
        words_.resize(wanted, 0);
        char* record = reinterpret_cast<char*>(words_.data() + at);
        const Header h{tag, static_cast<uint32_t>(key.size()), static_cast<uint32_t>(extra.size()), 0};
        std::memcpy(record, &h, sizeof(Header));
        std::memcpy(record + kValueAt, &value, sizeof(Value));
        if (!key.empty()) std::memcpy(record + kKeyAt, key.data(), key.size());
        if (!extra.empty()) std::memcpy(record + kKeyAt + key.size(), extra.data(), extra.size());
        return static_cast<uint32_t>(at + 1);
    }

    // The records still held, copied into a buffer of their own in the order of the slots.
    void compact() {
        std::vector<uint64_t> old;
        old.swap(words_);
        words_.reserve(old.size() - garbage_);
        for (Slot& slot : slots_) {
            if (slot.record == 0) continue;
            const char* record = reinterpret_cast<const char*>(old.data() + (slot.record - 1));
            const Header h = header(record);
            const size_t words = recordWords(h.keyLength, h.extraLength);
            const size_t at = words_.size();
            words_.insert(words_.end(), old.begin() + (slot.record - 1), old.begin() + (slot.record - 1) + static_cast<std::ptrdiff_t>(words));
            slot.record = static_cast<uint32_t>(at + 1);
        }
        garbage_ = 0;
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 256 : 2 * slots_.size(), Slot{0, 0});
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.record == 0) continue;
            size_t i = slot.hash & mask;
            while (slots_[i].record != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    size_t most_;
    size_t count_ = 0;
    size_t garbage_ = 0;  // words of records no slot leads to
    std::vector<Slot> slots_;
    std::vector<uint64_t> words_;  // the records, each beginning at a word
};

}  // namespace tp::fst
