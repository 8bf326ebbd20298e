/*
 * Searches for a seed and one displacement per bucket that give each key a slot of its own in a
 * table with exactly as many slots as keys. Each attempt hashes the keys under a new seed, groups
 * them by bucket and places one bucket at a time. PerfectHash::slot repeats the same hash, bucket
 * and slot steps to find a key again.
 */
#include "shell_config/perfect_hash.h"

#include <algorithm>
#include <numeric>

namespace zidivar_lib::shell_config {

std::optional<PerfectHashBuild> build_perfect_hash(std::span<const std::string_view> keys) {
  using namespace perfect_hash_detail;
  const std::size_t n = keys.size();
  // An empty set succeeds with no displacements, which slot() answers with nothing; going on would
  // mean a remainder by zero buckets.
  if (n == 0) return PerfectHashBuild{};
  {
    std::vector<std::string_view> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    // Equal keys share a hash under any seed, so they are refused here and not after 64 hopeless
    // attempts.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  }

  // About four keys a bucket keeps the displacement table small and the search short.
  const std::size_t buckets = (n + 3) / 4;
  constexpr std::uint32_t displacement_limit = 1U << 20;
  constexpr std::size_t free_slot = static_cast<std::size_t>(-1);

  for (std::uint64_t attempt = 0; attempt < 64; ++attempt) {
    const std::uint64_t seed = mix(0x5EED0000ULL + attempt);
    std::vector<std::uint64_t> hashes(n);
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = hash_key(keys[i], seed);
      members[bucket_of(hashes[i], buckets)].push_back(i);
    }
    // Fullest buckets first, while most slots are still free.
    std::vector<std::size_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps buckets of equal size in index order, so the same keys give the same
    // table on each run.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    PerfectHashBuild build{seed, std::vector<std::uint32_t>(buckets, 0), std::vector<std::size_t>(n, free_slot)};
    bool placed_all = true;
    std::vector<std::size_t> trial;
    for (const std::size_t b : order) {
      if (members[b].empty()) continue;
      bool placed = false;
      for (std::uint32_t d = 0; d < displacement_limit && !placed; ++d) {
        trial.clear();
        for (const std::size_t key : members[b]) {
          const std::size_t s = slot_of(hashes[key], d, n);
          // `trial` catches two keys of this bucket meeting in one slot. The shared table stays
          // untouched until the whole bucket fits, so a failed displacement leaves nothing to
          // undo.
          if (build.key_at_slot[s] != free_slot || std::find(trial.begin(), trial.end(), s) != trial.end()) break;
          trial.push_back(s);
        }
        if (trial.size() != members[b].size()) continue;
        for (std::size_t k = 0; k < trial.size(); ++k) build.key_at_slot[trial[k]] = members[b][k];
        build.displacements[b] = d;
        placed = true;
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return build;
  }
  return std::nullopt;
}

}  // namespace zidivar_lib::shell_config
