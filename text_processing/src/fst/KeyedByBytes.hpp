#pragma once
// The per-thread tables of what searches gave, keyed by short byte strings: a piece of text and the state
// its search starts in, or the bytes a tagged token is read from. Text that is read once costs a lookup a
// word, so the lookup must be cheap: the caller hashes the key (a key that grows byte by byte is hashed
// once, as it grows), the table is open addressing over those hashes with the keys' bytes in one buffer,
// and a key is compared byte by byte only where its whole hash matches.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// Values by (tag, bytes). Holds at most `most` keys: the one after that forgets all the others first, which
// keeps the bookkeeping trivial (the common keys come back first).
template <typename Value>
class KeyedByBytes {
public:
    explicit KeyedByBytes(size_t most) : most_(most) {}

    const Value* find(uint32_t tag, std::string_view key, uint64_t hash) const {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.entry == 0) return nullptr;
            if (slot.hash == hash) {
                const Entry& e = entries_[slot.entry - 1];
                if (e.tag == tag && e.keyLength == key.size() &&
                    std::memcmp(keys_.data() + e.keyBegin, key.data(), key.size()) == 0)
                    return &e.value;
            }
        }
    }

    // Stores `value` for the key, in place of what it held.
    void put(uint32_t tag, std::string_view key, uint64_t hash, Value value) {
        if (entries_.size() >= most_) {
            slots_.assign(slots_.size(), Slot{0, 0});
            entries_.clear();
            keys_.clear();
        }
        if (2 * (entries_.size() + 1) > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        for (;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.entry == 0) break;
            if (slot.hash != hash) continue;
            Entry& e = entries_[slot.entry - 1];
            if (e.tag == tag && e.keyLength == key.size() &&
                std::memcmp(keys_.data() + e.keyBegin, key.data(), key.size()) == 0) {
                e.value = std::move(value);
                return;
            }
        }
        entries_.push_back(Entry{tag, static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(key.size()), std::move(value)});
        keys_.append(key);
        slots_[i] = Slot{hash, static_cast<uint32_t>(entries_.size())};
    }

    size_t size() const { return entries_.size(); }

private:
    struct Slot {
        uint64_t hash;
        uint32_t entry;  // one more than the entry's index; 0 for an empty slot
    };
    struct Entry {
        uint32_t tag;
        uint32_t keyBegin;
        uint32_t keyLength;
        Value value;
    };

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 256 : 2 * slots_.size(), Slot{0, 0});
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.entry == 0) continue;
            size_t i = slot.hash & mask;
            while (slots_[i].entry != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    size_t most_;
    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::string keys_;
};

}  // namespace tp::fst
