// The live records of a context, one per storage key. The table points at the records themselves: a registered
// record keeps its storage key unchanged until it is unregistered, so keys are compared with the record's and never
// copied. Open addressing with linear probing over a power-of-two table; removal shifts the entries after the
// removed one back, so no tombstones pile up while records are loaded and released one after another.
// Threads: used on the thread of its context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "QFLevelDB/Sources/SDBObject.h"

namespace sdb {

class RecordRegistry {
public:
    /// The record registered under `key`, or null (`hash` is StringHash of `key`).
    SDBObject* find(std::string_view key, size_t hash) const {
        if (size_ == 0) return nullptr;
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (!slot.record) return nullptr;
            if (slot.hash == hash && slot.record->storageKeyEquals(key)) return slot.record;
        }
    }

    /// Registers `record` under its storage key `key` (hashed to `hash`); a record registered under the same key
    /// before is replaced and returned.
    SDBObject* insert(SDBObject& record, std::string_view key, size_t hash) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (!slot.record) {
                slot = Slot{hash, &record};
                ++size_;
                return nullptr;
            }
            if (slot.hash == hash && slot.record->storageKeyEquals(key)) {
                SDBObject* previous = slot.record;
                slot.record = &record;
                return previous;
            }
        }
    }

    /// Removes the entry of `record` (hashed to `hash`); an entry under its key naming another record stays.
    /// False when the record had no entry.
    bool erase(const SDBObject& record, size_t hash) {
        if (size_ == 0) return false;
        size_t i = hash & mask_;
        for (;; i = (i + 1) & mask_) {
            if (!slots_[i].record) return false;
            if (slots_[i].record == &record) break;
        }
        // Entries after the hole that would not be found past it move into it.
        for (size_t j = (i + 1) & mask_; slots_[j].record; j = (j + 1) & mask_) {
            const size_t home = slots_[j].hash & mask_;
            if (((j - home) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        --size_;
        return true;
    }

    size_t size() const { return size_; }

    template <class F>
    void forEach(F&& f) const {
        for (const Slot& slot : slots_) {
            if (slot.record) f(*slot.record);
        }
    }

private:
    struct Slot {
        size_t hash = 0;
        SDBObject* record = nullptr;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.record) continue;
            size_t i = slot.hash & mask_;
            while (slots_[i].record) i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
};

}  // namespace sdb
