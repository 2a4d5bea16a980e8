#include "core/main/run.hpp"
#include "runtime/runtime.hpp"

namespace launcher {

int main(int argc, const char* const* argv) { return launcher_lib::run(argc, argv); }

}  // namespace launcher

int main(int argc, char** argv) {
  // Before any thread of the program, GTK's included, is started.
  launcher_lib::runtime::bound_malloc();
  return launcher::main(argc, argv);
}
