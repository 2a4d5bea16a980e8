/*
 * Finds embedded files by hash, decompresses them afresh on each request and gathers the hashes a
 * page's policy needs. A lookup by get goes through find, whose record is then handed to
 * brotli_decompress. A table without data answers as if it were empty. The table holds only a
 * pointer to its AssetData, which must outlive it and the views that find and list give out.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace launcher_lib::shell {

std::optional<std::string> brotli_decompress(std::string_view stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 65536> buffer{};
  std::size_t available_in = stored.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder moves next_in and available_in on, so they carry over between rounds, while the
  // output side starts afresh each time. A file of 150000 bytes takes at least three rounds of
  // 65536. All input is given at the start, so a truncated stream ends the loop asking for more
  // input and is rejected below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream's end make it invalid too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

const AssetRecord* AssetTable::find(std::string_view key) const {
  if (data_ == nullptr || data_->slots.empty()) return nullptr;
  // The mask replaces a modulo and works only for a power-of-two size: with 8 slots it is 7, and a
  // hash ending in binary 1101 lands in slot 5. An unknown key lands in some slot too, hence the
  // comparison that follows.
  const AssetRecord& slot = data_->slots[asset_hash(key, data_->seed) & (data_->slots.size() - 1)];
  // Without the emptiness test, looking up an empty key would match an unused slot.
  return !slot.key.empty() && slot.key == key ? &slot : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetRecord* record = find(key);
  if (record == nullptr) return std::nullopt;
  return brotli_decompress(record->stored);
}

std::vector<std::pair<std::string_view, std::string_view>> AssetTable::list() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  if (data_ == nullptr) return out;
  for (const AssetRecord& slot : data_->slots) {
    if (!slot.key.empty()) out.emplace_back(slot.key, slot.stored);
  }
  // The slots are in hash order, so the sort is what gives a stable, readable order.
  std::ranges::sort(out);
  return out;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page_key) const {
  std::vector<std::string> out;
  if (data_ == nullptr) return out;
  out.assign(data_->script_hashes.begin(), data_->script_hashes.end());
  // A page with no entry of its own still gets the global hashes.
  const auto page = std::ranges::find(data_->page_hashes, page_key, &PageHashes::page);
  if (page != data_->page_hashes.end()) out.insert(out.end(), page->scripts.begin(), page->scripts.end());
  return out;
}

// Unlike scripts, styles have no global list, so an unknown page gives an empty result.
std::vector<std::string> AssetTable::style_hashes(std::string_view page_key) const {
  std::vector<std::string> out;
  if (data_ == nullptr) return out;
  const auto page = std::ranges::find(data_->page_hashes, page_key, &PageHashes::page);
  if (page != data_->page_hashes.end()) out.assign(page->styles.begin(), page->styles.end());
  return out;
}

std::size_t AssetTable::size() const {
  if (data_ == nullptr) return 0;
  return static_cast<std::size_t>(std::ranges::count_if(data_->slots, [](const AssetRecord& slot) { return !slot.key.empty(); }));
}

}  // namespace launcher_lib::shell
