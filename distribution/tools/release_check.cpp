// release_check FILE: reads a release description and prints what the
// "macos-x86_64" launcher would install from it, or the first fault.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "distribution/release.hpp"

// Returns 2 for a wrong call, 1 when the file cannot be opened, has a fault or offers no build for
// the platform, and 0 once the list is printed. Only the first two problems go to the error
// stream; a fault in the description is printed on standard output as the result.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: release_check version.json\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "release_check: " << argv[1] << " illisible\n";
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto release = distribution::Release::from_json(bytes);
  if (!release) {
    std::cout << release.error() << "\n";
    return 1;
  }
  std::cout << "version " << release->version << "\n";
  // A valid release may lack this platform, so this is checked apart from reading faults.
  const auto target = release->target(distribution::macos_x86_64);
  if (!target) {
    std::cout << "aucune version pour " << distribution::macos_x86_64 << "\n";
    return 1;
  }
  std::cout << "lanceur " << target->launcher.latest << " (minimum " << target->launcher.minimum << ")\n"
            << "programme " << target->program << "\n";
  for (const auto& file : target->client) {
    // Executable files are marked with an x, and two spaces keep the others aligned.
    std::cout << (file.executable ? "x " : "  ") << file.path << " " << file.blob.size << " " << file.blob.sha256 << "\n";
  }
  return 0;
}
