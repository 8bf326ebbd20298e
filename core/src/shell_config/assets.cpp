/*
 * Reads files and script hashes out of the constant asset table. A path is hashed to a slot, the
 * slot's stored path is compared with the one asked for, and get then decompresses that entry into
 * a buffer the caller owns.
 */
#include "shell_config/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace zidivar_lib::shell_config {

const AssetEntry* AssetTable::find(std::string_view path) const {
  const auto slot = index.slot(path, entries.size());
  // A perfect hash separates only the keys it was built from; another path can land on an occupied
  // slot, so the comparison decides.
  if (!slot || entries[*slot].path != path) return nullptr;
  return &entries[*slot];
}

std::optional<Bytes> AssetTable::get(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->compressed);
}

std::vector<std::string_view> AssetTable::script_hashes_for_page(std::string_view path) const {
  std::vector<std::string_view> hashes(script_hashes.begin(), script_hashes.end());
  // A path with no page entry is no error: the shared script hashes are returned alone.
  if (const auto slot = page_index.slot(path, pages.size()); slot && pages[*slot].path == path) {
    hashes.insert(hashes.end(), pages[*slot].hashes.begin(), pages[*slot].hashes.end());
  }
  return hashes;
}

std::optional<Bytes> brotli_decompress(std::string_view compressed) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  // Web UI files shrink to about a third; start near the expected size and double.
  Bytes out(compressed.size() * 4 + 256);
  std::size_t written = 0;
  for (;;) {
    // Recomputed on every pass because resize can move the buffer; the input pointer and count
    // carry over between calls.
    std::uint8_t* next_out = out.data() + written;
    std::size_t available_out = out.size() - written;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The added 256 keeps the first size above zero, so doubling always grows it: 1000
        // compressed bytes start at 4256, then 8512.
        out.resize(out.size() * 2);
        continue;
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Input left over after the stream's end rejects the whole result.
        if (available_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input was given: the stream is cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

}  // namespace zidivar_lib::shell_config
