// Perfect-hash maps over constant keys: SipHash-1-3 (128-bit output) with a displacement
// table. Shared by the build-time generator and the run-time lookup, so both agree bit for bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::context::phf {

struct Hash128 {
  std::uint64_t h1 = 0, h2 = 0;
};

// SipHash-1-3, 128-bit output variant, over `data` with key halves k0 and k1.
Hash128 siphash13_128(std::span<const std::uint8_t> data, std::uint64_t k0, std::uint64_t k1);

struct KeyHashes {
  std::uint32_t g = 0, f1 = 0, f2 = 0;
};

// The three values the map uses, for a key hashed with k0 = 0 and k1 = `hash_key`.
KeyHashes hash_key(std::string_view key, std::uint64_t hash_key);

using Displacement = std::pair<std::uint32_t, std::uint32_t>;  // (d1, d2)

// Position of a key in a table of `entry_count` entries; nothing when the table is empty.
std::optional<std::size_t> position(std::string_view key, std::uint64_t hash_key,
                                    std::span<const Displacement> displacements,
                                    std::size_t entry_count);

struct Layout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> order;  // order[position] = index of the key placed there
};

// Finds a displacement table under which every key lands on a distinct position. Starts with
// `preferred_key` and derives further keys deterministically should the search fail. Keys must
// be distinct.
Layout build(std::span<const std::string_view> keys, std::uint64_t preferred_key);

}  // namespace vt::context::phf
