/*
 * Makes the application context on a thread with a stack of the requested size and hands it back
 * to the caller. One job on the caller's stack carries the assets in and the context out, with no
 * lock: the caller leaves it alone between the thread's creation and the join. Failing to create
 * the thread is returned as an error, but an exception while the context is made ends the whole
 * process.
 */
#include "core/startup/context.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include <pthread.h>
#include <unistd.h>

#include "common/io_error.hpp"
#include "core/startup/endpoints.hpp"
#include "shell/launcher_context.hpp"

namespace launcher_lib {

// The shell knows nothing of the core: its context repeats the site's host,
// which must stay the core's.
static_assert(kDefaultSite.starts_with("https://") && kDefaultSite.substr(8) == shell::kSiteHost);

shell::Context generated_context(shell::AssetTable assets) { return shell::launcher_context(std::move(assets)); }

void* context_thread_main(void* job) {
  try {
    auto* work = static_cast<ContextJob*>(job);
    // The assets are moved out, so a job serves for one run.
    work->context = generated_context(std::move(work->assets));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generated context failed during its creation: %s\n", e.what());
    // _exit skips the stdio flush of a normal exit, so it is done here.
    std::fflush(stderr);
    ::_exit(kContextFailedStatus);
  } catch (...) {
    std::fputs("generated context failed during its creation\n", stderr);
    std::fflush(stderr);
    ::_exit(kContextFailedStatus);
  }
  return nullptr;
}

std::expected<shell::Context, std::string> make_context(shell::AssetTable assets, std::size_t stack_size) {
  ContextJob job{std::move(assets), {}};
  // pthread calls return their error number and need not set errno, so it is passed in.
  const auto failed = [](int err) {
    return std::unexpected("unable to create thread with 8MiB stack: " + common::IoError::from_errno(err).text());
  };
  pthread_attr_t attributes;
  if (const int err = pthread_attr_init(&attributes); err != 0) return failed(err);
  int err = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attributes, context_thread_main, &job);
  // The attributes are released on both paths; a thread already created does not depend on them.
  pthread_attr_destroy(&attributes);
  if (err != 0) return failed(err);
  // Named after its job; a name that does not take changes nothing.
  (void)pthread_setname_np(thread, "contexte-app");
  if (const int joined = pthread_join(thread, nullptr); joined != 0)
    return std::unexpected(common::IoError::from_errno(joined).text());
  // A member of a local is not moved implicitly on return; without std::move the context would be
  // copied.
  return std::move(job.context);
}

}  // namespace launcher_lib
