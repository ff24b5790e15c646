/*
 * Turns a list of files into a table that is looked up by path hash. build_asset_table gets a slot
 * order for the paths from phf::build, then stores the files in that order, compressing them
 * unless told not to. The hash key and displacements travel with the entries, since a lookup needs
 * all three to agree. view lends the result out as spans, copying no file bytes.
 */
#include "context/asset_builder.hpp"

#include <brotli/encode.h>

#include <stdexcept>

namespace vt::context {

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  // Brotli reports a bound of 0 when the true bound does not fit in size_t.
  if (out_size == 0) out_size = data.size() + 1024;
  std::vector<std::uint8_t> out(out_size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(), data.data(),
                             &out_size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  // The encoder has replaced the capacity in out_size with the length written.
  out.resize(out_size);
  return out;
}

EmbeddedAssetTable BuiltAssetTable::view() const {
  view_entries_.clear();
  view_entries_.reserve(entries.size());
  for (const auto& [path, data] : entries) {
    view_entries_.push_back(EmbeddedAsset{path, std::span<const std::uint8_t>(data)});
  }
  EmbeddedAssetTable table;
  table.displacements = std::span<const std::pair<std::uint32_t, std::uint32_t>>(displacements);
  table.entries = std::span<const EmbeddedAsset>(view_entries_);
  table.key = hash_key;
  return table;
}

BuiltAssetTable build_asset_table(const std::vector<AssetSource>& files,
                                  std::uint64_t preferred_key, bool precompressed) {
  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (const auto& f : files) keys.push_back(f.path);
  phf::Layout layout = phf::build(keys, preferred_key);
  BuiltAssetTable table;
  table.hash_key = layout.hash_key;
  table.displacements = std::move(layout.displacements);
  table.entries.reserve(files.size());
  // Slot i takes files[order[i]], so an order of 2, 0, 1 stores the third file first.
  for (std::size_t index : layout.order) {
    const AssetSource& f = files[index];
    table.entries.emplace_back(f.path, precompressed ? f.bytes : brotli_compress(f.bytes));
  }
  return table;
}

}  // namespace vt::context
