// scan_bench: the scan of installed files on a generated installation.
//
//   scan_bench gen DIR       makes DIR/game/... (20,000 files, about 2 GiB, 1 KiB to
//                            256 MiB, most small) and DIR.list ("path size sha256")
//   scan_bench full DIR      every file hashed (empty state, full check)
//   scan_bench vouched DIR   a state vouching for every file (made once by a scan
//                            and saved in DIR/.avorane/etat.json, reused)
//
// full and vouched print one line: "<scan seconds> <bytes read> <files needed>
// <peak KiB beyond the loaded list and state> <ru_maxrss KiB>". The seconds are
// the scan's alone; the peak is the highest resident size during the scan minus
// the resident size just before it.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "distribution/hasher.hpp"
#include "distribution/release_file.hpp"
#include "update/installation/scan.hpp"
#include "update/installation/state.hpp"
#include "update/live.hpp"

namespace {

namespace update = launcher_lib::update;
using distribution::ReleaseFile;

constexpr std::size_t kFiles = 20'000;
constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB;

// Sizes: a few big files (256 MiB down to 256 KiB, 256 MiB per tier) and many
// small ones from 1 KiB to 56 KiB.
std::vector<std::uint64_t> sizes(std::mt19937_64& random) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t size = 256 * MiB, count = 1; size >= 256 * KiB; size /= 4, count *= 4) {
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(size);
  }
  std::uniform_int_distribution<std::uint64_t> small(1 * KiB, 56 * KiB);
  while (out.size() < kFiles) out.push_back(small(random));
  std::shuffle(out.begin(), out.end(), random);  // big files anywhere in the list
  return out;
}

int generate(const std::filesystem::path& dir) {
  std::mt19937_64 random(20'000);
  const auto all = sizes(random);
  std::ofstream list(dir.string() + ".list.part");
  std::vector<std::uint64_t> words(MiB / 8);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string path = "game/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".bin";
    std::filesystem::create_directories((dir / path).parent_path());
    std::ofstream out(dir / path, std::ios::binary | std::ios::trunc);
    distribution::Hasher hasher;
    for (std::uint64_t left = all[i]; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, MiB));
      for (std::size_t w = 0; w < (n + 7) / 8; ++w) words[w] = random();
      const std::string_view bytes(reinterpret_cast<const char*>(words.data()), n);
      out.write(bytes.data(), static_cast<std::streamsize>(n));
      hasher.update(bytes);
      left -= n;
    }
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    list << path << ' ' << all[i] << ' ' << hasher.finish().sha256 << '\n';
    total += all[i];
  }
  list.close();
  std::filesystem::rename(dir.string() + ".list.part", dir.string() + ".list");
  std::fprintf(stderr, "scan_bench: %zu files, %llu bytes\n", all.size(), static_cast<unsigned long long>(total));
  return 0;
}

std::vector<ReleaseFile> read_list(const std::filesystem::path& dir) {
  std::ifstream in(dir.string() + ".list");
  std::vector<ReleaseFile> files;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ReleaseFile file;
    fields >> file.path >> file.blob.size >> file.blob.sha256;
    files.push_back(std::move(file));
  }
  return files;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > std::string_view(key).size() && line[std::string_view(key).size()] == ':') {
      return std::stol(line.substr(std::string_view(key).size() + 1));
    }
  }
  return -1;
}

// Resets the resident high-water mark, so that the peak read afterwards is the scan's.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

int measure(const std::filesystem::path& dir, bool vouched) {
  const auto files = read_list(dir);
  if (files.size() != kFiles) {
    std::fprintf(stderr, "scan_bench: %s.list has %zu files\n", dir.c_str(), files.size());
    return 1;
  }
  update::state::State state;
  if (vouched) {
    state = update::state::State::load(dir);
    if (state.files.size() != files.size()) {
      state = {};
      (void)update::scan::needed(dir, files, state, false, std::make_shared<update::ScanCounters>());
      if (auto saved = state.save(dir); !saved) {
        std::fprintf(stderr, "scan_bench: %s\n", saved.error().text().c_str());
        return 1;
      }
    }
  }
  auto counters = std::make_shared<update::ScanCounters>();

  const long before = status_kib("VmRSS");
  reset_peak();
  const auto start = std::chrono::steady_clock::now();
  const auto needed = update::scan::needed(dir, files, state, !vouched, counters);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const long peak = status_kib("VmHWM");
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);

  std::printf("%.6f %llu %zu %ld %ld\n", elapsed.count(), static_cast<unsigned long long>(counters->bytes.load()), needed.size(),
              peak - before, usage.ru_maxrss);
  return needed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s gen|full|vouched DIR\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path dir = argv[2];
  if (mode == "gen") return generate(dir);
  if (mode == "full") return measure(dir, false);
  if (mode == "vouched") return measure(dir, true);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
