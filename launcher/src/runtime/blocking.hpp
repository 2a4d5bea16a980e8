// Blocking work from a coroutine: `co_await blocking(fn)` runs fn on the
// runtime's blocking pool and resumes the task on its own executor once fn
// has ended, so fn may refer to the task's locals:
//
//   auto digest = co_await runtime::blocking([&] { return hash_file(path); });
//   if (!digest) return failure(digest.error().text);   // fn threw
//
// A callable that throws becomes an error value (`BlockingFailure`, whose text
// is the runtime's: "la tâche bloquante a échoué : " and the exception's
// message); nothing it throws reaches the task. Cancelling the wait (for
// instance by `timeout`) skips a call that has not started yet, and the task
// unwinds with operation_aborted as every cancelled Asio operation does; a
// call already running is waited for and its result given, the cancellation
// taking effect at the task's next wait. Nothing the call uses is released
// under it.
//
// Compiler note (g++ 12): a lambda expression that captures by value anything
// with a destructor (a string, a shared_ptr, a path...), or a braced
// temporary `T{...}`, written inside a co_await expression is destroyed twice.
// Name it first:
//
//   auto work = [path = std::move(path)] { return read_file(path); };
//   auto bytes = co_await runtime::blocking(std::move(work));
//
// Lambdas capturing only by reference are not affected. The same holds for
// any call in a co_await expression (see runtime.hpp); scripts/check-co-await.py
// finds such temporaries.
#pragma once

#include <atomic>
#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/park.hpp"

namespace launcher_lib::runtime {

// A blocking call that failed by itself (it threw), or that could not run.
struct BlockingFailure {
  std::string text;
  bool operator==(const BlockingFailure&) const = default;
};

template <class R>
using BlockingResult = std::expected<R, BlockingFailure>;

// What `blocking(fn)` gives for fn: its result by value.
template <class F>
using blocking_value_t = std::remove_cvref_t<std::invoke_result_t<F&>>;

namespace detail {

// The failure of a blocking call asked for outside a runtime's task.
inline constexpr std::string_view kNoPoolText = "aucun pool de tâches bloquantes pour cette tâche";

// The blocking pool of the runtime that owns this executor, if any.
std::optional<boost::asio::io_context::executor_type> blocking_executor_of(const boost::asio::any_io_executor& executor);
// The network thread of the runtime that owns this executor, if any.
std::optional<boost::asio::io_context::executor_type> network_executor_of(const boost::asio::any_io_executor& executor);
// "la tâche bloquante a échoué : " and the exception's message.
std::string failure_text(std::exception_ptr failure);

template <class F, class R = blocking_value_t<F>>
BlockingResult<R> run_capturing(F& fn) noexcept {
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(fn);
      return {};
    } else {
      return BlockingResult<R>(std::invoke(fn));
    }
  } catch (...) { return std::unexpected(BlockingFailure{failure_text(std::current_exception())}); }
}

template <class R>
struct BlockingCall : Parking {
  using Parking::Parking;
  std::optional<BlockingResult<R>> result;  // written before the wake
};

// Posts fn to `pool`: its result goes into `call`, which is then woken.
template <class R, class F>
void post_call(const boost::asio::io_context::executor_type& pool, std::shared_ptr<BlockingCall<R>> call, F fn) {
  boost::asio::post(pool, [call = std::move(call), fn = std::move(fn)]() mutable {
    call->result.emplace(run_capturing(fn));
    Parking::wake(call);
  });
}

// Where one call of `blocking` stands: a cancellation skips it only while it
// is still queued.
enum class CallStage : int { Queued, Running, Skipped };

}  // namespace detail

