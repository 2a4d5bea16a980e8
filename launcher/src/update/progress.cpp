#include "update/progress.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace launcher_lib::update {
namespace {

constexpr std::array<std::string_view, 8> kPhaseNames = {
    "checking", "launcher", "scanning", "copying", "downloading", "installing", "ready", "failed",
};

// What the record's text usually needs; the buffer grows when it does not fit.
constexpr std::size_t kInitialBuffer = 128;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Non-zero when one of the eight bytes of `x` is a control character, '"' or
// '\\' (each test is exact for "any byte": a borrow only ever marks bytes
// above one that matched).
constexpr std::uint64_t needs_escape(std::uint64_t x) noexcept {
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x;
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t backslash = x ^ (kOnes * '\\');
  return (below_space | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs;
}

// The length of the front of `text` that is written as it is, eight bytes at
// a time; the byte loop of `append_json_string` finds the exact place.
std::size_t plain_prefix(std::string_view text) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    if (needs_escape(x) != 0) break;
  }
  return i;
}

void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

std::string_view phase_name(Phase phase) noexcept {
  const auto index = static_cast<std::size_t>(phase);
  return index < kPhaseNames.size() ? kPhaseNames[index] : std::string_view{"failed"};
}

std::optional<Phase> phase_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (kPhaseNames[i] == name) return static_cast<Phase>(i);
  }
  return std::nullopt;
}

void append_json_number(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes written as they are
  for (std::size_t i = plain_prefix(text); i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_json(std::string& out, const Progress& p) {
  out += "{\"phase\":\"";
  out += phase_name(p.phase);
  out += "\",";
  append_key(out, "done");
  append_json_number(out, p.done);
  out += ',';
  append_key(out, "total");
  append_json_number(out, p.total);
  out += ',';
  append_key(out, "filesDone");
  append_json_number(out, p.filesDone);
  out += ',';
  append_key(out, "filesTotal");
  append_json_number(out, p.filesTotal);
  out += ',';
  append_key(out, "speed");
  append_json_number(out, p.speed);
  out += ',';
  append_key(out, "etaSecs");
  if (p.etaSecs) {
    append_json_number(out, *p.etaSecs);
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "version");
  if (p.version) {
    append_json_string(out, *p.version);
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "message");
  if (p.message) {
    append_json_string(out, *p.message);
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "launcher");
  if (p.launcher) {
    out += '{';
    append_key(out, "latest");
    append_json_string(out, p.launcher->latest);
    out += ',';
    append_key(out, "download");
    append_json_string(out, p.launcher->download);
    out += ',';
    append_key(out, "required");
    out += p.launcher->required ? "true" : "false";
    out += '}';
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "beta");
  out += p.beta ? "true" : "false";
  out += '}';
}

std::string to_json(const Progress& progress) {
  std::string out;
  out.reserve(kInitialBuffer);
  append_json(out, progress);
  return out;
}

nlohmann::ordered_json to_value(const Progress& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["phase"] = phase_name(p.phase);
  j["done"] = p.done;
  j["total"] = p.total;
  j["filesDone"] = p.filesDone;
  j["filesTotal"] = p.filesTotal;
  j["speed"] = p.speed;
  j["etaSecs"] = p.etaSecs ? nlohmann::ordered_json(*p.etaSecs) : nlohmann::ordered_json(nullptr);
  j["version"] = p.version ? nlohmann::ordered_json(*p.version) : nlohmann::ordered_json(nullptr);
  j["message"] = p.message ? nlohmann::ordered_json(*p.message) : nlohmann::ordered_json(nullptr);
  if (p.launcher) {
    nlohmann::ordered_json notice = nlohmann::ordered_json::object();
    notice["latest"] = p.launcher->latest;
    notice["download"] = p.launcher->download;
    notice["required"] = p.launcher->required;
    j["launcher"] = std::move(notice);
  } else {
    j["launcher"] = nullptr;
  }
  j["beta"] = p.beta;
  return j;
}

}  // namespace launcher_lib::update
