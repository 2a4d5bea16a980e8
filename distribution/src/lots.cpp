/*
 * Parses a lot index from JSON and returns it only if the format is 1 and each lot holds valid
 * digests, at least one file, entries within the size limit, and sizes that add up to the lot's
 * blob size.
 */
#include "distribution/lots.hpp"

#include "schemas.hpp"

namespace distribution::lots {

std::expected<LotIndex, std::string> LotIndex::from_json(std::string_view bytes) {
  auto index = cj::read<LotIndex>(bytes);
  if (!index) { return std::unexpected("index des lots illisible : " + index.error().text()); }
  if (index->format != 1) { return std::unexpected("format des lots " + std::to_string(index->format) + " inconnu"); }
  for (const Lot& lot : index->lots) {
    if (!is_digest(lot.blob.sha256)) { return std::unexpected("empreinte invalide : " + lot.blob.sha256); }
    if (lot.files.empty()) { return std::unexpected(std::string("lot vide")); }
    std::uint64_t sum = 0;
    for (const LotEntry& entry : lot.files) {
      if (!is_digest(entry.sha256) || entry.size > max_entry_size) {
        return std::unexpected("contenu de lot invalide : " + entry.sha256);
      }
      // Without the overflow check, a sum that wrapped past 64 bits could still equal blob.size
      // below. Entries of 3 and 5 bytes need a blob size of 8.
      if (__builtin_add_overflow(sum, entry.size, &sum)) { return std::unexpected(std::string("lot trop grand")); }
    }
    if (sum != lot.blob.size) { return std::unexpected("taille du lot " + lot.blob.sha256 + " différente de ses contenus"); }
  }
  return std::move(*index);
}

}  // namespace distribution::lots
