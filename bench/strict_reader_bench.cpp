// strict_reader_bench gen DIR   writes DIR/paquet.json (100,000 entries) and
//                               DIR/version.json (20,000 client files)
// strict_reader_bench FILE KIND times our reader (KIND: manifest | release) and
//                               nlohmann::json::parse on the same bytes, and
//                               prints both times and their ratio.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_data.hpp"

#include "distribution/release.hpp"
#include "pack/manifest.hpp"

namespace {

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// on return.
void write(const std::string& path, const nlohmann::ordered_json& doc) { std::ofstream(path) << doc.dump(1); }

int generate(const std::string& dir) {
  using json = nlohmann::ordered_json;
  // ordered_json keeps keys in insertion order, so the files list them as written here.
  json files = json::array();
  for (std::uint64_t i = 0; i < 100000; ++i) {
    // Everything derives from i, so each run writes the same data. Sizes stay within 1000 to
    // 500999: i = 20000 gives 740000 % 500000 + 1000 = 241000. The folder number cycles through 0
    // to 96.
    json entry = {{"path", "donnees/dossier" + std::to_string(i % 97) + "/fichier-" + std::to_string(i) + ".webp"},
                  {"size", 1000 + i * 37 % 500000},
                  {"sha256", bench::hex_digest(i)}};
    // One entry in ten carries this optional key, 10,000 in all, so the input mixes two entry
    // shapes.
    if (i % 10 == 0) entry["source"] = "sources/" + std::to_string(i) + ".png";
    files.push_back(std::move(entry));
  }
  write(dir + "/paquet.json", {{"format", 1},
                               {"id", bench::hex_digest(1)},
                               {"settings", {{"webp_quality", 82.5}, {"lossy", {"png", "jpg"}}, {"brotli_quality", 11}}},
                               {"files", files}});

  json client = json::array();
  for (std::uint64_t i = 0; i < 20000; ++i) {
    client.push_back({{"path", "Avorane.app/Contents/Resources/f" + std::to_string(i)},
                      {"executable", i == 0},
                      {"size", 100 + i},
                      {"sha256", bench::hex_digest(i + 7)}});
  }
  // Entry 0 is the one marked executable above; its path is replaced to match "program" below.
  client[0]["path"] = "bin/avorane";
  json build = {{"launcher", {{"latest", "0.4.0"}, {"minimum", "0.1.0"}, {"download", "/lanceur"}}},
                {"client", client},
                {"program", "bin/avorane"}};
  // The 20,000 files sit under "platforms"; the top-level "client" holds a single entry.
  write(dir + "/version.json",
        {{"format", 1},
         {"version", "bench"},
         {"launcher", {{"latest", "0.4.0"}, {"minimum", "0.1.0"}, {"download", "/lanceur"}}},
         {"client", {{{"path", "Avorane.exe"}, {"executable", true}, {"size", 1}, {"sha256", bench::hex_digest(0)}}}},
         {"pack", {{"id", bench::hex_digest(1)}, {"manifest", {{"size", 1}, {"sha256", bench::hex_digest(2)}}}}},
         {"platforms", {{"macos-x86_64", build}}}});
  return 0;
}

// Keeps the fastest round, the one least disturbed by other load on the machine. The time covers
// all of f, including the destruction of what it parsed. With zero rounds the 1e30 start value
// would come back.
template <class F>
double best_seconds(int rounds, F&& f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the general form because both take two arguments; "gen" as the first is
  // therefore always the mode, not a file name.
  if (argc == 3 && std::string(argv[1]) == "gen") { return generate(argv[2]); }
  if (argc != 3) {
    std::cerr << "usage: strict_reader_bench gen DIR | strict_reader_bench FILE manifest|release\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // The whole file is in memory before any timing, so both parsers work on the same bytes and disk
  // reads are not counted. The extra parentheses keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string kind = argv[2];
  bool ok = true;
  const double ours = best_seconds(7, [&] {
    if (kind == "manifest") {
      // After one refusal the && skips the reader in later rounds, which then take almost no time.
      // The result means something only while ok holds, hence the check before it is printed.
      ok = ok && pack::Manifest::from_json(bytes).has_value();
    } else {
      ok = ok && distribution::Release::from_json(bytes).has_value();
    }
  });
  if (!ok) {
    std::cerr << "strict_reader_bench: our reader refused " << argv[1] << "\n";
    return 1;
  }
  // Uses each parse result so that the work has a visible effect, and is printed as the third
  // figure. It sums top-level sizes over the rounds: the generated paquet.json has 4 keys, so 7
  // rounds give 28.
  std::size_t sink = 0;
  const double peer = best_seconds(7, [&] { sink += nlohmann::json::parse(bytes).size(); });
  std::printf("%.6f %.6f %zu\n", ours, peer, sink);
  return 0;
}