// Runs fn() on the blocking pool of the runtime the current task belongs to
// and waits for it to end (see the top of this file for cancellation).
// Outside a runtime's task the result is a BlockingFailure and fn is not run.
template <class F>
requires std::invocable<F&> && std::move_constructible<F> boost::asio::awaitable<BlockingResult<blocking_value_t<F>>> blocking(
    F fn) {
  namespace asio = boost::asio;
  using R = blocking_value_t<F>;
  using Result = BlockingResult<R>;
  using Signature = void(boost::system::error_code, std::optional<Result>);
  auto executor = co_await asio::this_coro::executor;
  const auto pool = detail::blocking_executor_of(executor);
  if (!pool) co_return std::unexpected(BlockingFailure{std::string(detail::kNoPoolText)});
  // Whoever moves the call out of Queued completes the wait, always by a post
  // to the task's executor: the pool once fn has run, or the cancellation
  // while fn was still queued. The wait never ends while fn runs. (Named
  // objects, not temporaries of the co_await expression: see the note above.)
  auto initiation = [pool = *pool, executor](auto handler, F call) mutable {
    using Handler = decltype(handler);
    struct Pending {
      Pending(Handler h, asio::any_io_executor e) : handler(std::move(h)), target(std::move(e)) {}
      std::atomic<detail::CallStage> stage{detail::CallStage::Queued};
      Handler handler;
      asio::any_io_executor target;
    };
    auto target = asio::get_associated_executor(handler, executor);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto pending = std::make_shared<Pending>(std::move(handler), std::move(target));
    auto complete = [](std::shared_ptr<Pending> p, boost::system::error_code ec, std::optional<Result> result) {
      auto where = p->target;
      asio::post(where, [p = std::move(p), ec, result = std::move(result)]() mutable {
        // The slot is cleared where cancellation is emitted, before the handler goes.
        asio::get_associated_cancellation_slot(p->handler).clear();
        std::move(p->handler)(ec, std::move(result));
      });
    };
    if (slot.is_connected()) {
      // A weak reference: a call dropped by a stopping runtime takes its
      // waiting task with it, as any pending operation.
      slot.assign([weak = std::weak_ptr<Pending>(pending), complete](asio::cancellation_type) {
        auto p = weak.lock();
        auto queued = detail::CallStage::Queued;
        if (p && p->stage.compare_exchange_strong(queued, detail::CallStage::Skipped)) {
          complete(std::move(p), asio::error::operation_aborted, std::nullopt);
        }
      });
    }
    asio::post(pool, [pending = std::move(pending), call = std::move(call), complete]() mutable {
      auto queued = detail::CallStage::Queued;
      if (!pending->stage.compare_exchange_strong(queued, detail::CallStage::Running)) return;
      std::optional<Result> result(detail::run_capturing(call));
      complete(std::move(pending), {}, std::move(result));
    });
  };
  auto operation =
      asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(std::move(initiation), asio::use_awaitable, std::move(fn));
  std::optional<Result> done = co_await std::move(operation);
  co_return std::move(*done);
}

// A blocking call started ahead of its result: `start_blocking(fn)` posts fn
// to the pool at once and the task goes on with other work; `co_await
// started.result()` then takes fn's result, waiting for it if it has not
// finished. fn must own what it uses (capture by value): should the task end
// without asking, fn still runs to its end and its result is dropped.
//
//   auto state = co_await runtime::start_blocking(std::move(load));
//   ...                                       // meanwhile, other work
//   auto loaded = co_await state.result();
template <class R>
class Started {
public:
  explicit Started(std::shared_ptr<detail::BlockingCall<R>> call) : call_(std::move(call)) {}
  // One task waits for one call: moved, never copied.
  Started(Started&&) noexcept = default;
  Started& operator=(Started&&) noexcept = default;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // fn's result, once: a second call is an error value.
  boost::asio::awaitable<BlockingResult<R>> result() {
    auto call = std::move(call_);
    if (!call) co_return std::unexpected(BlockingFailure{"résultat déjà pris"});
    if (!co_await detail::Parking::park(call)) throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return std::move(*call->result);
  }

private:
  std::shared_ptr<detail::BlockingCall<R>> call_;
};

template <class F>
requires std::invocable<F&> && std::move_constructible<F> boost::asio::awaitable<Started<blocking_value_t<F>>> start_blocking(
    F fn) {
  using R = blocking_value_t<F>;
  auto executor = co_await boost::asio::this_coro::executor;
  const auto pool = detail::blocking_executor_of(executor);
  auto call = std::make_shared<detail::BlockingCall<R>>(std::move(executor));
  if (!pool) {
    call->result.emplace(std::unexpected(BlockingFailure{std::string(detail::kNoPoolText)}));
    detail::Parking::wake(call);
  } else {
    detail::post_call(*pool, call, std::move(fn));  // it always runs
  }
  co_return Started<R>(std::move(call));
}

// Hands `value` to the blocking pool of the runtime that owns `executor`, to
// be destroyed there, and returns at once: a task done with a large structure
// (thousands of records) does not wait for it to be freed. Without a runtime
// it is destroyed here; should the runtime stop first, wherever it drops its
// queued calls.
template <class T>
requires std::move_constructible<T>
void release_on_pool(const boost::asio::any_io_executor& executor, T value) {
  const auto pool = detail::blocking_executor_of(executor);
  if (!pool) return;
  boost::asio::post(*pool, [held = std::move(value)]() mutable { [[maybe_unused]] const T gone = std::move(held); });
}

}  // namespace launcher_lib::runtime
