#pragma once
// The keys of one JSON object, hashed, so each new key is checked against the
// earlier ones in constant time on average: open addressing over a flat table,
// as a node-based map would cost an allocation per key.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace zidivar_lib {

class JsonKeyIndex {
 public:
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // The member whose key equals `key`; `key_at(i)` answers member i's key.
  template <class KeyAt>
  std::optional<std::size_t> find(std::string_view key, std::size_t key_hash, const KeyAt& key_at) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = key_hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.index == 0) return std::nullopt;
      if (slot.hash == key_hash && key_at(slot.index - 1) == key) return slot.index - 1;
    }
  }

  void add(std::size_t key_hash, std::size_t index) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(key_hash, index);
    ++count_;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t index = 0;  // member place + 1; 0 is an empty slot
  };

  void place(std::size_t key_hash, std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = key_hash & mask;
    while (slots_[at].index != 0) at = (at + 1) & mask;
    slots_[at] = Slot{key_hash, index + 1};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 32 : old.size() * 2, Slot{});
    for (const Slot& slot : old)
      if (slot.index != 0) place(slot.hash, slot.index - 1);
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace zidivar_lib
