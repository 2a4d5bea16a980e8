// state_bench DIR [RECORDS]   saves and loads an installation state of RECORDS
//                             records (100,000 by default) in DIR/.avorane,
//                             best of a few rounds, and prints
//                             "save_s load_s file_bytes dump_s parse_s": the
//                             last two are nlohmann::json writing the same
//                             document to a string and parsing the file's
//                             bytes (a yardstick, not the same work).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_data.hpp"

#include <nlohmann/json.hpp>

#include "update/installation/state.hpp"

namespace {

using launcher_lib::update::state::Installed;
using launcher_lib::update::state::State;

constexpr int kRounds = 5;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: state_bench DIR [RECORDS]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::uint64_t records = argc > 2 ? std::stoull(argv[2]) : 100000;

  State state;
  for (std::uint64_t i = 0; i < records; ++i) {
    state.files.emplace("game/donnees/dossier" + std::to_string(i % 97) + "/fichier-" + std::to_string(i) + ".webp",
                        Installed{1000 + i * 37 % 500000, bench::hex_digest(i), 1714564800123456789ULL + i * 1000003});
  }

  double best_save = 1e30, best_load = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (!state.save(dir)) {
      std::fprintf(stderr, "state_bench: save failed\n");
      return 1;
    }
    best_save = std::min(best_save, seconds_since(start));

    start = std::chrono::steady_clock::now();
    const State back = State::load(dir);
    best_load = std::min(best_load, seconds_since(start));
    if (back.files != state.files) {
      std::fprintf(stderr, "state_bench: the state read back differs\n");
      return 1;
    }
  }
  // The yardstick: the same document through nlohmann::json.
  std::string bytes = state.to_json();
  double best_dump = 1e30, best_parse = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    nlohmann::json doc = nlohmann::json::parse(bytes);
    best_parse = std::min(best_parse, seconds_since(start));
    start = std::chrono::steady_clock::now();
    const std::string text = doc.dump();
    best_dump = std::min(best_dump, seconds_since(start));
    if (text.size() != bytes.size()) {
      std::fprintf(stderr, "state_bench: nlohmann wrote %zu bytes, we wrote %zu\n", text.size(), bytes.size());
      return 1;
    }
  }
  std::printf("%.6f %.6f %zu %.6f %.6f\n", best_save, best_load, bytes.size(), best_dump, best_parse);
  return 0;
}
