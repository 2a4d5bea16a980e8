#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace distribution {

// Longest published relative path, in bytes, that may be written.
inline constexpr std::size_t kMaxSafePathBytes = 400;

// True when `text` (UTF-8) is a relative path that may be written under an
// installation folder: at most 400 bytes, plain (pack::is_plain_path), and no
// component ending in a space or ".", holding < > " * ? | or a control character
// (below U+0020, U+007F to U+009F), or whose stem before the first "." is a
// reserved device name (con, prn, aux, nul, com1-9, lpt1-9, any ASCII case).
// A text that is not valid UTF-8 is refused.
bool is_safe_path(std::string_view text);

// `text` with ASCII letters in lower case, other bytes unchanged: the form in which
// published paths are compared for uniqueness.
std::string fold_ascii(std::string_view text);
// The same into `out` (its previous content replaced, its storage reused).
void fold_ascii_into(std::string_view text, std::string& out);
// Whether fold_ascii(text) == lower, without making the folded text.
bool equals_folded(std::string_view text, std::string_view lower) noexcept;

// A set of texts in which texts that differ only in ASCII letter case are
// one, as published paths are: one allocation for the whole set, and texts
// are neither copied nor folded. It holds views: the texts must outlive it.
class FoldedSet {
public:
  // Room for `expected` texts without growing.
  explicit FoldedSet(std::size_t expected);
  // False (and nothing added) when an equal text is already there.
  bool insert(std::string_view text);
  bool contains(std::string_view text) const noexcept;
  std::size_t size() const noexcept { return count_; }

private:
  static std::size_t hash(std::string_view text) noexcept;
  static bool equal(std::string_view a, std::string_view b) noexcept;
  void grow();

  std::vector<std::string_view> slots_;  // a default view (null data) marks a free slot
  std::size_t count_ = 0;
};

// The components of a path: "/" for the root, then each name; repeated
// separators, inner "." components and a trailing "/" make no difference.
// The views point into the path's own text.
std::vector<std::string_view> path_components(const std::filesystem::path& path);

}  // namespace distribution
