// Building an embedded asset table from files: Brotli compression and the perfect-hash layout.
// The build-time generator emits its tables with this code; tests build small tables with it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/perfect_hash.hpp"

namespace vt::context {

// The hash key tried first for every table (a fixed value keeps builds reproducible).
inline constexpr std::uint64_t kPreferredAssetHashKey = 0xe207de9eb6020399ULL;

// One complete Brotli stream of `data`: quality 11, 22-bit window, one final meta-block.
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> data);

struct AssetSource {
  std::string path;  // "/index.html", "/assets/x.js"
  std::vector<std::uint8_t> bytes;
};

// A table that owns its data; view() refers into it and lives as long as the object.
class BuiltAssetTable {
 public:
  std::uint64_t hash_key = 0;
  std::vector<phf::Displacement> displacements;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;  // path, compressed

  EmbeddedAssetTable view() const;

 private:
  mutable std::vector<EmbeddedAsset> view_entries_;
};

// Compresses every file (unless `precompressed`) and lays the entries out in perfect-hash
// order. Paths must be distinct.
BuiltAssetTable build_asset_table(const std::vector<AssetSource>& files,
                                  std::uint64_t preferred_key = kPreferredAssetHashKey,
                                  bool precompressed = false);

}  // namespace vt::context
