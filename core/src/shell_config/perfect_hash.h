#pragma once
// A perfect hash over a fixed set of keys, computed when the program is built
// (hash and displace): the key is hashed once, its bucket's displacement picks
// the one slot it can be in, and the caller compares the key stored there.
// Used by the embedded asset table; the build tool and the running program
// share this file so both compute the same slots.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zidivar_lib::shell_config {

namespace perfect_hash_detail {

constexpr std::uint64_t mix(std::uint64_t z) {
  // The splitmix64 finaliser: spreads every input bit over the whole word.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

constexpr std::uint64_t hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xCBF29CE484222325ULL ^ seed;  // FNV-1a, seeded
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ULL;
  }
  return mix(h ^ key.size());
}

constexpr std::size_t bucket_of(std::uint64_t h, std::size_t buckets) {
  return static_cast<std::size_t>((h >> 32) % buckets);
}

constexpr std::size_t slot_of(std::uint64_t h, std::uint32_t displacement, std::size_t slots) {
  return static_cast<std::size_t>(mix(h + (displacement + 1ULL) * 0x9E3779B97F4A7C15ULL) % slots);
}

}  // namespace perfect_hash_detail

struct PerfectHash {
  std::uint64_t seed = 0;
  std::span<const std::uint32_t> displacements;  // one per bucket

  // The only slot among `slots` where `key` can be stored; nothing for an empty set.
  constexpr std::optional<std::size_t> slot(std::string_view key, std::size_t slots) const {
    if (slots == 0 || displacements.empty()) return std::nullopt;
    const std::uint64_t h = perfect_hash_detail::hash_key(key, seed);
    const std::uint32_t d = displacements[perfect_hash_detail::bucket_of(h, displacements.size())];
    return perfect_hash_detail::slot_of(h, d, slots);
  }
};

// What the build computes: the seed, the displacements, and for each slot the
// index of the key that lives there.
struct PerfectHashBuild {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;
  std::vector<std::size_t> key_at_slot;
};

// Nothing when the keys hold a duplicate (no seed can separate them).
std::optional<PerfectHashBuild> build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace zidivar_lib::shell_config
