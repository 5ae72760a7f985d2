#pragma once
// A map from names to small values in one flat table (open addressing, linear probing)
// with the names' bytes in one buffer beside it: a name costs its slot and its bytes,
// with no allocation of its own, where a node map allocates each entry and its name.
// For tables of names that are filled once and then read: the built-ins, the host
// variables, the shared names of a machine. Names are never removed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Karsto {

template <class V>
class FlatNameMap {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Room for count names, of length bytes together, without growing.
    void reserve(size_t count, size_t length = 0) {
        size_t capacity = kMinimumCapacity;
        while (capacity < 2 * count) capacity *= 2;
        if (capacity > slots_.size()) rehash(capacity);
        text_.reserve(length);
    }

    // The value of name, or null.
    const V* find(std::string_view name) const {
        if (slots_.empty()) return nullptr;
        const Slot& slot = slots_[probe(name, hashOf(name))];
        return slot.used ? &slot.value : nullptr;
    }
    V* find(std::string_view name) { return const_cast<V*>(std::as_const(*this).find(name)); }

    // Enters name with value; false, with the map unchanged, when the name is in already.
    bool insert(std::string_view name, V value) {
        const uint32_t hash = hashOf(name);
        Slot& slot = slotFor(name, hash);
        if (slot.used) return false;
        enter(slot, name, hash, std::move(value));
        return true;
    }

    // Enters name with value, or gives the name, when in already, the value.
    void assign(std::string_view name, V value) {
        const uint32_t hash = hashOf(name);
        Slot& slot = slotFor(name, hash);
        if (slot.used)
            slot.value = std::move(value);
        else
            enter(slot, name, hash, std::move(value));
    }

private:
    static constexpr size_t kMinimumCapacity = 16;

    struct Slot {
        uint32_t offset = 0; // of the name's bytes in text_
        uint32_t length = 0;
        uint32_t hash = 0;
        bool used = false;
        V value{};
    };

    // FNV-1a: the names are short, and a few multiplications beat a general hash.
    static uint32_t hashOf(std::string_view name) {
        uint32_t hash = 2166136261u;
        for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        return hash;
    }
    std::string_view nameOf(const Slot& slot) const { return std::string_view(text_).substr(slot.offset, slot.length); }

    // The slot of name, or the free one where it would go; the table has a free slot.
    size_t probe(std::string_view name, uint32_t hash) const {
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (!slot.used || (slot.hash == hash && nameOf(slot) == name)) return at;
        }
    }

    // The slot of name, or the free one for it, with room for one more name.
    Slot& slotFor(std::string_view name, uint32_t hash) {
        if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? kMinimumCapacity : 2 * slots_.size());
        return slots_[probe(name, hash)];
    }

    void enter(Slot& slot, std::string_view name, uint32_t hash, V value) {
        slot = Slot{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(name.size()), hash, true,
                    std::move(value)};
        text_.append(name);
        ++size_;
    }

    void rehash(size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        const size_t mask = capacity - 1;
        for (Slot& slot : old) {
            if (!slot.used) continue;
            size_t at = slot.hash & mask;
            while (slots_[at].used) at = (at + 1) & mask;
            slots_[at] = std::move(slot);
        }
    }

    std::vector<Slot> slots_; // a power of two in size, at most half full
    std::string text_;        // every name's bytes, in the order entered
    size_t size_ = 0;
};

} // namespace Karsto
