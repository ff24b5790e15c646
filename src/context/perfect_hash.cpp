/*
 * Finds and evaluates a perfect hash that puts n distinct keys into n slots. build runs try_layout
 * with one hash key after another until each bucket has a displacement pair, and position repeats
 * the same hash_key and place steps at lookup. A change to either step therefore invalidates
 * tables already laid out. In a non-empty table position returns a slot for unknown keys too, so
 * the caller must compare the key stored there.
 */
#include "context/perfect_hash.hpp"

#include <algorithm>
#include <stdexcept>

namespace vt::context::phf {
namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Assembles the bytes in little-endian order by hand, so the hash is the same on every host and
// needs no aligned pointer.
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Hash128 siphash13_128(std::span<const std::uint8_t> data, std::uint64_t k0, std::uint64_t k1) {
  SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
             0x7465646279746573ULL ^ k1};
  s.v1 ^= 0xee;
  const std::size_t len = data.size();
  const std::size_t full = len - (len % 8);
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = load_le64(data.data() + i);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The last block holds the low byte of the length on top and up to seven remaining bytes below.
  // For 10 bytes, bytes 8 and 9 go to bits 0 and 8, and 10 to bit 56. It is mixed in even when no
  // bytes remain, so the length still counts.
  std::uint64_t b = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t i = 0; i < len % 8; ++i) {
    b |= static_cast<std::uint64_t>(data[full + i]) << (8 * i);
  }
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;

  s.v2 ^= 0xee;
  for (int i = 0; i < 3; ++i) s.round();
  Hash128 out;
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int i = 0; i < 3; ++i) s.round();
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

KeyHashes hash_key(std::string_view key, std::uint64_t hash_key) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
  const Hash128 h = siphash13_128({bytes, key.size()}, 0, hash_key);
  // The upper half of h1 picks the bucket, its lower half and the low half of h2 feed place. The
  // upper half of h2 is unused.
  return KeyHashes{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                   static_cast<std::uint32_t>(h.h2)};
}

namespace {

inline std::size_t place(const KeyHashes& h, const Displacement& d, std::size_t entry_count) {
  // The sum must wrap at 32 bits before the remainder is taken; wider arithmetic would give other
  // slots.
  const std::uint32_t mixed = d.second + h.f1 * d.first + h.f2;  // modulo 2^32
  return mixed % entry_count;
}

// Tries one hash key. `out` is written only on success, so a failed attempt leaves it as it was.
bool try_layout(std::span<const std::string_view> keys, std::uint64_t key, Layout& out) {
  const std::size_t n = keys.size();
  constexpr std::size_t kLambda = 5;
  // Rounds up to about five keys per bucket: 11 keys give 3 buckets.
  const std::size_t bucket_count = (n + kLambda - 1) / kLambda;
  std::vector<KeyHashes> hashes;
  hashes.reserve(n);
  for (auto k : keys) hashes.push_back(hash_key(k, key));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> bucket_order(bucket_count);
  for (std::size_t i = 0; i < bucket_count; ++i) bucket_order[i] = i;
  // Large buckets are hardest to fit, so they go first, while most slots are free. The stable sort
  // keeps equal sizes in index order and thus the layout reproducible.
  std::stable_sort(bucket_order.begin(), bucket_order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  std::vector<Displacement> displacements(bucket_count, {0, 0});
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slots(n, kFree);
  std::vector<std::size_t> trial;
  for (std::size_t b : bucket_order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        bool ok = true;
        for (std::size_t m : members) {
          const std::size_t pos = place(hashes[m], {d1, d2}, n);
          // A slot may be taken by an earlier bucket or by a key of this one. Nothing is written
          // to `slots` until all members fit, so a failed pair needs no undoing.
          if (slots[pos] != kFree || std::find(trial.begin(), trial.end(), pos) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(pos);
        }
        if (!ok) continue;
        for (std::size_t i = 0; i < members.size(); ++i) slots[trial[i]] = members[i];
        displacements[b] = {d1, d2};
        placed = true;
      }
    }
    // Two equal keys share a bucket and collide under each pair, so duplicates end here.
    if (!placed) return false;
  }
  out.hash_key = key;
  out.displacements = std::move(displacements);
  out.order = std::move(slots);
  return true;
}

}  // namespace

std::optional<std::size_t> position(std::string_view key, std::uint64_t hash_key_value,
                                    std::span<const Displacement> displacements,
                                    std::size_t entry_count) {
  // Both values serve as divisors below, so an empty table must return early.
  if (displacements.empty() || entry_count == 0) return std::nullopt;
  const KeyHashes h = hash_key(key, hash_key_value);
  const Displacement& d = displacements[h.g % displacements.size()];
  return place(h, d, entry_count);
}

Layout build(std::span<const std::string_view> keys, std::uint64_t preferred_key) {
  Layout layout;
  layout.hash_key = preferred_key;
  if (keys.empty()) return layout;
  std::uint64_t key = preferred_key;
  // The limit makes the search end even for duplicate keys, which fail with any hash key.
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (try_layout(keys, key, layout)) return layout;
    // splitmix64 step: a fixed sequence, so a build is reproducible
    key += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = key;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    key = z ^ (z >> 31);
  }
  throw std::runtime_error("no perfect-hash layout found (duplicate keys?)");
}

}  // namespace vt::context::phf
