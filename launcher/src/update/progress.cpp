#include "update/progress.hpp"

#include "common/json_writer.hpp"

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

void append_json(std::string& out, const Progress& p) {
  out += "{\"phase\":\"";
  out += phase_name(p.phase);
  out += "\",";
  append_key(out, "done");
  common::append_json_number(out, p.done);
  out += ',';
  append_key(out, "total");
  common::append_json_number(out, p.total);
  out += ',';
  append_key(out, "filesDone");
  common::append_json_number(out, p.filesDone);
  out += ',';
  append_key(out, "filesTotal");
  common::append_json_number(out, p.filesTotal);
  out += ',';
  append_key(out, "speed");
  common::append_json_number(out, p.speed);
  out += ',';
  append_key(out, "etaSecs");
  if (p.etaSecs) {
    common::append_json_number(out, *p.etaSecs);
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "version");
  if (p.version) {
    common::append_json_string(out, *p.version);
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "message");
  if (p.message) {
    common::append_json_string(out, *p.message);
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "launcher");
  if (p.launcher) {
    out += '{';
    append_key(out, "latest");
    common::append_json_string(out, p.launcher->latest);
    out += ',';
    append_key(out, "download");
    common::append_json_string(out, p.launcher->download);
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
