// release_gen SOURCE OUT [--version V] [--program P] [--lots] [--beta]
// Publishes the folder SOURCE (client files, pack under "game/") into OUT.
#include <iostream>
#include <string>

#include "testkit/release_generator.hpp"

// Exits with 2 for a bad command line, 1 when generation fails and 0 on success. All options are
// parsed before generate_release runs, so a bad one stops the program before anything is
// published.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: release_gen SOURCE OUT [--version V] [--program P] [--lots] [--beta]\n";
    return 2;
  }
  testkit::ReleaseOptions options;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lots") {
      options.lots = true;
    } else if (arg == "--beta") {
      options.release_file = "version-beta.json";
    } else if (arg == "--version" && i + 1 < argc) {
      // Steps over the value just used. When the option comes last with no value, the bounds check
      // fails and it is reported as an unknown argument.
      options.version = argv[++i];
    } else if (arg == "--program" && i + 1 < argc) {
      options.program = argv[++i];
    } else {
      std::cerr << "release_gen: argument inconnu : " << arg << "\n";
      return 2;
    }
  }
  const auto generated = testkit::generate_release(argv[1], argv[2], options);
  if (!generated) {
    std::cerr << "release_gen: " << generated.error() << "\n";
    return 1;
  }
  std::cout << "version " << generated->release.version << ", " << generated->install_files.size() << " fichiers\n";
  return 0;
}
