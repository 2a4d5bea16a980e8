#include "core/main/run.hpp"

namespace launcher {

int main(int argc, const char* const* argv) { return launcher_lib::run(argc, argv); }

}  // namespace launcher

int main(int argc, char** argv) { return launcher::main(argc, argv); }
