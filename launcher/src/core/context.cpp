/*
 * Builds the application context on a separate thread, with a stack size chosen by the caller, and
 * waits for it. make_context hands the thread body the address of its own local context; the join
 * keeps that address valid while the thread writes and makes the result complete before it is
 * returned. A thread that cannot be started gives an error text, while an exception during the
 * build ends the process.
 */
#include "core/context.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include <pthread.h>
#include <unistd.h>

#include "common/io_error.hpp"
#include "shell/placeholder.hpp"

namespace launcher_lib {

shell::Context generated_context() { return shell::placeholder_context(); }

void* context_thread_main(void* out) {
  pthread_setname_np(pthread_self(), "contexte");  // the thread is named after its one job
  try {
    *static_cast<shell::Context*>(out) = generated_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "contexte de l'application impossible à construire : %s\n", e.what());
    // _exit flushes no stdio buffer, so the line is pushed out first.
    std::fflush(stderr);
    ::_exit(kContextFailedStatus);
  } catch (...) {
    std::fputs("contexte de l'application impossible à construire\n", stderr);
    std::fflush(stderr);
    ::_exit(kContextFailedStatus);
  }
  return nullptr;
}

std::expected<shell::Context, std::string> make_context(std::size_t stack_size) {
  shell::Context context;
  pthread_attr_t attributes;
  if (const int err = pthread_attr_init(&attributes); err != 0)
    return std::unexpected(common::IoError::from_errno(err).text());
  int err = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  // A refused stack size skips the creation, and err keeps that first error.
  if (err == 0) err = pthread_create(&thread, &attributes, context_thread_main, &context);
  pthread_attr_destroy(&attributes);
  if (err != 0) return std::unexpected(common::IoError::from_errno(err).text());
  if (const int joined = pthread_join(thread, nullptr); joined != 0)
    return std::unexpected(common::IoError::from_errno(joined).text());
  return context;
}

}  // namespace launcher_lib
