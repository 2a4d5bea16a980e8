#include "distribution/paths.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pack/plain_path.hpp"

namespace distribution {
namespace {

constexpr std::array<std::string_view, 22> kReservedNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

// Stems longer than this are never compared with the reserved names.
constexpr std::size_t kMaxReservedStemBytes = 15;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes the UTF-8 character at the front of `text` and drops it; nothing when the
// bytes there are not well-formed UTF-8 (overlong forms, surrogates and values past
// U+10FFFF included).
std::optional<char32_t> next_char(std::string_view& text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    value = lead & 0x1fu;
    min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    value = lead & 0x0fu;
    min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    value = lead & 0x07u;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3fu);
  }
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  text.remove_prefix(length);
  return value;
}

bool is_safe_component(std::string_view component) {
  // Never empty here: the plain path rule refused empty components.
  if (component.back() == ' ' || component.back() == '.') return false;
  if (component.find_first_of("<>\"*?|") != std::string_view::npos) return false;
  for (std::string_view rest = component; !rest.empty();) {
    const auto c = next_char(rest);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return false;
  }
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.size() <= kMaxReservedStemBytes) {
    for (std::string_view name : kReservedNames) {
      if (equals_folded(stem, name)) return false;
    }
  }
  return true;
}

}  // namespace

bool is_safe_path(std::string_view text) {
  if (text.size() > kMaxSafePathBytes) return false;
  if (!pack::is_plain_path(text)) return false;
  for (;;) {
    const auto slash = text.find('/');
    if (!is_safe_component(text.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    text.remove_prefix(slash + 1);
  }
}

bool equals_folded(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (fold(text[i]) != lower[i]) return false;
  }
  return true;
}

std::string fold_ascii(std::string_view text) {
  std::string folded;
  fold_ascii_into(text, folded);
  return folded;
}

void fold_ascii_into(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out) c = fold(c);
}

namespace {

// Open addressing, linear probing, at most half full.
std::size_t slots_for(std::size_t expected) {
  std::size_t n = 16;
  while (n < expected * 2) n *= 2;
  return n;
}

}  // namespace

FoldedSet::FoldedSet(std::size_t expected) : slots_(slots_for(expected)) {}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// Eight bytes with their ASCII capitals lowered at once: a byte gets 0x20
// added exactly when it lies in 'A'..'Z' (bytes from 0x80 never change).
std::uint64_t fold8(std::uint64_t w) noexcept {
  const std::uint64_t low = w & (0x7f * kOnes);
  const std::uint64_t above_a = low + (0x80 - 'A') * kOnes;      // high bit set from 'A'
  const std::uint64_t above_z = low + (0x80 - 'Z' - 1) * kOnes;  // high bit set past 'Z'
  const std::uint64_t capital = (above_a & ~above_z) & ~w & (0x80 * kOnes);
  return w | (capital >> 2);
}

// The text's bytes from `at`, at most eight, as one word (missing bytes 0).
std::uint64_t word_at(std::string_view text, std::size_t at) noexcept {
  std::uint64_t w = 0;
  std::memcpy(&w, text.data() + at, std::min<std::size_t>(8, text.size() - at));
  return w;
}

}  // namespace

std::size_t FoldedSet::hash(std::string_view text) noexcept {
  std::uint64_t h = text.size() * 0x9E3779B97F4A7C15ull;
  for (std::size_t at = 0; at < text.size(); at += 8) {
    h = (h ^ fold8(word_at(text, at))) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

bool FoldedSet::equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); at += 8) {
    const std::uint64_t x = word_at(a, at);
    const std::uint64_t y = word_at(b, at);
    if (x != y && fold8(x) != fold8(y)) return false;
  }
  return true;
}

bool FoldedSet::insert(std::string_view text) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(text) & mask;; i = (i + 1) & mask) {
    std::string_view& slot = slots_[i];
    if (slot.data() == nullptr) {
      // A view of an empty text still needs a non-null pointer to be told
      // from a free slot.
      slot = text.data() != nullptr ? text : std::string_view("", 0);
      ++count_;
      return true;
    }
    if (equal(slot, text)) return false;
  }
}

bool FoldedSet::contains(std::string_view text) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(text) & mask;; i = (i + 1) & mask) {
    const std::string_view slot = slots_[i];
    if (slot.data() == nullptr) return false;
    if (equal(slot, text)) return true;
  }
}

void FoldedSet::grow() {
  std::vector<std::string_view> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::string_view text : old) {
    if (text.data() == nullptr) continue;
    std::size_t i = hash(text) & mask;
    while (slots_[i].data() != nullptr) i = (i + 1) & mask;
    slots_[i] = text;
  }
}

std::vector<std::string_view> path_components(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!text.empty() && text.front() == '/') {
    out.emplace_back(text.substr(0, 1));
    i = 1;
  }
  bool first = true;
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(i, end - i);
    if (!part.empty() && !(part == "." && !(first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
    i = end + 1;
  }
  return out;
}

}  // namespace distribution
